/*
 * Checks how a pane history event is read from JSON and written back, starting from one full
 * "replace" event. Tests compare that event whole, send it through both directions, or change one
 * place in it and decode the result. A decode yields either the event or an error whose
 * description spells out the route from the outer record to the failing field. Whole-record
 * equality carries many of the checks, so it has to tell an absent optional from an empty one.
 */
#include <ControlPlaneCore/ClaudeHistoryStreamEvent.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QJsonArray>
#include <QTest>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

namespace {

// A "replace" event as one reply line carries it, every field present; live frames arrive out
// of sequence order.
constexpr auto kReplaceEvent = R"({
    "type": "replace",
    "paneId": "%4",
    "batch": {
        "mode": "full",
        "width": 80,
        "history": {
            "width": 80,
            "segments": [{
                "segmentId": "seg-1",
                "sessionId": "sess-a",
                "boundary": "start",
                "entries": [{
                    "eventId": "ev-1",
                    "cursor": {"sessionId": "sess-a", "offset": 120},
                    "kind": "assistant",
                    "lines": ["first line", "  second line"],
                    "boundary": "turn"
                }]
            }],
            "historyEnd": {"sessionId": "sess-a", "offset": 400},
            "liveStart": {"sessionId": "sess-a", "offset": 401},
            "fallback": false
        },
        "liveFrames": [
            {"eventId": "lv-3", "cursor": {"sessionId": "sess-a", "offset": 403}, "kind": "tool",
             "text": "three", "sequence": 3, "lines": ["three"]},
            {"eventId": "lv-1", "cursor": {"sessionId": "sess-a", "offset": 401}, "kind": "tool",
             "text": "one", "boundary": "", "sequence": 1, "lines": []},
            {"eventId": "lv-2", "cursor": {"sessionId": "sess-a", "offset": -2}, "kind": "tool",
             "text": "two", "sequence": 2, "lines": ["two", "two b"]}
        ]
    },
    "frame": {"eventId": "lv-9", "cursor": {"sessionId": "sess-b", "offset": 0}, "kind": "status",
              "text": "", "sequence": 9, "lines": ["working"]},
    "reason": "resync"
})";

// Gives each caller its own object by value, so a row that edits the event cannot affect another
// test.
QJsonObject replaceEvent()
{
    return parseObject(kReplaceEvent);
}

ClaudeHistoryCursor cursor(const QString &sessionId, qint64 offset)
{
    return ClaudeHistoryCursor{sessionId, offset};
}

} // namespace

// QTest finds the private slots through the meta-object and feeds the rows of a slot ending in
// _data to the slot of the same name without that ending, so such a pair must be renamed together.
class ClaudeHistoryStreamEventTest : public QObject
{
    Q_OBJECT

private slots:
    // The expected event is built by hand instead of through toJson, so a key read into the wrong
    // field shows even if writing makes the matching mistake.
    void decodesEveryField()
    {
        const auto event = ClaudeHistoryStreamEvent::fromJson(replaceEvent());
        QVERIFY(event);

        // These initialisers go by member order. The leading spaces of the second line are part of
        // the expected value, so decoding must not trim text.
        ClaudeHistoryEntry entry{u"ev-1"_s,
                                 cursor(u"sess-a"_s, 120),
                                 u"assistant"_s,
                                 {u"first line"_s, u"  second line"_s},
                                 u"turn"_s};
        // The end offset 400 and the live start offset 401 differ on purpose of the check:
        // swapping the two cursors would fail the comparison.
        ClaudeHistorySnapshot history{80,
                                      {{u"seg-1"_s, u"sess-a"_s, u"start"_s, {entry}}},
                                      cursor(u"sess-a"_s, 400),
                                      cursor(u"sess-a"_s, 401),
                                      false};
        // The frames cover both boundary cases: lv-3 and lv-2 lack the key and expect nullopt,
        // while lv-1 holds "" and expects an empty string. The offset -2 in lv-2 must come through
        // unchanged, so the decoder may not insist on offsets of zero or more.
        QList<ClaudeHistoryLiveFrame> liveFrames{
            {u"lv-3"_s,
             cursor(u"sess-a"_s, 403),
             u"tool"_s,
             u"three"_s,
             std::nullopt,
             3,
             {u"three"_s}},
            {u"lv-1"_s, cursor(u"sess-a"_s, 401), u"tool"_s, u"one"_s, u""_s, 1, {}},
            {u"lv-2"_s,
             cursor(u"sess-a"_s, -2),
             u"tool"_s,
             u"two"_s,
             std::nullopt,
             2,
             {u"two"_s, u"two b"_s}},
        };
        // An empty text and an offset of 0 are real values here and must not be taken for missing
        // ones.
        ClaudeHistoryLiveFrame frame{
            u"lv-9"_s, cursor(u"sess-b"_s, 0), u"status"_s, u""_s, std::nullopt, 9, {u"working"_s}};
        const ClaudeHistoryStreamEvent expected{
            u"replace"_s, u"%4"_s, ClaudeHistoryBatch{u"full"_s, 80, history, liveFrames}, frame,
            u"resync"_s};
        QCOMPARE(*event, expected);

        // Kept in arrival order; ordering by sequence is the reader's business.
        QList<qint64> sequences;
        // A decoder that sorted the frames would give 1, 2, 3 here.
        for (const ClaudeHistoryLiveFrame &live : event->batch->liveFrames)
            sequences.append(live.sequence);
        QCOMPARE(sequences, (QList<qint64>{3, 1, 2}));
    }

