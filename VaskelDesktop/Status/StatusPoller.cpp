/*
 * Keeps a cached picture of the local daemon and signals its changes. A poll rereads the
 * permission markers, probes the daemon and applies the snapshot; it then starts follow-up checks
 * and ends in `finishPoll`, which hands the state to the provision driver before waiting callers
 * run. Polls come from start-up, a timer that exists while the application is visible, and events
 * such as sign-in. Beside them, one relay upkeep loop runs while the daemon cannot be reached
 * locally. Outside access goes largely through the `Services` table, and coroutines check a
 * `QPointer` after waiting because the poller may be gone by then.
 */
#include "StatusPoller.h"

#include "AccessibilityRequest.h"
#include "AgentRootStorage.h"
#include "DaemonActivity.h"
#include "ErrorAlertPresenter.h"
#include "ProvisionDriver.h"
#include "ProvisionLog.h"
#include "ProvisionNotices.h"
#include "SetupChecklistActions.h"
#include "StatusPollerUtilities.h"
#include "TmuxPreflight.h"

#include <Account/AccountSession.h>
#include <Account/RelayLatencyMonitor.h>
#include <Account/RelaySettings.h>
#include <App/AppLifecycleGate.h>
#include <App/ProcessClock.h>
#include <App/StartupPhase.h>
#include <App/StartupPresentationGate.h>
#include <Settings/CrashReportingSettings.h>

#include <BrivaneCore/JsonObject.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/PaneEntry.h>
#include <DaemonProvisionCore/RegistrationLatch.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/FlagshipDemoPreset.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kPermissionLossMarker = "permission-lost-on-update.json";
constexpr auto kFdaNeededMarker = "fda-needed.json";

/// The list under "lost"; empty unless it is an array of texts.
QStringList decodePermissionLoss(const QByteArray &json)
{
    const QJsonValue lost = QJsonDocument::fromJson(json).object().value(u"lost"_s);
    // This one check also covers an unreadable file, malformed JSON and a missing key, since Qt
    // turns each of them into a value that is not an array.
    if (!lost.isArray())
        return {};
    QStringList names;
    for (const QJsonValue &name : lost.toArray()) {
        // One entry of another type discards the whole list: `["a", 3]` gives an empty list, not
        // `["a"]`.
        if (!name.isString())
            return {};
        names.append(name.toString());
    }
    return names;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QCoro::Task<bool> livePing(double timeoutSeconds)
{
    auto task = localDaemonAnswersPing(timeoutSeconds, MachineTarget::thisMac());
    co_return co_await std::move(task);
}

// An empty result means the listing failed, while 0 means the daemon answered and has no panes.
// `refreshLocalPanes` relies on that difference, so the two must not be merged.
QCoro::Task<std::optional<int>> livePaneCount()
{
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        std::chrono::milliseconds(1500));
    auto task = client.listPanes();
    const auto panes = co_await std::move(task);
    if (!panes)
        co_return std::nullopt;
    co_return int(panes->size());
}

/// Stores `value` in `member`; true when that changed it.
template <typename T> bool assignChanged(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

// Fills a `Services` entry that has no work to do, so the relay upkeep loop can await it without
// testing for an empty function.
QCoro::Task<> nothingToDo()
{
    co_return;
}

} // namespace

// Chooses which follow-ups a poll may run. A full refresh happens when forced, on the first call,
// or once `kFullRefreshSeconds` have passed since the last full one; other polls do the reduced
// set. For example, an unforced poll inside the interval, with iOS presence known and the local
// rung down, refreshes neither activity nor the rung.
IdlePollBudget::Decision IdlePollBudget::decide(const Facts &facts)
{
    Decision decision;
    const bool full =
        facts.forced || !lastRefresh || facts.now - *lastRefresh >= kFullRefreshSeconds;
    if (full) {
        // Only a full refresh moves this time. If reduced polls moved it too, frequent polling
        // would keep pushing the next full refresh away.
        lastRefresh = facts.now;
        decision.refreshActivity = true;
        decision.refreshLocalRung = true;
    } else {
        // Between full refreshes, activity is read only while iOS presence is unknown. The ping is
        // repeated only while the local rung was up, so its loss is noticed soon; a rung that is
        // down waits for the next full refresh.
        decision.refreshActivity = !facts.iosPresenceKnown;
        decision.refreshLocalRung = facts.localRungUp;
    }
    if (facts.isPaired) {
        // An unpaired daemon gets no preflight at all. A paired one gets it on full refreshes,
        // when none has been done yet, or while no agent runs and auto-attach has not been tried.
        decision.runPreflight = full || !facts.preflightChecked ||
                                (!facts.autoAttachAttempted && !facts.hasAgentRunning);
    }
    return decision;
}

