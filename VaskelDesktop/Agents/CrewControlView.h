#pragma once

#include "Agents/AgentsOfflineReason.h"
#include "Agents/AgentsPageRules.h"
#include "Agents/ManagerApprovalFeed.h"

#include "Crew/AgentModelOption.h"
#include "Crew/AgentsPageState.h"
#include "Crew/CrewControlManager.h"
#include "Crew/CrewRosterProjection.h"
#include "Machines/MachineTarget.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace VaskelDesktop {

class AccountSession;
class ActiveMachineStore;
class CreationEntryPresenter;
class CrewRosterHeader;
class CrewRosterLayout;
class GlassButton;
class GlobalMachineSwitcherControl;
class MainWindowRouter;
class TeamActionMenu;
class MyMacsStore;
class TerminalFocusBus;

/// The Agents page: the shown machine's teams, agent groups and leftover windows, with their
/// members, status and manager health, every team and member action and its dialogs, and the
/// page's load, offline, empty, cached and error states. Every command goes through the page's
/// own crew control manager without waiting; the page redraws from what the manager
/// publishes. Main thread.
class CrewControlView : public QWidget
{
    Q_OBJECT

public:
    /// What the page is built with; the application's come from `makeApplicationPage`.
    struct Services
    {
        std::unique_ptr<CrewControlManager> manager;
        /// The shared instances when null.
        ActiveMachineStore *machines = nullptr;
        MainWindowRouter *router = nullptr;
        AccountSession *account = nullptr;
        /// Where the terminal viewer hears which pane to focus; the shared bus when null.
        TerminalFocusBus *focusBus = nullptr;
        /// The approval feed's connections; without `open` the page follows no approvals.
        ManagerApprovalFeed::Services approvals;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        /// The account's machines for the header's machine switcher; no switcher without it.
        MyMacsStore *macs = nullptr;
    };

    explicit CrewControlView(Services services, QWidget *parent = nullptr);
    ~CrewControlView() override;

    CrewControlManager &manager() { return *m_manager; }
    /// The machine the page shows.
    ActiveMachineStore &machines() { return *m_machines; }
    AgentsPageState &state() { return m_state; }

    /// What the add form's kind is chosen from when a team names none.
    struct AddKindSource
    {
        std::function<QList<TerminalViewerCore::PaneAgentKind>()> creatableKinds;
        std::function<std::optional<AgentModelOption::Scores>()> scores;
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    };
    void setAddKindSource(AddKindSource source) { m_addKindSource = std::move(source); }

    /// The creation dialogs; the page offers no creation entry while none is installed.
    void setCreationEntryPresenter(CreationEntryPresenter *presenter);
    /// Why the shown machine's data is missing, as the main window computes it.
    void setOfflineReason(std::optional<AgentsOfflineReason> reason);
    /// The creation code tells the page that its team or terminal form is on screen.
    void setCreationFormsShown(bool teamForm, bool terminalForm);
    /// Whether the signed-in account's approvals are followed (foreground and signed in).
    void setApprovalFeedActive(bool active);
    const QList<ManagerApproval> &approvalSnapshot() const { return m_feed->snapshot(); }

    // Entries other pages and the creation code call.
    void refreshRoster();
    void openTeamCreation();
    void openOrdinaryTeamForm();
    void beginAddAgents(const CrewInfo &crew);
    /// Opens the card of a team just made.
    void openCreatedTeam(const QString &crewId);
    /// What the roster's layout probes measured while the environment turns them on.
    CrewRosterLayout &rosterLayout() { return *m_rosterLayout; }
    /// The kinds the add-agents form offers (raw values) without the machine's agent settings.
    static QStringList addAgentKindOptions();
    /// The kinds the add-agents form offers now: the creation forms' enabled kinds when they
    /// are installed, else `addAgentKindOptions()`.
    QStringList offeredAddAgentKinds();

    /// The roster width the cards are laid out for.
    double rosterContentWidth() const { return m_state.rosterContentWidth; }
    /// How many times the roster column was built; an unchanged roster builds nothing.
    int rosterBuildCount() const { return m_rosterBuilds; }
    /// Applies pending changes now instead of on the next turn of the event loop.
    void renderNow();
    /// The dialog on screen over the page; null when none.
    QWidget *openDialog() const;
    /// The header's machine switcher; null when the page has no store of the account's machines.
    GlobalMachineSwitcherControl *machineSwitcher() const { return m_switcher; }

signals:
    /// The page was drawn anew from changed state.
    void rendered();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct RosterInput;
    AgentsPageRules::RosterStatus rosterStatus();
    QWidget *buildEmptyState();
    void scheduleRender();
    void render();
    void renderNotice();
    /// The machine switcher's notice over the roster, while the machine store has one.
    void renderSwitcherNotice();
    void renderMainArea();
    QWidget *buildRosterColumn();
    /// The search field and the counts line over the roster, laid out for the header's width.
    QWidget *buildRosterHeader();
    void syncRosterHeader();
    QWidget *buildTeamCard(const CrewInfo &crew, bool expanded, bool isGroup);
    QWidget *buildTeamBody(const CrewInfo &crew);
    QWidget *buildMemberRow(const CrewInfo &crew, const CrewMember &member, int index,
                            bool isManager);
    QWidget *buildManagerOfflineNotice(const CrewInfo &crew);
    QWidget *buildHeaderActions(const CrewInfo &crew);
    QWidget *addAgentsRow(const CrewInfo &crew);
    QWidget *buildMemberMenu(const CrewInfo &crew, const CrewMember &member, bool isManager);
    void addMemberEntries(QMenu *menu, const CrewInfo &crew, const CrewMember &member,
                          bool isManager);
    QWidget *buildWindowsSection(const QList<ControlPlaneCore::CrewWindowEntry> &windows);
    bool rosterIsCurrent() const;
    std::optional<ManagerApproval> approvalFor(const CrewInfo &crew) const;
    std::optional<QString> automaticCardId(const CrewRosterSections &sections) const;

