#pragma once

#include "MainWindow/DesktopOfflineReason.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace VaskelDesktop {

class GlassButton;
class SurfaceEmptyState;
class SurfaceSymbol;
class VisibleProgressIndicator;

/// Why a page is offline, with a retry: a banner over content that is still shown
/// ("desktop-offline-banner"), or a page-filling state ("desktop-offline-empty"). One retry runs
/// at a time; a press during a retry starts nothing. Main thread.
class DesktopOfflineState : public QWidget
{
    Q_OBJECT

public:
    using Retry = std::function<QCoro::Task<>()>;

    DesktopOfflineState(DesktopOfflineReason reason, bool hasContent, Retry retry,
                        QWidget *parent = nullptr);

    DesktopOfflineReason reason() const { return m_reason; }
    void setReason(DesktopOfflineReason reason);
    bool hasContent() const { return m_hasContent; }
    bool isRetrying() const { return m_retrying; }

    /// Starts the page's retry unless one is running.
    void retryTapped();

    /// The retry button; null while the page-filling state retries (it hides its button).
    GlassButton *retryButton() const;

signals:
    void retryingChanged(bool retrying);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> runRetry();
    void refresh();

    DesktopOfflineReason m_reason;
    bool m_hasContent;
    Retry m_retry;
    bool m_retrying = false;
    // banner
    SurfaceSymbol *m_icon = nullptr;
    QLabel *m_text = nullptr;
    VisibleProgressIndicator *m_progress = nullptr;
    GlassButton *m_button = nullptr;
    // page-filling
    SurfaceEmptyState *m_empty = nullptr;
};

} // namespace VaskelDesktop
