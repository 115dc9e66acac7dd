#pragma once

#include "MainWindow/VaskelSurface.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class AccountSession;
class CompactRailTeamStore;
struct CompactRailTeamItem;
class FirstLaunchPresentationCoordinator;
class LocalServersFeatureFlag;
class MacTerminalWallpaperSettings;
class MainWindowRouter;
class SidebarBadgeCounts;
class TerminalFocusBus;
class TitlebarCornerOverlayBackground;

/// The rules of the rail that need no widget.
namespace SurfaceLauncherRailRules {

/// The toggle's help key: teams sidebar shown or hidden on the terminal viewer, the rail
/// collapsed or expanded elsewhere.
QString toggleHelpKey(const QString &selectedSurface, bool collapsed, bool teamsSidebarHidden);
/// The inbox capsule: the count below 100, "99+" from 100 on, nothing below 1.
std::optional<QString> inboxCapsuleText(int count);
/// The settings entry is also selected on the activity and skills pages.
bool isEntrySelected(const QString &entry, const QString &selectedSurface);
/// The artwork of an entry: its shared icon ("tabAiEngine" draws "tab-ai-engine"), else the
/// shared icon its symbol stands for, else the rail's own drawing of the symbol; empty when
/// none exists.
QString artworkResource(const QString &icon, const QString &systemImage);
/// The artwork at `resource` in `pixels`, recoloured to `tint` with its own shading kept; null
/// when it does not load.
QImage tintedArtwork(const QString &resource, QSize pixels, const QColor &tint);
/// The colour of the strip under the title bar: clear with continuous terminal glass, without
/// the glass wallpaper or in the light appearance; otherwise the dark terminal background at
/// m × 0.72 when the wallpaper's luminance is known and above 0.55, else m × 0.52, clamped to
/// 0…0.92, where m is the readability scrim strength of the terminal background transparency.
QColor titlebarCornerColor(bool continuousTerminalGlass, bool glassWallpaperActive, bool dark,
                           double terminalTransparency, std::optional<double> luminance);

} // namespace SurfaceLauncherRailRules

/// The launcher column on the left of the main window: the work and this-machine groups of
/// surfaces, settings, the connect-phone entry and the account menu. It changes the page only
/// through `onSelect` (surfaces) or the router (account, pairing and agent-question entries).
/// Collapsing it to icons, or hiding the terminal's teams sidebar on the terminal viewer, is
/// stored in the defaults. Everything it shows is rebuilt from its inputs. Main thread.
class SurfaceLauncherRail : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCollapsedWidth = 44;
    static constexpr int kExpandedWidth = 184;
    static constexpr auto kCollapsedKey = "brivane.sidebar.collapsed";
    static constexpr auto kTeamsSidebarHiddenKey = "brivane.terminal.sidebarHidden";

    /// The shared objects the rail reads and writes; each null one is the process-wide instance.
    struct Objects
    {
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
        LocalServersFeatureFlag *flag = nullptr;
        SidebarBadgeCounts *badges = nullptr;
        AccountSession *session = nullptr;
        MainWindowRouter *router = nullptr;
        TerminalFocusBus *focusBus = nullptr;
        FirstLaunchPresentationCoordinator *coordinator = nullptr;
        MacTerminalWallpaperSettings *wallpaper = nullptr;
        CompactRailTeamStore *compactTeams = nullptr;
        /// Forgets the relay token (the secret store's and any legacy file's) on sign-out.
        std::function<void()> clearToken;
    };

    explicit SurfaceLauncherRail(Objects objects, QWidget *parent = nullptr);
    ~SurfaceLauncherRail() override;

    std::function<void(const VaskelSurface &)> onSelect;

    void setSelectedSurfaceID(const QString &id);
    void setPaired(bool paired);
    void setEngineHasLowQuota(bool low);
    void setShowsUpdateOffer(bool shows);

    /// The measured top inset of the rail's space; 0 under the native title bar.
    void setTopSafeAreaInset(double inset);
    /// The strip behind the rail's content under the title bar.
    TitlebarCornerOverlayBackground *titlebarCornerOverlay() const { return m_cornerOverlay; }
    /// The strip's colour for the rail's glass, wallpaper, appearance and stored transparency.
    QColor titlebarCornerColor() const;

    bool isCollapsed() const;
    bool isTeamsSidebarHidden() const;
    QString toggleHelp() const;
    /// The account menu's title: sign in when signed out, the confirmed identity's e-mail (else
    /// its name), else the generic account title.
    QString accountTitle() const;
    /// The account menu's help: the confirmed identity's e-mail or name, else the generic title.
    QString accountHelp() const;

    /// The toggle's action: the teams sidebar on the terminal viewer, the rail elsewhere.
    void toggleSidebar();
    void connectPhone();
    /// Asks for confirmation; only the dialog's destructive button signs out.
    void confirmSignOut();
    void signOut();
    void openAgentQuestion();
    /// The compact team switcher shows under the terminal entry while the rail is collapsed,
    /// the teams sidebar hidden and the store holds a team.
    bool showsCompactTeams() const;
    /// Asks the terminal viewer to focus the team's pane (kept), then shows the viewer unless
    /// it is shown.
    void selectCompactTeam(const CompactRailTeamItem &item);
    void resetBadgeCounts();

signals:
    /// The confirmation dialog is on screen (for tests and screenshots).
    void signOutConfirmationShown(QWidget *dialog);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void scheduleRebuild();
    QWidget *surfaceEntry(const VaskelSurface &surface);
    QWidget *connectPhoneEntry();
    QWidget *accountMenu();
    QWidget *header();

    Objects m_objects;
    QString m_selectedSurfaceID;
    bool m_paired = false;
    bool m_engineHasLowQuota = false;
    bool m_showsUpdateOffer = false;
    bool m_rebuildPending = false;
    std::optional<qint64> m_accountID;
    QWidget *m_content = nullptr;
    TitlebarCornerOverlayBackground *m_cornerOverlay = nullptr;
};

} // namespace VaskelDesktop
