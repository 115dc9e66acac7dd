/*
 * Drives the spinner gate through attaches, renders, reconnects and stops, and checks when the
 * spinner shows, what each render answers and which phase follows. The table and phase tests give
 * the gate a clock moved by hand: the gate hands over callbacks with a delay, and advancing the
 * clock runs those that fall due, so no real time passes. The last test uses the gate's event loop
 * timer instead, to check that a real show fires and that destroying the gate drops a pending one.
 */
#include "Terminal/MacTerminalSpinnerTimingGate.h"

#include <QTest>
#include <QTimer>

#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Gate = MacTerminalSpinnerTimingGate;

namespace {

/// Scheduled callbacks on a clock the test moves.
struct ManualClock
{
    std::chrono::milliseconds now{0};
    int next = 0;
    // Keyed by token rather than by time, so a cancel can erase its entry directly; advance() has
    // to search for the earliest one.
    std::map<int, std::pair<std::chrono::milliseconds, std::function<void()>>> due;

    // The gate's two functions keep a pointer to this clock, so the clock must stay in place and
    // outlive the gate. The tests declare the clock first, which destroys the gate before it.
    Gate makeGate()
    {
        return Gate(
            [this](std::chrono::milliseconds delay, std::function<void()> callback) {
                // Tokens start at 1 and are not reused, so a late cancel can't hit a newer entry;
                // erasing an unknown key does nothing.
                due.emplace(++next, std::pair{now + delay, std::move(callback)});
                return next;
            },
            [this](int token) { due.erase(token); });
    }

    /// Moves the clock to `to`, running what falls due on the way in order.
    void advance(std::chrono::milliseconds to)
    {
        for (;;) {
            auto first = due.end();
            // Searched afresh on each round, since a callback may add or cancel entries. The
            // strict comparison lets the lower token win when two are due at the same time.
            for (auto it = due.begin(); it != due.end(); ++it)
                if (it->second.first <= to && (first == due.end() || it->second.first < first->second.first))
                    first = it;
            if (first == due.end())
                break;
            // The callback sees its own due time, not the target: with an attach at 0, advancing
            // to 800 runs the show at 500, and only then does the clock reach 800.
            now = first->second.first;
            // Moved out and erased before it runs, so a callback that schedules or cancels can't
            // disturb the entry in use.
            const std::function<void()> callback = std::move(first->second.second);
            due.erase(first);
            callback();
        }
        now = to;
    }
};

} // namespace

class MacTerminalSpinnerTimingGateTest : public QObject
{
    Q_OBJECT

private slots:
    void showsOnlyWhenNothingHappensInTime_data()
    {
        // Steps "<ms> <operation>", operations: attach, render, reconnect, stop. `shown` lists
        // when the spinner showed (with the attach it belongs to), `rendered` what each
        // render answered.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<bool>>("rendered");

        QTest::newRow("output within the delay: never shown")
            << QStringList{u"0 attach"_s, u"300 render"_s, u"2000 -"_s} << QStringList{}
            << QList<bool>{false};
        QTest::newRow("no output for the delay: shown, then hidden by the output")
            << QStringList{u"0 attach"_s, u"800 render"_s} << QStringList{u"500 attach@0"_s}
            << QList<bool>{true};
        // The first show would be due at 500 and has to be cancelled by the second attach, whose
        // own show is due at 300 + 500 = 800.
        QTest::newRow("a second attach: only its show fires, the delay after it")
            << QStringList{u"0 attach"_s, u"300 attach"_s, u"2000 -"_s}
            << QStringList{u"800 attach@300"_s} << QList<bool>{};
        QTest::newRow("a reconnect cancels the show; the render after it hides the spinner")
            << QStringList{u"0 attach"_s, u"200 reconnect"_s, u"900 render"_s} << QStringList{}
            << QList<bool>{true};
        // An attach at 10 would show at 510 if the gate were not stopped, so running on to 2000
        // would catch it.
        QTest::newRow("scheduled while stopped: never shown")
            << QStringList{u"0 stop"_s, u"10 attach"_s, u"2000 -"_s} << QStringList{}
            << QList<bool>{};
        QTest::newRow("stopped before the delay (a failed attach): never shown")
            << QStringList{u"0 attach"_s, u"100 stop"_s, u"2000 -"_s} << QStringList{}
            << QList<bool>{};
        QTest::newRow("live again after a stop")
            << QStringList{u"0 stop"_s, u"10 render"_s, u"20 attach"_s, u"2000 -"_s}
            << QStringList{u"520 attach@20"_s} << QList<bool>{false};
    }

    void showsOnlyWhenNothingHappensInTime()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QFETCH(QList<bool>, rendered);

        ManualClock clock;
        Gate gate = clock.makeGate();
        QStringList shows;
        QList<bool> answers;
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            // Time moves before the operation, so a show due at or before a step's time runs ahead
            // of that step. The operation "-" matches no branch below and only moves the clock.
            clock.advance(std::chrono::milliseconds(words.at(0).toInt()));
            const QString &operation = words.at(1);
            if (operation == u"attach"_s) {
                const QString label = u"attach@"_s + words.at(0);
                gate.scheduleConnecting([&clock, &shows, label] {
                    shows.append(QString::number(clock.now.count()) + u' ' + label);
                });
            } else if (operation == u"render"_s) {
                answers.append(gate.markRendered());
            } else if (operation == u"reconnect"_s) {
                gate.markReconnecting(1);
            } else if (operation == u"stop"_s) {
                gate.stop();
            }
        }
        QCOMPARE(shows, shown);
        QCOMPARE(answers, rendered);
    }

    void phasesFollowTheOperations()
    {
        ManualClock clock;
        Gate gate = clock.makeGate();
        QCOMPARE(gate.phase(), (Gate::Phase{Gate::Phase::Kind::Idle, 0}));
        gate.markReconnecting(2);
        QCOMPARE(gate.phase(), (Gate::Phase{Gate::Phase::Kind::Reconnecting, 2}));
        // Equality covers the attempt number as well as the kind.
        QVERIFY(gate.phase() != (Gate::Phase{Gate::Phase::Kind::Reconnecting, 3}));
        QVERIFY(gate.markRendered());
        QCOMPARE(gate.phase(), (Gate::Phase{Gate::Phase::Kind::Live, 0}));
        const quint64 before = gate.generation();
        gate.stop();
        QCOMPARE(gate.generation(), before + 1);
        QCOMPARE(gate.phase(), (Gate::Phase{Gate::Phase::Kind::Stopped, 0}));
    }

    void eventLoopShowAfterTheDelayAndNoneOnceGone()
    {
        QObject context;
        int shows = 0;
        {
            Gate gate(&context);
            gate.scheduleConnecting([&shows] { ++shows; });
            QVERIFY(gate.showPending());
            QTRY_COMPARE_WITH_TIMEOUT(shows, 1, 2000);
            QCOMPARE(gate.phase(), (Gate::Phase{Gate::Phase::Kind::Connecting, 0}));
            // Left pending: the gate leaves scope right after, so this show must not bring the
            // count to 2.
            gate.scheduleConnecting([&shows] { ++shows; });
        }
        // The gate went with a show pending: its timer went too.
        QTRY_VERIFY_WITH_TIMEOUT(context.findChildren<QTimer *>().isEmpty(), 2000);
        QCOMPARE(shows, 1);
    }
};

QTEST_GUILESS_MAIN(MacTerminalSpinnerTimingGateTest)
#include "MacTerminalSpinnerTimingGateTest.moc"
