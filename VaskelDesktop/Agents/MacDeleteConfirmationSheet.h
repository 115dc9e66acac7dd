#pragma once

#include "GlassChrome/DesktopCardSurface.h"

#include <functional>

class QAbstractButton;
class QLabel;

namespace VaskelDesktop {

/// A confirmation card for a destructive action: a title, a message, Cancel and the destructive
/// button, 340 points wide. It holds no state and never closes itself: each button only runs
/// its action, and the presenter's actions take the card away. Return deletes nothing. Main
/// thread.
class MacDeleteConfirmationSheet : public DesktopCardSurface
{
    Q_OBJECT

public:
    static constexpr int kWidth = 340;

    MacDeleteConfirmationSheet(const QString &title, const QString &message,
                               const QString &cancelTitle, const QString &deleteTitle,
                               std::function<void()> onCancel, std::function<void()> onDelete,
                               QWidget *parent = nullptr);

    /// New texts while the card is up (the presenter's fresher counts).
    void setTitle(const QString &title);
    void setMessage(const QString &message);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *deleteButton() const { return m_delete; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyInks();

    QLabel *m_title;
    QLabel *m_message;
    QAbstractButton *m_cancel;
    QAbstractButton *m_delete;
};

} // namespace VaskelDesktop
