/*
 * Checks the order of work around the first window: the deferred services that wait for the
 * presentation gate, the bootstrap that opens the window and releases that gate, and the choice of
 * what the window shows at launch. The steps are replaced by closures that append their names to a
 * list, so most checks compare one list of calls. The asynchronous tests start a coroutine and
 * turn the event loop until it ends or two seconds pass. Start-up phases reach the log once per
 * process, which makes the order of the first tests matter.
 */
#include "App/DeferredStartupTasks.h"

#include "App/StartupPresentationGate.h"
#include "RunEventLoop.h"
#include "Terminal/tests/DiagLogMessages.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using VaskelDesktop::Testing::runEventLoopUntil;

namespace {

// Joins the messages logged so far in the whole process, not just those of the current test.
QString diagnosticLog()
{
    return Testing::loggedMessages().join(u'\n');
}

/// Steps that record their names in the order they run. The two asynchronous ones suspend, as
/// the real ones do while their work runs off the main thread, and resume on a later turn.
DeferredServicesSteps recordingServices(QStringList &calls, bool crashReporting)
{
    DeferredServicesSteps steps;
    steps.prewarmTerminalPage = [&calls] { calls << u"prewarm"_s; };
    steps.installBundledSkills = [&calls] { calls << u"skills"_s; };
    // The name is recorded before the suspension, so the list shows the order in which steps
    // start. The zero sleep still forces a return to the event loop.
    steps.reconcileAgentPermissions = [&calls]() -> QCoro::Task<> {
        calls << u"permissions"_s;
        co_await QCoro::sleepFor(0ms);
    };
    steps.applyLoginItemPolicy = [&calls]() -> QCoro::Task<> {
        calls << u"login-item"_s;
        co_await QCoro::sleepFor(0ms);
    };
    steps.dataHome = [] { return u"/data/home"_s; };
    // Records the folder it is given, which shows that the result of dataHome is handed on:
    // "crash-enabled /data/home".
    steps.crashReportingEnabled = [&calls, crashReporting](const QString &home) {
        calls << u"crash-enabled "_s + home;
        return crashReporting;
    };
    steps.collectCrashReports = [&calls](const QStringList &names, const QString &source,
                                         const QString &key) {
        calls << u"collect "_s + names.join(u',') + u' ' + source + u' ' + key;
    };
    steps.appProcessNames = {u"vaskel-desktop"_s, u"VaskelDesktop"_s};
    steps.daemonProcessNames = {u"vaskel"_s};
    return steps;
}

/// Runs the services task behind a held gate and releases the gate; false when a step ran
/// before the release or the task did not end.
bool runServicesBehindGate(bool isolated, bool crashReporting, QStringList &calls)
{
    // Declared before the task, like the flag below, because the coroutine refers to both and must
    // be gone before they are.
    StartupPresentationGate gate;
    gate.raise();
    bool done = false;
    // The closure outlives its coroutine, which reads the captures after suspending.
    const auto body = [&]() -> QCoro::Task<> {
        const QCoro::Task<> services = DeferredStartup::runDeferredServices(
            isolated, recordingServices(calls, crashReporting), gate);
        co_await services;
        done = true;
    };
    const QCoro::Task<> task = body();
    // Gives the waiting task a turn of the event loop. A step that ignored the raised gate would
    // be recorded now and make heldBack false.
    QTest::qWait(0);
    const bool heldBack = calls.isEmpty();
    gate.armCommitObserver();
    // The loop is turned first and heldBack tested second, so the task can still finish before the
    // locals go away even when a step ran too early.
    return runEventLoopUntil([&] { return done; }, 2s) && heldBack;
}

} // namespace

class DeferredStartupTasksTest : public QObject
{
    Q_OBJECT

private slots:
    // Start-up phases are recorded once per process, so the isolated run comes first.
    void isolatedInstanceOnlyPrewarms()
    {
        QStringList calls;
        // Crash reporting is on here, so the absence of its steps comes from the isolation and not
        // from the setting.
        QVERIFY(runServicesBehindGate(true, true, calls));
        QCOMPARE(calls, QStringList{u"prewarm"_s});
        QVERIFY(!diagnosticLog().contains(u"phase=bundled-skills"_s));
    }

