#pragma once

#include "AccountRegistrationState.h"
#include "DaemonGrantFiles.h"
#include "DaemonStatusProbe.h"
#include "MacRegistration.h"
#include "PairingCompletion.h"
#include "QuitActivity.h"
#include "SetupActionHost.h"
#include "TmuxPreflight.h"
#include "ToolRunner.h"

#include <Machines/MachineTarget.h>

#include <BrivaneCore/DaemonHostFacts.h>
#include <DaemonProvisionCore/CleanRestart.h>
#include <DaemonProvisionCore/DaemonProvisionDecision.h>
#include <DaemonProvisionCore/SocketReadinessWait.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class QDialog;
class QNetworkAccessManager;
class QTimer;

namespace VaskelDesktop {

class AccessibilityRequest;
class AgentRootStorage;
class ErrorAlertPresenter;
class SetupChecklistActions;
class ProvisionDriver;
class ProvisionNotices;
class MacRegistration;
class ThisMacEnrollment;
class RelayLatencyMonitor;
class RelaySettings;
class AccountSession;

/// A pane that needs Full Disk Access, as "fda-needed.json" in the data home tells it.
struct FdaNeededMarker
{
    QString paneId;
    QString path;
    double ts = 0;

    /// Absent when the JSON is invalid or a key is missing or of the wrong type.
    static std::optional<FdaNeededMarker> decode(const QByteArray &json);

    friend bool operator==(const FdaNeededMarker &, const FdaNeededMarker &) = default;
};

/// The slower checks a status cycle asks for after a snapshot. Its one value is the uptime of
/// the last full refresh.
struct IdlePollBudget
{
    /// A full refresh is due again this long after the last.
    static constexpr double kFullRefreshSeconds = 30.0;

    struct Facts
    {
        bool forced = false; ///< the console is in the foreground and visible
        double now = 0;      ///< system uptime, seconds
        bool iosPresenceKnown = false;
        bool localRungUp = false;
        bool isPaired = false;
        bool preflightChecked = false;
        bool autoAttachAttempted = false;
        bool hasAgentRunning = false;
    };
    struct Decision
    {
        bool refreshActivity = false;
        bool refreshLocalRung = false;
        bool runPreflight = false;

        bool operator==(const Decision &) const = default;
    };

    std::optional<double> lastRefresh;

    /// The three flags for `facts`; a full refresh stores `facts.now`.
    Decision decide(const Facts &facts);
};

/// What the local pane probe found.
enum class LocalPanesOutcome { DaemonDown, DaemonUp, NoPanes, PanesPresent };

/// The application's one model of the local daemon. Created once by the application; main
/// thread only. Every published property announces only real changes. A poll reads the marker
/// files, probes the daemon off the main thread and folds the answer in; the 5-second timer
/// polls while the console is in the foreground and visible.
class StatusPoller : public QObject, public SetupActionHost
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool daemonStatusFresh READ daemonStatusFresh NOTIFY daemonStatusFreshChanged)
    Q_PROPERTY(bool isRestartingDaemon READ isRestartingDaemon NOTIFY isRestartingDaemonChanged)
    Q_PROPERTY(bool isActivelyServing READ isActivelyServing NOTIFY isActivelyServingChanged)
    Q_PROPERTY(bool isPaired READ isPaired NOTIFY isPairedChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QStringList permissionLostOnUpdate READ permissionLostOnUpdate NOTIFY
                   permissionLostOnUpdateChanged)
    Q_PROPERTY(bool fdaNeeded READ hasFdaNeeded NOTIFY fdaNeededChanged)
    Q_PROPERTY(bool fdaNeededDismissed READ fdaNeededDismissed NOTIFY fdaNeededDismissedChanged)
    Q_PROPERTY(bool statusAppAccessibilityTrusted READ statusAppAccessibilityTrusted NOTIFY
                   statusAppAccessibilityTrustedChanged)
    Q_PROPERTY(bool daemonIdentityMigrationNeeded READ daemonIdentityMigrationNeeded NOTIFY
                   daemonIdentityMigrationChanged)
    Q_PROPERTY(bool daemonIdentityMigrationDismissed READ daemonIdentityMigrationDismissed NOTIFY
                   daemonIdentityMigrationChanged)
    Q_PROPERTY(bool accessibilityRequestFailed READ accessibilityRequestFailed NOTIFY
                   accessibilityRequestFailedChanged)