std::optional<FdaNeededMarker> FdaNeededMarker::decode(const QByteArray &json)
{
    const auto parsed = BrivaneCore::parseJsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const QJsonValue paneId = object.value(u"paneId"_s);
    const QJsonValue path = object.value(u"path"_s);
    const QJsonValue ts = object.value(u"ts"_s);
    // All three fields must be present with the right type: a `ts` written as text rejects the
    // marker. `refreshPermissionMarkers` then treats it as if there were no marker file.
    if (!paneId.isString() || !path.isString() || !ts.isDouble())
        return std::nullopt;
    return FdaNeededMarker{paneId.toString(), path.toString(), ts.toDouble()};
}

// Binds the table to the real process, files and singletons. Entries written as lambdas look their
// singleton up at each call, not when the table is built.
StatusPoller::Services StatusPoller::Services::live()
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    Services s;
    s.daemonBinaryPath = [] { return ToolRunner::daemonExecutablePath(); };
    s.fileExists = [](const QString &path) { return QFileInfo(path).isFile(); };
    s.dataHome = [] { return DesktopIsolationCore::VaskelIdentity::resolvedDataHome(); };
    s.probe = [](QString cliPath, QString home) {
        return DaemonStatusProbe::probeDaemonStatus(std::move(cliPath), std::move(home));
    };
    s.tokenState = &daemonTokenStateFromFile;
    s.isForegroundAndVisible = [] { return AppLifecycleGate::shared().isForegroundAndVisible(); };
    // Nanoseconds become seconds, the unit `IdlePollBudget` compares: 90,000,000,000 gives 90.0.
    s.uptime = [] { return double(ProcessClock::boottimeNanoseconds()) / 1e9; };
    s.activeMachineTarget = [] { return MachineTarget::thisMac(); };
    s.localPing = livePing;
    // The timer is bound to the application object, not to a poller, so a function passed here can
    // still run after the poller is destroyed and must guard its own captures.
    s.runAfter = [](std::chrono::milliseconds delay, std::function<void()> function) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(function));
    };
    s.provisionLog = &ProvisionLog::appendProvisionLog;
    s.crashReportingEnabled = &CrashReportingSettings::storedIsEnabled;
    s.collectDaemonCrashReports = [] {
        CrashReportingSettings::collectCrashReports(CrashReportingSettings::daemonProcessNames(),
                                                    u"daemon-hard"_s,
                                                    QString::fromLatin1(kCrashCheckKey));
    };
    s.runBounded = &ToolRunner::runDaemonCommandBounded;
    s.launchDetached = [](const QString &binary, const QStringList &arguments) {
        ToolRunner::launchDaemonCommandDetached(binary, arguments);
    };
    s.mayInstallService = [] {
        return Isolation::permits(Isolation::HostAction::daemonServiceInstall);
    };
    s.cleanRestart = [](const QString &daemonPath) {
        return DaemonProvisionCore::DaemonProvision::cleanRestart(
            ::getuid(), Isolation::daemonPlistPath(DesktopIsolationCore::platformHomeDirectory()),
            daemonPath);
    };
    s.logShowsActivity = &DaemonActivity::daemonLogShowsRecentActivity;
    s.daemonStdoutLogPath = [] { return DaemonActivity::daemonStdoutLogPath(); };
    s.localPaneCount = livePaneCount;
    s.serviceRuns = [] { return StatusPollerUtilities::daemonLaunchdJobRuns(); };
    s.isIsolated = &Isolation::isIsolated;
    s.isSignedIn = [] { return AccountSession::shared().isSignedIn(); };
    s.presentationGate = [] { return StartupPresentationGate::shared().wait(); };
    s.markStartupPhase = [](const QString &phase) { VaskelDesktop::markStartupPhase(phase); };
    s.smokeMode = [] {
        return ProvisionLog::isBuildSmokeMode(DesktopIsolationCore::processEnvironment());
    };
    s.demoMode = [] { return TerminalViewerCore::FlagshipDemoPreset::isEnabled(); };
    // A key that was never stored reads as false.
    s.readFlag = [](const QString &key) {
        return Isolation::defaults()->boolValue(key).value_or(false);
    };
    s.writeFlag = [](const QString &key, bool value) {
        Isolation::defaults()->setValue(key, value);
    };
    // The registration steps, the relay presence, re-probing and the latency probe are the
    // poller's own (see `wirePairing`).
    s.measureRelayEndpoints = nothingToDo;
    s.preflight = TmuxPreflight::Services::live();
    addLivePairing(s);
    return s;
}

StatusPoller::StatusPoller(QObject *parent) : StatusPoller(Services::live(), true, parent) {}

