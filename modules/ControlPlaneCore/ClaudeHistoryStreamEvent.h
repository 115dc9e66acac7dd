#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace ControlPlaneCore {

// The records of the "claude-history" stream, outermost last. Every JSON key is the field's name.
// A required field that is missing, null or of another JSON type fails the record and every
// record that holds it; an optional field is absent when its key is missing or null. Nothing
// is defaulted, validated or reordered beyond the JSON type; unknown keys are ignored.

/// A position in an agent session's history.
struct ClaudeHistoryCursor
{
    QString sessionId;
    /// In the daemon's unit; any whole number that fits 64 bits.
    qint64 offset = 0;

    static BrivaneCore::Decoded<ClaudeHistoryCursor> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistoryCursor &) const = default;
};

/// One history entry and its display lines.
struct ClaudeHistoryEntry
{
    QString eventId;
    ClaudeHistoryCursor cursor;
    QString kind;
    /// Shown unchanged, one line each; may be empty.
    QList<QString> lines;
    /// Absent and the empty text are different values.
    std::optional<QString> boundary;

    static BrivaneCore::Decoded<ClaudeHistoryEntry> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistoryEntry &) const = default;
};

/// A run of consecutive entries of one agent session.
struct ClaudeHistorySegment
{
    QString segmentId;
    QString sessionId;
    /// Required, unlike an entry's.
    QString boundary;
    /// In display order; may be empty.
    QList<ClaudeHistoryEntry> entries;

    static BrivaneCore::Decoded<ClaudeHistorySegment> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistorySegment &) const = default;
};

/// The history part of a batch.
struct ClaudeHistorySnapshot
{
    qint64 width = 0;
    /// In display order; may be empty.
    QList<ClaudeHistorySegment> segments;
    std::optional<ClaudeHistoryCursor> historyEnd;
    std::optional<ClaudeHistoryCursor> liveStart;
    bool fallback = false;

    static BrivaneCore::Decoded<ClaudeHistorySnapshot> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistorySnapshot &) const = default;
};

/// One live frame; live frames are shown after the history, by ascending `sequence`.
struct ClaudeHistoryLiveFrame
{
    QString eventId;
    ClaudeHistoryCursor cursor;
    QString kind;
    QString text;
    std::optional<QString> boundary;
    qint64 sequence = 0;
    /// Shown unchanged, one line each; may be empty.
    QList<QString> lines;

    static BrivaneCore::Decoded<ClaudeHistoryLiveFrame> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistoryLiveFrame &) const = default;
};

/// The complete content for one pane: the history, then the live frames.
struct ClaudeHistoryBatch
{
    QString mode;
    qint64 width = 0;
    ClaudeHistorySnapshot history;
    /// In arrival order, which need not follow `sequence`; may be empty.
    QList<ClaudeHistoryLiveFrame> liveFrames;

    static BrivaneCore::Decoded<ClaudeHistoryBatch> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistoryBatch &) const = default;
};

/// One event of the stream about one pane. Decoded from the whole object of a reply line: the
/// frame head's keys ("id", "ok", "done", "error") beside the event's are ignored.
struct ClaudeHistoryStreamEvent
{
    /// Any text; the console acts on "replace" (with a batch) and "disabled".
    QString type;
    QString paneId;
    std::optional<ClaudeHistoryBatch> batch;
    std::optional<ClaudeHistoryLiveFrame> frame;
    /// Free text from the daemon.
    std::optional<QString> reason;

    static BrivaneCore::Decoded<ClaudeHistoryStreamEvent> fromJson(const QJsonValue &value);
    /// Absent optionals are left out, never written as null.
    QJsonObject toJson() const;

    bool operator==(const ClaudeHistoryStreamEvent &) const = default;
};

} // namespace ControlPlaneCore
