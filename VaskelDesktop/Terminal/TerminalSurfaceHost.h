#pragma once

#include "Terminal/TerminalClipboard.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

class MacRealTerminalCoordinator;
struct MacRealTerminalWebView;

/// Hosts the live terminal of the selected pane in the pane column: one surface per pane,
/// built when the pane changes and dropped when there is none. Programs that show terminal
/// pages install the live surface (`installLiveTerminalSurfaces`); without it the host stays
/// empty, so programs without pages never load the web engine. Main thread.
class TerminalSurfaceHost : public QWidget
{
    Q_OBJECT

public:
    struct Pane
    {
        QString paneId;
        std::optional<qint64> daemonId;
        std::optional<QString> tmuxEpoch;
        std::optional<QString> contextLabel;
        bool wallpaperActive = false;
        std::optional<double> wallpaperLuminance;

        bool operator==(const Pane &) const = default;
    };
    /// The header's connection mark the surface reports.
    enum class Connection { Dot, Connecting, Reconnecting };
    using CoordinatorFactory =
        std::function<std::unique_ptr<MacRealTerminalCoordinator>(const MacRealTerminalWebView &)>;

    /// What the host asks of a surface it built.
    struct Surface
    {
        QWidget *widget = nullptr;
        std::function<void(bool)> setActive;
        std::function<void(bool)> setAppForeground;
        std::function<void(qint64)> setJumpToLiveToken;
        std::function<bool()> takesInput;
        std::function<void(const QString &)> paste;
        std::function<void()> focus;
        /// Follows a wallpaper change in place, without building the terminal again.
        std::function<void(bool active, std::optional<double> luminance)> setWallpaper;
        /// The owner-input view id of the terminal now shown; none without one.
        std::function<std::optional<QString>()> ownerViewId;
    };
    /// What a surface reports back to its host.
    struct Reports
    {
        std::function<void(const QString &, Connection)> connection;
        std::function<void(bool refused)> inputRefused;
        /// Pasted files or images; false leaves the paste to the terminal.
        std::function<bool(const PasteboardContent &content)> localPaste;
    };
    using SurfaceFactory = std::function<Surface(const Pane &pane, bool active, bool foreground,
                                                 const CoordinatorFactory &coordinators,
                                                 Reports reports, QWidget *parent)>;
    /// Makes every host build its surfaces with `factory`.
    static void setSurfaceFactory(SurfaceFactory factory);

    /// Where the coordinators of other machines' panes get the relay client, asked at each
    /// attach; this machine's panes attach through `control`.
    using RelayClientSource = std::function<std::shared_ptr<RelayClientCore::RelayClient>()>;
    using RelayCoordinators = std::function<CoordinatorFactory(
        CoordinatorFactory factory, RelayClientSource relay,
        ControlPlaneCore::ControlPlaneClient control)>;
    /// Installed with the live surfaces; programs without pages have none.
    static void setRelayCoordinators(RelayCoordinators wrap);
    /// `factory` attaching other machines' panes through `relay` (with live surfaces and a
    /// relay source), else `factory` unchanged.
    static CoordinatorFactory relayAware(CoordinatorFactory factory, RelayClientSource relay,
                                         ControlPlaneCore::ControlPlaneClient control);

    explicit TerminalSurfaceHost(CoordinatorFactory factory = {}, QWidget *parent = nullptr);
    ~TerminalSurfaceHost() override;

    /// Shows `pane` live; none removes the surface. The same pane keeps its surface, and a
    /// change of its wallpaper only is applied to it.
    void showPane(const std::optional<Pane> &pane);
    const std::optional<Pane> &pane() const { return m_pane; }
    void setActive(bool active);
    void setAppForeground(bool foreground);
    bool isActive() const { return m_active; }
    bool appForeground() const { return m_foreground; }
    void setJumpToLiveToken(qint64 token);

    /// The live terminal now shown; null without one.
    QWidget *surface() const { return m_surface.widget; }
    /// The surface is attached and takes pasted input.
    bool takesInput() const;
    /// Writes `text` into the pane as pasted input; false when the surface takes none.
    bool paste(const QString &text);
    /// Who takes the files and images pasted into the terminal; none leaves them to it.
    void setLocalPasteHandler(std::function<bool(const PasteboardContent &content)> handler)
    {
        m_localPaste = std::move(handler);
    }
    /// Gives the terminal keyboard focus.
    void focusTerminal();
    /// The owner-input view id of the terminal now shown; none without one.
    std::optional<QString> ownerViewId() const;

signals:
    void connectionChanged(const QString &paneId, TerminalSurfaceHost::Connection connection);
    /// The terminal's input is refused by the pane (true), or taken again (false).
    void inputRefusedChanged(bool refused);
    /// A surface was built or removed.
    void surfaceChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    CoordinatorFactory m_factory;
    std::optional<Pane> m_pane;
    Surface m_surface;
    bool m_active = true;
    bool m_foreground = true;
    std::function<bool(const PasteboardContent &content)> m_localPaste;
};

/// Makes the terminal viewer's hosts show live terminal pages (programs with pages only).
void installLiveTerminalSurfaces();

} // namespace VaskelDesktop
