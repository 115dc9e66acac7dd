#pragma once

#include "Terminal/TerminalViewerModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace VaskelDesktop {

class AppLifecycleGate;

/// The chip under the terminal with the state of the current attachment: preparing or copying
/// with a turning arrow and a percentage, staged, attached, or failed with a dismiss button.
/// Nothing shows without a transfer. It follows the model and keeps itself centred 42 points
/// above its parent's bottom edge; only a failed chip takes the mouse (for its dismiss
/// button). Main thread.
class AttachmentTransferStatus : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBottomGap = 42;
    using Transfer = TerminalViewerModel::AttachmentTransfer;

    /// The status text for `transfer`; a failure reads the composer error when there is one.
    static QString statusText(const Transfer &transfer,
                              const std::optional<QString> &composerError);
    /// The symbol shown for the transfer's phase.
    static QString symbolFor(Transfer::Phase phase);

    AttachmentTransferStatus(TerminalViewerModel *model, AppLifecycleGate *lifecycle,
                             QWidget *parent);

    /// Shown by its parent only while the terminal takes input; hidden otherwise.
    void setAllowed(bool allowed);
    /// The arrow turns now.
    bool spinning() const;
    QLabel *label() const { return m_text; }
    /// The whole status text (the label may hold it cut to two lines).
    const QString &text() const { return m_fullText; }
    /// The dismiss button; shown only for a failure.
    QToolButton *dismissButton() const { return m_dismiss; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void place();
    void updateSpin();

    QPointer<TerminalViewerModel> m_model;
    QPointer<AppLifecycleGate> m_lifecycle;
    bool m_allowed = true;
    bool m_isSpinning = false;
    QWidget *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QToolButton *m_dismiss = nullptr;
    QVariantAnimation *m_spin = nullptr;
    QString m_symbol;
    QString m_fullText;
    double m_angle = 0;
};

} // namespace VaskelDesktop
