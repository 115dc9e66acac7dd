/*
 * Drives a StatusPoller through scripted services in place of a real daemon. A World holds the
 * answers to give and records the calls made, services() turns it into the callbacks the poller
 * takes, and makePoller() builds a poller on them without starting it. Tests change the World
 * between steps and the next callback sees the change, except for the token state, which is copied
 * when services() runs. The callbacks keep a raw pointer to the World, so it has to be declared
 * before the poller and outlive it. Coroutine and worker results are awaited with a time limit,
 * while delayed calls run only when a test calls runDelayed().
 */
#include "Status/StatusPoller.h"

#include "Status/AgentRootStorage.h"
#include "Status/ErrorAlertPresenter.h"
#include "Status/ProvisionDriver.h"
#include "Status/ProvisionNotices.h"
#include "StatusTestSupport.h"

#include <Account/RelayLatencyMonitor.h>
#include <Account/RelaySettings.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonReadinessOutcome;

// These types are columns of the data tables below. QTest::addColumn and QFETCH carry values
// through QVariant, so each type must be known to Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<VaskelDesktop::FdaNeededMarker>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(VaskelDesktop::QuitActivity)
Q_DECLARE_METATYPE(VaskelDesktop::DaemonTokenState)
Q_DECLARE_METATYPE(DaemonProvisionCore::DaemonReadinessOutcome)

namespace {

/// Restores one environment variable when it goes.
class ScopedEnv
{
public:
    // The old value is saved in the initializer list, before the body overwrites it. The separate
    // "is set" test matters because qgetenv returns an empty array both for an unset variable and
    // for an empty one.
    ScopedEnv(const char *name, const std::optional<QByteArray> &value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    // Puts back the saved state, which includes removing a variable that did not exist before, so
    // later tests see the environment they would have seen anyway.
    ~ScopedEnv() { set(m_old); }

private:
    // An empty optional removes the variable, while an optional holding an empty array goes
    // through qputenv. The controlToken rows depend on this difference.
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    // Only the pointer is kept and it is used again in the destructor, so the name must live as
    // long as this object. The callers pass string literals.
    const char *m_name;
    // Empty when the variable was not set at construction.
    std::optional<QByteArray> m_old;
};

// Replaces the whole file, so a test can write the same marker twice with different content. The
// QFile closes at the end of the function, so the bytes are flushed before the caller lets the
// poller read them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A snapshot of a paired daemon that is up. An empty version stands for a daemon that reports
// none, which publishesOnlyChanges uses.
DaemonStatusSnapshot running(std::optional<qint64> pid, QString version = u"1.0 (abc)"_s)
{
    DaemonStatusSnapshot snapshot;
    snapshot.isRunning = true;
    snapshot.pid = pid;
    snapshot.isPaired = true;
    snapshot.version = std::move(version);
    return snapshot;
}

// A successful probe that found no daemon running. This differs from a std::nullopt entry in
// World::snapshots, which is a probe that failed and gives no fresh status.
DaemonStatusSnapshot stopped()
{
    return DaemonStatusSnapshot{};
}

/// Everything the poller reaches, scripted and recorded.
struct World
{
    // Serves as the data home, so marker files and the agent root are read from here and vanish
    // with the World.
    QTemporaryDir home;
    bool binaryExists = true;
    bool foreground = true;
    // The clock the poller reads stands still here, so no time passes between two polls however
    // long the test really takes.
    double uptime = 100;
    // Read at each call, so a test can switch to a remote machine while a poller exists.
    MachineTarget target = MachineTarget::thisMac();
    bool pingAnswers = true;
    bool mayInstallService = true;
    bool crashReporting = true;
    /// Snapshots the probe gives, in order; the last one repeats.
    std::deque<std::optional<DaemonStatusSnapshot>> snapshots{std::optional(running(7))};
    /// While set, the probe waits for it.
    std::optional<QFuture<void>> probeGate;
    // Counts probes as they start, before the gate, so a test can see that one is under way while
    // it is still held.
    int probes = 0;
    QStringList log;
    int crashScans = 0;
    QList<QStringList> launched;
    // Arguments of each bounded command. Look at it only after the result of the command has
    // arrived, since the entry is appended on a worker.
    QList<QStringList> bounded;
    // The exit code first, then the output. An empty optional as output stands for a command that
    // gave none.
    ToolRunner::BoundedResult boundedResult{0, u"ok"_s};
    // When set, cleanRestart reports failure with this text; when empty, it reports success.
    std::optional<QString> restartFailure;
    /// While set, the clean restart (on its worker) waits for it.
    std::optional<QFuture<void>> restartGate;
    int restarts = 0;
    /// Delayed calls, run by the test with `runDelayed`.
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    // Messages that reach the error presenter, collected here by the replacement that makePoller()
    // installs.
    QStringList alerts;
    int reprobeStops = 0;
    int latencyMeasurements = 0;
    // Set it before makePoller() or services(): the callback takes a copy there, and a later
    // change has no effect on that poller.
    DaemonTokenState token = DaemonTokenState::Available;
    bool signedIn = false;
    bool smoke = false;
    bool demo = false;