// Members are initialised in the order the class declares them. `m_services` must therefore come
// before `m_preflight`, and `m_agentRoot` before `m_setupActions`, which dereferences it. With
// `start` false the object is wired up but does not poll until something asks it to.
StatusPoller::StatusPoller(Services services, bool start, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_latencyMonitor(new RelayLatencyMonitor(this)), m_driver(new ProvisionDriver(this)),
      m_notices(new ProvisionNotices(this)),
      m_preflight(new TmuxPreflight(m_services.preflight, this)),
      m_errors(new ErrorAlertPresenter(this)), m_agentRoot(new AgentRootStorage(*this, this)),
      m_setupActions(new SetupChecklistActions(*this, *m_agentRoot, this)),
      m_accessibility(new AccessibilityRequest(*this, AccessibilityRequest::Services::live(), this))
{
    QPointer self(this);
    // Lets the driver wait for a whole status cycle. `finishPoll` calls `setDaemonState` before it
    // runs the completions, so the driver already holds the new state when this await returns.
    m_driver->setStatusPoll([self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto task = self->pollAndWait();
        co_await std::move(task);
    });
    connect(m_driver, &ProvisionDriver::provisionFailurePresented, this, [this](Failure failure) {
        // Must come before the poll: `offerPendingFailureAlert` drops a pending failure that
        // differs from the published one, so an unsynchronised failure would be lost without an
        // alert.
        syncProvisionState();
        // The report left the status stale: the alert waits for a fresh poll, and for later
        // ones while it cannot be offered, so it is never lost.
        m_pendingFailureAlert = failure;
        poll();
    });
    // The notices object decides and keeps the migration state; the poller then copies it, so
    // listeners of the poller see the same two flags.
    connect(m_driver, &ProvisionDriver::identityUpgraded, this,
            [this](const std::optional<QString> &untrustedNotice) {
                m_notices->noteDaemonIdentityUpgrade(m_services.daemonBinaryPath(),
                                                     untrustedNotice);
                setMigration(m_notices->identityMigrationNeeded(),
                             m_notices->identityMigrationDismissed());
            });
    connect(m_notices, &ProvisionNotices::statusPollRequested, this, [this] { poll(); });
    wirePairing();
    connect(m_notices, &ProvisionNotices::restartDaemonRequested, this,
            &StatusPoller::restartDaemon);
    if (start)
        initialize();
}

StatusPoller::~StatusPoller()
{
    cancelRelayMaintenance();
}

void StatusPoller::initialize()
{
    // Smoke mode stops here, before any signal is connected, so nothing polls or provisions.
    if (m_services.smokeMode()) {
        ProvisionLog::logBuildSmokeSkip();
        return;
    }
    // Demo mode shows a fixed state of running, paired and reachable. With no timer and no
    // connections made here, no probe overwrites it.
    if (m_services.demoMode()) {
        setRunning(true);
        setPaired(true);
        setSurfaceReachable(true);
        return;
    }
    // Restored before the first poll because `applySnapshot` clears a stored flag only when its
    // copy here is true. Without this step an old flag would stay stored after the permission was
    // granted.
    setMigration(
        m_services.readFlag(QString::fromLatin1(ProvisionNotices::kMigrationNeededKey)),
        m_services.readFlag(QString::fromLatin1(ProvisionNotices::kMigrationDismissedKey)));
    setAppAccessibilityTrusted(kPermissionGrantsApply);
    connect(&accountSession(), &AccountSession::accountDidSignIn, this, [this] {
        // While a registration is in flight, a sign-in neither forgets earlier attempts nor polls.
        // Otherwise the poll leads to registration through `checkCredential`.
        if (DaemonProvisionCore::RegistrationLatch::shared().isInFlight())
            return;
        m_registration->forgetAttempts();
        poll();
    });
    connect(&relaySettings(), &RelaySettings::endpointChanged, this,
            &StatusPoller::handleRelayEndpointChange);
    // Runs alongside the polling set up below, so the first status cycle may finish before
    // provisioning does.
    QCoro::connect(startupProvisioning(), this, [] {});
    QCoro::connect(m_agentRoot->reloadAgentRoot(), this, [] {});
    connect(&AppLifecycleGate::shared(), &AppLifecycleGate::isForegroundAndVisibleChanged, this,
            &StatusPoller::setPollingActive);
    // The signal reports only later changes, so the present visibility has to be applied once by
    // hand.
    setPollingActive(m_services.isForegroundAndVisible());
}

// Waits for the presentation gate, provisions the daemon, then polls and tries autostart. Failed
// provisioning still polls, so the status and any pending alert are refreshed, but it skips
// autostart. A missing daemon file ends the sequence after the provision state is copied.
QCoro::Task<> StatusPoller::startupProvisioning()
{
    QPointer self(this);
    auto gate = m_services.presentationGate();
    co_await std::move(gate);
    if (!self)
        co_return;
    m_services.markStartupPhase(u"daemon-connect-start"_s);
    auto provision = m_driver->provisionShared();
    const bool provisioned = co_await std::move(provision);
    if (!self)
        co_return;
    m_services.markStartupPhase(u"daemon-provision-finished"_s);
    syncProvisionState();
    if (!provisioned) {
        poll();
        co_return;
    }
    if (!m_services.fileExists(m_services.daemonBinaryPath()))
        co_return;
    m_driver->resetAutostartAttempts();
    // Autostart waits for the poll because the driver learns from that cycle whether the daemon
    // already runs.
    poll([self] {
        if (self)
            self->autostartIfNeeded();
    });
}

void StatusPoller::autostartIfNeeded()
{
    QCoro::connect(m_driver->retryAutostart(), this, [this] { syncProvisionState(); });
}

// The status cycle.

void StatusPoller::poll(Completion completion)
{
    // Queued before either early return. The missing-file path runs it from `finishPoll`, and a
    // caller that arrives during a probe is served when that probe ends, even though the probe
    // began before the request.
    if (completion)
        m_pollCompletions.push_back(std::move(completion));
    refreshPermissionMarkers();
    const QString binary = m_services.daemonBinaryPath();
    if (!m_services.fileExists(binary)) {
        // Reachability has three states. Unknown also differs from false, so the first poll
        // without a daemon file moves it from unknown to false.
        if (m_surfaceDaemonReachable != false)
            setSurfaceReachable(false);
        setRunning(false);
        setPid(std::nullopt);
        setPaired(false);
        setVersion(QString());
        // No daemon file is a known status, not a stale one: a failure waiting for a fresh
        // status (the daemon in the application missing, say) is offered now.
        setFresh(true);
        finishPoll();
        return;
    }
    // Only one probe runs at a time. Timer ticks during a slow probe join it rather than starting
    // more processes whose results could arrive out of order.
    if (m_pollInFlight)
        return;
    m_pollInFlight = true;
    QPointer self(this);
    auto probe = m_services.probe(binary, m_services.dataHome());
    QCoro::connect(std::move(probe), this,
                   [self](const std::optional<DaemonStatusSnapshot> &snapshot) {
                       if (self)
                           self->applyProbeResult(snapshot);
                   });
}

QCoro::Task<> StatusPoller::pollAndWait()
{
    // Shared because `Completion` is a copyable function, while `QPromise` can only be moved.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> finished = done->future();
    poll([done] { done->finish(); });
    co_await finished;
}

void StatusPoller::timerTick()
{
    if (m_services.isForegroundAndVisible())
        poll();
}

void StatusPoller::clearPairChecklistRequest()
{
    if (!m_shouldShowPairChecklist)
        return;
    m_shouldShowPairChecklist = false;
    emit shouldShowPairChecklistChanged();
}

void StatusPoller::refreshPermissionMarkers()
{
    const QDir home(m_services.dataHome());
    const QStringList lost = decodePermissionLoss(
        readFile(home.filePath(QString::fromLatin1(kPermissionLossMarker))).value_or(QByteArray()));
    if (lost != m_permissionLostOnUpdate) {
        m_permissionLostOnUpdate = lost;
        emit permissionLostOnUpdateChanged(lost);
    }
    const auto bytes = readFile(home.filePath(QString::fromLatin1(kFdaNeededMarker)));
    const std::optional<FdaNeededMarker> fda =
        bytes ? FdaNeededMarker::decode(*bytes) : std::nullopt;
    if (fda != m_fdaNeeded) {
        m_fdaNeeded = fda;
        emit fdaNeededChanged();
    }
    // A dismissal holds only for the marker that was dismissed. If that marker is replaced by a
    // different one, or its file disappears, the two values differ and the dismissal is lifted, so
    // a later marker is shown again.
    if (m_fdaNeeded != m_lastDismissedFdaMarker && m_fdaNeededDismissed)
        setFdaNeededDismissed(false);
}

void StatusPoller::dismissFdaNeeded()
{
    // Recorded before the flag is announced. Otherwise a marker refresh would compare against the
    // earlier marker and undo the dismissal.
    m_lastDismissedFdaMarker = m_fdaNeeded;
    setFdaNeededDismissed(true);
}

void StatusPoller::applyProbeResult(const std::optional<DaemonStatusSnapshot> &snapshot)
{
    // Cleared first, so that a poll requested by a signal handler or a restart below starts a new
    // probe rather than joining one that has already ended.
    m_pollInFlight = false;
    const bool reachable = snapshot && snapshot->isRunning;
    if (m_surfaceDaemonReachable != reachable)
        setSurfaceReachable(reachable);
    if (!snapshot) {
        // No snapshot means the status is unknown, so it is marked stale. Pairing, version and
        // host facts keep their last known values, unlike the missing-file case in `poll`, which
        // clears pairing and version.
        setFresh(false);
        setRunning(false);
        setPid(std::nullopt);
        setActivelyServing(false);
    } else {
        DaemonStatusSnapshot applied = *snapshot;
        // A snapshot without a version keeps the one already shown: with "2.1" known, an empty
        // field leaves "2.1" in place.
        if (applied.version.isEmpty())
            applied.version = m_version;
        applySnapshot(std::move(applied));
        runFollowUps();
    }
    setAppAccessibilityTrusted(kPermissionGrantsApply);
    finishPoll();
}

// The order matters: the driver gets the state first, then a waiting alert is offered, then
// observers are told, and completions run last so that they see the finished result of the cycle.
void StatusPoller::finishPoll()
{
    m_driver->setDaemonState(m_isRunning, m_pid, m_daemonStatusFresh);
    offerPendingFailureAlert();
    emit statusPolled();
    drainPollCompletions();
}

// A pending failure is dropped when it is no longer the published one, without asking the
// presenter, or when the presenter reports that it took the alert. A false result keeps it for the
// next poll.
void StatusPoller::offerPendingFailureAlert()
{
    if (!m_pendingFailureAlert)
        return;
    // A failure no longer published (recovered, or replaced by another) has nothing to offer.
    if (m_provisionFailure != m_pendingFailureAlert ||
        m_notices->presentProvisionFailureAlert(
            *m_pendingFailureAlert, {m_provisionFailure, m_daemonStatusFresh, m_isRunning}))
        m_pendingFailureAlert.reset();
}

void StatusPoller::applySnapshot(DaemonStatusSnapshot snapshot)
{
    setFresh(true);
    // Saved before `setRunning` overwrites it; the stop detection and the transition log below
    // both need the earlier value.
    const bool wasRunning = m_isRunning;
    setRunning(snapshot.isRunning);
    // A running daemon disproves the failure. It is cleared in the driver as well, because
    // `syncProvisionState` would otherwise copy it back.
    if (snapshot.isRunning && m_provisionFailure) {
        m_driver->clearProvisionFailure();
        setProvisionFailure(std::nullopt);
        // Closing an open alert logs the recovery itself.
        if (m_notices->failureAlertOpen())
            dismissProvisionAlert();
        else
            m_services.provisionLog(u"event=daemonProvisionFailureRecovered"_s);
    }
    // Only a change from running to stopped counts. An announced stop uses up `m_expectingStop`
    // once; any other stop collects crash reports if the user's setting allows it.
    if (wasRunning && !snapshot.isRunning) {
        if (m_expectingStop)
            m_expectingStop = false;
        else if (m_services.crashReportingEnabled(m_services.dataHome()))
            m_services.collectDaemonCrashReports();
    }
    // Must run before `setPid`, since it compares with the earlier process. A restart between two
    // polls, say from pid 410 to 522, is logged even though both snapshots say running.
    if (wasRunning != snapshot.isRunning || m_pid != snapshot.pid) {
        m_services.provisionLog(u"event=daemonStatusTransition running="_s +
                                (snapshot.isRunning ? u"true"_s : u"false"_s) + u" pid="_s +
                                (snapshot.pid ? QString::number(*snapshot.pid) : u"none"_s));
    }
    setPid(snapshot.pid);
    setPaired(snapshot.isPaired);
    setVersion(snapshot.version);
    setHostFacts(snapshot.hostFacts);
    const DaemonGrant automation = publishedGrant(snapshot.daemonAutomationGranted);
    const DaemonGrant accessibility = publishedGrant(snapshot.daemonAccessibilityGranted);
    if (m_automationGranted != automation || m_accessibilityGranted != accessibility) {
        m_automationGranted = automation;
        m_accessibilityGranted = accessibility;
        emit daemonGrantsChanged();
    }
    // Without the permission on this platform there is nothing left to repair either.
    if (m_accessibilityGranted == DaemonGrant::Granted ||
        m_accessibilityGranted == DaemonGrant::NotApplicable) {
        // Writes only when the flag is set, so ordinary polls with the permission granted do not
        // touch the stored settings.
        if (m_migrationNeeded)
            m_services.writeFlag(QString::fromLatin1(ProvisionNotices::kMigrationNeededKey), false);
        if (m_migrationDismissed)
            m_services.writeFlag(QString::fromLatin1(ProvisionNotices::kMigrationDismissedKey),
                                 false);
        setMigration(false, false);
    }
    // Kept from before the update, so the restart check below can tell a new grant from one that
    // was already there.
    const std::optional<bool> earlierAccess = m_fullDiskAccessGranted;
    if (m_fullDiskAccessGranted != snapshot.daemonFullDiskAccessGranted) {
        m_fullDiskAccessGranted = snapshot.daemonFullDiskAccessGranted;
        emit daemonGrantsChanged();
    }
    if (m_fullDiskAccessGranted == true) {
        if (m_fdaNeeded) {
            m_fdaNeeded.reset();
            emit fdaNeededChanged();
        }
        setFdaNeededDismissed(false);
        m_lastDismissedFdaMarker.reset();
    }
    // Restarts once in this poller's life, and only when access goes from a known false to true. A
    // first reading of true follows an unknown value, so it does not restart a daemon that already
    // had access.
    if (!m_hasAutoRestartedForFullDiskAccess && earlierAccess == false &&
        m_fullDiskAccessGranted == true) {
        m_hasAutoRestartedForFullDiskAccess = true;
        restartDaemon();
    }
    if (m_iosConnected != snapshot.daemonIosConnected) {
        m_iosConnected = snapshot.daemonIosConnected;
        emit daemonIosConnectedChanged();
    }
}

void StatusPoller::runFollowUps()
{
    IdlePollBudget::Facts facts;
    // In the foreground every poll is forced and therefore full, so the budget saves work only for
    // polls made while the application is hidden.
    facts.forced = m_services.isForegroundAndVisible();
    facts.now = m_services.uptime();
    facts.iosPresenceKnown = m_iosConnected.has_value();
    facts.localRungUp = m_localRungUp;
    facts.isPaired = m_isPaired;
    facts.preflightChecked = m_preflight->preflightChecked();
    facts.autoAttachAttempted = m_preflight->autoAttachAttempted();
    facts.hasAgentRunning = m_preflight->hasAgentRunning();
    const IdlePollBudget::Decision decision = m_idlePollBudget.decide(facts);
    if (decision.refreshActivity)
        refreshActivelyServing();
    if (decision.refreshLocalRung)
        QCoro::connect(checkLocalRung(), this, [] {});
    // The ping started above may not have answered yet, so this can still rest on the result of an
    // earlier poll.
    if (!m_localRungUp)
        m_services.refreshRelayPresence();
    if (decision.runPreflight)
        m_preflight->runPreflight(false, QDateTime::currentDateTimeUtc());
    // Runs after every snapshot, whatever the budget decided, so a changed credential is noticed
    // at the next poll.
    QCoro::connect(checkCredential(), this, [] {});
}

QCoro::Task<> StatusPoller::checkCredential()
{
    QPointer self(this);
    const QString home = m_services.dataHome();
    const auto read = m_services.tokenState;
    // Reads on a worker thread to keep the main thread free. The function and the path are copied,
    // so the worker never touches the poller.
    const QFuture<DaemonTokenState> reading =
        QtConcurrent::run([read, home] { return read(home); });
    const DaemonTokenState state = co_await reading;
    if (!self)
        co_return;
    switch (state) {
    case DaemonTokenState::Absent:
        m_services.registerWithoutLocalCredential();
        break;
    case DaemonTokenState::Locked:
    case DaemonTokenState::MissingKeychainItem:
    case DaemonTokenState::Unavailable:
        // Reports the unreadable credential only to a signed-in user and only from the idle state,
        // so it does not overwrite a registration result or one under way.
        if (m_services.isSignedIn() && accountRegistrationState().isIdle())
            setRegistrationState(
                AccountRegistrationState::failed(QString::fromLatin1(kCredentialUnavailableText)));
        break;
    case DaemonTokenState::Available:
        // The token is read again by the registration check itself; it never leaves that path.
        m_services.checkAccountRegistration(home);
        break;
    }
}

void StatusPoller::drainPollCompletions()
{
    // The list is taken out before it is run, because a completion may call `poll` and append to
    // the member during the loop. Such additions stay queued, unless that nested poll finishes at
    // once and runs them itself.
    std::vector<Completion> completions = std::exchange(m_pollCompletions, {});
    for (const Completion &completion : completions)
        completion();
}

// Asks the daemon for its panes first, as an answer also proves that it is up: 3 gives
// `PanesPresent` and 0 gives `NoPanes`. Only a failed listing falls back to asking whether the
// daemon runs.
QCoro::Task<LocalPanesOutcome> StatusPoller::refreshLocalPanes()
{
    QPointer self(this);
    auto listing = m_services.localPaneCount();
    const std::optional<int> count = co_await std::move(listing);
    if (count)
        co_return *count > 0 ? LocalPanesOutcome::PanesPresent : LocalPanesOutcome::NoPanes;
    if (!self)
        co_return LocalPanesOutcome::DaemonDown;
    // An isolated instance relies on the poller's own status and does not ask about the launchd
    // job.
    if (m_services.isIsolated())
        co_return m_isRunning ? LocalPanesOutcome::DaemonUp : LocalPanesOutcome::DaemonDown;
    const auto runs = m_services.serviceRuns;
    const QFuture<bool> asking = QtConcurrent::run([runs] { return runs(); });
    const bool up = co_await asking;
    co_return up ? LocalPanesOutcome::DaemonUp : LocalPanesOutcome::DaemonDown;
}

// Start-up, timer and relay upkeep.

bool StatusPoller::isPollingActive() const
{
    return m_timer != nullptr;
}

void StatusPoller::setPollingActive(bool active)
{
    // Any earlier timer goes first, so repeated calls with true leave exactly one, and
    // `isPollingActive` can use the pointer as its flag.
    delete m_timer;
    m_timer = nullptr;
    if (!active) {
        if (m_relayMaintenance) {
            cancelRelayMaintenance();
            m_services.stopRelayReprobing();
        }
        return;
    }
    // The first poll waits for the next turn of the event loop, so a caller such as the
    // constructor finishes first. Visibility is checked again because it may have changed by then.
    QTimer::singleShot(0, this, [this] {
        if (!m_services.isForegroundAndVisible())
            return;
        poll();
        startRelayMaintenance();
    });
    m_timer = new QTimer(this);
    m_timer->setInterval(kPollInterval);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &StatusPoller::timerTick);
    m_timer->start();
}