public:
    using Failure = DaemonProvisionCore::DaemonProvision::Failure;
    using Completion = std::function<void()>;

    /// What the poller reaches outside itself. `live()` gives the real ones; tests replace
    /// single members. Blocking members run on worker threads only where said.
    struct Services
    {
        /// The installed daemon executable (the install slot of the data home).
        std::function<QString()> daemonBinaryPath;
        std::function<bool(const QString &path)> fileExists;
        /// The resolved data home.
        std::function<QString()> dataHome;
        /// The status probe.
        std::function<QCoro::Task<std::optional<DaemonStatusSnapshot>>(QString cliPath,
                                                                       QString home)>
            probe;
        /// The daemon credential state of a data home; blocking.
        std::function<DaemonTokenState(const QString &home)> tokenState;
        std::function<bool()> isForegroundAndVisible;
        /// Seconds of system uptime.
        std::function<double()> uptime;
        std::function<MachineTarget()> activeMachineTarget;
        /// Whether the local daemon answers a ping within the time-out (seconds).
        std::function<QCoro::Task<bool>(double timeoutSeconds)> localPing;
        /// Calls a function on the main thread after the given time.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> runAfter;
        /// One line to the provisioning log.
        std::function<void(const QString &line)> provisionLog;
        std::function<bool(const QString &home)> crashReportingEnabled;
        /// Scans for new crash reports of the daemon.
        std::function<void()> collectDaemonCrashReports;
        /// A bounded run of the tool; blocking.
        std::function<ToolRunner::BoundedResult(const QString &binary, const QStringList &arguments,
                                                std::chrono::milliseconds timeout)>
            runBounded;
        /// Starts the tool without waiting.
        std::function<void(const QString &binary, const QStringList &arguments)> launchDetached;
        /// Whether this instance may install the daemon service.
        std::function<bool()> mayInstallService;
        /// The clean restart of the daemon at the given path; blocking.
        std::function<DaemonProvisionCore::DaemonProvision::CleanRestartResult(
            const QString &daemonPath)>
            cleanRestart;
        /// Whether the daemon's log shows recent use; blocking.
        std::function<bool(const QString &logPath, double now)> logShowsActivity;
        std::function<QString()> daemonStdoutLogPath;
        /// The daemon's pane list through the control socket (1.5 s).
        std::function<QCoro::Task<std::optional<int>>()> localPaneCount;
        /// Whether the service manager reports a daemon process; blocking.
        std::function<bool()> serviceRuns;
        std::function<bool()> isIsolated;
        std::function<bool()> isSignedIn;
        /// Waits for the first window presentation.
        std::function<QCoro::Task<>()> presentationGate;
        std::function<void(const QString &phase)> markStartupPhase;
        /// The staged-build smoke mode and the demo mode.
        std::function<bool()> smokeMode;
        std::function<bool()> demoMode;
        /// Stored Booleans of the isolation context's defaults.
        std::function<bool(const QString &key)> readFlag;
        std::function<void(const QString &key, bool value)> writeFlag;
        /// Registration steps of the account (no-ops until the relay client exists).
        std::function<void()> registerWithoutLocalCredential;
        /// The registration check for the data home whose daemon credential is available; it
        /// reads the credential itself, so the token never passes through the poller.
        std::function<void(const QString &dataHome)> checkAccountRegistration;
        /// Relay upkeep: presence (at most every 5 s), endpoint measurement, re-probing, latency.
        std::function<void()> refreshRelayPresence;
        std::function<QCoro::Task<>()> measureRelayEndpoints;
        std::function<void(std::chrono::seconds interval)> startRelayReprobing;
        std::function<void()> stopRelayReprobing;
        std::function<QCoro::Task<>()> measureRelayLatency;
        /// What the setup preflight runs.
        TmuxPreflight::Services preflight;

        // Pairing and registration with the account.
        /// The provisioning a pairing waits for; the driver's shared run when empty.
        std::function<QCoro::Task<bool>()> provisionForPairing;
        /// The account session and relay settings that count (the shared ones when null).
        AccountSession *accountSession = nullptr;
        RelaySettings *relaySettings = nullptr;
        /// A waited run of the tool with `input` on its standard input, stopped at the pairing
        /// time-out; blocking.
        std::function<ToolRunner::DaemonCommandResult(
            const QString &binary, const QStringList &arguments, const QString &input)>
            runWithInput;
        PairingCompletion::Services::PairTokenStatus pairTokenStatus;
        std::function<QCoro::Task<std::optional<qint64>>()> storedAccountID;
        std::function<QCoro::Task<MacRegistration::DaemonCredential>(QString home)>
            daemonCredential;
        std::function<QCoro::Task<MacRegistration::Client>(QUrl baseURL)> accountClient;
        std::function<MacRegistration::Client(QUrl baseURL, QString daemonToken)> daemonClient;
        std::function<QCoro::Task<std::optional<QString>>(QString home)> hardwareUUID;
        std::function<QString()> machineName;
        /// Brings the application to the front.
        std::function<void()> activate;
        // The enrolment of this computer as a device of the account.
        /// The local daemon's vouch for this device's waiting enrolment; false when it failed.
        std::function<QCoro::Task<bool>(QString deviceId, QString requestId, qint64 userId,
                                        QString deviceName)>
            selfVouch;
        /// The local daemon's view of its own relay link.
        std::function<QCoro::Task<MacRegistration::RelayLink>()> daemonRelayLink;
        /// A new client of the enrolment at a relay; `accountClient` when empty.
        std::function<QCoro::Task<MacRegistration::Client>(QUrl baseURL)> enrollmentClient;
        /// This device's id as the enrolment sends it.
        std::function<QCoro::Task<QString>()> deviceID;
        std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;

        static Services live();
    };

    /// How often the foreground timer polls, and its tolerance.
    static constexpr std::chrono::milliseconds kPollInterval{5000};
    static constexpr std::chrono::milliseconds kPollTolerance{1000};
    /// The time-out of the local rung ping.
    static constexpr double kLocalPingTimeoutSeconds = 0.25;
    /// The pause of the relay latency loop.
    static constexpr std::chrono::seconds kRelayLatencyInterval{15};
    static constexpr std::chrono::seconds kRelayReprobeInterval{300};
    /// The poll after a start or a restart.
    static constexpr std::chrono::milliseconds kPollAfterStart{2000};
    /// The pause between stop confirmations.
    static constexpr std::chrono::milliseconds kStopConfirmPause{250};
    static constexpr std::chrono::seconds kStopTimeout{65};
    static constexpr auto kCrashCheckKey =
        "com.bremaldoun.vaskel-status.crashReport.lastDaemonCheck";
    static constexpr auto kCredentialUnavailableText =
        "The local daemon credential is unavailable. Unlock the Keychain or recover the existing "
        "pairing before retrying.";
    /// Accessibility, Automation and Full Disk Access are macOS permissions: on this platform
    /// they never apply, and views hide what only makes sense for them.
    static constexpr bool kPermissionGrantsApply = false;

    /// The live poller: runs its start-up steps (smoke and demo modes, observers, start-up
    /// provisioning, the foreground subscription).
    explicit StatusPoller(QObject *parent = nullptr);
    /// A poller on `services`; its start-up steps run only when `start` is true.
    StatusPoller(Services services, bool start, QObject *parent = nullptr);
    ~StatusPoller() override;

    bool isRunning() const override { return m_isRunning; }
    std::optional<qint64> pid() const { return m_pid; }
    bool daemonStatusFresh() const { return m_daemonStatusFresh; }
    std::optional<bool> surfaceDaemonReachable() const { return m_surfaceDaemonReachable; }
    bool isRestartingDaemon() const { return m_isRestartingDaemon; }
    bool isActivelyServing() const { return m_isActivelyServing; }
    bool isPaired() const { return m_isPaired; }
    QString version() const { return m_version; }
    std::optional<BrivaneCore::DaemonHostFacts> hostFacts() const { return m_hostFacts; }
    /// The daemon's Automation and Accessibility permissions: `NotApplicable` on a platform
    /// without them, whatever the daemon reports.
    DaemonGrant daemonAutomationGranted() const { return m_automationGranted; }
    DaemonGrant daemonAccessibilityGranted() const { return m_accessibilityGranted; }
    std::optional<bool> daemonFullDiskAccessGranted() const { return m_fullDiskAccessGranted; }
    std::optional<bool> daemonIosConnected() const { return m_iosConnected; }
    bool statusAppAccessibilityTrusted() const { return m_appAccessibilityTrusted; }
    std::optional<Failure> daemonProvisionFailure() const { return m_provisionFailure; }
    /// Whether a presentable failure still waits for a fresh status to offer its alert.
    bool failureAlertPending() const { return m_pendingFailureAlert.has_value(); }
    std::optional<QString> daemonUpgradeNotice() const { return m_upgradeNotice; }
    std::optional<QString> daemonRollbackPinDigest() const { return m_rollbackPinDigest; }
    bool daemonIdentityMigrationNeeded() const { return m_migrationNeeded; }
    bool daemonIdentityMigrationDismissed() const { return m_migrationDismissed; }
    /// The permissions an update lost, in the marker's order; empty without a marker.
    QStringList permissionLostOnUpdate() const { return m_permissionLostOnUpdate; }
    std::optional<FdaNeededMarker> fdaNeeded() const { return m_fdaNeeded; }
    bool hasFdaNeeded() const { return m_fdaNeeded.has_value(); }
    bool fdaNeededDismissed() const { return m_fdaNeededDismissed; }
    AccountRegistrationState accountRegistrationState() const;
    bool localRungUp() const { return m_localRungUp; }
    bool isPollingActive() const;
    bool relayMaintenanceRunning() const { return m_relayMaintenance.has_value(); }
    bool expectingStop() const { return m_expectingStop; }
    bool accessibilityRequestFailed() const { return m_accessibilityRequestFailed; }

    MacRegistration *registration() const { return m_registration; }
    /// The enrolment of this computer as a device; its `localDaemonPaired` ends every run.
    ThisMacEnrollment *thisMacEnrollment() const { return m_enrollment; }
    bool shouldShowPairChecklist() const { return m_shouldShowPairChecklist; }

    /// The relay latency monitor of this poller; lives as long as the poller.
    RelayLatencyMonitor *latencyMonitor() const { return m_latencyMonitor; }
    ProvisionDriver *provisionDriver() const { return m_driver; }
    ProvisionNotices *provisionNotices() const { return m_notices; }
    TmuxPreflight *preflight() const { return m_preflight; }
    ErrorAlertPresenter *errorPresenter() const { return m_errors; }
    AgentRootStorage *agentRoot() const { return m_agentRoot; }
    SetupChecklistActions *setupActions() const { return m_setupActions; }
    AccessibilityRequest *accessibility() const { return m_accessibility; }

    // What the setup actions read and change.

    QString dataHome() const override;
    void runPreflight(bool force, const QDateTime &now) override;
    std::optional<QString> agentRootPath() const override { return m_agentRootPath; }
    void setAgentRootPath(const std::optional<QString> &path) override;
    MachineTarget activeMachineTarget() const override;
    /// None until the relay client exists: the agent root is then kept on this computer only.
    AccountPrefsClient *relayAccountClient() override { return nullptr; }
    /// The age of the published daemon pid's process; absent without a pid or a process.
    QCoro::Task<std::optional<double>> daemonProcessAgeSeconds() override;
    void setAccessibilityRequestFailed(bool failed) override;

    // The status cycle.

    /// One status cycle; `completion` runs once after this cycle, or the one already under
    /// way, has applied its result. Never blocks.
    void poll(Completion completion = {});
    /// A poll as a task that ends when the cycle's result is applied.
    QCoro::Task<> pollAndWait();
    /// A tick of the foreground timer: polls only while in the foreground and visible.
    void timerTick();
    /// Re-reads the permission-loss and Full Disk Access markers of the data home.
    void refreshPermissionMarkers();
    /// Marks the published status as not fresh until the next poll publishes one (the status
    /// panel does so each time it opens).
    void markStatusStale() { setFresh(false); }
    /// The pairing checklist request has been carried out.
    void clearPairChecklistRequest();
    void dismissFdaNeeded();

    /// Lists the local panes (1.5 s); on failure the isolated instance's `isRunning`, else the
    /// service manager, tells whether the daemon is up.
    QCoro::Task<LocalPanesOutcome> refreshLocalPanes();

    // Start-up, timer and relay upkeep.

    /// Switches between polling (a poll now, then every 5 s) and rest.
    void setPollingActive(bool active);
    void startRelayMaintenance();
    void handleActiveMachineTarget(const MachineTarget &target);
    /// The relay endpoint changed: latency reset, registration retried, latency measured.
    void handleRelayEndpointChange();

    // Pairing and registration.

    /// The "Pair with Code" dialog; Pair with a code hands it to `completePairing` with the
    /// chosen relay, alerts and reveal on.
    void presentPairWithCodeAlert();
    QCoro::Task<bool> completePairing(QString code, RelayEndpoint endpoint, bool showsAlerts,
                                      bool reveals);
    QCoro::Task<bool> applyQrPairingLocally(QString token, std::optional<QUrl> relayURL,
                                            qint64 userID, bool accountVerified);
    /// One relay health measurement, unless this computer is the active machine and its daemon
    /// answers.
    QCoro::Task<> measureRelayLatency();
    /// What the pairing completion reaches through this poller.
    PairingCompletion::Services pairingServices();

    // The user's controls.

    void startDaemon() override;
    void restartDaemon();
    /// Collects what quitting would interrupt, within `timeout`, and hands it to `completion`
    /// on the main thread.
    void checkQuitActivity(std::chrono::milliseconds timeout,
                           std::function<void(QuitActivity)> completion);
    static QString quitWarningText(const QuitActivity &activity);
    /// Stops the daemon; `completion` gets true once a poll confirms it stopped.
    void stopDaemon(std::function<void(bool stopped)> completion);
    void clearRollbackPin();
    void showErrorAlert(const QString &message) override;

    // Work behind the controls and the cycle.

    void refreshActivelyServing();
    QCoro::Task<> checkLocalRung();
    void dismissProvisionAlert();
    QCoro::Task<> reprovisionDaemon();
    /// Makes sure the local daemon answers: ping; else provision and wait for its socket.
    QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> pingDaemon();
    /// Publishes the outcome of a provisioning run (failure, notices) from the driver.
    void syncProvisionState();

