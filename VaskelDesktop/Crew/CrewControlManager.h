#pragma once

#include "CrewCommandRunner.h"
#include "CrewRecords.h"
#include "CrewRosterMerge.h"
#include "GuidedStarterTeam.h"
#include "MemberRemovalContext.h"

#include "Account/AccountSession.h"
#include "App/AppLifecycleGate.h"
#include "Machines/ActiveMachineStore.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "Machines/MachineTarget.h"

#include <BrivaneCore/EquatableListProjection.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/CrewWindowInventory.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

/// The five parts a roster belongs to; equal parts give equal keys.
struct CrewRosterScope
{
    /// Absent when nobody is signed in.
    std::optional<qint64> accountId;
    /// The active relay endpoint's base URL, one trailing "/" already removed.
    QString relayBaseUrl;
    QString dataHome;
    QString tmuxSource;
    MachineTarget machine;

    /// "startup.roster." and the Base64 of the five parts joined by NUL characters.
    QString key() const;
};

/// The roster store of the teams of the active machine: loads this machine's roster from the
/// daemon, the crew registry (its database, else its script) and the crew folder, publishes it,
/// keeps the last roster of each scope in the defaults so a new store shows it at once, and
/// retries with growing delays while a failed load keeps the old roster on screen, or while the
/// daemon does not answer and the members' states are unknown. Main thread.
class CrewControlManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<VaskelDesktop::CrewInfo> crews READ crews NOTIFY crewsChanged)