void StatusPoller::startRelayMaintenance()
{
    // A stop source that is present means a loop is running, so the target, visibility and
    // start-up paths can all call this without starting a second loop.
    if (!m_services.isForegroundAndVisible() || m_relayMaintenance)
        return;
    m_relayMaintenance.emplace();
    QCoro::connect(relayMaintenanceLoop(m_relayMaintenance->get_token()), this, [] {});
}

void StatusPoller::cancelRelayMaintenance()
{
    if (!m_relayMaintenance)
        return;
    // The stop must be requested before the reset, as destroying a stop source does not request
    // it. The loop holds its own token and still sees the request after the member is empty.
    m_relayMaintenance->request_stop();
    m_relayMaintenance.reset();
}

// Waits for the presentation gate and pings the daemon. If it is reachable locally the loop ends;
// otherwise it measures the endpoints, starts the periodic re-probing and measures latency at each
// interval until stopped.
QCoro::Task<> StatusPoller::relayMaintenanceLoop(std::stop_token stop)
{
    QPointer self(this);
    auto gate = m_services.presentationGate();
    co_await std::move(gate);
    if (!self || stop.stop_requested())
        co_return;
    auto ping = m_services.localPing(kLocalPingTimeoutSeconds);
    const bool answered = co_await std::move(ping);
    if (!self || stop.stop_requested())
        co_return;
    m_localRungUp = answered && m_services.activeMachineTarget().isLocal();
    if (m_localRungUp) {
        // The loop cancels itself here rather than just returning: a stop source left behind would
        // make `startRelayMaintenance` refuse every later start.
        cancelRelayMaintenance();
        m_services.stopRelayReprobing();
        co_return;
    }
    auto endpoints = m_services.measureRelayEndpoints();
    co_await std::move(endpoints);
    if (!self || stop.stop_requested())
        co_return;
    m_services.startRelayReprobing(kRelayReprobeInterval);
    while (self && !stop.stop_requested()) {
        auto latency = m_services.measureRelayLatency();
        co_await std::move(latency);
        if (!self)
            co_return;
        auto pause = TerminalViewerCore::sleepFor(kRelayLatencyInterval, stop);
        // The pause takes the stop token, so a cancelled loop does not have to sit out the whole
        // interval.
        if (!co_await std::move(pause))
            co_return;
    }
}

