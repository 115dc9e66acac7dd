#pragma once

#include <BrivaneCore/TerminalProtocol.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace VaskelDesktop {

/// What the viewer exit card says for an exit. Pure.
struct ViewerExitCard
{
    QString title;
    QString body;
    /// The device symbol: "ipad", "iphone", "candybarphone", "laptopcomputer",
    /// "desktopcomputer", "pc", "globe", "display", or "rectangle.badge.xmark" for a deletion.
    QString symbol;
    /// The pane or its team was deleted: warning ink instead of the accent.
    bool deleted = false;
    /// Whether the card offers "Take back".
    bool reopenable = false;
};

ViewerExitCard viewerExitCard(const BrivaneCore::TerminalProtocol::ExitPayload &exit);
/// The symbol of the device a viewer names (platform and label compared in lower case).
QString viewerDeviceSymbol(const QString &platform, const QString &label);

/// The card shown in place of a terminal whose pane was taken away from this viewer: what
/// happened, the other device when known, the terminal's context label, and the Close and
/// "Take back" buttons (the latter only for a reopenable end). The buttons are laid side by side
/// when they fit, else stacked. Main thread.
class MacTerminalViewerExitOverlay : public QWidget
{
    Q_OBJECT

public:
    /// Without `close` there is no Close button.
    MacTerminalViewerExitOverlay(const BrivaneCore::TerminalProtocol::ExitPayload &exit,
                                 std::function<void()> reopen, std::function<void()> close,
                                 std::optional<QString> contextLabel, bool wallpaperActive,
                                 QWidget *parent = nullptr);

    const ViewerExitCard &card() const { return m_card; }
    /// Null when not shown.
    QPushButton *closeButton() const { return m_close; }
    QPushButton *reopenButton() const { return m_reopen; }
    QLabel *contextPill() const { return m_pill; }
    void setReopenDisabled(bool disabled);
    bool buttonsStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeButtons();

    ViewerExitCard m_card;
    QWidget *m_cardFrame = nullptr;
    QBoxLayout *m_buttons = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_reopen = nullptr;
    QLabel *m_pill = nullptr;
};

} // namespace VaskelDesktop
