#include "RosterFixtures.h"

#include <TerminalViewerCore/PaneRosterCoalescer.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TerminalViewerCore;
using namespace TerminalViewerCore::Testing;
using ControlPlaneCore::PaneEntry;
using Roster = PaneRosterCoalescer::Roster;

namespace {

/// Records what a coalescer delivers, and when.
struct Recorder
{
    QList<Roster> rosters;
    QList<qint64> atMs;
    QElapsedTimer clock;

    PaneRosterCoalescer::Delivery delivery()
    {
        return [this](const Roster &roster) {
            rosters.append(roster);
            atMs.append(clock.elapsed());
        };
    }
};

Roster withTitle(Roster roster, qsizetype index, const QString &title)
{
    roster[index].paneTitle = title;
    roster[index].load = u"heavy"_s;
    return roster;
}

} // namespace

class PaneRosterCoalescerTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsLayout_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("kept");
        QTest::newRow("status and title")
            << QByteArray(R"({"paneTitle": "busy", "load": "heavy", "displayState": "working"})")
            << true;
        QTest::newRow("model and context")
            << QByteArray(R"({"model": "gpt-5", "contextPct": 50})") << true;
        QTest::newRow("other window") << QByteArray(R"({"windowId": "@9"})") << false;
        QTest::newRow("other crew") << QByteArray(R"({"crewId": "crew-2"})") << false;
        QTest::newRow("became manager") << QByteArray(R"({"role": "manager"})") << false;
        QTest::newRow("parked") << QByteArray(R"({"takeoverHomeWindowId": "@4"})") << false;
        QTest::newRow("registered again")
            << QByteArray(R"({"registeredAt": 1765000000001})") << false;
        QTest::newRow("other tmux server")
            << QByteArray(R"({"tmuxSocket": "/tmp/other"})") << false;
        QTest::newRow("new tmux epoch") << QByteArray(R"({"tmuxEpoch": "e2"})") << false;
    }
    void keepsLayout()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, kept);
        const Roster current{
            entry(R"({"paneId": "%1", "tmuxSocket": "/tmp/t", "tmuxEpoch": "e1"})"),
            entry(R"({"paneId": "%2", "tmuxSocket": "/tmp/t", "tmuxEpoch": "e1"})")};
        QVERIFY(PaneRosterCoalescer::keepsLayout(current, current));
        Roster changed = current;
        const QJsonObject base = current[1].toJson();
        changed[1] = *PaneEntry::fromJson(BrivaneCore::Testing::patched(base, patch));
        QCOMPARE(PaneRosterCoalescer::keepsLayout(changed, current), kept);
    }

    void reorderedOrResizedRosterChangesLayout()
    {
        const Roster current = roster(u"roster-crews.json"_s);
        Roster reordered = current;
        reordered.swapItemsAt(0, 1);
        QVERIFY(!PaneRosterCoalescer::keepsLayout(reordered, current));
        QVERIFY(!PaneRosterCoalescer::keepsLayout(current.mid(1), current));
    }

    void equalRosterWithNothingPendingIsDropped()
    {
        PaneRosterCoalescer coalescer;
        Recorder recorder;
        const Roster current = roster(u"roster-crews.json"_s);
        coalescer.submit(current, current, recorder.delivery());
        QVERIFY(!coalescer.isWaiting());
        coalescer.submit({}, {}, recorder.delivery());
        QVERIFY(!coalescer.isWaiting());
        coalescer.flush();
        QVERIFY(recorder.rosters.isEmpty());
    }

    void statusBurstIsDeliveredOnceAfterTheFirst()
    {
        PaneRosterCoalescer coalescer;
        QSignalSpy waiting(&coalescer, &PaneRosterCoalescer::waitingChanged);
        Recorder recorder;
        const Roster current = roster(u"roster-crews.json"_s);
        const Roster first = withTitle(current, 1, u"thinking"_s);
        const Roster second = withTitle(current, 1, u"writing"_s);

        qint64 secondAtMs = -1;
        std::chrono::milliseconds remainingAfterSecond{-1};
        recorder.clock.start();
        coalescer.submit(first, current, recorder.delivery());
        QVERIFY(recorder.rosters.isEmpty());
        QVERIFY(coalescer.isWaiting());
        QTimer::singleShot(5ms, Qt::PreciseTimer, &coalescer, [&] {
            secondAtMs = recorder.clock.elapsed();
            coalescer.submit(second, current, recorder.delivery());
            remainingAfterSecond = coalescer.remainingDelay();
        });

        QTRY_VERIFY_WITH_TIMEOUT(!recorder.rosters.isEmpty() && secondAtMs >= 0, 1000);
        if (secondAtMs >= 15)
            QSKIP("the machine was too slow to submit within the burst window");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 1, 1000);
        QCOMPARE(recorder.rosters.first(), second);
        // Millisecond timers: allow the clock's own rounding below the deadline.
        QVERIFY2(recorder.atMs.first() >= 15, qPrintable(QString::number(recorder.atMs.first())));
        // The second roster did not move the deadline: what remained was the first's rest.
        QVERIFY2(remainingAfterSecond.count() <= 16 - secondAtMs + 1,
                 qPrintable(u"second at %1 ms, %2 ms remained"_s.arg(secondAtMs)
                                .arg(remainingAfterSecond.count())));
        QVERIFY(!coalescer.isWaiting());
        QCOMPARE(waiting.count(), 2);
    }

    void layoutChangeDiscardsThePendingRoster()
    {
        PaneRosterCoalescer coalescer;
        Recorder recorder;
        recorder.clock.start();
        const Roster current = roster(u"roster-crews.json"_s);
        coalescer.submit(withTitle(current, 0, u"busy"_s), current, recorder.delivery());
        QVERIFY(coalescer.isWaiting());

        Roster grown = current;
        grown.append(entry(R"({"paneId": "%40", "windowId": "@40"})"));
        coalescer.submit(grown, current, recorder.delivery());
        QCOMPARE(recorder.rosters, QList<Roster>{grown});
        QVERIFY(!coalescer.isWaiting());

        // The next coalesced delivery is the only one: the discarded roster never comes.
        const Roster later = withTitle(grown, 2, u"later"_s);
        coalescer.submit(later, grown, recorder.delivery());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 2, 1000);
        QCOMPARE(recorder.rosters.last(), later);
    }

    void rosterEqualToCurrentReplacesAPendingOne()
    {
        PaneRosterCoalescer coalescer;
        Recorder recorder;
        recorder.clock.start();
        const Roster current = roster(u"roster-windows.json"_s);
        coalescer.submit(withTitle(current, 3, u"busy"_s), current, recorder.delivery());
        coalescer.submit(current, current, recorder.delivery());
        QVERIFY(coalescer.isWaiting());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 1, 1000);
        QCOMPARE(recorder.rosters.first(), current);
    }

    void newestCallbackIsUsed()
    {
        PaneRosterCoalescer coalescer;
        Recorder early;
        Recorder late;
        const Roster current = roster(u"roster-windows.json"_s);
        coalescer.submit(withTitle(current, 0, u"a"_s), current, early.delivery());
        coalescer.submit(withTitle(current, 0, u"b"_s), current, late.delivery());
        coalescer.flush();
        QVERIFY(early.rosters.isEmpty());
        QCOMPARE(late.rosters, QList<Roster>{withTitle(current, 0, u"b"_s)});
        QVERIFY(!coalescer.isWaiting());
    }

    void cancelDropsThePendingRoster()
    {
        PaneRosterCoalescer coalescer;
        Recorder recorder;
        recorder.clock.start();
        const Roster current = roster(u"roster-mixed.json"_s);
        coalescer.submit(withTitle(current, 0, u"dropped"_s), current, recorder.delivery());
        coalescer.cancel();
        QVERIFY(!coalescer.isWaiting());
        coalescer.flush();
        QVERIFY(recorder.rosters.isEmpty());

        const Roster kept = withTitle(current, 0, u"kept"_s);
        coalescer.submit(kept, current, recorder.delivery());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 1, 1000);
        QCOMPARE(recorder.rosters, QList<Roster>{kept});
    }

    void callbackMayDestroyTheCoalescer()
    {
        auto *coalescer = new PaneRosterCoalescer;
        int calls = 0;
        const Roster current = roster(u"roster-mixed.json"_s);
        coalescer->submit(withTitle(current, 0, u"x"_s), current, [&](const Roster &) {
            ++calls;
            delete coalescer;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 1000);
    }
};

QTEST_GUILESS_MAIN(PaneRosterCoalescerTest)

#include "PaneRosterCoalescerTest.moc"
