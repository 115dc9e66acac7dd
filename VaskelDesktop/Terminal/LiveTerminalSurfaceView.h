#pragma once

#include "Terminal/MacDisplacedOverlayState.h"
#include "Terminal/MacRealTermState.h"
#include "Terminal/MacRealTerminalWebView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

class MacRealTerminalCoordinator;
class MacTerminalTransportStatusOverlay;
class MacTerminalViewerExitOverlay;
class RawTerminalCaptureWebView;

/// How the pane header shows the surface's connection.
enum class TerminalHeaderConnection { Dot, Connecting, Reconnecting };

/// The live terminal of one pane as the viewer window places it: the terminal's web view with
/// its transport status over the top, or, while an exit is remembered for the pane, the viewer
/// exit card in its place. "Take back" on the card builds the terminal again, which takes the
/// pane over as it mounts. Main thread.
class LiveTerminalSurfaceView : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        QString paneId;
        std::optional<qint64> daemonId;
        std::optional<QString> expectedTmuxEpoch;
        bool expandWidth = false;
        bool keyboardInputEnabled = true;
        std::optional<QString> contextLabel;
        bool wallpaperActive = false;
        /// The card's Close; no Close button without it.
        std::function<void()> onCloseViewer;
        std::function<void(const MacTerminalSurfaceIdentity &identity,
                           TerminalHeaderConnection connection)>
            onHeaderConnectionChange;
    };
    /// Makes the coordinator of each web view the surface builds (tests give it their
    /// transport); the default is a plain coordinator.
    using CoordinatorFactory =
        std::function<std::unique_ptr<MacRealTerminalCoordinator>(const MacRealTerminalWebView &)>;

    explicit LiveTerminalSurfaceView(Inputs inputs, CoordinatorFactory factory = {},
                                     QWidget *parent = nullptr);
    ~LiveTerminalSurfaceView() override;

    MacTerminalSurfaceIdentity paneIdentity() const;
    const MacRealTermState &state() const { return m_state; }
    /// Null while the exit card is shown, and the reverse.
    MacRealTerminalCoordinator *coordinator() const { return m_coordinator.get(); }
    RawTerminalCaptureWebView *webView() const;
    MacTerminalViewerExitOverlay *exitOverlay() const { return m_exitOverlay; }
    MacTerminalTransportStatusOverlay *statusOverlay() const { return m_status; }
    const std::optional<MacTerminalSurfaceIdentity> &explicitTakeover() const
    {
        return m_explicitTakeover;
    }

    /// The card's "Take back": removes a reopenable exit and builds the terminal again.
    void reopen();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void installBridgeHandlers();
    void viewerExited(const BrivaneCore::TerminalProtocol::ExitPayload &exit,
                      const MacTerminalSurfaceIdentity &identity);
    void authoritativeMode(const QString &mode);
    void render();
    void buildLiveStack();
    void tearDownLiveStack();
    void setState(const MacRealTermState &state);
    void layoutChildren();

    Inputs m_inputs;
    CoordinatorFactory m_factory;
    MacRealTermState m_state;
    MacDisplacedOverlayState m_displaced;
    std::optional<MacTerminalSurfaceIdentity> m_explicitTakeover;
    std::shared_ptr<MacTakeoverControlBridge> m_bridge;
    std::unique_ptr<MacRealTerminalCoordinator> m_coordinator;
    std::unique_ptr<RawTerminalCaptureWebView> m_webView;
    MacTerminalTransportStatusOverlay *m_status = nullptr;
    QPointer<MacTerminalViewerExitOverlay> m_exitOverlay;
};

} // namespace VaskelDesktop
