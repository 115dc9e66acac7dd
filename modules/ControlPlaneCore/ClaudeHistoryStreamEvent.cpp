/*
 * Turns the JSON of the claude-history stream into value records and back, without interpreting
 * the content. Decoding runs from the outside in: an event's reader decodes its batch, the batch
 * its snapshot and live frames, the snapshot its segments, and those their entries and cursors.
 * Each decoder reads its fields through one reader without checking in between and lets `finish`
 * settle whether the caller gets the record or an error. Encoding mirrors this with nested
 * `toJson` calls, and the functions share no state.
 */
#include "ClaudeHistoryStreamEvent.h"

#include <QJsonArray>
#include <QLatin1StringView>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::putOptional;
using BrivaneCore::toJsonArray;

// A bad field does not stop the reads after it; the partly filled `cursor` stays local and leaves
// only through `finish`. The sign of `offset` is not checked here.
Decoded<ClaudeHistoryCursor> ClaudeHistoryCursor::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistoryCursor"_L1);
    ClaudeHistoryCursor cursor;
    cursor.sessionId = reader.requiredString("sessionId"_L1);
    cursor.offset = reader.requiredInt64("offset"_L1);
    return reader.finish(std::move(cursor));
}

QJsonObject ClaudeHistoryCursor::toJson() const
{
    return QJsonObject{{"sessionId"_L1, sessionId}, {"offset"_L1, offset}};
}

Decoded<ClaudeHistoryEntry> ClaudeHistoryEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistoryEntry"_L1);
    ClaudeHistoryEntry entry;
    entry.eventId = reader.requiredString("eventId"_L1);
    entry.cursor = reader.required<ClaudeHistoryCursor>("cursor"_L1);
    entry.kind = reader.requiredString("kind"_L1);
    entry.lines = reader.requiredStringList("lines"_L1);
    entry.boundary = reader.optionalString("boundary"_L1);
    return reader.finish(std::move(entry));
}

QJsonObject ClaudeHistoryEntry::toJson() const
{
    QJsonObject object{{"eventId"_L1, eventId},
                       {"cursor"_L1, cursor.toJson()},
                       {"kind"_L1, kind},
                       {"lines"_L1, toJsonArray(lines)}};
    // Added after the literal because an initializer list cannot leave a key out: an entry without
    // a boundary yields four keys, one with an empty boundary five.
    putOptional(object, "boundary"_L1, boundary);
    return object;
}

// The segment's `sessionId` is not compared with the session ids in its entries' cursors; code
// that needs them to agree has to compare them itself.
Decoded<ClaudeHistorySegment> ClaudeHistorySegment::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistorySegment"_L1);
    ClaudeHistorySegment segment;
    segment.segmentId = reader.requiredString("segmentId"_L1);
    segment.sessionId = reader.requiredString("sessionId"_L1);
    segment.boundary = reader.requiredString("boundary"_L1);
    segment.entries = reader.requiredList<ClaudeHistoryEntry>("entries"_L1);
    return reader.finish(std::move(segment));
}

QJsonObject ClaudeHistorySegment::toJson() const
{
    return QJsonObject{{"segmentId"_L1, segmentId},
                       {"sessionId"_L1, sessionId},
                       {"boundary"_L1, boundary},
                       {"entries"_L1, toJsonArray(entries)}};
}

Decoded<ClaudeHistorySnapshot> ClaudeHistorySnapshot::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistorySnapshot"_L1);
    ClaudeHistorySnapshot snapshot;
    snapshot.width = reader.requiredInt64("width"_L1);
    snapshot.segments = reader.requiredList<ClaudeHistorySegment>("segments"_L1);
    // The two cursors are independent: either may be present without the other, and their offsets
    // are not compared.
    snapshot.historyEnd = reader.optional<ClaudeHistoryCursor>("historyEnd"_L1);
    snapshot.liveStart = reader.optional<ClaudeHistoryCursor>("liveStart"_L1);
    snapshot.fallback = reader.requiredBool("fallback"_L1);
    return reader.finish(std::move(snapshot));
}