signals:
    /// A status cycle applied its probe's answer.
    void statusPolled();
    void isRunningChanged(bool running);
    void pidChanged();
    void daemonStatusFreshChanged();
    void surfaceDaemonReachableChanged();
    void isRestartingDaemonChanged();
    void isActivelyServingChanged(bool serving);
    void isPairedChanged(bool paired);
    void versionChanged();
    void hostFactsChanged();
    void daemonGrantsChanged();
    void daemonIosConnectedChanged();
    void statusAppAccessibilityTrustedChanged();
    void daemonProvisionFailureChanged();
    void daemonNoticesChanged();
    void daemonIdentityMigrationChanged();
    void permissionLostOnUpdateChanged(const QStringList &lost);
    void fdaNeededChanged();
    void fdaNeededDismissedChanged();
    void accountRegistrationStateChanged();
    void agentRootPathChanged();
    void accessibilityRequestFailedChanged();
    void shouldShowPairChecklistChanged();
    /// A "Pair with Code" dialog opened; tests drive it.
    void pairWithCodeDialogOpened(QDialog *dialog);

protected:
    /// Publishing for views' tests that drive the state by hand.
    void setRunning(bool running);
    void setActivelyServing(bool serving);
    void setPaired(bool paired);
    void setFresh(bool fresh);

