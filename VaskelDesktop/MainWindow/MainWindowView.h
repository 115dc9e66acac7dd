#pragma once

#include <QWidget>

#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class AccountSession;
class ActiveMachineStore;
class AgentQuotaStore;
class AppLifecycleGate;
class ForegroundRefreshLoop;
class LocalServersFeatureFlag;
class MainWindowContentView;
class MainWindowOwnerConversationObserver;
class OwnerConversationStore;
class MacTaskBoardStore;
class MainWindowRouter;
class MyMacsStore;
class SidebarBadgeCounts;
class StatusPoller;
class SurfaceLauncherRail;
class TerminalWallpaperRoot;
class UpdateChecker;

/// The main window's content: the launcher rail beside the page area. It keeps the local
/// servers flag fresh while the window is in front and feeds the rail from the shared objects.
/// It is the window modal root: window-hosted modals stack over it. Main thread only.
class MainWindowView : public QWidget
{
    Q_OBJECT

public:
    /// The shared objects it reads; each null one is the process-wide instance (the poller and
    /// the update checker stay absent when not given).
    struct Objects
    {
        MainWindowRouter *router = nullptr;
        LocalServersFeatureFlag *flag = nullptr;
        SidebarBadgeCounts *badges = nullptr;
        AccountSession *session = nullptr;
        ActiveMachineStore *machines = nullptr;
        AppLifecycleGate *lifecycle = nullptr;
        StatusPoller *poller = nullptr;
        UpdateChecker *updateChecker = nullptr;
        AgentQuotaStore *quotas = nullptr;
        MyMacsStore *macs = nullptr; ///< none: the page area's own
        MacTaskBoardStore *board = nullptr; ///< none: the shared one
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
        /// Whether the view refreshes the local servers flag while the window is in front.
        bool refreshesFlag = false;
        /// Whether the view refreshes the shown machine's quotas while the window is in front.
        bool refreshesQuotas = false;
    };

    /// A view following `router` (the shared one when null).
    explicit MainWindowView(MainWindowRouter *router = nullptr, QWidget *parent = nullptr);
    explicit MainWindowView(Objects objects, QWidget *parent = nullptr);
    ~MainWindowView() override;

    /// The surface whose page is shown.
    QString shownSurface() const;
    /// The title of the shown page; empty for a page without one.
    QString pageTitle() const;

    /// The window's measured top inset (0 under the native title bar), for the rail's corner
    /// strip and the content's chrome band.
    void setTopSafeAreaInset(double inset);

    SurfaceLauncherRail *rail() const { return m_rail; }
    MainWindowContentView *content() const { return m_content; }
    OwnerConversationStore *ownerConversation() const { return m_ownerConversation; }
    /// The root whose size the terminal canvases' wallpaper spans.
    TerminalWallpaperRoot *wallpaperRoot() const { return m_wallpaperRoot; }

private:
    void feedRail();
    void followForeground();
    /// Asks the quota store about the shown machine while the window is in front (at most once
    /// a minute), and marks the AI engine entry while it reports a low quota.
    void refreshQuotas();
    void feedQuota();

    Objects m_objects;
    SurfaceLauncherRail *m_rail;
    MainWindowContentView *m_content;
    ForegroundRefreshLoop *m_flagLoop;
    OwnerConversationStore *m_ownerConversation;
    MainWindowOwnerConversationObserver *m_ownerObserver;
    TerminalWallpaperRoot *m_wallpaperRoot;
};

} // namespace VaskelDesktop
