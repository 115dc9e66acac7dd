#pragma once

#include "CrewCommandRunner.h"
#include "CrewRecords.h"
#include "CrewRosterMerge.h"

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

#include <chrono>
#include <functional>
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
    /// A team command runs; window removal waits for it.
    bool mutationInFlight() const { return m_mutationInFlight; }
    void setMutationInFlight(bool inFlight) { m_mutationInFlight = inFlight; }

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

private:
    struct LocalFiles;
    void setLoadState(LoadState state);
    void setCrossDeviceNeedsApproval(bool needed);
    enum class RemoteOutcome { Handled, FallBack };
    /// The roster of daemon `daemonId` from the relay's sessions board.
    QCoro::Task<RemoteOutcome> loadRemoteRoster(qint64 daemonId, quint64 loadId, QString scope);
    void scheduleAutoRetry();
    void setActionMessage(QString message);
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
