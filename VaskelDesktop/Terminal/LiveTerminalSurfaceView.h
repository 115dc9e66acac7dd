#pragma once

#include "Terminal/LiveSurfaceFirstFrame.h"
#include "Terminal/MacDisplacedOverlayState.h"
#include "Terminal/MacRealTermState.h"
#include "Terminal/MacRealTerminalWebView.h"
#include "Terminal/MacTakeoverChrome.h"
#include "Terminal/TerminalHeaderConnection.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

class BootClockTimer;
class TerminalCanvasBackground;
class MacRealTerminalCoordinator;
class SurfaceCapsulePill;
class SurfaceCopyModeFrame;
class MacTerminalTransportStatusOverlay;
class MacTerminalViewerExitOverlay;
class RawTerminalCaptureWebView;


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
        /// Luminance of the wallpaper under the surface; sets the pills' scrim.
        std::optional<double> wallpaperLuminance;
        /// Watches that the page paints its first frame in time; flags it delayed otherwise.
        bool firstFrameRecoveryEnabled = true;
        std::chrono::milliseconds firstFrameWait = std::chrono::seconds(5);
        bool isActive = true;
        bool appForeground = true;
        /// The card's Close; no Close button without it.
        std::function<void()> onCloseViewer;
        std::function<void(const MacTerminalSurfaceIdentity &identity,
                           TerminalHeaderConnection connection)>
            onHeaderConnectionChange;
        /// The pane refuses the terminal's input (true) or takes it again (false).
        std::function<void(bool refused)> onInputRefusedChange;
        /// Takes pasted files and images; see `MacRealTerminalWebView::onLocalPaste`.
        std::function<bool(const PasteboardContent &content)> onLocalPaste;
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
    /// The takeover chrome's state and its views over the terminal.
    const MacTakeoverChromeState &takeoverChrome() const { return *m_chrome; }
    MacTakeoverChromeOverlay *takeoverOverlay() const { return m_chromeOverlay; }
    /// The native canvas behind the translucent page.
    TerminalCanvasBackground *canvas() const { return m_canvas; }
    /// The view value the live terminal is built and updated with: the surface's inputs and
    /// the stored palette, transparency and wallpaper opacity.
    MacRealTerminalWebView viewValue() const;
    const std::optional<MacTerminalSurfaceIdentity> &explicitTakeover() const
    {
        return m_explicitTakeover;
    }

    /// The card's "Take back": removes a reopenable exit and builds the terminal again.
    void reopen();

    /// Snaps the page to its latest output whenever the token differs from the last one.
    void setJumpToLiveToken(qint64 token);
    const TerminalScrollState &scrollState() const { return m_scrollState; }
    bool copyMode() const { return m_copyMode; }
    SurfaceCapsulePill *scrollBackPill() const { return m_scrollBackPill; }
    SurfaceCapsulePill *copyExitPill() const { return m_copyExitPill; }
    SurfaceCopyModeFrame *copyModeFrame() const { return m_copyFrame; }

    void setActive(bool active);
    void setAppForeground(bool foreground);
    /// A wallpaper shown or gone behind the terminal: the canvas, the pills and the page's
    /// appearance follow, the terminal and its stream stay.
    void setWallpaper(bool active, std::optional<double> luminance);
    bool wallpaperActive() const { return m_inputs.wallpaperActive; }
    const LiveSurfaceFirstFrame::Recovery &firstFrame() const { return m_firstFrame; }
    qint64 firstFrameRetry() const { return m_firstFrameRetry; }
    bool firstFrameWatching() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void installBridgeHandlers();
    void viewerExited(const BrivaneCore::TerminalProtocol::ExitPayload &exit,
                      const MacTerminalSurfaceIdentity &identity);
    void authoritativeMode(const QString &mode);
    void syncTakeoverChrome();
    void render();
    void buildLiveStack();
    void tearDownLiveStack();
    void setState(const MacRealTermState &state);
    void layoutChildren();
    void buildControls();
    void refreshControls();
    void runPageCall(const QString &script);

    struct FirstFrameWait
    {
        MacTerminalSurfaceIdentity target;
        qint64 retry = 0;
        bool operator==(const FirstFrameWait &) const = default;
    };
    std::optional<FirstFrameWait> activeFirstFrameWait() const;
    void updateFirstFrameWatch();
    void firstFrameWaitRanOut();
    void firstPainted();
    void retryFromStatus();
    void refreshStatus();

    Inputs m_inputs;
    CoordinatorFactory m_factory;
    MacRealTermState m_state;
    MacDisplacedOverlayState m_displaced;
    std::optional<MacTerminalSurfaceIdentity> m_explicitTakeover;
    std::shared_ptr<MacTakeoverControlBridge> m_bridge;
    std::unique_ptr<MacTakeoverChromeState> m_chrome;
    MacTakeoverChromeOverlay *m_chromeOverlay = nullptr;
    TerminalCanvasBackground *m_canvas = nullptr;
    std::unique_ptr<MacRealTerminalCoordinator> m_coordinator;
    std::unique_ptr<RawTerminalCaptureWebView> m_webView;
    MacTerminalTransportStatusOverlay *m_status = nullptr;
    QPointer<MacTerminalViewerExitOverlay> m_exitOverlay;
    TerminalScrollState m_scrollState;
    bool m_copyMode = false;
    std::optional<qint64> m_jumpToLiveToken;
    SurfaceCapsulePill *m_scrollBackPill = nullptr;
    SurfaceCapsulePill *m_copyExitPill = nullptr;
    SurfaceCopyModeFrame *m_copyFrame = nullptr;
    LiveSurfaceFirstFrame::Recovery m_firstFrame;
    qint64 m_firstFrameRetry = 0;
    std::optional<FirstFrameWait> m_watchedWait;
    std::optional<LiveSurfaceFirstFrame::Recovery::Attempt> m_watchAttempt;
    BootClockTimer *m_firstFrameTimer = nullptr;
};

} // namespace VaskelDesktop
