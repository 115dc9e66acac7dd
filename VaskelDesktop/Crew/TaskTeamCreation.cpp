#include "Crew/TaskTeamCreation.h"

#include <QJsonArray>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;
using BrivaneCore::CoreCodingAgentKind;
using BrivaneCore::JsonReader;

namespace VaskelDesktop {

namespace {

constexpr std::array kPhases{
    std::pair{TaskTeamCreationStatus::Phase::creating, "creating"},
    std::pair{TaskTeamCreationStatus::Phase::frozen, "frozen"},
    std::pair{TaskTeamCreationStatus::Phase::initializing, "initializing"},
    std::pair{TaskTeamCreationStatus::Phase::qualified, "qualified"},
    std::pair{TaskTeamCreationStatus::Phase::enabled, "enabled"},
    std::pair{TaskTeamCreationStatus::Phase::held, "held"},
    std::pair{TaskTeamCreationStatus::Phase::unknown, "unknown"},
};

std::optional<CoreCodingAgentKind> optionalKind(JsonReader &reader, QLatin1StringView key)
{
    const auto value = reader.optionalValue(key);
    if (!value)
        return std::nullopt;
    const auto kind = BrivaneCore::decodeCoreCodingAgentKind(*value);
    if (!kind) {
        reader.fail(QString(key) + u": "_s + kind.error().description);
        return std::nullopt;
    }
    return *kind;
}

std::optional<QList<CoreCodingAgentKind>> optionalKinds(JsonReader &reader, QLatin1StringView key)
{
    const auto value = reader.optionalValue(key);
    if (!value)
        return std::nullopt;
    if (!value->isArray()) {
        reader.fail(QString(key) + u": not an array of agent kinds"_s);
        return std::nullopt;
    }
    QList<CoreCodingAgentKind> kinds;
    for (const QJsonValue &item : value->toArray()) {
        const auto kind = BrivaneCore::decodeCoreCodingAgentKind(item);
        if (!kind) {
            reader.fail(QString(key) + u": "_s + kind.error().description);
            return std::nullopt;
        }
        kinds.append(*kind);
    }
    return kinds;
}

void putKind(QJsonObject &object, QLatin1StringView key,
             const std::optional<CoreCodingAgentKind> &kind)
{
    if (kind)
        object.insert(key, BrivaneCore::rawValue(*kind));
}

void putKinds(QJsonObject &object, QLatin1StringView key,
              const std::optional<QList<CoreCodingAgentKind>> &kinds)
{
    if (!kinds)
        return;
    QJsonArray array;
    for (const CoreCodingAgentKind kind : *kinds)
        array.append(BrivaneCore::rawValue(kind));
    object.insert(key, array);
}

} // namespace

BrivaneCore::Decoded<TaskTeamAppContext> TaskTeamAppContext::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskTeamAppContext"_L1);
    TaskTeamAppContext context;
    context.accountID = reader.requiredString("accountID"_L1);
    context.realm = reader.requiredString("realm"_L1);
    context.home = reader.requiredString("home"_L1);
    context.tmuxSource = reader.requiredString("tmuxSource"_L1);
    return reader.finish(context);
}

QJsonObject TaskTeamAppContext::toJson() const
{
    return {{u"accountID"_s, accountID},
            {u"realm"_s, realm},
            {u"home"_s, home},
            {u"tmuxSource"_s, tmuxSource}};
}

BrivaneCore::Decoded<TaskTeamCreationTarget> TaskTeamCreationTarget::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskTeamCreationTarget"_L1);
    TaskTeamCreationTarget target;
    target.context = reader.required<TaskTeamAppContext>("context"_L1);
    target.daemonID = reader.requiredInt64("daemonID"_L1);
    return reader.finish(target);
}

QJsonObject TaskTeamCreationTarget::toJson() const
{
    return {{u"context"_s, context.toJson()}, {u"daemonID"_s, daemonID}};
}

BrivaneCore::Decoded<TaskTeamCreationRequest>
TaskTeamCreationRequest::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskTeamCreationRequest"_L1);
    TaskTeamCreationRequest request;
    request.project = reader.requiredString("project"_L1);
    request.workerCount = reader.requiredInt64("workerCount"_L1);
    request.model = reader.requiredString("model"_L1);
    request.backend = reader.optionalString("backend"_L1);
    request.coreContract = reader.optionalString("coreContract"_L1);
    request.managerAgentKind = optionalKind(reader, "managerAgentKind"_L1);
    request.workerAgentKinds = optionalKinds(reader, "workerAgentKinds"_L1);
    request.agentRoot = reader.optionalString("agentRoot"_L1);
    return reader.finish(request);
}