    void servicesRunInOrderAfterTheGate()
    {
        QStringList calls;
        QVERIFY(runServicesBehindGate(false, false, calls));
        // Crash reporting off: no collection, but the phase is still recorded.
        QCOMPARE(calls, QStringList({u"prewarm"_s, u"skills"_s, u"permissions"_s, u"login-item"_s,
                                     u"crash-enabled /data/home"_s}));
        const QString log = diagnosticLog();
        // The duration itself varies, so only the text up to "duration_ms=" is compared. The
        // crash-scan phase is expected although nothing was collected.
        for (const char *phase :
             {"bundled-skills", "permission-config", "login-item", "crash-scan"})
            QVERIFY2(log.contains(u"startup phase="_s + QLatin1String(phase) + u" duration_ms="_s),
                     phase);
    }

    void crashScanCollectsAppThenDaemon()
    {
        // This gate is never raised, so the services need no release and waitFor() can simply turn
        // the loop until they end.
        StartupPresentationGate gate;
        QStringList calls;
        QCoro::waitFor(
            DeferredStartup::runDeferredServices(false, recordingServices(calls, true), gate));
        // Skips the five calls already covered by the previous test: prewarm, skills, permissions,
        // login-item and crash-enabled. What remains is one collection for the app's process names
        // and one for the daemon's, each with its own key for the last check.
        QCOMPARE(calls.mid(5),
                 QStringList({u"collect vaskel-desktop,VaskelDesktop app "_s
                              u"com.bremaldoun.vaskel-status.crashReport.lastAppCheck"_s,
                              u"collect vaskel daemon-hard "_s
                              u"com.bremaldoun.vaskel-status.crashReport.lastDaemonCheck"_s}));
    }

    void windowBootstrap_data()
    {
        QTest::addColumn<bool>("launchEnabled");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("offer");
        QTest::addColumn<QStringList>("beforeGate");
        QTest::addColumn<QStringList>("afterGate");

        QTest::newRow("window opens at launch and the offer runs")
            << true << true << true << QStringList{"configure", "open", "auto-opened"}
            << QStringList{"markers", "offer"};
        // The window is tried but reports failure, so the launch is not marked as used. The gate
        // still has to open, or the later steps would wait for a window that is not there.
        QTest::newRow("window failed to show: not marked as auto-opened")
            << true << false << true << QStringList{"configure", "open"}
            << QStringList{"markers", "offer"};
        // The value for opens does not matter in this row, because the opening step is not
        // reached.
        QTest::newRow("launch setting off: no opening, gate still released")
            << false << true << true << QStringList{"configure"} << QStringList{"markers", "offer"};
        QTest::newRow("no launch-location offer")
            << true << true << false << QStringList{"configure", "open", "auto-opened"}
            << QStringList{"markers"};
    }

    void windowBootstrap()
    {
        QFETCH(bool, launchEnabled);
        QFETCH(bool, opens);
        QFETCH(bool, offer);
        QFETCH(QStringList, beforeGate);
        QFETCH(QStringList, afterGate);

        StartupPresentationGate gate;
        gate.raise();
        QStringList calls;
        bool heldBeforeRelease = true;
        bool releasedAfter = true;
        // Keeps the result of each check, so one call made after the release is enough to fail the
        // test even if later calls are fine.
        const auto held = [&] {
            heldBeforeRelease = heldBeforeRelease && gate.isWaitingForPresentation();
        };
        WindowBootstrapSteps steps;
        // The saved sign-in is read before anything of the window is built.
        steps.restoreAccount = [&]() -> QCoro::Task<> {
            // The name is recorded only after the pause. A bootstrap that did not wait for this
            // step would put "configure" ahead of "restore".
            co_await QCoro::sleepFor(20ms);
            calls << u"restore"_s;
        };
        steps.configureRootView = [&] {
            held();
            calls << u"configure"_s;
        };
        steps.launchSettingEnabled = [&] { return launchEnabled; };
        // Fixed at false, so in these rows the launch setting alone decides whether the window is
        // opened.
        steps.hasAutoOpenedThisLaunch = [] { return false; };
        steps.markAutoOpenedThisLaunch = [&] { calls << u"auto-opened"_s; };
        steps.openMainWindowAtLaunch = [&] {
            held();
            calls << u"open"_s;
            return opens;
        };
        steps.refreshPermissionMarkers = [&] {
            // The mirror of held(): by the time the markers are refreshed, the gate must no longer
            // be waiting.
            releasedAfter = releasedAfter && !gate.isWaitingForPresentation();
            calls << u"markers"_s;
        };
        steps.offerLaunchLocation = [&]() -> QCoro::Task<> {
            calls << u"offer"_s;
            co_return;
        };

        bool done = false;
        // The closure outlives its coroutine, which reads the captures after suspending.
        const auto body = [&]() -> QCoro::Task<> {
            const QCoro::Task<> bootstrap = DeferredStartup::runWindowBootstrap(offer, steps, gate);
            co_await bootstrap;
            done = true;
        };
        const QCoro::Task<> task = body();
        // Nothing runs before the first turn of the loop.
        QVERIFY(calls.isEmpty());
        QVERIFY(runEventLoopUntil([&] { return done; }, 2s));
        QVERIFY(heldBeforeRelease);
        QVERIFY(releasedAfter);
        QCOMPARE(calls, QStringList{u"restore"_s} + beforeGate + afterGate);
        // Holds for each row, also when no window was opened or shown; otherwise work waiting on
        // the gate would stay blocked.
        QVERIFY(!gate.isWaitingForPresentation());
    }

