#pragma once

#include "JsonFields.h"

#include <QList>
#include <QString>

#include <optional>

/// A task's timeline as the relay serves it: events with their type and the server's short
/// account of an activity, and an issue's evidence lines. Decoded only; pure values.
namespace BrivaneCore {

/// The event vocabulary; the last eight are the artifact events.
enum class TaskEventType {
    Created,
    StatusChange,
    Note,
    Dispatched,
    Report,
    Release,
    Landed,
    Deployed,
    Verified,
    Decision,
    Blocked,
    Unblocked,
    Closed,
};

/// The wire value ("created", "status_change", …).
QString taskEventTypeText(TaskEventType type);
/// The case of exactly `text`; none for any other text.
std::optional<TaskEventType> taskEventTypeFromText(const QString &text);
/// The case of `text`, and `Note` for any other text.
TaskEventType taskEventTypeLenient(const QString &text);
bool isArtifactEvent(TaskEventType type);

/// The server's ready-made account of one activity. "kind" and "timestamp" are required; the
/// rest optional, and of the wrong type fail the summary.
struct BoardActivitySummary
{
    std::optional<QString> title;
    std::optional<QString> summary;
    QString kind;
    QString timestamp;
    std::optional<QString> status;
    std::optional<QString> taskType;
    std::optional<qint64> minutes;

    static Decoded<BoardActivitySummary> fromJson(const QJsonValue &value);
    bool operator==(const BoardActivitySummary &) const = default;
};

/// One event of a task. Decoding never fails on an object: each key missing, null or of the
/// wrong type takes its fallback (a new upper-case UUID for "id", empty text, absent, `Note`
/// for an unknown "eventType"; a summary that does not decode is absent).
struct TaskEvent
{
    QString id;
    QString taskId;
    TaskEventType type = TaskEventType::Note;
    std::optional<QString> actor;
    std::optional<QString> body;
    QString createdAt;
    std::optional<QString> artifactRef;
    std::optional<QString> outcome;
    std::optional<BoardActivitySummary> activitySummary;

    static Decoded<TaskEvent> fromJson(const QJsonValue &value);
    bool operator==(const TaskEvent &) const = default;
};

/// A task's event list: "events", required.
struct TaskEventsFeed
{
    QList<TaskEvent> events;

    static Decoded<TaskEventsFeed> fromJson(const QJsonValue &value);
    bool operator==(const TaskEventsFeed &) const = default;
};

/// One line of an issue's evidence: "id", "eventType" and "createdAt" required; a summary
/// that does not decode fails the line.
struct IssueEvidence
{
    QString id;
    QString eventType;
    std::optional<QString> artifactRef;
    std::optional<QString> body;
    QString createdAt;
    std::optional<BoardActivitySummary> activitySummary;

    static Decoded<IssueEvidence> fromJson(const QJsonValue &value);
    bool operator==(const IssueEvidence &) const = default;
};

} // namespace BrivaneCore