void StatusPoller::handleActiveMachineTarget(const MachineTarget &target)
{
    // Another machine is reached through the relay, so upkeep starts, though
    // `startRelayMaintenance` still refuses while the application is hidden. A local target ends
    // it.
    if (!target.isLocal()) {
        startRelayMaintenance();
        return;
    }
    if (m_relayMaintenance) {
        cancelRelayMaintenance();
        m_services.stopRelayReprobing();
    }
}

void StatusPoller::handleRelayEndpointChange()
{
    // Readings from the former endpoint are discarded before a new measurement. Registration is
    // retried even while hidden, whereas latency is measured only when visible.
    m_latencyMonitor->reset();
    QCoro::connect(m_registration->retryAccountRegistration(), this, [] {});
    if (!m_services.isForegroundAndVisible())
        return;
    QCoro::connect(m_services.measureRelayLatency(), this, [] {});
}

QCoro::Task<> StatusPoller::checkLocalRung()
{
    QPointer self(this);
    auto ping = m_services.localPing(kLocalPingTimeoutSeconds);
    const bool answered = co_await std::move(ping);
    if (!self)
        co_return;
    if (!answered) {
        m_localRungUp = false;
        co_return;
    }
    // An answer alone is not enough: if this daemon answers while another machine is the active
    // target, the rung still counts as down.
    m_localRungUp = m_services.activeMachineTarget().isLocal();
    if (m_localRungUp && m_relayMaintenance) {
        cancelRelayMaintenance();
        m_services.stopRelayReprobing();
    }
}