QJsonObject TaskTeamCreationRequest::toJson() const
{
    QJsonObject object{
        {u"project"_s, project}, {u"workerCount"_s, workerCount}, {u"model"_s, model}};
    BrivaneCore::putOptional(object, "backend"_L1, backend);
    BrivaneCore::putOptional(object, "coreContract"_L1, coreContract);
    putKind(object, "managerAgentKind"_L1, managerAgentKind);
    putKinds(object, "workerAgentKinds"_L1, workerAgentKinds);
    BrivaneCore::putOptional(object, "agentRoot"_L1, agentRoot);
    return object;
}

QString TaskTeamCreationStatus::rawValue(Phase phase)
{
    for (const auto &[known, word] : kPhases)
        if (known == phase)
            return QString::fromLatin1(word);
    return {};
}

std::optional<TaskTeamCreationStatus::Phase> TaskTeamCreationStatus::phaseFromRaw(const QString &raw)
{
    for (const auto &[phase, word] : kPhases)
        if (raw == QLatin1StringView(word))
            return phase;
    return std::nullopt;
}

BrivaneCore::Decoded<TaskTeamCreationStatus> TaskTeamCreationStatus::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskTeamCreationStatus"_L1);
    TaskTeamCreationStatus status;
    status.operationId = reader.requiredString("operationId"_L1);
    const QString phase = reader.requiredString("phase"_L1);
    if (!reader.failed()) {
        if (const auto known = phaseFromRaw(phase))
            status.phase = *known;
        else
            reader.fail(u"phase: unknown phase \"%1\""_s.arg(phase));
    }
    status.crewId = reader.optionalString("crewId"_L1);
    status.paneIds = reader.requiredStringList("paneIds"_L1);
    status.effectsMayExist = reader.requiredBool("effectsMayExist"_L1);
    status.reason = reader.optionalString("reason"_L1);
    status.schema = reader.optionalString("schema"_L1);
    status.backend = reader.optionalString("backend"_L1);
    status.coreContract = reader.optionalString("coreContract"_L1);
    status.managerAgentKind = optionalKind(reader, "managerAgentKind"_L1);
    status.workerAgentKinds = optionalKinds(reader, "workerAgentKinds"_L1);
    return reader.finish(status);
}

QJsonObject TaskTeamCreationStatus::toJson() const
{
    QJsonObject object{{u"operationId"_s, operationId},
                       {u"phase"_s, rawValue(phase)},
                       {u"paneIds"_s, BrivaneCore::toJsonArray(paneIds)},
                       {u"effectsMayExist"_s, effectsMayExist}};
    BrivaneCore::putOptional(object, "crewId"_L1, crewId);
    BrivaneCore::putOptional(object, "reason"_L1, reason);
    BrivaneCore::putOptional(object, "schema"_L1, schema);
    BrivaneCore::putOptional(object, "backend"_L1, backend);
    BrivaneCore::putOptional(object, "coreContract"_L1, coreContract);
    putKind(object, "managerAgentKind"_L1, managerAgentKind);
    putKinds(object, "workerAgentKinds"_L1, workerAgentKinds);
    return object;
}

BrivaneCore::Decoded<TaskTeamCreationRecord> TaskTeamCreationRecord::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "TaskTeamCreationRecord"_L1);
    TaskTeamCreationRecord record;
    record.operationID = reader.requiredString("operationID"_L1);
    record.target = reader.required<TaskTeamCreationTarget>("target"_L1);
    record.request = reader.required<TaskTeamCreationRequest>("request"_L1);
    record.status = reader.optional<TaskTeamCreationStatus>("status"_L1);
    record.issue = reader.optionalString("issue"_L1);
    return reader.finish(record);
}

QJsonObject TaskTeamCreationRecord::toJson() const
{
    QJsonObject object{{u"operationID"_s, operationID},
                       {u"target"_s, target.toJson()},
                       {u"request"_s, request.toJson()}};
    BrivaneCore::putOptional(object, "status"_L1, status);
    BrivaneCore::putOptional(object, "issue"_L1, issue);
    return object;
}

TaskTeamCreationModel::TaskTeamCreationModel(TaskTeamCreationJournal journal,
                                             ContextProvider context, IdentityProvider identity,
                                             Runner execute, QObject *parent)
    : QObject(parent), m_journal(std::move(journal)), m_context(std::move(context)),
      m_identity(std::move(identity)), m_execute(std::move(execute))
{
}

} // namespace VaskelDesktop
