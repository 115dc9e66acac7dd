/*
 * Checks the batching of terminal output before it is written. Each enqueue takes the time in
 * seconds and answers either to flush now or to wait, with a delay and whether the caller must
 * schedule a flush; the data itself stays buffered until one of the flush calls takes it. A batch
 * ends after 4 ms of quiet, after 16 ms in total, at a byte cap, or at once for a keystroke echo.
 * A synchronized output frame, begun by ESC[?2026h and ended by ESC[?2026l, is held together for
 * up to 200 ms instead. Times are passed in by the tests, so nothing here really waits.
 */
#include "Terminal/MacTerminalOutputBatcher.h"

#include <QTest>

using namespace VaskelDesktop;
using Batcher = MacTerminalOutputBatcher;

namespace {

const QUuid kToken = QUuid::fromString(QStringLiteral("{6f1b7a52-4b8e-4f0e-9b7e-1c2d3e4f5a6b}"));

// The two optional fields stay empty, so entries made here differ only in data, generation and
// token. The coalescing test relies on that.
Batcher::Entry chunk(const QByteArray &data, qint64 generation = 1, QUuid token = kToken)
{
    return {data, generation, false, std::nullopt, std::nullopt, token};
}

// Joins the data of the entries in order. This hides where one entry ends, so tests that care
// about the borders look at the entries themselves.
QByteArray joined(const QList<Batcher::Entry> &entries)
{
    QByteArray all;
    for (const Batcher::Entry &entry : entries)
        all += entry.data;
    return all;
}

bool isFlushNow(const Batcher::Decision &decision)
{
    return std::holds_alternative<Batcher::FlushNow>(decision);
}

// If the decision was to flush, a wait with delay -1 and no schedule comes back, so a wrong
// decision fails the caller's comparison instead of reading a variant that is not there.
Batcher::Wait waitOf(const Batcher::Decision &decision)
{
    const auto *wait = std::get_if<Batcher::Wait>(&decision);
    return wait ? *wait : Batcher::Wait{-1, false};
}

} // namespace

class MacTerminalOutputBatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void loneChunkWaitsForTheQuietWindow()
    {
        Batcher batcher;
        const Batcher::Wait wait = waitOf(batcher.enqueue(chunk("a"), 10.0));
        QCOMPARE(wait.delay, 0.004);
        QVERIFY(wait.schedule);

        // After 2 ms nothing is handed out; at exactly 4 ms the batch counts as due.
        const Batcher::DueFlush early = batcher.flushIfDue(10.002);
        QVERIFY(!early.flushed);
        QVERIFY(early.entries.isEmpty());
        const Batcher::DueFlush due = batcher.flushIfDue(10.004);
        QVERIFY(due.flushed);
        QCOMPARE(joined(due.entries), QByteArray("a"));
        QCOMPARE(batcher.bufferedBytes(), 0);
    }

    void secondChunkExtendsTheBatch()
    {
        Batcher batcher;
        QVERIFY(waitOf(batcher.enqueue(chunk("a"), 10.0)).schedule);
        // The second chunk moves the end of the quiet window from 10.004 to 10.005.
        const Batcher::Wait second = waitOf(batcher.enqueue(chunk("b"), 10.001));
        QCOMPARE(second.delay, 0.004);
        QVERIFY(!second.schedule); // the first chunk's flush is on its way

        // The first chunk's flush fires at 4 ms and finds 1 ms of quiet left.
        const Batcher::DueFlush first = batcher.flushIfDue(10.004);
        QVERIFY(!first.flushed);
        // The caller has to wait this long again, as no other flush is scheduled. The tolerance
        // absorbs rounding in the subtraction of doubles.
        QVERIFY(qAbs(first.delay - 0.001) < 1e-9);
        const Batcher::DueFlush due = batcher.flushIfDue(10.005);
        QVERIFY(due.flushed);
        QCOMPARE(joined(due.entries), QByteArray("ab"));
    }

    void steadyStreamIsWrittenEverySixteenMilliseconds()
    {
        Batcher batcher;
        double now = 10.0;
        int flushedAt = -1;
        // Chunks come every 2 ms, so the 4 ms of quiet never occur and only the limit on the whole
        // batch can end it.
        for (int i = 0; i < 12 && flushedAt < 0; ++i, now += 0.002) {
            if (isFlushNow(batcher.enqueue(chunk("x"), now)))
                flushedAt = i;
        }
        QCOMPARE(flushedAt, 8); // 16 ms after the first chunk
        // Chunks 0 to 8 make nine entries. The one that triggered the flush belongs to the batch.
        QCOMPARE(batcher.flush(now).size(), 9);
        // A new batch starts with the next chunk.
        QVERIFY(waitOf(batcher.enqueue(chunk("y"), now)).schedule);
    }

    void keystrokeEchoIsWrittenAtOnce()
    {
        Batcher batcher;
        batcher.setAwaitingKeystrokeEcho();
        QVERIFY(isFlushNow(batcher.enqueue(chunk("k"), 10.0)));
        // The flag serves one chunk and is cleared by it, so the next output goes back to waiting.
        QVERIFY(!batcher.awaitingKeystrokeEcho());
        QCOMPARE(joined(batcher.flush(10.0)), QByteArray("k"));
        QVERIFY(!isFlushNow(batcher.enqueue(chunk("l"), 10.01)));
    }

    void byteCapWritesEverything()
    {
        Batcher batcher;
        double now = 10.0;
        qint64 sent = 0;
        bool flushed = false;
        while (!flushed) {
            // The chunks are 0.1 ms apart, which keeps both time limits out of play. Eight of them
            // make 240000 bytes, the ninth 270000.
            flushed = isFlushNow(batcher.enqueue(chunk(QByteArray(30000, 'z')), now));
            sent += 30000;
            now += 0.0001;
        }
        QCOMPARE(sent, 270000); // the chunk that reaches 262144 bytes
        // The cap triggers a flush but does not cut the batch, so the bytes above it go out too.
        QCOMPARE(joined(batcher.flush(now)).size(), 270000);
    }

    void boundedFlushTakesTheOldestAndHoldsTheRest_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QByteArray>("taken");
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("everything fits") << qint64(100) << QByteArray("aaaabbbbcccc") << QByteArray();
        // Entries are not split: 4 + 4 = 8 fits within 9, and the third would make 12.
        QTest::newRow("whole entries up to the bound")
            << qint64(9) << QByteArray("aaaabbbb") << QByteArray("cccc");
        // At least one entry is taken even if it is larger than the bound. Otherwise a large entry
        // at the front would block the buffer for good.
        QTest::newRow("one entry past a bound below it")
            << qint64(2) << QByteArray("aaaa") << QByteArray("bbbbcccc");
    }

    void boundedFlushTakesTheOldestAndHoldsTheRest()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(QByteArray, taken);
        QFETCH(QByteArray, held);
        Batcher batcher;
        for (const char *data : {"aaaa", "bbbb", "cccc"})
            batcher.enqueue(chunk(data), 10.0);
        QCOMPARE(joined(batcher.flushAtMost(maxBytes, 10.0)), taken);
        QCOMPARE(batcher.bufferedBytes(), held.size());
        // What was held back keeps its order and comes out with the next flush.
        QCOMPARE(joined(batcher.flush(10.0)), held);
    }

    void boundedFlushKeepsAnOpenFrameOpen()
    {
        Batcher batcher;
        batcher.enqueue(chunk("\x1b[?2026hpaint"), 10.0);
        batcher.enqueue(chunk("more"), 10.01);
        // The first entry alone exceeds the bound of 4 and is taken whole. No end marker is added,
        // since the rest of the frame is still in the buffer.
        QCOMPARE(joined(batcher.flushAtMost(4, 10.02)), QByteArray("\x1b[?2026hpaint"));
        QVERIFY(batcher.syncOutputOpen());
        // Taking the rest closes it.
        QCOMPARE(joined(batcher.flushAtMost(100, 10.03)), QByteArray("more\x1b[?2026l"));
        QVERIFY(!batcher.syncOutputOpen());
    }

    void synchronizedFrameIsHeldUntilItEnds()
    {
        Batcher batcher;
        const Batcher::Wait held = waitOf(batcher.enqueue(chunk("\x1b[?2026hpaint"), 10.0));
        QVERIFY(batcher.syncOutputOpen());
        QCOMPARE(held.delay, 0.2);
        QVERIFY(held.schedule);
        // 50 ms is far beyond both the quiet window and the 16 ms limit; an open frame overrides
        // the two.
        QVERIFY(!batcher.flushIfDue(10.05).flushed);
        QVERIFY(!isFlushNow(batcher.enqueue(chunk("more"), 10.03)));
        QVERIFY(isFlushNow(batcher.enqueue(chunk("\x1b[?2026l"), 10.05)));
        // The frame brought its own end marker, and no second one is added.
        QCOMPARE(joined(batcher.flush(10.05)), QByteArray("\x1b[?2026hpaintmore\x1b[?2026l"));
        QVERIFY(!batcher.syncOutputOpen());
    }

    void unendedFrameIsClosedAfterItsTimeout()
    {
        Batcher batcher;
        batcher.enqueue(chunk("\x1b[?2026hstuck"), 10.0);
        batcher.enqueue(chunk(""), 10.1);
        // The time-out runs from the begin marker at 10.0 and ends at 10.2. The empty chunk at
        // 10.1 does not push it back.
        QVERIFY(!batcher.flushIfDue(10.15).flushed);
        const Batcher::DueFlush due = batcher.flushIfDue(10.2);
        QVERIFY(due.flushed);
        QCOMPARE(due.entries.size(), 2);
        // The end marker joins the last entry that has data; the empty one stays empty.
        QCOMPARE(due.entries.at(0).data, QByteArray("\x1b[?2026hstuck"));
        QCOMPARE(due.entries.at(1).data, QByteArray());
        QVERIFY(!batcher.syncOutputOpen());

        // A forced flush closes an open frame on both sides too.
        batcher.enqueue(chunk("\x1b[?2026hx"), 11.0);
        QCOMPARE(joined(batcher.flush(11.0)), QByteArray("\x1b[?2026hx\x1b[?2026l"));
        QVERIFY(!batcher.syncOutputOpen());
    }

    void markerSplitAcrossChunks_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("open");

        // The marker's bytes may be cut anywhere by the transport, so the batcher has to keep the
        // end of one chunk to match it with the start of the next.
        QTest::newRow("begin split after its fifth byte")
            << QByteArray("out\x1b[?20") << QByteArray("26hrest") << true;
        QTest::newRow("begin split after ESC") << QByteArray("out\x1b") << QByteArray("[?2026h")
                                               << true;
        // A kept ESC must not be taken for a begin marker when a colour sequence follows.
        QTest::newRow("lone ESC of another sequence")
            << QByteArray("out\x1b") << QByteArray("[31mred") << false;
        // The markers count in the order they appear, so the last one decides and the new frame is
        // open.
        QTest::newRow("end then begin in one chunk")
            << QByteArray("\x1b[?2026ha") << QByteArray("\x1b[?2026l\x1b[?2026hb") << true;
    }

    void markerSplitAcrossChunks()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, open);

        Batcher batcher;
        batcher.enqueue(chunk(first), 10.0);
        // The second chunk comes 50 ms after the first, beyond the 16 ms limit, yet a frame it
        // opens is still held.
        const Batcher::Decision decision = batcher.enqueue(chunk(second), 10.05);
        QCOMPARE(batcher.syncOutputOpen(), open);
        if (open) {
            // Held the whole time-out from the chunk that completed the begin marker.
            QVERIFY(qAbs(waitOf(decision).delay - 0.2) < 1e-9);
        }
    }

    void coalesceJoinsEqualNeighbours()
    {
        const QUuid other = QUuid::createUuid();
        // Same generation and token join a, b and c into one write; d has another generation and
        // stays alone.
        QList<Batcher::Entry> entries{chunk("a"), chunk("b"), chunk("c"), chunk("d", 2)};
        QList<Batcher::Entry> writes = Batcher::coalesce(entries);
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes.at(0).data, QByteArray("abc"));
        QCOMPARE(writes.at(1).data, QByteArray("d"));

        Batcher::Entry sequenced = chunk("s");
        sequenced.inputSequence = 4;
        // Another token and an input sequence each break the run. The last chunk matches the first
        // but is not next to it, and joining the two would change the order of the output, so four
        // writes remain.
        writes = Batcher::coalesce({chunk("a"), chunk("b", 1, other), sequenced, chunk("c")});
        QCOMPARE(writes.size(), 4);
    }

    void resetDropsEverything()
    {
        Batcher batcher;
        batcher.setAwaitingKeystrokeEcho();
        // Sets up each kind of state at once: an open frame, buffered bytes and a final ESC that
        // could be the start of a marker.
        batcher.enqueue(chunk("\x1b[?2026hx\x1b"), 10.0);
        batcher.reset();
        QVERIFY(!batcher.awaitingKeystrokeEcho());
        QVERIFY(!batcher.syncOutputOpen());
        QCOMPARE(batcher.bufferedBytes(), 0);
        QVERIFY(batcher.flush(10.0).isEmpty());
        // No tail was kept: a chunk starting "[?2026h" is plain text now.
        batcher.enqueue(chunk("[?2026h"), 10.1);
        QVERIFY(!batcher.syncOutputOpen());
    }
};

// The batcher is plain logic without widgets, so the core application is enough.
QTEST_GUILESS_MAIN(MacTerminalOutputBatcherTest)
#include "MacTerminalOutputBatcherTest.moc"
