#pragma once

#include "Agents/AgentsOfflineReason.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class GlassButton;

/// One button of a page state: a localized title and what it does.
struct AgentsStateAction
{
    QString title;
    std::function<void()> action;
};

/// A page-filling state: symbol, title, optional message and up to two buttons, centred. Texts
/// arrive localized. Main thread.
class AgentsEmptyState : public QWidget
{
    Q_OBJECT

public:
    AgentsEmptyState(const QString &symbol, const QString &title,
                     const std::optional<QString> &message,
                     const std::optional<AgentsStateAction> &primary,
                     const std::optional<AgentsStateAction> &secondary = std::nullopt,
                     QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    /// Absent buttons are null.
    GlassButton *primaryButton() const { return m_primary; }
    GlassButton *secondaryButton() const { return m_secondary; }

private:
    QLabel *m_title;
    GlassButton *m_primary = nullptr;
    GlassButton *m_secondary = nullptr;
};

/// The offline state of the page: a banner ("desktop-offline-banner") over content still shown,
/// else a page-filling state ("desktop-offline-empty"); both retry with "board.page.retry".
QWidget *makeOfflineState(AgentsOfflineReason reason, bool hasContent,
                          std::function<void()> retry, QWidget *parent = nullptr);

/// The saved-data banner ("surface-cached-banner") with its retry.
QWidget *makeCachedBanner(const QString &messageKey, std::function<void()> retry,
                          QWidget *parent = nullptr);

} // namespace VaskelDesktop
