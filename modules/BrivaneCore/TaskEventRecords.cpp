#include "TaskEventRecords.h"

#include <QJsonObject>
#include <QUuid>

#include <array>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

constexpr std::array kTypes{
    std::pair{TaskEventType::Created, "created"},
    std::pair{TaskEventType::StatusChange, "status_change"},
    std::pair{TaskEventType::Note, "note"},
    std::pair{TaskEventType::Dispatched, "dispatched"},
    std::pair{TaskEventType::Report, "report"},
    std::pair{TaskEventType::Release, "release"},
    std::pair{TaskEventType::Landed, "landed"},
    std::pair{TaskEventType::Deployed, "deployed"},
    std::pair{TaskEventType::Verified, "verified"},
    std::pair{TaskEventType::Decision, "decision"},
    std::pair{TaskEventType::Blocked, "blocked"},
    std::pair{TaskEventType::Unblocked, "unblocked"},
    std::pair{TaskEventType::Closed, "closed"},
};

/// The text of `key` when it is one; absent when missing, null or of another type.
std::optional<QString> lenientText(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

QString taskEventTypeText(TaskEventType type)
{
    for (const auto &[candidate, text] : kTypes) {
        if (candidate == type)
            return QString::fromLatin1(text);
    }
    return u"note"_s;
}

std::optional<TaskEventType> taskEventTypeFromText(const QString &text)
{
    for (const auto &[type, wire] : kTypes) {
        if (text == QLatin1StringView(wire))
            return type;
    }
    return std::nullopt;
}

TaskEventType taskEventTypeLenient(const QString &text)
{
    return taskEventTypeFromText(text).value_or(TaskEventType::Note);
}

bool isArtifactEvent(TaskEventType type)
{
    return type >= TaskEventType::Release;
}

Decoded<BoardActivitySummary> BoardActivitySummary::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "BoardActivitySummary"_L1);
    BoardActivitySummary summary;
    summary.title = reader.optionalString("title"_L1);
    summary.summary = reader.optionalString("summary"_L1);
    summary.kind = reader.requiredString("kind"_L1);
    summary.timestamp = reader.requiredString("timestamp"_L1);
    summary.status = reader.optionalString("status"_L1);
    summary.taskType = reader.optionalString("taskType"_L1);
    summary.minutes = reader.optionalInt64("minutes"_L1);
    return reader.finish(std::move(summary));
}

Decoded<TaskEvent> TaskEvent::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(DecodeError{u"TaskEvent is not a JSON object"_s});
    const QJsonObject object = value.toObject();
    TaskEvent event;
    event.id = lenientText(object, "id"_L1)
                   .value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    event.taskId = lenientText(object, "taskId"_L1).value_or(QString());
    event.type = taskEventTypeLenient(lenientText(object, "eventType"_L1).value_or(u"note"_s));
    event.actor = lenientText(object, "actor"_L1);
    event.body = lenientText(object, "body"_L1);
    event.createdAt = lenientText(object, "createdAt"_L1).value_or(QString());
    event.artifactRef = lenientText(object, "artifactRef"_L1);
    event.outcome = lenientText(object, "outcome"_L1);
    if (const auto summary = BoardActivitySummary::fromJson(object.value("activitySummary"_L1)))
        event.activitySummary = *summary;
    return event;
}

Decoded<TaskEventsFeed> TaskEventsFeed::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskEventsFeed"_L1);
    TaskEventsFeed feed;
    feed.events = reader.requiredList<TaskEvent>("events"_L1);
    return reader.finish(std::move(feed));
}

Decoded<IssueEvidence> IssueEvidence::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "IssueEvidence"_L1);
    IssueEvidence evidence;
    evidence.id = reader.requiredString("id"_L1);
    evidence.eventType = reader.requiredString("eventType"_L1);
    evidence.artifactRef = reader.optionalString("artifactRef"_L1);
    evidence.body = reader.optionalString("body"_L1);
    evidence.createdAt = reader.requiredString("createdAt"_L1);
    evidence.activitySummary = reader.optional<BoardActivitySummary>("activitySummary"_L1);
    return reader.finish(std::move(evidence));
}

} // namespace BrivaneCore