QJsonObject ClaudeHistorySnapshot::toJson() const
{
    QJsonObject object{{"width"_L1, width}, {"segments"_L1, toJsonArray(segments)}};
    putOptional(object, "historyEnd"_L1, historyEnd);
    putOptional(object, "liveStart"_L1, liveStart);
    // Inserting this after the optional keys does not affect the output, as QJsonObject keeps its
    // keys sorted. It is written even when false, since the decoder requires it.
    object.insert("fallback"_L1, fallback);
    return object;
}

Decoded<ClaudeHistoryLiveFrame> ClaudeHistoryLiveFrame::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistoryLiveFrame"_L1);
    ClaudeHistoryLiveFrame frame;
    frame.eventId = reader.requiredString("eventId"_L1);
    frame.cursor = reader.required<ClaudeHistoryCursor>("cursor"_L1);
    frame.kind = reader.requiredString("kind"_L1);
    frame.text = reader.requiredString("text"_L1);
    frame.boundary = reader.optionalString("boundary"_L1);
    // Only stored: frames numbered 7, 5, 5 decode without complaint, so gaps and repeats are left
    // to the code that orders them.
    frame.sequence = reader.requiredInt64("sequence"_L1);
    frame.lines = reader.requiredStringList("lines"_L1);
    return reader.finish(std::move(frame));
}

QJsonObject ClaudeHistoryLiveFrame::toJson() const
{
    QJsonObject object{{"eventId"_L1, eventId},   {"cursor"_L1, cursor.toJson()},
                       {"kind"_L1, kind},         {"text"_L1, text},
                       {"sequence"_L1, sequence}, {"lines"_L1, toJsonArray(lines)}};
    putOptional(object, "boundary"_L1, boundary);
    return object;
}

Decoded<ClaudeHistoryBatch> ClaudeHistoryBatch::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistoryBatch"_L1);
    ClaudeHistoryBatch batch;
    batch.mode = reader.requiredString("mode"_L1);
    // Read separately from the `width` inside `history`: a batch with 120 here and 80 there
    // decodes, and both numbers are kept.
    batch.width = reader.requiredInt64("width"_L1);
    batch.history = reader.required<ClaudeHistorySnapshot>("history"_L1);
    batch.liveFrames = reader.requiredList<ClaudeHistoryLiveFrame>("liveFrames"_L1);
    return reader.finish(std::move(batch));
}

QJsonObject ClaudeHistoryBatch::toJson() const
{
    return QJsonObject{{"mode"_L1, mode},
                       {"width"_L1, width},
                       {"history"_L1, history.toJson()},
                       {"liveFrames"_L1, toJsonArray(liveFrames)}};
}

// `type` does not decide which members must be there: {"type": "replace", "paneId": "%1"} decodes
// with no batch, so a caller must test `batch` before using it.
Decoded<ClaudeHistoryStreamEvent> ClaudeHistoryStreamEvent::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ClaudeHistoryStreamEvent"_L1);
    ClaudeHistoryStreamEvent event;
    event.type = reader.requiredString("type"_L1);
    event.paneId = reader.requiredString("paneId"_L1);
    event.batch = reader.optional<ClaudeHistoryBatch>("batch"_L1);
    event.frame = reader.optional<ClaudeHistoryLiveFrame>("frame"_L1);
    event.reason = reader.optionalString("reason"_L1);
    return reader.finish(std::move(event));
}

QJsonObject ClaudeHistoryStreamEvent::toJson() const
{
    QJsonObject object{{"type"_L1, type}, {"paneId"_L1, paneId}};
    // With `batch`, `frame` and `reason` all absent, the object keeps just the two required keys.
    putOptional(object, "batch"_L1, batch);
    putOptional(object, "frame"_L1, frame);
    putOptional(object, "reason"_L1, reason);
    return object;
}

} // namespace ControlPlaneCore
