/*
 * Drives TmuxPreflight with scripted services instead of real probes and a real attach command,
 * and checks when a probe runs, which change signals follow and when auto-attach is tried. A test
 * fills a Fixture, hands its services() to a preflight object and passes the time in as an
 * argument, so the throttle depends on chosen times and not on waiting. Probes run on worker
 * threads, so tests poll with the QTRY macros before they compare counters. The fixture is
 * declared before the preflight object because the services point back into it.
 */
#include "Status/TmuxPreflight.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Findings = TmuxPreflight::Findings;

namespace {

// Upper limit in milliseconds for a polled wait; a QTRY macro goes on as soon as its condition
// holds.
constexpr int kWait = 2000;

/// Scripted probes and auto-attach; every call counted, lines kept. With `holdProbe` each probe
/// waits until the test releases it.
struct Fixture
{
    // Returned by the probe on a worker thread, so a test changes it only while no probe is
    // running.
    Findings found;
    // The blanks and the newline around the JSON let a test see that the output is trimmed before
    // it becomes a line. An empty optional stands for an attach that could not start.
    std::optional<QByteArray> attachOutput = "  {\"attached\":2}\n"_ba;
    bool holdProbe = false;
    // Atomic because the services count on worker threads while the test thread reads.
    std::atomic<int> probes = 0;
    std::atomic<int> attaches = 0;
    // Starts with no permits, so a held probe blocks until the test calls release().
    QSemaphore probeGate;
    QStringList lines;

    // A re-check may still be on a worker when the test ends; it must not outlive the fixture.
    ~Fixture() { QThreadPool::globalInstance()->waitForDone(); }

    // The lambdas capture this, so the fixture must stay in place and outlive every worker that
    // may still call them.
    TmuxPreflight::Services services()
    {
        TmuxPreflight::Services services;
        services.probe = [this] {
            // Counted before the gate, so a probe that is still held already shows in the count.
            ++probes;
            if (holdProbe)
                probeGate.acquire();
            return found;
        };
        services.autoAttach = [this] {
            ++attaches;
            return attachOutput;
        };
        services.writeLine = [this](const QString &line) { lines << line; };
        // Short enough for the automatic re-check to arrive well within kWait.
        services.recheckDelay = 10ms;
        return services;
    }
};

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

} // namespace

class TmuxPreflightTest : public QObject
{
    Q_OBJECT

private slots:
    void throttle_data();
    void throttle();
    void callInFlightHasNoEffect();
    void publishesChangesOnly();
    void autoAttachRunsOnceAndRechecks();
    void noAutoAttach_data();
    void noAutoAttach();
    void autoAttachThatCannotStartIsSilent();
    void autoAttachEnvironment();
};

// The rows lie on both sides of two limits: with something missing, 3 s is too soon and 10 s is
// enough; with all present, 30 s is too soon and 61 s is enough. The last row shows that a running
// check wins even over force.
void TmuxPreflightTest::throttle_data()
{
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("secondsSinceLast");
    QTest::addColumn<bool>("allPresent");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("runs");
    QTest::newRow("never run") << false << -1 << false << false << true;
    QTest::newRow("forced 3 s after the last") << true << 3 << false << false << true;
    QTest::newRow("unforced 3 s after the last") << false << 3 << false << false << false;
    QTest::newRow("unforced 10 s after the last") << false << 10 << false << false << true;
    QTest::newRow("all present, 30 s after") << false << 30 << true << false << false;
    QTest::newRow("all present, 61 s after") << false << 61 << true << false << true;
    QTest::newRow("not all present, 30 s after") << false << 30 << false << false << true;
    QTest::newRow("in flight, even forced") << true << -1 << false << true << false;
}

void TmuxPreflightTest::throttle()
{
    QFETCH(bool, force);
    QFETCH(int, secondsSinceLast);
    QFETCH(bool, allPresent);
    QFETCH(bool, inFlight);
    QFETCH(bool, runs);
    std::optional<QDateTime> last;
    if (secondsSinceLast >= 0)
        last = kStart;
    // A value of -1 means no earlier run: last stays empty and now stays at kStart instead of
    // falling one second before it. A value of 30 gives kStart plus 30 s.
    const QDateTime now = kStart.addSecs(std::max(secondsSinceLast, 0));
    QCOMPARE(TmuxPreflight::shouldRun(force, now, inFlight, last, allPresent), runs);
}

// The gate keeps the first probe open while a forced call arrives 20 s later. That call must
// neither move the recorded time nor start a second probe.
void TmuxPreflightTest::callInFlightHasNoEffect()
{
    Fixture fixture;
    fixture.holdProbe = true;
    TmuxPreflight preflight(fixture.services());

    preflight.runPreflight(false, kStart);
    QVERIFY(preflight.preflightInFlight());
    preflight.runPreflight(true, kStart.addSecs(20));
    QCOMPARE(preflight.lastPreflightCheckedAt(), kStart);
    // Without this permit the worker would block for good, and so would the fixture's destructor,
    // which waits for the pool.
    fixture.probeGate.release();
    QTRY_VERIFY_WITH_TIMEOUT(preflight.preflightChecked(), kWait);
    QVERIFY(!preflight.preflightInFlight());
    QCOMPARE(fixture.probes.load(), 1);
}

