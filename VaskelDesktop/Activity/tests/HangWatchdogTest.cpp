/*
 * Checks that the watchdog monitors only once started and while the gate reports the application
 * in the foreground. A fake host feeds the gate: the test flips its `active` flag, then sends the
 * gate a notice so that it looks again. A signal spy gathers each change, and the whole sequence
 * is compared at the end.
 */
#include "Activity/HangWatchdog.h"

#include "App/AppLifecycleGate.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// A gate over one window whose application is active or not, as the test says.
struct FakeHost
{
    bool active = false;
    int window = 0;

    // The callbacks capture `this`, so the host must outlive the gate; the test declares it first,
    // and it is therefore destroyed last.
    AppLifecycleGate::Host host()
    {
        return {
            [this] {
                return active ? AppLifecycleGate::ApplicationState::Active
                              : AppLifecycleGate::ApplicationState::Inactive;
            },
            [this] {
                return QList<AppLifecycleGate::WindowFacts>{{&window, false, true, false, true}};
            }};
    }
};

} // namespace

class HangWatchdogTest : public QObject
{
    Q_OBJECT

private slots:
    void monitorsOnlyWhileStartedAndInTheForeground_data()
    {
        QTest::addColumn<bool>("activeAtStart");
        QTest::addColumn<QList<bool>>("expected");

        // After start the application goes inactive and active again.
        QTest::newRow("in the foreground at start") << true << QList<bool>{true, false, true};
        // Both rows expect the same values, but here the first true comes from the later
        // activation and not from `start`.
        QTest::newRow("in the background at start") << false << QList<bool>{true, false, true};
    }

    void monitorsOnlyWhileStartedAndInTheForeground()
    {
        QFETCH(bool, activeAtStart);
        QFETCH(QList<bool>, expected);

        FakeHost host;
        host.active = activeAtStart;
        AppLifecycleGate gate(host.host());
        QCOMPARE(gate.isForegroundAndVisible(), activeAtStart);

        HangWatchdog watchdog(u"/tmp/episodes.jsonl"_s);
        // Attached before `start`, which may already emit the first true.
        QSignalSpy monitoring(&watchdog, &HangWatchdog::isMonitoringChanged);
        QVERIFY(!watchdog.isMonitoring()); // not started yet
        watchdog.start(gate);
        // A repeated start must change nothing; an extra emission would make the recorded list
        // longer than three.
        watchdog.start(gate);
        QCOMPARE(watchdog.isMonitoring(), activeAtStart);

        if (!activeAtStart) {
            host.active = true;
            gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
        }
        host.active = false;
        gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
        host.active = true;
        gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);

        QList<bool> seen;
        for (const QList<QVariant> &emission : monitoring)
            seen << emission.first().toBool();
        QCOMPARE(seen, expected);
    }
};

QTEST_GUILESS_MAIN(HangWatchdogTest)
#include "HangWatchdogTest.moc"