private:
    void initialize();
    QCoro::Task<> startupProvisioning();
    QCoro::Task<> relayMaintenanceLoop(std::stop_token stop);
    void cancelRelayMaintenance();
    void applyProbeResult(const std::optional<DaemonStatusSnapshot> &snapshot);
    void applySnapshot(DaemonStatusSnapshot snapshot);
    void runFollowUps();
    QCoro::Task<> checkCredential();
    void drainPollCompletions();
    void confirmStop(int attempt, std::function<void(bool)> completion);
    /// Offers the failure alert that waits for a fresh status, when it can be offered now.
    void offerPendingFailureAlert();
    /// The end of every poll: the driver's state, a pending alert, `statusPolled`, completions.
    void finishPoll();
    void autostartIfNeeded();
    QCoro::Task<> runCleanRestart(QString daemonPath);

    void setPid(std::optional<qint64> pid);
    void setSurfaceReachable(std::optional<bool> reachable);
    void setRestarting(bool restarting);
    void setVersion(const QString &version);
    void setHostFacts(const std::optional<BrivaneCore::DaemonHostFacts> &facts);
    void setAppAccessibilityTrusted(bool trusted);
    void setProvisionFailure(std::optional<Failure> failure);
    void setMigration(bool needed, bool dismissed);
    void setFdaNeededDismissed(bool dismissed);
    void setRegistrationState(const AccountRegistrationState &state);

    /// The live pairing and registration members of `services`.
    static void addLivePairing(Services &services);
    void wirePairing();
    void wireEnrollment();
    /// This device's approval at a relay, read through a client of the enrolment.
    std::function<QCoro::Task<MacRegistration::DeviceApproval>(QUrl)> deviceApprovalAt() const;
    AccountSession &accountSession() const;
    RelaySettings &relaySettings() const;
    /// The pairing checklist opens; the console comes forward for it.
    void revealPairing();

    Services m_services;
    MacRegistration *m_registration = nullptr;
    ThisMacEnrollment *m_enrollment = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    bool m_shouldShowPairChecklist = false;
    RelayLatencyMonitor *m_latencyMonitor;
    ProvisionDriver *m_driver;
    ProvisionNotices *m_notices;
    TmuxPreflight *m_preflight;
    ErrorAlertPresenter *m_errors;
    AgentRootStorage *m_agentRoot;
    SetupChecklistActions *m_setupActions;
    AccessibilityRequest *m_accessibility;
    QTimer *m_timer = nullptr;

    bool m_isRunning = false;
    std::optional<qint64> m_pid;
    bool m_daemonStatusFresh = false;
    std::optional<bool> m_surfaceDaemonReachable;
    bool m_isRestartingDaemon = false;
    bool m_isActivelyServing = false;
    bool m_isPaired = false;
    QString m_version;
    std::optional<BrivaneCore::DaemonHostFacts> m_hostFacts;
    DaemonGrant m_automationGranted = publishedGrant(std::nullopt);
    DaemonGrant m_accessibilityGranted = publishedGrant(std::nullopt);
    std::optional<bool> m_fullDiskAccessGranted;
    std::optional<bool> m_iosConnected;
    bool m_appAccessibilityTrusted = false;
    std::optional<Failure> m_provisionFailure;
    /// A presentable failure whose alert has not been offered yet.
    std::optional<Failure> m_pendingFailureAlert;
    std::optional<QString> m_upgradeNotice;
    std::optional<QString> m_rollbackPinDigest;
    bool m_migrationNeeded = false;
    bool m_migrationDismissed = false;
    QStringList m_permissionLostOnUpdate;
    std::optional<FdaNeededMarker> m_fdaNeeded;
    bool m_fdaNeededDismissed = false;
    std::optional<FdaNeededMarker> m_lastDismissedFdaMarker;
    std::optional<QString> m_agentRootPath;
    bool m_accessibilityRequestFailed = false;

    bool m_pollInFlight = false;
    std::vector<Completion> m_pollCompletions;
    bool m_expectingStop = false;
    bool m_hasAutoRestartedForFullDiskAccess = false;
    bool m_localRungUp = false;
    IdlePollBudget m_idlePollBudget;
    int m_autostartAttempts = 0;
    std::optional<std::stop_source> m_relayMaintenance;
};

/// The control token of this process: "CONTROL_TOKEN" exactly as set (empty included), or
/// absent when it is unset. Read at each call.
std::optional<QString> controlTokenFromEnvironment();

/// Whether the local daemon answers a ping within `timeoutSeconds`; false at once, without any
/// socket traffic, while `target` is a remote machine. Errors count as no answer.
QCoro::Task<bool> localDaemonAnswersPing(double timeoutSeconds, MachineTarget target);

} // namespace VaskelDesktop