// The spies are attached before the first run, so its changes count too. The agent stops running
// in the second result, which gives that flag two signals, on and off, while the other three stay
// at one.
void TmuxPreflightTest::publishesChangesOnly()
{
    Fixture fixture;
    fixture.found = {u"/usr/bin/tmux"_s, true, true};
    TmuxPreflight preflight(fixture.services());
    QSignalSpy tmux(&preflight, &TmuxPreflight::hasTmuxChanged);
    QSignalSpy agent(&preflight, &TmuxPreflight::hasAgentBinaryChanged);
    QSignalSpy running(&preflight, &TmuxPreflight::hasAgentRunningChanged);
    QSignalSpy checked(&preflight, &TmuxPreflight::preflightCheckedChanged);

    preflight.runPreflight(false, kStart);
    QTRY_VERIFY_WITH_TIMEOUT(preflight.preflightChecked(), kWait);
    QVERIFY(preflight.hasTmux() && preflight.hasAgentBinary() && preflight.hasAgentRunning());

    fixture.found.hasAgentRunning = false;
    // The second result has tmux but no running agent, which allows an auto-attach. Without output
    // it writes no line and schedules no re-check that would probe again during the comparisons.
    fixture.attachOutput = std::nullopt;
    preflight.runPreflight(true, kStart.addSecs(1));
    QTRY_VERIFY_WITH_TIMEOUT(!preflight.hasAgentRunning(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!preflight.preflightInFlight(), kWait);
    QCOMPARE(tmux.size(), 1);
    QCOMPARE(agent.size(), 1);
    QCOMPARE(running.size(), 2);
    QCOMPARE(checked.size(), 1);
}

// Probes add up as follows: the first run is 1, its re-check 2, the manual run 3, the run after
// the mark is cleared 4 and its re-check 5. Attaches go from 1 to 2 over the same steps.
void TmuxPreflightTest::autoAttachRunsOnceAndRechecks()
{
    Fixture fixture;
    fixture.found = {u"/usr/bin/tmux"_s, true, false};
    TmuxPreflight preflight(fixture.services());

    preflight.runPreflight(false, kStart);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.lines, QStringList{u"[auto-attach] {\"attached\":2}"_s},
                              kWait);
    // The forced re-check after the delay probes again but does not attach again.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!preflight.preflightInFlight(), kWait);
    preflight.runPreflight(true, QDateTime::currentDateTimeUtc());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 3, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!preflight.preflightInFlight(), kWait);
    QCOMPARE(fixture.attaches.load(), 1);

    // A new pairing clears the mark and gets a new attempt.
    preflight.clearAutoAttachAttempted();
    preflight.runPreflight(true, QDateTime::currentDateTimeUtc());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.attaches.load(), 2, kWait);
    // Its line and its re-check end the work, so no worker outlives the fixture.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.lines.size(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 5, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!preflight.preflightInFlight(), kWait);
}

// Auto-attach needs tmux and no running agent; each row breaks one of these two conditions.
void TmuxPreflightTest::noAutoAttach_data()
{
    QTest::addColumn<bool>("tmux");
    QTest::addColumn<bool>("running");
    QTest::newRow("tmux found and an agent running") << true << true;
    QTest::newRow("no tmux") << false << false;
}

void TmuxPreflightTest::noAutoAttach()
{
    QFETCH(bool, tmux);
    QFETCH(bool, running);
    Fixture fixture;
    if (tmux)
        fixture.found.tmuxPath = u"/usr/bin/tmux"_s;
    fixture.found.hasAgentRunning = running;
    TmuxPreflight preflight(fixture.services());
    preflight.runPreflight(false, kStart);
    QTRY_VERIFY_WITH_TIMEOUT(preflight.preflightChecked(), kWait);
    // The mark must stay clear as well, so that a later result that qualifies can still attach.
    QVERIFY(!preflight.autoAttachAttempted());
    QCOMPARE(fixture.attaches.load(), 0);
}

void TmuxPreflightTest::autoAttachThatCannotStartIsSilent()
{
    Fixture fixture;
    fixture.attachOutput = std::nullopt;
    TmuxPreflight preflight(fixture.services());
    preflight.autoAttachIfNeeded();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.attaches.load(), 1, kWait);
    QVERIFY(preflight.autoAttachAttempted());
    // The failed attempt keeps its mark, so this call starts nothing. The 100 ms wait below is ten
    // times the re-check delay, enough for an unwanted probe to show up.
    preflight.autoAttachIfNeeded();
    // No line and no re-check follow.
    QVERIFY(!QTest::qWaitFor([&] { return !fixture.lines.isEmpty() || fixture.probes > 0; }, 100));
    QCOMPARE(fixture.attaches.load(), 1);
}

// The first argument becomes HOME. The second leads PATH with its bin directory, so a tool
// installed there is found before others of the same name.
void TmuxPreflightTest::autoAttachEnvironment()
{
    const auto environment =
        TmuxPreflight::autoAttachEnvironment(u"/home/ann"_s, u"/data/custom-home"_s);
    QCOMPARE(environment.value(u"HOME"_s), u"/home/ann"_s);
    QVERIFY(environment.value(u"PATH"_s).startsWith(u"/data/custom-home/bin:/opt/homebrew/bin:"_s));
    QVERIFY(environment.value(u"PATH"_s).endsWith(u":/usr/sbin:/sbin"_s));
    // The tool attaches the daemon of the console's data home, not the default one under HOME.
    QCOMPARE(environment.value(u"NELVAR_HOME"_s), u"/data/custom-home"_s);
}

QTEST_GUILESS_MAIN(TmuxPreflightTest)

#include "TmuxPreflightTest.moc"
