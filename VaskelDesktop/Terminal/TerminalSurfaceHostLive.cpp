/*
 * Connects the generic terminal host to the live, web-based terminal view by installing two
 * process-wide hooks. The first wraps a coordinator factory so that each coordinator picks its
 * transport through the relay client; the second builds a view for a pane and returns it as a set
 * of functions. Reports travel the other way, from the view's inputs back to the host. The hooks
 * must be in place before a host can build a surface or relayAware() can wrap a factory.
 */
#include "Terminal/TerminalSurfaceHost.h"

#include "Terminal/LiveTerminalSurfaceView.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalPageWebView.h"

#include <QPointer>

namespace VaskelDesktop {

void installLiveTerminalSurfaces()
{
    // Other machines' panes attach through the relay, as the application's own do.
    TerminalSurfaceHost::setRelayCoordinators(
        [](TerminalSurfaceHost::CoordinatorFactory factory,
           TerminalSurfaceHost::RelayClientSource relay,
           ControlPlaneCore::ControlPlaneClient control) -> TerminalSurfaceHost::CoordinatorFactory {
            // The returned factory owns its copies of all three values, as it outlives this call
            // and may make many coordinators.
            return [factory = std::move(factory), relay = std::move(relay),
                    control = std::move(control)](const MacRealTerminalWebView &view) {
                // An empty factory means a plain coordinator for the view, while a factory that
                // returns null is respected and its null passed on.
                std::unique_ptr<MacRealTerminalCoordinator> coordinator =
                    factory ? factory(view) : std::make_unique<MacRealTerminalCoordinator>(view);
                if (!coordinator)
                    return coordinator;
                // The relay client is asked at each attach: signing in or out changes it.
                coordinator->setTransportFactory(
                    [relay, local = MacRealTerminalCoordinator::localTransportFactory(control)](
                        const MacRealTerminalCoordinator::AttachSpec &spec) {
                        // The local transport factory is made once per coordinator and captured;
                        // the relay one is made anew for each attach around the current client,
                        // given the local one, and called at once with the spec.
                        return MacRealTerminalCoordinator::relayTransportFactory(relay(),
                                                                                 local)(spec);
                    });
                return coordinator;
            };
        });
    TerminalSurfaceHost::setSurfaceFactory(
        [](const TerminalSurfaceHost::Pane &pane, bool active, bool foreground,
           const TerminalSurfaceHost::CoordinatorFactory &coordinators,
           TerminalSurfaceHost::Reports reports, QWidget *parent) {
            // A snapshot for construction. Later changes of activity, foreground and wallpaper
            // arrive through the surface's setters below; a change of any other pane value makes
            // the host build a new view.
            LiveTerminalSurfaceView::Inputs inputs;
            inputs.paneId = pane.paneId;
            inputs.daemonId = pane.daemonId;
            inputs.expectedTmuxEpoch = pane.tmuxEpoch;
            inputs.expandWidth = true;
            inputs.contextLabel = pane.contextLabel;
            inputs.wallpaperActive = pane.wallpaperActive;
            inputs.wallpaperLuminance = pane.wallpaperLuminance;
            inputs.isActive = active;
            inputs.appForeground = foreground;
            inputs.onInputRefusedChange = reports.inputRefused;
            inputs.onLocalPaste = reports.localPaste;
            inputs.onHeaderConnectionChange =
                [onConnection = reports.connection](const MacTerminalSurfaceIdentity &identity,
                               TerminalHeaderConnection connection) {
                    // Translates the view's connection state into the host's own enum; any state
                    // other than connecting or reconnecting is reported as Dot.
                    TerminalSurfaceHost::Connection mark = TerminalSurfaceHost::Connection::Dot;
                    if (connection == TerminalHeaderConnection::Connecting)
                        mark = TerminalSurfaceHost::Connection::Connecting;
                    else if (connection == TerminalHeaderConnection::Reconnecting)
                        mark = TerminalSurfaceHost::Connection::Reconnecting;
                    // The pane id comes from the identity the view reports with, so the receiver
                    // can tell which pane the mark belongs to.
                    onConnection(identity.paneId, mark);
                };
            auto *view = new LiveTerminalSurfaceView(inputs, coordinators, parent);
            // The functions below can be copied and outlive the view; the guarded pointer turns
            // null when it is destroyed, and they then do nothing or answer false or none.
            const QPointer<LiveTerminalSurfaceView> live(view);
            TerminalSurfaceHost::Surface surface;
            surface.widget = view;
            surface.setActive = [live](bool on) {
                if (live)
                    live->setActive(on);
            };
            surface.setAppForeground = [live](bool on) {
                if (live)
                    live->setAppForeground(on);
            };
            surface.setJumpToLiveToken = [live](qint64 token) {
                if (live)
                    live->setJumpToLiveToken(token);
            };
            // The host asks this before each paste, so text is accepted only with a view, a
            // coordinator and input that is ready.
            surface.takesInput = [live] {
                return live && live->coordinator() && live->coordinator()->attachmentInputReady();
            };
            surface.paste = [live](const QString &text) {
                if (live && live->coordinator())
                    live->coordinator()->paste(text);
            };
            surface.setWallpaper = [live](bool active, std::optional<double> luminance) {
                if (live)
                    live->setWallpaper(active, luminance);
            };
            surface.ownerViewId = [live]() -> std::optional<QString> {
                if (live && live->coordinator())
                    return live->coordinator()->ownerViewId();
                return std::nullopt;
            };
            // Focus goes to the web view, not to the widget the host holds, which is why the host
            // also checks descendants when it asks whether the terminal had the keyboard.
            surface.focus = [live] {
                if (live && live->webView())
                    live->webView()->setFocus(Qt::OtherFocusReason);
            };
            return surface;
        });
}

} // namespace VaskelDesktop