    void encodesTheSameKeysItDecodes()
    {
        const QJsonObject line = replaceEvent();
        const auto event = ClaudeHistoryStreamEvent::fromJson(line);
        QVERIFY(event);
        // Holds only because the fixture has no null and no unknown key, both of which are dropped
        // on writing.
        QCOMPARE(event->toJson(), line);
        // Compares the decode results themselves, so a second decode that fails is caught as well
        // as one that gives a different event.
        QCOMPARE(ClaudeHistoryStreamEvent::fromJson(event->toJson()), event);
    }

    // A null optional reads as absent and is written as no key at all. The id and ok keys are not
    // part of the event, so they are ignored on reading and do not come back.
    void leavesAbsentOptionalsOut()
    {
        const QJsonObject line{{u"id"_s, u"REQ-1"_s},      {u"ok"_s, true},
                               {u"type"_s, u"disabled"_s}, {u"paneId"_s, u"%2"_s},
                               {u"batch"_s, kNull},        {u"frame"_s, kNull},
                               {u"reason"_s, kNull}};
        const auto event = ClaudeHistoryStreamEvent::fromJson(line);
        QVERIFY(event);
        QCOMPARE(*event, (ClaudeHistoryStreamEvent{u"disabled"_s, u"%2"_s, {}, {}, {}}));
        QCOMPARE(event->toJson(),
                 (QJsonObject{{u"type"_s, u"disabled"_s}, {u"paneId"_s, u"%2"_s}}));
    }

    // Each row changes one place in the full event. The path lists keys and array indexes
    // separated by slashes; kRemoved takes the key out, while kNull leaves it there with a null
    // value.
    void decodesByTheFieldRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error"); // empty when the event decodes

        // These prefixes mirror how errors nest: each level adds the field, a colon and the record
        // type inside it. A bad width in the batch thus reads "ClaudeHistoryStreamEvent.batch:
        // ClaudeHistoryBatch.width is not an integer".
        const QString event = u"ClaudeHistoryStreamEvent"_s;
        const QString batch = event + u".batch: ClaudeHistoryBatch"_s;
        const QString snapshot = batch + u".history: ClaudeHistorySnapshot"_s;
        const QString entry =
            snapshot + u".segments[0]: ClaudeHistorySegment.entries[0]: ClaudeHistoryEntry"_s;

        QTest::newRow("frame head keys beside the event")
            << u"done"_s << QJsonValue(false) << QString();
        QTest::newRow("unknown key deep inside")
            << u"batch/history/segments/0/entries/0/extra"_s << QJsonValue(kNull) << QString();
        // The type may be any string, and "replace" does not force a batch to be present, so code
        // using a decoded event has to test the optional batch before reading it.
        QTest::newRow("type the console does not act on")
            << u"type"_s << QJsonValue(u"scrolled"_s) << QString();
        QTest::newRow("replace without batch") << u"batch"_s << kRemoved << QString();
        QTest::newRow("reason null") << u"reason"_s << kNull << QString();
        QTest::newRow("type missing") << u"type"_s << kRemoved << event + u".type is missing"_s;
        QTest::newRow("pane missing") << u"paneId"_s << kRemoved << event + u".paneId is missing"_s;
        QTest::newRow("pane null") << u"paneId"_s << kNull << event + u".paneId is null"_s;
        QTest::newRow("reason not text")
            << u"reason"_s << QJsonValue(5) << event + u".reason is not a string"_s;
        // An empty path addresses the whole line, so the array takes the place of the event
        // itself.
        QTest::newRow("line not an object")
            << QString() << QJsonValue(QJsonArray{}) << event + u" is not a JSON object"_s;
        QTest::newRow("batch not an object")
            << u"batch"_s << QJsonValue(u"full"_s) << batch + u" is not a JSON object"_s;
        QTest::newRow("frame malformed")
            << u"frame/text"_s << kRemoved
            << event + u".frame: ClaudeHistoryLiveFrame.text is missing"_s;