    void openAtLaunch_data()
    {
        QTest::addColumn<bool>("presented");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("launchEnabled");
        QTest::addColumn<bool>("onboardingSeen");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<bool>("promptShownAfter");

        // Setup is chosen for a signed-in user who is neither paired nor past onboarding. Each of
        // the next three rows changes one of these conditions and gets the terminal instead.
        QTest::newRow("signed-in first launch opens setup and remembers it")
            << false << false << true << true << false << true << true << "setup-status" << true;
        QTest::newRow("not signed in on a first launch opens the terminal")
            << false << false << false << true << false << true << true << "terminal-viewer"
            << false;
        QTest::newRow("paired is no first launch")
            << false << true << true << true << false << true << true << "terminal-viewer" << false;
        QTest::newRow("onboarding seen is no first launch")
            << false << false << true << true << true << true << true << "terminal-viewer" << false;
        // The window is up already, so the call reports success without selecting a surface and
        // without storing that the prompt was shown.
        QTest::newRow("window already presented: nothing selected or read")
            << true << false << true << true << false << true << true << "" << false;
        // The surface is selected before the window is shown, so "setup-status" is expected even
        // though showing fails. The prompt is not stored as shown, which leaves it for the next
        // launch.
        QTest::newRow("window did not show: preference untouched")
            << false << false << true << true << false << false << false << "setup-status" << false;
    }

    void openAtLaunch()
    {
        QFETCH(bool, presented);
        QFETCH(bool, paired);
        QFETCH(bool, signedIn);
        QFETCH(bool, launchEnabled);
        QFETCH(bool, onboardingSeen);
        QFETCH(bool, shows);
        QFETCH(bool, result);
        QFETCH(QString, surface);
        QFETCH(bool, promptShownAfter);

        QTemporaryDir dir;
        // A preference file in a fresh folder per row, so neither the user's own settings nor an
        // earlier row can affect the result.
        DesktopIsolationCore::Defaults defaults(dir.filePath(u"prefs.ini"_s));
        if (onboardingSeen)
            defaults.setValue(QString::fromLatin1(DeferredStartup::kPermissionOnboardingSeenKey),
                              true);
        // Stays empty unless the callback is called, which is what the row with the window already
        // presented compares against.
        QString selected;
        OpenAtLaunchInputs inputs{presented,
                                  paired,
                                  signedIn,
                                  launchEnabled,
                                  [&](const QString &s) { selected = s; },
                                  [&] { return shows; }};
        QCOMPARE(DeferredStartup::openMainWindowAtLaunch(inputs, defaults), result);
        QCOMPARE(selected, surface);
        QCOMPARE(defaults.value(QString::fromLatin1(DeferredStartup::kPairPromptShownKey), false)
                     .toBool(),
                 promptShownAfter);
    }

    void secondLaunchAfterSetupOpensTheTerminal()
    {
        QTemporaryDir dir;
        DesktopIsolationCore::Defaults defaults(dir.filePath(u"prefs.ini"_s));
        QString selected;
        OpenAtLaunchInputs inputs{
            false, false, true, true, [&](const QString &s) { selected = s; }, [] { return true; }};
        DeferredStartup::openMainWindowAtLaunch(inputs, defaults);
        QCOMPARE(selected, u"setup-status"_s);
        // The same inputs are passed again and only the preference store carries over. The first
        // call stored that the prompt was shown, so this one counts as a later launch and selects
        // the terminal.
        DeferredStartup::openMainWindowAtLaunch(inputs, defaults);
        QCOMPARE(selected, u"terminal-viewer"_s);
    }
};

QTEST_GUILESS_MAIN(DeferredStartupTasksTest)
#include "DeferredStartupTasksTest.moc"