void StatusPoller::refreshActivelyServing()
{
    QPointer self(this);
    const QString logPath = m_services.daemonStdoutLogPath();
    const auto shows = m_services.logShowsActivity;
    // The log is read on a worker thread from copied values. The time is taken there in seconds
    // with a fraction, so 1500 ms becomes 1.5.
    const QFuture<bool> reading = QtConcurrent::run([shows, logPath] {
        return shows(logPath, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    });
    QCoro::connect(StatusPollerUtilities::awaited(reading), this, [self](bool active) {
        if (self)
            self->setActivelyServing(active);
    });
}

// Copies the driver's results into the poller, since listeners and `offerPendingFailureAlert` read
// the copies. It must be called after each driver step that can change them.
void StatusPoller::syncProvisionState()
{
    setProvisionFailure(m_driver->daemonProvisionFailure());
    if (m_upgradeNotice != m_driver->daemonUpgradeNotice() ||
        m_rollbackPinDigest != m_driver->daemonRollbackPinDigest()) {
        m_upgradeNotice = m_driver->daemonUpgradeNotice();
        m_rollbackPinDigest = m_driver->daemonRollbackPinDigest();
        emit daemonNoticesChanged();
    }
}

// What the setup actions read and change.

QString StatusPoller::dataHome() const
{
    return m_services.dataHome();
}

void StatusPoller::runPreflight(bool force, const QDateTime &now)
{
    m_preflight->runPreflight(force, now);
}

void StatusPoller::setAgentRootPath(const std::optional<QString> &path)
{
    if (assignChanged(m_agentRootPath, path))
        emit agentRootPathChanged();
}

MachineTarget StatusPoller::activeMachineTarget() const
{
    return m_services.activeMachineTarget();
}

QCoro::Task<std::optional<double>> StatusPoller::daemonProcessAgeSeconds()
{
    auto measuring = StatusPollerUtilities::processAgeSeconds(m_pid);
    co_return co_await std::move(measuring);
}

void StatusPoller::setAccessibilityRequestFailed(bool failed)
{
    if (assignChanged(m_accessibilityRequestFailed, failed))
        emit accessibilityRequestFailedChanged();
}

// Setters: each announces only a real change.

void StatusPoller::setRunning(bool running)
{
    if (assignChanged(m_isRunning, running))
        emit isRunningChanged(running);
}

void StatusPoller::setPid(std::optional<qint64> pid)
{
    if (assignChanged(m_pid, pid))
        emit pidChanged();
}

void StatusPoller::setFresh(bool fresh)
{
    if (assignChanged(m_daemonStatusFresh, fresh))
        emit daemonStatusFreshChanged();
}

void StatusPoller::setSurfaceReachable(std::optional<bool> reachable)
{
    if (assignChanged(m_surfaceDaemonReachable, reachable))
        emit surfaceDaemonReachableChanged();
}

void StatusPoller::setRestarting(bool restarting)
{
    if (assignChanged(m_isRestartingDaemon, restarting))
        emit isRestartingDaemonChanged();
}

void StatusPoller::setActivelyServing(bool serving)
{
    if (assignChanged(m_isActivelyServing, serving))
        emit isActivelyServingChanged(serving);
}

void StatusPoller::setPaired(bool paired)
{
    if (assignChanged(m_isPaired, paired))
        emit isPairedChanged(paired);
}

void StatusPoller::setVersion(const QString &version)
{
    if (assignChanged(m_version, version))
        emit versionChanged();
}

void StatusPoller::setHostFacts(const std::optional<BrivaneCore::DaemonHostFacts> &facts)
{
    if (assignChanged(m_hostFacts, facts))
        emit hostFactsChanged();
}

void StatusPoller::setAppAccessibilityTrusted(bool trusted)
{
    if (assignChanged(m_appAccessibilityTrusted, trusted))
        emit statusAppAccessibilityTrustedChanged();
}

void StatusPoller::setProvisionFailure(std::optional<Failure> failure)
{
    if (assignChanged(m_provisionFailure, failure))
        emit daemonProvisionFailureChanged();
}

void StatusPoller::setMigration(bool needed, bool dismissed)
{
    // Both flags change before the single signal, so a listener never sees one new value beside an
    // old one.
    if (m_migrationNeeded == needed && m_migrationDismissed == dismissed)
        return;
    m_migrationNeeded = needed;
    m_migrationDismissed = dismissed;
    emit daemonIdentityMigrationChanged();
}

void StatusPoller::setFdaNeededDismissed(bool dismissed)
{
    if (assignChanged(m_fdaNeededDismissed, dismissed))
        emit fdaNeededDismissedChanged();
}

AccountRegistrationState StatusPoller::accountRegistrationState() const
{
    return m_registration->state();
}

void StatusPoller::setRegistrationState(const AccountRegistrationState &state)
{
    m_registration->setState(state);
}

std::optional<QString> controlTokenFromEnvironment()
{
    // An unset variable gives no token, whereas one that is set but empty is passed on as an empty
    // text.
    if (!qEnvironmentVariableIsSet("CONTROL_TOKEN"))
        return std::nullopt;
    return qEnvironmentVariable("CONTROL_TOKEN");
}

QCoro::Task<bool> localDaemonAnswersPing(double timeoutSeconds, MachineTarget target)
{
    // The socket belongs to this machine, so its answer would say nothing about another target;
    // the result is false without asking.
    if (!target.isLocal())
        co_return false;
    // Rounds up so that a tiny positive timeout does not become zero: 0.0005 s gives 1 ms, and 1.5
    // s gives 1500 ms.
    const auto timeout = std::chrono::milliseconds(qint64(std::ceil(timeoutSeconds * 1000)));
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        timeout);
    auto task = client.ping();
    const auto answer = co_await std::move(task);
    co_return answer.has_value();
}

} // namespace VaskelDesktop

#include "moc_StatusPoller.cpp"