public:
    /// The state of the roster load.
    struct LoadState
    {
        enum class Kind { Idle, Loading, Loaded, Empty, Failed };
        Kind kind = Kind::Idle;
        /// The failure text of Failed.
        QString message;

        static LoadState of(Kind kind) { return {kind, {}}; }
        static LoadState failed(QString message) { return {Kind::Failed, std::move(message)}; }
        bool operator==(const LoadState &) const = default;
    };

    /// The progress of a creation.
    struct SpawnState
    {
        enum class Kind { Idle, Spawning, Done, Failed };
        Kind kind = Kind::Idle;
        /// The result line of Done, the failure of Failed.
        QString text;

        static SpawnState spawning() { return {Kind::Spawning, {}}; }
        static SpawnState done(QString text) { return {Kind::Done, std::move(text)}; }
        static SpawnState failed(QString text) { return {Kind::Failed, std::move(text)}; }
        bool operator==(const SpawnState &) const = default;
    };

    /// A team creation waiting for consent to create its missing project folder: everything
    /// needed to send it again.
    struct PendingDirectoryConfirmation
    {
        QUuid id;
        /// The folder that would be created; may be empty.
        QString resolvedPath;
        QString project;
        int workerCount = 0;
        QString model;
        std::optional<QString> task;
        QString kind;
        std::optional<QString> managerModel;
        std::optional<QStringList> workerAgentKinds;
        std::optional<QString> agentRoot;
        bool operator==(const PendingDirectoryConfirmation &) const = default;
    };

    /// The last worker a worktree branch could not be made for, with the reason's key.
    struct WorktreeAddFailure
    {
        QString crewId;
        QString slug;
        QString key;
        bool operator==(const WorktreeAddFailure &) const = default;
    };

    /// What the store reads of the rest of the console; tests give their own.
    struct Dependencies
    {
        ControlPlaneCore::ControlPlaneClient client;
        /// The data home and the console's environment, for the files and the child processes.
        QString dataHome;
        DesktopIsolationCore::Environment environment;
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
        /// The current scope.
        std::function<CrewRosterScope()> scope;
        /// Whether the app is in the foreground and visible: only then are retries armed. With
        /// `lifecycle` set, the gate's answer is used instead.
        std::function<bool()> isForegroundAndVisible = [] { return true; };

        // What the store follows from construction on; each left empty is not followed. The
        // store never keeps them alive.
        /// A change of its current source reloads.
        QPointer<TmuxSourceSettingsModel> tmuxSource = nullptr;
        /// A change of the active machine reloads.
        QPointer<ActiveMachineStore> machineStore = nullptr;
        /// After each sign-in or sign-out, `accountId` is read and handled as an account change.
        QPointer<AccountSession> account = nullptr;
        std::function<std::optional<qint64>()> accountId = [] { return std::optional<qint64>(); };
        /// Foreground and visible at construction starts the liveness checks; later changes go
        /// to `handleAppActivityChange`.
        QPointer<AppLifecycleGate> lifecycle = nullptr;
        /// Writes one observation line (the console's observation log).
        std::function<void(const QString &)> observe = [](const QString &) {};
        /// The personal CEO's name, as stored.
        std::function<std::optional<QString>()> storedCeoName = [] {
            return std::optional<QString>();
        };
        /// A fresh relay client for one call: the active endpoint's checked base URL and the
        /// stored account token. Null when no relay endpoint is set up: the call fails with the
        /// sign-in text and nothing is sent.
        std::function<std::shared_ptr<RelayClientCore::RelayClient>()> relayClient = [] {
            return std::shared_ptr<RelayClientCore::RelayClient>();
        };
        /// Whether a relay account token can be read.
        std::function<bool()> hasUsableRelayCredential = [] { return false; };
        /// How long one second of the retry delays lasts.
        std::chrono::milliseconds second{1000};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    static constexpr std::chrono::seconds kAutoRetryDelay{4};
    static constexpr std::chrono::seconds kCreateTimeout{45};
    static constexpr std::chrono::seconds kAddWorkerTimeout{180};
    static constexpr std::chrono::seconds kStarterTeamTimeout{95};
    static constexpr int kMaxWorkerCount = 11;
    static constexpr std::chrono::seconds kFirstReconnectDelay{5};
    static constexpr std::chrono::seconds kMaxReconnectDelay{60};
    static constexpr std::chrono::seconds kScriptTimeout{45};
    static constexpr std::chrono::seconds kLivenessInterval{30};
    /// A status probe that has not answered by then counts as a stopped daemon.
    static constexpr std::chrono::seconds kLivenessProbeLimit{5};

    /// Shows the snapshot of the current scope at once; loads nothing yet. `accountId` is the
    /// account signed in now.
    explicit CrewControlManager(Dependencies dependencies, QObject *parent = nullptr,
                                std::optional<qint64> accountId = std::nullopt);
    ~CrewControlManager() override;

    const QList<CrewInfo> &crews() const { return m_crews; }
    const LoadState &loadState() const { return m_loadState; }
    const std::optional<MachineTarget> &rosterMachine() const { return m_rosterMachine; }
    /// The other machine refused this device as not approved; the roster fell back to this one.
    bool crossDeviceNeedsApproval() const { return m_crossDeviceNeedsApproval; }
    int reconnectAttempt() const { return m_reconnectAttempt; }
    /// The delay of the armed reconnect retry, in seconds; absent when none is armed.
    std::optional<std::chrono::seconds> armedReconnectDelay() const;
    bool autoRetryArmed() const { return m_autoRetry.isActive(); }
    /// The title of `crew` with this store's CEO name.
    QString displayTitle(const CrewInfo &crew) const;

    /// The team windows the daemon lists for the current scope, sorted by name.
    const QList<ControlPlaneCore::CrewWindowEntry> &residualWindows() const
    {
        return m_residualWindows;
    }
    const LoadState &residualWindowsState() const { return m_residualWindowsState; }
    /// The id of the window being removed.
    const std::optional<QString> &removingWindowId() const { return m_removingWindowId; }
    /// The one-line result of the last command.
    const std::optional<QString> &actionMessage() const { return m_actionMessage; }
    /// Whether `actionMessage` reports a failure.
    bool actionMessageIsError() const { return m_actionMessageIsError; }
    // a22
    /// The page's own line (a refusal it decides, or none when the user closes the notice).
    void setActionMessageForPage(std::optional<QString> message, bool isError);
    /// Forgets the recorded worktree refusal (the branch text changed).
    void clearWorktreeAddFailure();
    // end a22
    /// A team command runs; window removal and the other edits wait for it.
    bool mutationInFlight() const { return m_mutationInFlight; }
    void setMutationInFlight(bool inFlight);
    /// The last rename, group edit or group close succeeded.
    bool mutationSucceeded() const { return m_mutationSucceeded; }
    const SpawnState &spawnState() const { return m_spawnState; }
    const SpawnState &groupSpawnState() const { return m_groupSpawnState; }
    const SpawnState &plainTerminalSpawnState() const { return m_plainTerminalSpawnState; }
    const SpawnState &standaloneAgentSpawnState() const { return m_standaloneAgentSpawnState; }
    const std::optional<PendingDirectoryConfirmation> &pendingDirectoryConfirmation() const
    {
        return m_pendingDirectoryConfirmation;
    }
    const std::optional<QString> &lastCreatedCrewId() const { return m_lastCreatedCrewId; }
    const std::optional<WorktreeAddFailure> &worktreeAddFailure() const
    {
        return m_worktreeAddFailure;
    }
    const std::optional<QString> &removingCrewId() const { return m_removingCrewId; }
    const std::optional<QString> &recoveringCrewId() const { return m_recoveringCrewId; }
    const std::optional<QString> &addingWorkersCrewId() const { return m_addingWorkersCrewId; }

    // Team commands. Each entry checks and publishes its guard at once and runs the rest in the
    // background; the outcome is one line in `actionMessage` or the text of a spawn state.
    // Names, paths and tasks travel as JSON values or argv items, never as shell text.

    /// "<action> isn't available yet for a remote machine (<name>) — …" while another machine
    /// is shown; absent for this machine.
    std::optional<QString> remoteUnavailableMessage(const QString &action) const;
    /// A team of `workerCount` workers: on this machine through the daemon, on another through
    /// the relay. A missing project folder parks the request for `confirmPendingDirectoryCreation`.
    void createCrew(const QString &project, int workerCount, const QString &model,
                    const std::optional<QString> &task, const QString &kind,
                    const std::optional<QString> &managerModel = std::nullopt,
                    const std::optional<QStringList> &workerAgentKinds = std::nullopt,
                    const std::optional<QString> &agentRoot = std::nullopt);
    /// Sends the parked request again, allowing the folder to be created.
    void confirmPendingDirectoryCreation();
    /// A team with one worker of each distinct kind of `agentKinds`, through the tool's
    /// "crew create" and one "crew add-worker" per further kind; this machine only.
    void createTeam(const QString &project, const QStringList &agentKinds,
                    const std::optional<QString> &task,
                    const std::optional<QString> &managerAgent = std::nullopt,
                    const std::optional<QString> &managerModel = std::nullopt);
    /// A group of 2, 4, 6 or 8 panes of `kind` in one window.
    void createAgentGroup(int count, const QString &kind, const std::optional<QString> &name);
    void addToAgentGroup(const CrewInfo &group, int count);
    void renameAgentGroup(const CrewInfo &group, const QString &name);
    void closeAgentGroup(const CrewInfo &group);
    void renameTeam(const CrewInfo &team, const QString &displayName);
    /// Gives worker `memberId` a role; absent clears it. This machine's roster only.
    void setSpecialization(const QString &crewId, const QString &memberId,
                           const std::optional<QString> &specialization);
    void addWorkers(const QString &crewId, int count, const std::optional<QString> &kind);
    /// One worker in its own worktree on branch `branch` (as typed); `completion` hears
    /// whether it was added, unless nothing was tried.
    void addWorkerInWorktree(const QString &crewId, const std::optional<QString> &kind,
                             const QString &branch, std::function<void(bool)> completion = {});
    /// A plain shell window named by `label` (trimmed, at most 40 characters).
    void spawnPlainTerminal(const QString &label);
    void spawnStandaloneAgent(const QString &kind, const std::optional<QString> &agentRoot,
                              const std::optional<QString> &prompt);
    /// The models this machine's daemon serves; absent for another machine or on any failure.
    QCoro::Task<std::optional<ControlPlaneCore::ServedModelCatalog>> loadModelCatalog() const;
    /// The agent kinds (raw strings) the shown machine's daemon announces to the relay by its
    /// "agent.<kind>" capability flags; absent on this machine, on any failure, or when the
    /// daemon announces none.
    QCoro::Task<std::optional<QStringList>> loadTargetAgentKinds() const;
    static std::optional<QStringList>
    announcedAgentKinds(const std::optional<std::map<QString, bool>> &capabilities);
    /// Brings the agent of an exited member back: the daemon restores a manager, the tool's
    /// "crew replace" restarts a worker inside its own tmux server.
    void restartManager(const QString &paneId);
    /// The "crew replace" arguments of an exited worker's pane; absent when it does not qualify.
    static std::optional<QStringList> replaceArguments(const ControlPlaneCore::PaneEntry &pane);
    void recoverManager(const QString &crewId);
    /// Marks the pane's current task finished through the crew's router script.
    void stopCurrentTask(const QString &crewId, const QString &paneId);
    void disbandTeam(const QString &crewId, const QString &project);
    void closeTerminal(const QString &windowId);

    // Checks before and while a team is made; this machine's daemon only. Failures pass through.

    /// This machine's current tmux source; absent while another machine is shown.
    std::optional<QString> activeTmuxSource() const;
    /// Asks the daemon for its sources again; the source new panes will live in, or the
    /// refresh's failure, or "starter_team.source_changed".
    QCoro::Task<ControlPlaneCore::ControlResult<QString>> checkStarterTeamSource();
    /// Sends `operation` unless the tmux source changed since it was prepared
    /// ("starter_team.source_changed", nothing sent); the daemon's receipt.
    QCoro::Task<ControlPlaneCore::ControlResult<GuidedStarterTeamReceipt>>
    submitStarterTeamOperation(GuidedStarterTeamOperation operation) const;
    /// Whether `kinds` can run now (probed afresh), in the daemon's order; nothing is sent for
    /// no kinds.
    QCoro::Task<ControlPlaneCore::ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
    checkAgentUsability(QList<QString> kinds) const;
    /// As `checkAgentUsability`, from what the daemon last knew.
    QCoro::Task<ControlPlaneCore::ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
    cachedAgentUsability(QList<QString> kinds) const;
    QCoro::Task<ControlPlaneCore::ControlResult<ScenarioTeamTemplate::Catalog>>
    fetchScenarioTemplates() const;

    // Creation forms: what they reset when they open or close.
    enum class SpawnKind { Team, Group, StandaloneAgent, PlainTerminal };
    /// Sets that kind's spawn state back to idle; a running creation is left alone.
    void resetSpawnState(SpawnKind kind);
    /// Drops the parked folder confirmation; nothing is created.
    void dismissPendingDirectoryConfirmation();

    /// The removal context of `member` of team `crewId`, on the active machine and source.
    MemberRemovalContext removalContext(const QString &crewId, const CrewMember &member) const;
    bool removalContextIsCurrent(const MemberRemovalContext &context) const;
    /// Releases the member's pane through the tool, then, when asked and still safe, removes
    /// its worktree.
    void removeMember(const MemberRemovalContext &context, bool deleteBranch);

    /// Loads the team-window inventory of this machine; only the latest load of the current
    /// scope applies.
    QCoro::Task<> loadResidualWindows();
    /// The listed windows that belong to no shown team (solo and terminal windows do not count).
    QList<ControlPlaneCore::CrewWindowEntry> residualWindowsForActiveScope();
    /// Whether the delete action of `entry`'s row is offered now.
    bool canRemoveResidualWindow(const ControlPlaneCore::CrewWindowEntry &entry);
    /// Removes `entry`'s window in the background, then reloads the inventory and the roster.
    void removeResidualWindow(const ControlPlaneCore::CrewWindowEntry &entry);

    /// Starts a load in the background unless one of this scope is loading; with no teams
    /// shown the state reads loading meanwhile. A failed load arms the 4 s retry.
    void refresh();
    /// One load of the current scope; results of a load overtaken by a newer one or by a scope
    /// change are dropped.
    QCoro::Task<> loadCrews();
    /// Publishes a loaded roster: snapshot written, teams and state set where they changed,
    /// the reconnect retry cancelled.
    void publishRoster(const QList<CrewInfo> &crews);
    /// Shows the snapshot of the current scope when it is recent.
    void restoreStartupRosterSnapshot();
    /// Forgets the roster on sign-out: timers stopped, this scope's snapshot removed, roster
    /// emptied.
    void clearRosterOnSignOut();
    /// Stops the retries and the liveness checks.
    void stopBackgroundTasks();
    /// Every 30 s asks the tool whether the daemon runs; when it went from running to stopped,
    /// notes it and reloads, so the roster stays on screen. Nothing while already polling.
    void startLivenessPolling();
    bool livenessPolling() const { return m_liveness.isActive(); }
    /// The signed-in account changed to `accountId` (absent: signed out). Another account, or a
    /// first sign-in, clears the roster and shows the new scope's snapshot; a sign-out clears it.
    void handleAccountChange(std::optional<qint64> accountId);

    /// The app became foreground and visible (with liveness checks allowed): checks started and
    /// a reload; otherwise the retries and checks stop.
    void handleAppActivityChange(bool foregroundAndVisible);

    /// The roles a member may be given, as the local daemon lists them; the client's errors
    /// pass through.
    QCoro::Task<ControlPlaneCore::ControlResult<QList<SpecializationOption>>>
    specializationOptions() const;

    /// After a load: when it failed with teams on screen, notes the kept roster and arms the
    /// reconnect retry. `source` is "local" or "remote".
    void noteRosterKeptWhileReconnecting(const QString &source);
    /// Arms the next reconnect retry: 5 s doubled per attempt up to 60 s.
    void scheduleReconnectRetry();

signals:
    void crewsChanged();
    void loadStateChanged();
    void rosterMachineChanged();
    void crossDeviceNeedsApprovalChanged();
    void residualWindowsChanged();
    void removingWindowIdChanged();
    void actionMessageChanged();
    void actionMessageIsErrorChanged();
    void mutationInFlightChanged();
    void mutationSucceededChanged();
    void spawnStateChanged();
    void groupSpawnStateChanged();
    void plainTerminalSpawnStateChanged();
    void standaloneAgentSpawnStateChanged();
    void pendingDirectoryConfirmationChanged();
    void lastCreatedCrewIdChanged();
    void worktreeAddFailureChanged();
    void removingCrewIdChanged();
    void recoveringCrewIdChanged();
    void addingWorkersCrewIdChanged();

private:
    struct LocalFiles;
    void setLoadState(LoadState state);
    void setCrossDeviceNeedsApproval(bool needed);
    enum class RemoteOutcome { Handled, FallBack };
    /// The roster of daemon `daemonId` from the relay's sessions board.
    QCoro::Task<RemoteOutcome> loadRemoteRoster(qint64 daemonId, quint64 loadId, QString scope);
    void scheduleAutoRetry();
    void setActionMessage(std::optional<QString> message);
    void startCrewCreate(PendingDirectoryConfirmation request, bool createDirectory);
    QCoro::Task<> finishRename(std::shared_ptr<bool> alive, bool ok, QString name);
    /// The cap text when adding `adding` members would pass the team's member limit.
    std::optional<QString> workerCapRefusal(const QString &crewId, int adding) const;
    /// "crew" "add-worker" with a fresh request id; a refusal fails with its error text.
    QCoro::Task<ControlPlaneCore::ControlResult<CrewActionAck>>
    requestAddWorker(QString crewId, int count, std::optional<QString> kind,
                     std::optional<QString> worktree) const;
    template <typename T> void assign(T &member, T value, void (CrewControlManager::*changed)())
    {
        if (member == value)
            return;
        member = std::move(value);
        emit(this->*changed)();
    }
    QString currentSource() const;
    QCoro::Task<> performCrewCreate(PendingDirectoryConfirmation request, bool createDirectory);
    QCoro::Task<> performCreateTeam(QString project, QStringList kinds,
                                    std::optional<QString> task, QString managerKind,
                                    std::optional<QString> managerModel);
    QCoro::Task<> performRestart(QString paneId);
    QCoro::Task<ControlPlaneCore::ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
    agentUsability(QList<QString> kinds, bool refresh) const;
    QCoro::Task<> performMemberRemoval(MemberRemovalContext context, bool deleteBranch);
    void setRemovingWindowId(std::optional<QString> id);
    QCoro::Task<> performRemoval(ControlPlaneCore::CrewWindowEntry entry, QString scope);
    QCoro::Task<> checkDaemonLiveness();
    bool isCurrent(quint64 loadId, const QString &scope) const;
    void observeTmuxSource();
    void observeMachineTarget();
    void observeAccount();

    Dependencies m_deps;
    CrewCommandRunner m_runner;
    QList<CrewInfo> m_crews;
    LoadState m_loadState;
    std::optional<MachineTarget> m_rosterMachine;
    bool m_crossDeviceNeedsApproval = false;
    std::optional<QString> m_rosterLoadingScope;
    std::optional<QString> m_startupRosterCacheKey;
    quint64 m_rosterLoadId = 0;
    int m_reconnectAttempt = 0;
    std::optional<std::chrono::seconds> m_reconnectDelay;
    QList<ControlPlaneCore::CrewWindowEntry> m_residualWindows;
    LoadState m_residualWindowsState;
    std::optional<QString> m_residualWindowsScope;
    quint64 m_residualWindowsRequest = 0;
    struct ResidualWindowInput
    {
        QList<std::pair<QString, std::optional<QString>>> teams;
        QList<ControlPlaneCore::CrewWindowEntry> windows;
        bool operator==(const ResidualWindowInput &) const = default;
    };
    BrivaneCore::EquatableListProjection<ResidualWindowInput,
                                         QList<ControlPlaneCore::CrewWindowEntry>>
        m_residualWindowProjection;
    std::optional<QString> m_removingWindowId;
    std::optional<QString> m_actionMessage;
    bool m_mutationInFlight = false;
    bool m_mutationSucceeded = false;
    bool m_actionMessageIsError = false;
    SpawnState m_spawnState;
    SpawnState m_groupSpawnState;
    SpawnState m_plainTerminalSpawnState;
    SpawnState m_standaloneAgentSpawnState;
    std::optional<PendingDirectoryConfirmation> m_pendingDirectoryConfirmation;
    std::optional<QString> m_lastCreatedCrewId;
    std::optional<WorktreeAddFailure> m_worktreeAddFailure;
    std::optional<QString> m_removingCrewId;
    std::optional<QString> m_recoveringCrewId;
    std::optional<QString> m_addingWorkersCrewId;
    QTimer m_reconnectRetry;
    QTimer m_autoRetry;
    QTimer m_liveness;
    bool m_livenessEnabled = true;
    bool m_livenessProbing = false;
    std::optional<bool> m_daemonRunning;
    std::optional<qint64> m_signedInAccountId;
    QString m_lastTmuxSource;
    /// Set when the store goes, so loads still running change nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
