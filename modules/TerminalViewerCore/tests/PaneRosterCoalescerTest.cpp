/*
 * Checks how a coalescer holds back pane rosters that differ from the current one only in details
 * such as title or status, and passes on a layout change at once. Tests submit a new roster
 * together with the current one and a callback, then look at what the callback received. A pending
 * roster is replaced by a newer submission without moving the deadline, and can be pushed out with
 * flush or thrown away with cancel. One test steps a clock by hand to check exact timing; others
 * flush, or let the event loop run until the delivery comes.
 */
#include "RosterFixtures.h"

#include <TerminalViewerCore/PaneRosterCoalescer.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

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

    // The returned callback captures this recorder by address, so the recorder must stay in place
    // for as long as a delivery can still arrive.
    PaneRosterCoalescer::Delivery delivery()
    {
        return [this](const Roster &roster) {
            rosters.append(roster);
            atMs.append(clock.elapsed());
        };
    }
};

/// A clock the test steps by hand; its wake-up runs inside `advance`.
class ManualClock final : public PaneRosterCoalescer::Clock
{
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void wakeAfter(std::chrono::milliseconds delay, std::function<void()> wake) override
    {
        // The deadline is stored as an absolute time and there is one slot, so a second request
        // replaces the first.
        m_wakeAt = m_now + delay;
        m_wake = std::move(wake);
    }
    // The old deadline stays behind, which does no harm because `advance` looks at the callback
    // before it compares times.
    void cancelWake() override { m_wake = {}; }

    /// Moves time on by `step`, waking the coalescer when its deadline is reached.
    void advance(std::chrono::milliseconds step)
    {
        m_now += step;
        // The callback is moved out of the member before it runs. That empties the slot first, so
        // a wake-up requested from inside the callback is kept, and the running function lives in
        // a temporary that survives even if the clock is deleted.
        if (m_wake && m_now >= m_wakeAt)
            std::exchange(m_wake, {})(); // may destroy this clock
    }

private:
    std::chrono::steady_clock::time_point m_now{};
    std::chrono::steady_clock::time_point m_wakeAt{};
    std::function<void()> m_wake;
};

// Works on its own copy, so the caller's roster stays as it was. Title and load are both fields
// that keep the layout, which makes the result a roster that is held back rather than delivered at
// once. The index must exist in the roster.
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
    // A patch is JSON laid over the second of two entries, and `kept` says whether the layout
    // survives it. Status, title, load, model and context may change freely; window, crew, role,
    // takeover home, registration time and tmux server or epoch may not.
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
        // The parse result is dereferenced unchecked, so a patch has to leave a valid entry
        // behind. The first entry stays equal, so the outcome depends on the patched one alone.
        changed[1] = *PaneEntry::fromJson(BrivaneCore::Testing::patched(base, patch));
        QCOMPARE(PaneRosterCoalescer::keepsLayout(changed, current), kept);
    }

    // Position counts as layout: swapping two entries is a change even though the same panes are
    // present, and so is dropping the first. The fixture needs at least two entries for the swap.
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
        // Two empty rosters are equal as well and must not start a wait.
        coalescer.submit({}, {}, recorder.delivery());
        QVERIFY(!coalescer.isWaiting());
        coalescer.flush();
        QVERIFY(recorder.rosters.isEmpty());
    }

    // Traces the deadline with a 16 ms delay: the first roster arrives at 0 and the second at 5,
    // leaving 11. At 15 nothing has come, and at 16 the second roster is delivered alone.
    void statusBurstIsDeliveredOnceAfterTheFirst()
    {
        PaneRosterCoalescer coalescer;
        auto owned = std::make_unique<ManualClock>();
        // The coalescer takes ownership of the clock, so this plain pointer is valid only while
        // the coalescer keeps it.
        ManualClock *clock = owned.get();
        coalescer.setClock(std::move(owned));
        QSignalSpy waiting(&coalescer, &PaneRosterCoalescer::waitingChanged);
        QList<Roster> delivered;
        const auto record = [&delivered](const Roster &roster) { delivered.append(roster); };
        const Roster current = roster(u"roster-crews.json"_s);
        const Roster first = withTitle(current, 1, u"thinking"_s);
        const Roster second = withTitle(current, 1, u"writing"_s);

        coalescer.submit(first, current, record);
        QVERIFY(coalescer.isWaiting());
        QCOMPARE(coalescer.remainingDelay(), PaneRosterCoalescer::kDelay);
        clock->advance(5ms);
        coalescer.submit(second, current, record);

        // The second roster did not move the deadline: what remains is the first's rest.
        QCOMPARE(coalescer.remainingDelay(), 11ms);
        clock->advance(10ms);
        QVERIFY(delivered.isEmpty());
        QVERIFY(coalescer.isWaiting());
        clock->advance(1ms);
        QCOMPARE(delivered, QList<Roster>{second});
        QVERIFY(!coalescer.isWaiting());
        QCOMPARE(coalescer.remainingDelay(), 0ms);
        // One signal for the start of the wait and one for its end; the second submission adds
        // none because the coalescer was already waiting.
        QCOMPARE(waiting.count(), 2);
        clock->advance(100ms);
        QCOMPARE(delivered.size(), 1);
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
        // The extra pane changes the layout, so the callback runs inside submit; the comparison
        // below passes without the event loop turning.
        coalescer.submit(grown, current, recorder.delivery());
        QCOMPARE(recorder.rosters, QList<Roster>{grown});
        QVERIFY(!coalescer.isWaiting());

        // The next coalesced delivery is the only one: the discarded roster never comes.
        const Roster later = withTitle(grown, 2, u"later"_s);
        // The current roster is now `grown`, as it would be after a real delivery. Compared with
        // the old one, this roster would be a layout change and would skip the wait.
        coalescer.submit(later, grown, recorder.delivery());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 2, 1000);
        QCOMPARE(recorder.rosters.last(), later);
    }

    // An equal roster is dropped only when nothing is pending. Here the title went to "busy" and
    // back, so the pending roster is out of date and the current one has to take its place; the
    // wait goes on and ends in one delivery.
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

    // A submission replaces the callback along with the roster, so the earlier receiver hears
    // nothing. Flush delivers before it returns, without waiting for the deadline.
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
        // Flushing after a cancel shows that the roster was really forgotten, not just that its
        // timer was stopped.
        coalescer.flush();
        QVERIFY(recorder.rosters.isEmpty());

        // Cancelling must leave the coalescer usable: the next roster is held and delivered as
        // usual.
        const Roster kept = withTitle(current, 0, u"kept"_s);
        coalescer.submit(kept, current, recorder.delivery());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.rosters.size(), 1, 1000);
        QCOMPARE(recorder.rosters, QList<Roster>{kept});
    }

    // The callback deletes the object that is calling it, so the coalescer may not touch its own
    // members once the callback has been invoked. It lives on the heap for that reason, and the
    // callback is its only owner.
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

// The main function without a GUI still creates a QCoreApplication, whose event loop runs during
// the timed waits above.
QTEST_GUILESS_MAIN(PaneRosterCoalescerTest)

#include "PaneRosterCoalescerTest.moc"