    // Actions.
    void toggleCard(const QString &crewId);
    /// The pointer entered or left the card of `crewId`.
    void setCardHovered(const QString &crewId, bool entered);
    void beginRename(const CrewInfo &crew);
    void requestRemoval(const CrewInfo &crew);
    void stopAllTasks(const CrewInfo &crew);
    void recoverManager(const CrewInfo &crew);
    /// Drops the "recovering" notice of the recovered team once the roster shows its manager.
    void endRecoveryNoticeOnceBack();
    void requestRelease(const CrewInfo &crew, const CrewMember &member,
                        const QString &fallbackName);
    void beginCustomRole(const CrewInfo &crew, const CrewMember &member);
    void openTerminal(const QString &paneId);
    void openManagerApproval(const ManagerApproval &approval);
    /// Performs the router's pending request of the teams sidebar when it is for the machine
    /// shown: opens the team form, or the add-agents form once the roster lists its team.
    void processPendingSidebarAction();
    QCoro::Task<> loadSpecializationOptions();

    // Dialogs.
    void showDialog(QWidget *content, std::function<void()> dismissed);
    void closeDialog();
    void presentTeamRemoval(const CrewInfo &crew, bool group);
    void presentWindowRemoval(const ControlPlaneCore::CrewWindowEntry &entry);
    void presentRename(const CrewInfo &crew);
    void presentRole(const QString &crewId, const QString &memberId);
    void presentAddAgents(const CrewInfo &crew);
    void presentRelease();
    void refreshOpenDialog();

    std::unique_ptr<CrewControlManager> m_manager;
    ActiveMachineStore *m_machines;
    MainWindowRouter *m_router;
    AccountSession *m_account;
    TerminalFocusBus *m_focusBus;
    Services m_services;
    AgentsPageState m_state;
    AddKindSource m_addKindSource;
    CrewRosterProjection m_projection;
    CrewCardAccordion m_accordion;
    bool m_automaticPinned = false;
    CreationEntryPresenter *m_presenter = nullptr;
    std::optional<AgentsOfflineReason> m_offlineReason;
    bool m_teamFormShown = false;
    bool m_terminalFormShown = false;
    CrewRosterLayout *m_rosterLayout;
    QPointer<QWidget> m_rosterHeader;
    QPointer<QLineEdit> m_search;
    QPointer<QLabel> m_counts;
    QPointer<QLabel> m_working;
    ManagerApprovalFeed *m_feed;
    bool m_feedActive = false;
    QList<SpecializationOption> m_specializationOptions;
    struct ReleaseTarget
    {
        QString crewId;
        CrewMember member;
        MemberRemovalContext context;
        QString displayName;
    };
    std::optional<ReleaseTarget> m_pendingRelease;
    /// The team whose manager this page last asked to recover.
    std::optional<QString> m_recoveredCrewId;
    std::optional<std::pair<QString, QString>> m_customRoleTarget;
    std::optional<ControlPlaneCore::CrewWindowEntry> m_pendingWindowRemove;

    QLabel *m_title;
    GlassButton *m_reload;
    QWidget *m_headerSlot;
    QVBoxLayout *m_noticeLayout;
    GlobalMachineSwitcherControl *m_switcher = nullptr;
    QVBoxLayout *m_switcherNoticeLayout = nullptr;
    QPointer<QWidget> m_switcherNotice;
    QVBoxLayout *m_mainLayout;
    QPointer<QWidget> m_notice;
    QString m_noticeKey;
    QString m_mainKey;
    QPointer<QWidget> m_main;
    QPointer<QScrollArea> m_scroll;
    std::unique_ptr<RosterInput> m_lastRoster;
    // Menus live across roster builds, keyed by team (and pane), so an open one stays open;
    // the spares are last build's, taken by the build under way.
    QHash<QString, QPointer<TeamActionMenu>> m_teamMenus;
    QHash<QString, QPointer<TeamActionMenu>> m_spareTeamMenus;
    QHash<QString, QPointer<QToolButton>> m_memberMenus;
    QHash<QString, QPointer<QToolButton>> m_spareMemberMenus;
    /// Entries of a member menu that was open when its row was built, put in once it closes.
    QHash<QString, std::function<void(QMenu *)>> m_pendingMemberEntries;
    QHash<QString, QPointer<CrewRosterHeader>> m_cardHeaders;
    /// A leftover window's row with what it was built from, kept while that stays the same.
    struct WindowRowBuild
    {
        QPointer<QWidget> row;
        ControlPlaneCore::CrewWindowEntry entry;
        double width = 0;
        bool canDelete = false;
        bool removing = false;
    };
    QHash<QString, WindowRowBuild> m_windowRows;
    QHash<QString, WindowRowBuild> m_spareWindowRows;
    int m_rosterBuilds = 0;
    bool m_renderQueued = false;
    enum class Dialog { none, removal, windowRemoval, rename, role, addAgents, release };
    Dialog m_dialog = Dialog::none;
    std::optional<QUuid> m_dialogId;
    QPointer<QWidget> m_dialogWidget;
    std::function<void()> m_dialogRefresh;
    /// Set when the page goes, so background work still running changes nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