        // Both snapshot cursors may be absent or null, but one that is present must be complete:
        // an empty object fails on its sessionId.
        QTest::newRow("snapshot without end and live start")
            << u"batch/history/historyEnd"_s << kRemoved << QString();
        QTest::newRow("snapshot live start null")
            << u"batch/history/liveStart"_s << kNull << QString();
        QTest::newRow("snapshot end malformed")
            << u"batch/history/historyEnd"_s << QJsonValue(QJsonObject{})
            << snapshot + u".historyEnd: ClaudeHistoryCursor.sessionId is missing"_s;
        // A missing fallback is an error and does not count as false.
        QTest::newRow("snapshot without fallback")
            << u"batch/history/fallback"_s << kRemoved << snapshot + u".fallback is missing"_s;
        QTest::newRow("snapshot fallback null")
            << u"batch/history/fallback"_s << kNull << snapshot + u".fallback is null"_s;
        QTest::newRow("snapshot with no segments")
            << u"batch/history/segments"_s << QJsonValue(QJsonArray{}) << QString();
        QTest::newRow("segment with no entries")
            << u"batch/history/segments/0/entries"_s << QJsonValue(QJsonArray{}) << QString();
        QTest::newRow("segment without boundary")
            << u"batch/history/segments/0/boundary"_s << kRemoved
            << snapshot + u".segments[0]: ClaudeHistorySegment.boundary is missing"_s;

        QTest::newRow("entry with no lines") << u"batch/history/segments/0/entries/0/lines"_s
                                             << QJsonValue(QJsonArray{}) << QString();
        // The boundary is optional on an entry and on a live frame, but required on a segment.
        QTest::newRow("entry without boundary")
            << u"batch/history/segments/0/entries/0/boundary"_s << kRemoved << QString();
        // A list of strings is judged as a whole, so the null at index 1 is reported without an
        // index, unlike lists of records, whose errors carry one.
        QTest::newRow("entry line null") << u"batch/history/segments/0/entries/0/lines/1"_s << kNull
                                         << entry + u".lines is not an array of strings"_s;
        // A fraction is refused, not cut down to 120, and the next row shows that digits in a
        // string are not converted.
        QTest::newRow("cursor offset fractional")
            << u"batch/history/segments/0/entries/0/cursor/offset"_s << QJsonValue(120.5)
            << entry + u".cursor: ClaudeHistoryCursor.offset is not an integer"_s;
        QTest::newRow("cursor offset as text")
            << u"batch/history/segments/0/entries/0/cursor/offset"_s << QJsonValue(u"120"_s)
            << entry + u".cursor: ClaudeHistoryCursor.offset is not an integer"_s;

        // Index 1 is lv-1, the one live frame in the fixture with a boundary key to remove.
        QTest::newRow("live frame without boundary")
            << u"batch/liveFrames/1/boundary"_s << kRemoved << QString();
        QTest::newRow("live frame without sequence")
            << u"batch/liveFrames/1/sequence"_s << kRemoved
            << batch + u".liveFrames[1]: ClaudeHistoryLiveFrame.sequence is missing"_s;
        // Null means absent for an optional field, but inside a list it is an element of the wrong
        // type and fails the event.
        QTest::newRow("live frame null")
            << u"batch/liveFrames/2"_s << kNull
            << batch + u".liveFrames[2]: ClaudeHistoryLiveFrame is not a JSON object"_s;
        QTest::newRow("batch width fractional")
            << u"batch/width"_s << QJsonValue(80.5) << batch + u".width is not an integer"_s;
    }
    void decodesByTheFieldRules()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);

        // Skipping empty parts turns an empty path into an empty list; a plain split would give
        // one empty key.
        const QJsonValue line = edited(replaceEvent(), path.split(u'/', Qt::SkipEmptyParts), value);
        const auto event = ClaudeHistoryStreamEvent::fromJson(line);
        if (error.isEmpty()) {
            // The message is guarded because error() has meaning only when there is no event.
            QVERIFY2(event, qPrintable(event ? QString() : event.error().description));
        } else {
            QVERIFY(!event);
            QCOMPARE(event.error().description, error);
        }
    }

    void absentAndEmptyBoundaryDiffer()
    {
        const ClaudeHistoryEntry withoutBoundary{u"ev"_s, cursor(u"s"_s, 1), u"k"_s, {}, {}};
        // Copying first leaves the boundary as the single difference, so nothing else can make the
        // two entries unequal.
        ClaudeHistoryEntry emptyBoundary = withoutBoundary;
        emptyBoundary.boundary = u""_s;
        QVERIFY(!(withoutBoundary == emptyBoundary));
        QCOMPARE(emptyBoundary.toJson().value(u"boundary"_s), QJsonValue(u""_s));
        QVERIFY(!withoutBoundary.toJson().contains(u"boundary"_s));
    }
};

// Builds a main without a GUI application, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ClaudeHistoryStreamEventTest)
#include "ClaudeHistoryStreamEventTest.moc"
