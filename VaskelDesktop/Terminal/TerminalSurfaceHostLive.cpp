#include "Terminal/TerminalSurfaceHost.h"

#include "Terminal/LiveTerminalSurfaceView.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalPageWebView.h"

#include <QPointer>

namespace VaskelDesktop {

void installLiveTerminalSurfaces()
{
    TerminalSurfaceHost::setSurfaceFactory(
        [](const TerminalSurfaceHost::Pane &pane, bool active, bool foreground,
           const TerminalSurfaceHost::CoordinatorFactory &coordinators,
           TerminalSurfaceHost::Reports reports, QWidget *parent) {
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
            inputs.onHeaderConnectionChange =
                [onConnection = reports.connection](const MacTerminalSurfaceIdentity &identity,
                               TerminalHeaderConnection connection) {
                    TerminalSurfaceHost::Connection mark = TerminalSurfaceHost::Connection::Dot;
                    if (connection == TerminalHeaderConnection::Connecting)
                        mark = TerminalSurfaceHost::Connection::Connecting;
                    else if (connection == TerminalHeaderConnection::Reconnecting)
                        mark = TerminalSurfaceHost::Connection::Reconnecting;
                    onConnection(identity.paneId, mark);
                };
            auto *view = new LiveTerminalSurfaceView(inputs, coordinators, parent);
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
            surface.focus = [live] {
                if (live && live->webView())
                    live->webView()->setFocus(Qt::OtherFocusReason);
            };
            return surface;
        });
}

} // namespace VaskelDesktop