    // Runs the queued calls in order without waiting for their delays, and goes on until the queue
    // is empty, including calls added meanwhile. Each one is moved out and popped before it runs,
    // because it may itself append to the queue.
    void runDelayed()
    {
        while (!delayed.empty()) {
            auto call = std::move(delayed.front());
            delayed.pop_front();
            call.second();
        }
    }
};

// The order of steps is what the tests rely on: count, wait for the gate, then take a snapshot. A
// held probe therefore uses the script as it stands when the gate opens. The script must hold at
// least one entry, since front() is read without a check.
QCoro::Task<std::optional<DaemonStatusSnapshot>> scriptedProbe(World *world)
{
    ++world->probes;
    if (world->probeGate) {
        // The future is copied into the coroutine, so the test may reset World::probeGate while a
        // probe is still waiting on it.
        const QFuture<void> gate = *world->probeGate;
        co_await gate;
    }
    std::optional<DaemonStatusSnapshot> snapshot = world->snapshots.front();
    // The last entry stays in place and answers every further probe. With {running(7), stopped()}
    // the first probe sees pid 7 and all later ones see a stopped daemon.
    if (world->snapshots.size() > 1)
        world->snapshots.pop_front();
    co_return snapshot;
}

// Reads the answer when the ping is made, so changing pingAnswers affects the next ping.
QCoro::Task<bool> scriptedPing(World *world)
{
    co_return world->pingAnswers;
}

// Stands in for a relay measurement: it counts the call and finishes without touching the network.
QCoro::Task<> measured(World *world)
{
    ++world->latencyMeasurements;
    co_return;
}

// A task that is already finished when it is awaited. It serves wherever a test must not wait,
// such as the presentation gate and the sleep of the provision driver.
QCoro::Task<> immediately()
{
    co_return;
}

// Gives no pane count, so the quit test gets its count from the JSON output of the bounded command
// instead.
QCoro::Task<std::optional<int>> noPanesListed()
{
    co_return std::nullopt;
}

// Builds the callbacks over one World. Most read it at call time through the raw pointer. A test
// that needs a different service changes the returned struct before it constructs the poller.
StatusPoller::Services services(World *w)
{
    StatusPoller::Services s;
    // Taken once by value, so the path callbacks do not need the World afterwards.
    const QString home = w->home.path();
    s.daemonBinaryPath = [home] { return home + u"/bin/nelvar"_s; };
    s.fileExists = [w](const QString &) { return w->binaryExists; };
    s.dataHome = [home] { return home; };
    s.probe = [w](QString, QString) { return scriptedProbe(w); };
    // Read on a worker that may outlive the test's world: the state is taken by value.
    s.tokenState = [token = w->token](const QString &) { return token; };
    s.isForegroundAndVisible = [w] { return w->foreground; };
    s.uptime = [w] { return w->uptime; };
    s.activeMachineTarget = [w] { return w->target; };
    s.localPing = [w](double) { return scriptedPing(w); };
    // Nothing is scheduled here. The call waits in World::delayed until the test runs it, which
    // keeps tests fast and lets them check the requested delay.
    s.runAfter = [w](std::chrono::milliseconds delay, std::function<void()> f) {
        w->delayed.emplace_back(delay, std::move(f));
    };
    s.provisionLog = [w](const QString &line) { w->log << line; };
    s.crashReportingEnabled = [w](const QString &) { return w->crashReporting; };
    s.collectDaemonCrashReports = [w] { ++w->crashScans; };
    s.runBounded = [w](const QString &, const QStringList &arguments, std::chrono::milliseconds) {
        w->bounded << arguments; // read on the main thread only after the run is joined
        return w->boundedResult;
    };
    s.launchDetached = [w](const QString &, const QStringList &arguments) {
        w->launched << arguments;
    };
    s.mayInstallService = [w] { return w->mayInstallService; };
    // Runs on a worker, so blocking on the gate holds the restart without stopping the event loop
    // of the test. The count goes up only after the gate opens.
    s.cleanRestart = [w](const QString &) {
        if (w->restartGate)
            w->restartGate->waitForFinished();
        ++w->restarts;
        return w->restartFailure
                   ? DaemonProvisionCore::DaemonProvision::CleanRestartResult::failed(
                         *w->restartFailure)
                   : DaemonProvisionCore::DaemonProvision::CleanRestartResult::restarted();
    };
    // A log without activity, so the result of the quit check depends on the scripted command
    // alone.
    s.logShowsActivity = [](const QString &, double) { return false; };
    s.daemonStdoutLogPath = [home] { return home + u"/daemon-stdout.log"_s; };
    s.localPaneCount = noPanesListed;
    s.serviceRuns = [] { return false; };
    s.isIsolated = [] { return true; };
    s.isSignedIn = [w] { return w->signedIn; };
    s.presentationGate = immediately;
    s.markStartupPhase = [](const QString &) {};
    s.smokeMode = [w] { return w->smoke; };
    s.demoMode = [w] { return w->demo; };
    s.readFlag = [](const QString &) { return false; };
    s.writeFlag = [](const QString &, bool) {};
    s.registerWithoutLocalCredential = [] {};
    s.checkAccountRegistration = [](const QString &) {};
    s.refreshRelayPresence = [] {};
    s.measureRelayEndpoints = immediately;
    s.startRelayReprobing = [](std::chrono::seconds) {};
    s.stopRelayReprobing = [w] { ++w->reprobeStops; };
    s.measureRelayLatency = [w] { return measured(w); };
    // A fixed result, so the preflight does not look at the tmux of the machine that runs the
    // tests.
    s.preflight.probe = [] { return TmuxPreflight::Findings{u"/usr/bin/tmux"_s, true, true}; };
    s.preflight.autoAttach = [] { return std::optional<QByteArray>(); };
    s.preflight.writeLine = [](const QString &) {};
    return s;
}

/// A poller on `world` that has not started; its alerts land in `world->alerts`.
std::unique_ptr<StatusPoller> makePoller(World &world)
{
    // The second argument decides whether the constructor starts the poller. With false, nothing
    // is probed until the test asks; startModes and the relay latency test pass true.
    auto poller = std::make_unique<StatusPoller>(services(&world), false);
    // Installed before any test step runs, so an alert becomes a list entry and no message box
    // blocks the test.
    poller->errorPresenter()->setReplacement(
        [w = &world](const QString &message) { w->alerts << message; });
    return poller;
}

/// Polls and waits until the cycle's completion ran.
bool pollOnce(StatusPoller &poller)
{
    // Set by the completion, which may run inside poll() itself when there is no binary to probe,
    // or later from the event loop. The wait below covers both cases.
    bool done = false;
    poller.poll([&done] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 2000);
}

// The outcome of a provisioning run that failed, as returned by the work step in pingDaemon.
ProvisionWorkOutcome failedOutcome()
{
    ProvisionWorkOutcome outcome;
    outcome.kind = ProvisionWorkOutcome::Kind::Fail;
    outcome.failure = DaemonProvisionCore::DaemonProvision::Failure::ReplacementFailed;
    return outcome;
}

} // namespace

class StatusPollerTest : public QObject
{
    Q_OBJECT

private slots:
    // The gate keeps the first probe open so that the second poll arrives while it is running.
    // That poll joins the running cycle: one probe, and both completions in the order they were
    // asked for.
    void overlappingPollsShareOneProbe()
    {
        World world;
        QPromise<void> gate;
        gate.start();
        world.probeGate = gate.future();
        auto poller = makePoller(world);
        QStringList order;
        poller->poll([&] { order << u"A"_s; });
        poller->poll([&] { order << u"B"_s; });
        QTRY_COMPARE_WITH_TIMEOUT(world.probes, 1, 1000);
        // Both polls have been accepted but neither may complete before the probe has an answer.
        QVERIFY(order.isEmpty());
        gate.finish();
        QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{u"A"_s, u"B"_s}), 1000);
        QCOMPARE(world.probes, 1);
        QVERIFY(poller->isRunning());
    }

    // Polls once with a daemon running, so there is something to withdraw, then removes the
    // binary. Each published value must fall back to its empty form, not just the running flag.
    void missingBinaryPublishesNothingRunning()
    {
        World world;
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        QVERIFY(poller->isRunning());
        world.binaryExists = false;
        bool done = false;
        poller->poll([&] { done = true; });
        QVERIFY(done); // at once, without a probe
        QCOMPARE(world.probes, 1);
        QVERIFY(!poller->isRunning());
        QCOMPARE(poller->pid(), std::nullopt);
        QVERIFY(!poller->isPaired());
        QCOMPARE(poller->version(), QString());
        // Reachability becomes a definite false rather than unknown: a missing binary is an answer
        // in itself.
        QCOMPARE(poller->surfaceDaemonReachable(), std::optional(false));
    }

    // Three polls return the same pid and state, with the version given only by the first. Each
    // signal may fire once, for the step from the initial values to the first snapshot.
    void publishesOnlyChanges()
    {
        World world;
        world.snapshots = {running(7, u"1.0 (abc)"_s), running(7, QString()),
                           running(7, QString())};
        auto poller = makePoller(world);
        QSignalSpy runningSpy(poller.get(), &StatusPoller::isRunningChanged);
        QSignalSpy pidSpy(poller.get(), &StatusPoller::pidChanged);
        QSignalSpy versionSpy(poller.get(), &StatusPoller::versionChanged);
        QSignalSpy freshSpy(poller.get(), &StatusPoller::daemonStatusFreshChanged);
        QVERIFY(pollOnce(*poller));
        QVERIFY(pollOnce(*poller)); // empty version keeps the published one
        QVERIFY(pollOnce(*poller));
        QCOMPARE(poller->version(), u"1.0 (abc)"_s);
        QCOMPARE(runningSpy.count(), 1);
        QCOMPARE(pidSpy.count(), 1);
        QCOMPARE(versionSpy.count(), 1);
        QCOMPARE(freshSpy.count(), 1);
        // Running state and pid changed together in the first poll, and they give one log line
        // between them. The two later polls add none.
        QCOMPARE(world.log, QStringList{u"event=daemonStatusTransition running=true pid=7"_s});
    }

    void unexpectedAndRequestedStops_data()
    {
        QTest::addColumn<bool>("requested");
        QTest::addColumn<int>("crashScans");
        QTest::newRow("killed: logged and scanned for crashes") << false << 1;
        QTest::newRow("asked to stop: only the expectation is consumed") << true << 0;
    }
    // Both rows go from pid 7 to stopped and log the same transition. They differ in whether
    // stopDaemon() had announced the stop, and only the unannounced one may lead to a crash report
    // scan.
    void unexpectedAndRequestedStops()
    {
        QFETCH(bool, requested);
        QFETCH(int, crashScans);
        World world;
        world.snapshots = {running(7), stopped()};
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        if (requested) {
            world.boundedResult = {0, u""_s};
            bool stoppedOk = false;
            // The second scripted snapshot is already the stopped one, so the first confirming
            // poll succeeds. That is why this test need not call runDelayed().
            poller->stopDaemon([&](bool ok) { stoppedOk = ok; });
            QTRY_VERIFY_WITH_TIMEOUT(stoppedOk, 2000);
            // The expectation is used up by the stop it was set for. Were it left standing, the
            // next unexpected stop would pass as a requested one.
            QVERIFY(!poller->expectingStop());
        } else {
            QVERIFY(pollOnce(*poller));
        }
        QVERIFY(!poller->isRunning());
        QCOMPARE(world.crashScans, crashScans);
        QCOMPARE(world.log.last(), u"event=daemonStatusTransition running=false pid=none"_s);
        QVERIFY(world.alerts.isEmpty());
    }

    void daemonGrantsAreNotApplicable_data()
    {
        QTest::addColumn<std::optional<bool>>("reported");
        QTest::newRow("the daemon reports both granted") << std::optional(true);
        QTest::newRow("the daemon reports both denied") << std::optional(false);
        QTest::newRow("the daemon does not tell") << std::optional<bool>();
    }
    void daemonGrantsAreNotApplicable()
    {
        QFETCH(std::optional<bool>, reported);
        World world;
        DaemonStatusSnapshot snapshot = running(7);
        snapshot.daemonAutomationGranted = reported;
        snapshot.daemonAccessibilityGranted = reported;
        DaemonStatusSnapshot flipped = snapshot;
        // Makes the second snapshot differ from the first in every row: true becomes false, false
        // becomes true, and a missing value becomes true. A poller that followed the reports would
        // have to signal a change.
        flipped.daemonAutomationGranted = !reported.value_or(false);
        world.snapshots = {snapshot, flipped};
        auto poller = makePoller(world);
        QSignalSpy grants(poller.get(), &StatusPoller::daemonGrantsChanged);

        QVERIFY(pollOnce(*poller));
        QVERIFY(pollOnce(*poller));

        // This platform has neither permission: never granted, never denied, never re-announced.
        QCOMPARE(poller->daemonAutomationGranted(), DaemonGrant::NotApplicable);
        QCOMPARE(poller->daemonAccessibilityGranted(), DaemonGrant::NotApplicable);
        QCOMPARE(grants.count(), 0);
        QVERIFY(!poller->statusAppAccessibilityTrusted());
    }

    // A restart is due only when access goes from a known false to true, and only once for a
    // poller. Access that goes from unknown to true was probably there all along and must not
    // interrupt the daemon.
    void fullDiskAccessRestartsOnce()
    {
        World world;
        auto withAccess = [](std::optional<bool> granted) {
            DaemonStatusSnapshot snapshot = running(7);
            snapshot.daemonFullDiskAccessGranted = granted;
            return std::optional(snapshot);
        };
        // The first two entries cover unknown to true, the next two the change that restarts, and
        // the last two the same change again.
        world.snapshots = {withAccess(std::nullopt), withAccess(true),  withAccess(false),
                           withAccess(true),         withAccess(false), withAccess(true)};
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        QVERIFY(pollOnce(*poller)); // unknown to true: no restart
        QVERIFY(!poller->isRestartingDaemon());
        QVERIFY(pollOnce(*poller));
        QVERIFY(pollOnce(*poller)); // false to true: one restart
        QTRY_COMPARE_WITH_TIMEOUT(world.restarts, 1, 2000);
        // The delayed call is queued only after the main thread has taken in the worker's result,
        // so seeing the restart counted is not enough to run it yet.
        QTRY_VERIFY_WITH_TIMEOUT(!world.delayed.empty(), 2000);
        world.runDelayed();
        QTRY_VERIFY_WITH_TIMEOUT(!poller->isRestartingDaemon(), 2000);
        QVERIFY(pollOnce(*poller));
        QVERIFY(pollOnce(*poller)); // a later false to true: no second restart
        QCOMPARE(world.restarts, 1);
    }

    // Each row gives seven facts followed by the three expected decisions: activity, rung and
    // preflight.
    void idleBudget_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<double>("sinceLast");
        QTest::addColumn<bool>("iosKnown");
        QTest::addColumn<bool>("rungUp");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("preflightChecked");
        QTest::addColumn<bool>("agentRunning");
        QTest::addColumn<bool>("activity");
        QTest::addColumn<bool>("rung");
        QTest::addColumn<bool>("preflight");
        QTest::newRow("foreground: full refresh")
            << true << 1.0 << true << false << true << true << true << true << true << true;
        QTest::newRow("background 10 s after, phone known, rung down: nothing")
            << false << 10.0 << true << false << true << true << true << false << false << false;
        QTest::newRow("background, phone unknown: activity only")
            << false << 10.0 << false << false << false << true << true << true << false << false;
        QTest::newRow("background, rung up: rung refreshed")
            << false << 10.0 << true << true << false << true << true << false << true << false;
        QTest::newRow("background 30 s after: full refresh")
            << false << 30.0 << true << false << false << true << true << true << true << false;
        QTest::newRow("background, paired, no agent and no auto-attach yet: preflight")
            << false << 10.0 << true << false << true << true << false << false << false << true;
    }
    // Checks the decision and also that decide() moves lastRefresh only on a full refresh. The
    // last one was at 100: forced after 1 s moves it to 101, 30 s later moves it to 130, and the
    // 10 s rows leave it at 100.
    void idleBudget()
    {
        QFETCH(bool, forced);
        QFETCH(double, sinceLast);
        IdlePollBudget budget;
        // A known starting point. The facts below are placed relative to it, so a sinceLast of 10
        // means a now of 110.
        budget.lastRefresh = 100;
        IdlePollBudget::Facts facts;
        facts.forced = forced;
        facts.now = 100 + sinceLast;
        QFETCH(bool, iosKnown);
        QFETCH(bool, rungUp);
        QFETCH(bool, paired);
        QFETCH(bool, preflightChecked);
        QFETCH(bool, agentRunning);
        facts.iosPresenceKnown = iosKnown;
        facts.localRungUp = rungUp;
        facts.isPaired = paired;
        facts.preflightChecked = preflightChecked;
        facts.hasAgentRunning = agentRunning;
        QFETCH(bool, activity);
        QFETCH(bool, rung);
        QFETCH(bool, preflight);
        const IdlePollBudget::Decision expected{activity, rung, preflight};
        QCOMPARE(budget.decide(facts), expected);
        const bool full = forced || sinceLast >= IdlePollBudget::kFullRefreshSeconds;
        QCOMPARE(*budget.lastRefresh, full ? facts.now : 100.0);
    }

    // Activating polling polls straight away, and deactivating it also ends relay maintenance. The
    // tick is called by hand, so the test does not wait for the timer interval.
    void timerFollowsTheForeground()
    {
        World world;
        auto poller = makePoller(world);
        poller->setPollingActive(true);
        QVERIFY(poller->isPollingActive());
        QTRY_COMPARE_WITH_TIMEOUT(world.probes, 1, 1000); // polls at once
        // Either state is right at this moment. Maintenance starts while the local rung is down,
        // and the scripted ping answers, so the rung may already have come up and ended it.
        QVERIFY(poller->relayMaintenanceRunning() || poller->localRungUp());
        poller->setPollingActive(false);
        QVERIFY(!poller->isPollingActive());
        QVERIFY(!poller->relayMaintenanceRunning());
        world.foreground = false;
        poller->timerTick(); // a background tick does nothing
        // Gives a wrongly started probe time to be counted before the check.
        QTest::qWait(50);
        QCOMPARE(world.probes, 1);
    }

    // The scripted ping answers throughout, yet with a remote machine active that must not bring
    // the local rung up, since the rung would end maintenance the remote connection still needs.
    void relayMaintenanceWhileRemote()
    {
        World world;
        world.target = MachineTarget::remote(5, u"studio"_s);
        auto poller = makePoller(world);
        poller->startRelayMaintenance();
        QVERIFY(poller->relayMaintenanceRunning());
        QTRY_VERIFY_WITH_TIMEOUT(world.latencyMeasurements >= 1, 1000);
        QVERIFY(!poller->localRungUp()); // the ping answered, but a remote machine is active
        QVERIFY(poller->relayMaintenanceRunning());
        // Runs a whole check to its end, so the two checks after it see a settled state and not
        // one that is still pending.
        QCoro::waitFor(poller->checkLocalRung());
        QVERIFY(!poller->localRungUp());
        QVERIFY(poller->relayMaintenanceRunning());
        // The new target is handed over directly while World::target still says remote, so it is
        // the argument that ends maintenance here.
        poller->handleActiveMachineTarget(MachineTarget::thisMac());
        QVERIFY(!poller->relayMaintenanceRunning());
        // The one stop belongs to the change of target. The checks made while remote must not have
        // stopped the re-probing.
        QCOMPARE(world.reprobeStops, 1);
    }

    // Starting launches the service installation detached, so there is no result to wait for. A
    // single poll queued for two seconds later finds out whether the daemon came up.
    void startPollsTwoSecondsLater()
    {
        World world;
        auto poller = makePoller(world);
        poller->startDaemon();
        QCOMPARE(world.launched, (QList<QStringList>{{u"daemon"_s, u"install-service"_s}}));
        QCOMPARE(world.delayed.size(), size_t(1));
        QCOMPARE(world.delayed.front().first, 2000ms);
        world.runDelayed();
        QTRY_COMPARE_WITH_TIMEOUT(world.probes, 1, 1000);

        // Without a binary, starting turns into an alert that names the path it looked at.
        world.binaryExists = false;
        poller->startDaemon();
        QCOMPARE(world.alerts.size(), 1);
        QVERIFY(world.alerts[0].startsWith(
            u"Could not start the Nelvar daemon: binary not found at "_s));
    }

    // A restart holds two flags. expectingStop() ends as soon as the failure is known, while
    // isRestartingDaemon() lasts until the delayed call has run. A second request in between is
    // ignored.
    void restartRules()
    {
        World world;
        world.restartFailure = u"the service would not stop"_s;
        // Held until the test has seen the restart under way: a restart that is already over
        // when it is awaited ends at once.
        QPromise<void> gate;
        gate.start();
        world.restartGate = gate.future();
        auto poller = makePoller(world);
        poller->restartDaemon();
        QVERIFY(poller->isRestartingDaemon());
        QVERIFY(poller->expectingStop());
        // The first restart is still held at the gate, so this call meets it under way. The count
        // of one below shows that it was dropped and not queued.
        poller->restartDaemon(); // one at a time
        gate.finish();
        QTRY_COMPARE_WITH_TIMEOUT(world.alerts.size(), 1, 2000);
        QCOMPARE(world.restarts, 1);
        QVERIFY(world.alerts[0].startsWith(
            u"Nelvar could not cleanly restart its daemon.\n\nthe service would not stop\n\n"_s));
        QVERIFY(world.alerts[0].contains(u"\n\nCheck with: systemctl --user status "_s));
        QVERIFY(!poller->expectingStop());
        // The alert is out but the delayed call is still waiting, so the restart counts as under
        // way until runDelayed().
        QVERIFY(poller->isRestartingDaemon());
        world.runDelayed();
        QTRY_VERIFY_WITH_TIMEOUT(!poller->isRestartingDaemon(), 2000);

        // An instance that may not install the service refuses silently: no flag, no worker, no
        // alert.
        World isolated;
        isolated.mayInstallService = false;
        auto refused = makePoller(isolated);
        refused->restartDaemon();
        QVERIFY(!refused->isRestartingDaemon());
        QTest::qWait(20);
        QCOMPARE(isolated.restarts, 0);
        QVERIFY(isolated.alerts.isEmpty());
    }

    // The probes column includes the poll made before the stop. So 2 is one confirming poll, 4 is
    // three of them, and 1 means the failed command was not followed by any.
    void stopConfirmation_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("stillRunning");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<int>("probes");
        QTest::newRow("stopped at the first poll") << 0 << false << true << QString() << 2;
        QTest::newRow("still running after three polls")
            << 0 << true << false
            << u"Nelvar could not confirm that the daemon stopped. The desktop will remain open."_s
            << 4;
        QTest::newRow("stop command failed: no poll")
            << 1 << true << false << u"Could not stop the Nelvar daemon. Nelvar is still running."_s
            << 1;
    }
    void stopConfirmation()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, stillRunning);
        QFETCH(bool, confirmed);
        QFETCH(QString, alert);
        QFETCH(int, probes);
        World world;
        // The first entry feeds the poll that establishes a running daemon. The second repeats, so
        // it answers every confirming poll.
        world.snapshots = {running(7), stillRunning ? running(7) : stopped()};
        world.boundedResult = {exitCode, exitCode == 0 ? std::optional(u""_s) : std::nullopt};
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        std::optional<bool> result;
        poller->stopDaemon([&](bool ok) { result = ok; });
        // The stop command runs on a worker. Its end shows either as a result or as a queued
        // delayed call, and running the queue earlier would find it empty.
        QTRY_VERIFY_WITH_TIMEOUT(result || !world.delayed.empty(), 2000);
        // Steps through the confirming polls. Each round runs the queued calls, then waits until a
        // result arrives or another call is queued.
        while (!result) {
            world.runDelayed();
            QTRY_VERIFY_WITH_TIMEOUT(result || !world.delayed.empty(), 2000);
        }
        QCOMPARE(*result, confirmed);
        QCOMPARE(world.probes, probes);
        QCOMPARE(world.alerts, alert.isEmpty() ? QStringList() : QStringList{alert});
        QCOMPARE(world.bounded.first(), (QStringList{u"daemon"_s, u"stop"_s}));
        // A stop that was not confirmed must withdraw its expectation, so that the daemon ending
        // later is noticed as unexpected. For a confirmed stop this line checks nothing.
        QVERIFY(!poller->expectingStop() || confirmed);
    }

    // The pane count is the number of elements in the JSON array, so "[{},{}]" gives two. A failed
    // command gives "unknown" and not "nothing active", although the log is quiet too.
    void quitActivity_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QuitActivity>("activity");
        QTest::newRow("no panes, quiet log") << 0 << u"[]"_s << QuitActivity::nothingActive();
        QTest::newRow("two panes") << 0 << u"[{},{}]"_s << QuitActivity::openPanes(2);
        QTest::newRow("command failed, quiet log")
            << 1 << QString() << QuitActivity::activityUnknown();
    }
    void quitActivity()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        World world;
        // A null QString means no output at all, while "[]" is real output. The test is isNull()
        // because isEmpty() would not separate a missing output from an empty one.
        world.boundedResult = {exitCode, output.isNull() ? std::nullopt : std::optional(output)};
        auto poller = makePoller(world);
        std::optional<QuitActivity> activity;
        poller->checkQuitActivity(5s, [&](QuitActivity found) { activity = found; });
        QTRY_VERIFY_WITH_TIMEOUT(activity.has_value(), 2000);
        QTEST(*activity, "activity");
        QCOMPARE(world.bounded.first(), (QStringList{u"panes"_s, u"--json"_s}));
    }

    // The last row needs a daemon that was seen running: provisioning keeps the installed one, yet
    // the socket stays silent, and that is a timeout rather than "not running".
    void pingDaemon_data()
    {
        QTest::addColumn<bool>("answersAtOnce");
        QTest::addColumn<bool>("provisionSucceeds");
        QTest::addColumn<DaemonReadinessOutcome>("outcome");
        QTest::addColumn<int>("provisions");
        QTest::newRow("answers: ready without provisioning")
            << true << false << DaemonReadinessOutcome::ready << 0;
        QTest::newRow("provisioning fails: not running, no second ping")
            << false << false << DaemonReadinessOutcome::notRunning << 1;
        QTest::newRow("running daemon whose socket never answers: timed out")
            << false << true << DaemonReadinessOutcome::timedOut << 1;
    }
    void pingDaemon()
    {
        QFETCH(bool, answersAtOnce);
        QFETCH(bool, provisionSucceeds);
        QFETCH(int, provisions);
        World world;
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller)); // the daemon was seen running
        int pingCount = 0;
        // Atomic so that the count holds if the work step runs on another thread than the test.
        std::atomic<int> provisionCount = 0;
        ProvisionDriver *driver = poller->provisionDriver();
        driver->setPing([&]() -> QCoro::Task<bool> {
            ++pingCount;
            co_return answersAtOnce;
        });
        // Each pause between pings ends at once, so the whole wait for the socket passes without
        // real delay.
        driver->setSleep([](std::chrono::milliseconds) { return immediately(); });
        // Replaces the provisioning work itself, so nothing is installed. It either fails or
        // reports that the installed daemon is kept.
        driver->setWork([&] {
            ++provisionCount;
            if (!provisionSucceeds)
                return failedOutcome();
            ProvisionWorkOutcome kept;
            kept.kind = ProvisionWorkOutcome::Kind::KeepInstalled;
            return kept;
        });
        const auto outcome = StatusTestSupport::await(poller->pingDaemon());
        QVERIFY(outcome.has_value());
        QTEST(*outcome, "outcome");
        QCOMPARE(provisionCount.load(), provisions);
        if (!provisionSucceeds)
            QCOMPARE(pingCount, 1);
        else
            QVERIFY(pingCount > 2); // pinged again, then waited for the socket
    }

    // A reported failure is not shown on old knowledge. The report marks the status stale and the
    // alert stays pending until a probe succeeds; the scripted sequence puts a failed probe in
    // between.
    void failureAlertWaitsForAFreshStatus()
    {
        World world;
        // Not running; then a probe that fails (a stale status), then not running again.
        world.snapshots = {std::optional(stopped()), std::nullopt, std::optional(stopped())};
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        QVERIFY(poller->daemonStatusFresh());
        QPromise<void> gate;
        gate.start();
        // Set after the first poll, so it holds only the probe that the report starts. That leaves
        // the test time to attach its own completion to the same cycle.
        world.probeGate = gate.future();
        poller->provisionDriver()->reportProvisionFailure(
            DaemonProvisionCore::DaemonProvision::Failure::ReplacementFailed);
        // Compared without waiting: the report has to start its probe before it returns.
        QCOMPARE(world.probes, 2);
        // The report made the status stale and its own poll gives no fresh one: still waiting.
        bool applied = false;
        // Joins the probe already held at the gate, so its completion marks the end of the
        // report's own poll and no further snapshot is used up.
        poller->poll([&applied] { applied = true; });
        gate.finish();
        QTRY_VERIFY_WITH_TIMEOUT(applied, 2000);
        world.probeGate.reset();
        QVERIFY(!poller->provisionNotices()->failureAlertOpen());
        QVERIFY(poller->failureAlertPending());
        // The next fresh status offers it.
        QVERIFY(pollOnce(*poller));
        QVERIFY(poller->provisionNotices()->failureAlertOpen());
        QVERIFY(!poller->failureAlertPending());
        // The alert is a message box that the test opened, so the test also closes it.
        poller->provisionNotices()->closeFailureAlert();
    }

    void failureAlertWithoutADaemonFileIsOffered()
    {
        World world;
        world.binaryExists = false;
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        poller->provisionDriver()->reportProvisionFailure(
            DaemonProvisionCore::DaemonProvision::Failure::EmbeddedMissing);
        // Nothing to probe: the poll the report starts is the fresh status it waits for.
        QTRY_VERIFY_WITH_TIMEOUT(poller->provisionNotices()->failureAlertOpen(), 2000);
        QVERIFY(!poller->failureAlertPending());
        QCOMPARE(world.probes, 0);
        poller->provisionNotices()->closeFailureAlert();
    }

    // Calls the real ping function and not the scripted service. For a remote target it answers
    // false, which is a definite "not answered" rather than a missing result.
    void localPingOfARemoteTargetSendsNothing()
    {
        const auto answered = StatusTestSupport::await(
            localDaemonAnswersPing(0.25, MachineTarget::remote(3, u"box"_s)));
        QCOMPARE(answered, std::optional(false));
    }

    void credentialStates_data()
    {
        QTest::addColumn<DaemonTokenState>("state");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("failure");
        QTest::newRow("locked while signed in") << DaemonTokenState::Locked << true << true;
        QTest::newRow("unavailable, signed out") << DaemonTokenState::Unavailable << false << false;
        QTest::newRow("available") << DaemonTokenState::Available << true << false;
    }
    // An unreadable credential is reported as a registration failure when the user is signed in.
    // Signed out, the state stays idle, because there is no registration to fail.
    void credentialStates()
    {
        QFETCH(DaemonTokenState, state);
        QFETCH(bool, signedIn);
        QFETCH(bool, failure);
        World world;
        // Has to come before makePoller(), which copies the token state into the callback.
        world.token = state;
        world.signedIn = signedIn;
        auto poller = makePoller(world);
        QVERIFY(pollOnce(*poller));
        if (failure) {
            QTRY_COMPARE_WITH_TIMEOUT(poller->accountRegistrationState(),
                                      AccountRegistrationState::failed(QString::fromLatin1(
                                          StatusPoller::kCredentialUnavailableText)),
                                      2000);
        } else {
            // The token is read on a worker, so an idle state right after the poll would prove
            // little. The pause lets a wrong failure arrive before the check.
            QTest::qWait(50);
            QVERIFY(poller->accountRegistrationState().isIdle());
        }
    }

    // Both pollers are built with the start flag set, yet neither begins to poll. Smoke mode
    // leaves one entry in the provision log, and demo mode shows a running, paired and reachable
    // daemon without a poll by the test.
    void startModes()
    {
        World smoke;
        smoke.smoke = true;
        QTemporaryDir logs;
        // Points the provision log at the temporary directory before the poller is built. It is
        // declared after that directory, so the variable is restored before the directory goes.
        const ScopedEnv logDir("VASKEL_DESKTOP_PROVISION_LOG_DIR", logs.path().toUtf8());
        // Besides keeping the message out of the output, this makes the test fail if the message
        // does not come.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^provisionDaemonIfNeeded: skipped"_s));
        StatusPoller smokePoller(services(&smoke), true);
        QVERIFY(!smokePoller.isPollingActive());
        QTest::qWait(20);
        QCOMPARE(smoke.probes, 0);
        QCOMPARE(StatusTestSupport::logEntries(logs.filePath(u"daemon-provision.log"_s)).size(), 1);

        World demo;
        demo.demo = true;
        StatusPoller demoPoller(services(&demo), true);
        QVERIFY(demoPoller.isRunning());
        QVERIFY(demoPoller.isPaired());
        QCOMPARE(demoPoller.surfaceDaemonReachable(), std::optional(true));
        QVERIFY(!demoPoller.isPollingActive());
    }

    // A marker file counts only as a whole. One number among the lost names empties the list, and
    // a ts given as text or a missing path discards the other marker.
    void permissionMarkers_data()
    {
        QTest::addColumn<QByteArray>("lostFile");
        QTest::addColumn<QByteArray>("fdaFile");
        QTest::addColumn<QStringList>("lost");
        QTest::addColumn<std::optional<FdaNeededMarker>>("fda");

        const QByteArray missing; // no file
        const std::optional<FdaNeededMarker> none;
        QTest::addRow("no markers") << missing << missing << QStringList() << none;
        QTest::addRow("two lost permissions in file order, whole-number ts")
            << QByteArray(R"({"lost":["screenRecording","accessibility"],"x":1})")
            << QByteArray(R"({"paneId":"%3","path":"/Users/a","ts":12})")
            << QStringList{u"screenRecording"_s, u"accessibility"_s}
            << std::optional(FdaNeededMarker{u"%3"_s, u"/Users/a"_s, 12});
        QTest::addRow("a number among the names, ts as text")
            << QByteArray(R"({"lost":["a",1]})")
            << QByteArray(R"({"paneId":"%3","path":"/a","ts":"1"})") << QStringList() << none;
        QTest::addRow("invalid JSON, path missing")
            << QByteArray("{") << QByteArray(R"({"paneId":"%3","ts":1.5})") << QStringList()
            << none;
    }
    // The markers are read twice from unchanged files. The values must hold and each signal may
    // come once at most, and not at all when there is nothing to report.
    void permissionMarkers()
    {
        QFETCH(QByteArray, lostFile);
        QFETCH(QByteArray, fdaFile);
        QFETCH(QStringList, lost);
        QFETCH(std::optional<FdaNeededMarker>, fda);
        World world;
        // An empty array means that the file is not created, so the "no markers" row covers
        // missing files and not empty ones.
        if (!lostFile.isEmpty())
            writeFile(world.home.filePath(u"permission-lost-on-update.json"_s), lostFile);
        if (!fdaFile.isEmpty())
            writeFile(world.home.filePath(u"fda-needed.json"_s), fdaFile);
        auto poller = makePoller(world);
        QSignalSpy lostChanged(poller.get(), &StatusPoller::permissionLostOnUpdateChanged);
        QSignalSpy fdaChanged(poller.get(), &StatusPoller::fdaNeededChanged);

        poller->refreshPermissionMarkers();
        poller->refreshPermissionMarkers();

        QCOMPARE(poller->permissionLostOnUpdate(), lost);
        QCOMPARE(poller->fdaNeeded(), fda);
        QCOMPARE(lostChanged.count(), lost.isEmpty() ? 0 : 1);
        QCOMPARE(fdaChanged.count(), fda ? 1 : 0);
    }

    // A dismissal belongs to the marker that was dismissed. Reading the same content again keeps
    // it, while a ts going from 1 to 2 makes it a different marker and brings the notice back.
    void dismissedFdaMarkerReturnsWhenItChanges()
    {
        World world;
        const QString marker = world.home.filePath(u"fda-needed.json"_s);
        writeFile(marker, R"({"paneId":"%1","path":"/a","ts":1})");
        auto poller = makePoller(world);
        poller->refreshPermissionMarkers();
        poller->dismissFdaNeeded();
        poller->refreshPermissionMarkers();
        QVERIFY(poller->fdaNeededDismissed());
        writeFile(marker, R"({"paneId":"%1","path":"/a","ts":2})");
        poller->refreshPermissionMarkers();
        QVERIFY(!poller->fdaNeededDismissed());
    }

    // A change made through the agent root storage must show in the poller's own property and
    // signal. The newline that ends the file is not part of the path.
    void setupActionsReachThePoller()
    {
        World world;
        writeFile(world.home.filePath(u"agent-root"_s), "/srv/projects\n");
        auto poller = makePoller(world);
        QSignalSpy changed(poller.get(), &StatusPoller::agentRootPathChanged);
        QCoro::waitFor(poller->agentRoot()->reloadAgentRoot());
        QCOMPARE(poller->agentRootPath(), std::optional(u"/srv/projects"_s));
        QCOMPARE(changed.count(), 1);
    }

    // Unset and empty are different results: no token against an empty one. The last row shows
    // that surrounding spaces are kept.
    void controlToken_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("variable");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addRow("unset") << std::optional<QByteArray>() << std::optional<QString>();
        QTest::addRow("empty is kept") << std::optional(QByteArray()) << std::optional(QString());
        QTest::addRow("exactly as set")
            << std::optional(QByteArray(" a b ")) << std::optional(u" a b "_s);
    }
    void controlToken()
    {
        QFETCH(std::optional<QByteArray>, variable);
        // For the "unset" row this removes any CONTROL_TOKEN that the surrounding environment may
        // have, and restores it afterwards.
        const ScopedEnv token("CONTROL_TOKEN", variable);
        QTEST(controlTokenFromEnvironment(), "token");
    }

    // Uses the poller's own measurement against a small HTTP server on the loopback address. The
    // relay is skipped only when this computer is the active machine and its daemon answers.
    void measuresRelayLatencyUnlessServedLocally()
    {
        // A relay that answers every request at once.
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        int requests = 0;
        // Counts connections. The server closes each one after a single answer, so a measurement
        // cannot reuse an earlier connection and escape the count.
        connect(&relay, &QTcpServer::newConnection, &relay, [&] {
            while (QTcpSocket *socket = relay.nextPendingConnection()) {
                ++requests;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A 204 answer has no body, so the header alone completes the response before
                    // the socket is closed.
                    socket->write("HTTP/1.1 204 No Content\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        World world;
        world.foreground = false; // no timer and no relay maintenance of its own
        // Declared before the poller that points to it, so it is still there when the poller goes.
        RelaySettings settings;
        settings.setEndpoint(
            RelayEndpoint::customURL(u"http://127.0.0.1:%1/"_s.arg(relay.serverPort())));
        StatusPoller::Services s = services(&world);
        s.relaySettings = &settings;
        // An empty callback makes the poller fall back to its real measurement. It has to be
        // cleared before the poller is constructed from these services.
        s.measureRelayLatency = nullptr; // the poller's own probe
        StatusPoller poller(s, true);
        RelayLatencyMonitor &monitor = *poller.latencyMonitor();

        // This computer active and its daemon answering: nothing is measured.
        QCoro::waitFor(poller.checkLocalRung());
        QVERIFY(poller.localRungUp());
        QCoro::waitFor(poller.measureRelayLatency());
        QCOMPARE(requests, 0);
        QCOMPARE(monitor.latencyMs(), std::nullopt);

        // A remote machine active: the relay is measured, though the local daemon answers.
        world.target = MachineTarget::remote(5, u"studio"_s);
        QCoro::waitFor(poller.measureRelayLatency());
        QCOMPARE(requests, 1);
        QVERIFY(monitor.latencyMs().has_value());
        QVERIFY(!monitor.hasError());

        // Another endpoint: the latency is forgotten, then measured again at the new one.
        world.foreground = true;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        silent.close();
        settings.setEndpoint(
            RelayEndpoint::customURL(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())));
        // Checked with no turn of the event loop in between, so setEndpoint() itself must lead to
        // the old value being dropped. A latency from the former endpoint must not be shown for
        // the new one.
        QCOMPARE(monitor.latencyMs(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.hasError(), 2000);
    }
};

// The provisioning failure alert is a message box.
QTEST_MAIN(StatusPollerTest)

#include "StatusPollerTest.moc"
