#include "Crew/TaskTeamCreation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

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

/// Whether `identity` is the one this machine's daemon runs under for the context's account:
/// an account id given as the user's number or in the identity's own form.
bool serves(const TaskTeamLocalIdentity &identity, const TaskTeamAppContext &context)
{
    if (identity.matches(context.realm, context.accountID))
        return true;
    const auto realm = TaskTeamLocalIdentity::normalizedRealm(context.realm);
    return identity.daemonId >= 1 && realm &&
           TaskTeamLocalIdentity::normalizedRealm(identity.realm) == realm &&
           context.accountID.startsWith(*realm + u"#user:"_s) &&
           identity.accountId == context.accountID;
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

TaskTeamCreationModel::~TaskTeamCreationModel()
{
    *m_alive = false;
}

void TaskTeamCreationModel::load()
{
    m_records.clear();
    m_record.reset();
    std::optional<QString> problem;
    QFile file(m_journal.file);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            problem = u"The team journal could not be read: "_s + file.errorString();
        } else {
            QJsonParseError parsed;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
            const QJsonValue list = document.object().value("records"_L1);
            if (parsed.error != QJsonParseError::NoError || !list.isArray()) {
                problem = u"The team journal is not readable and was left as it is."_s;
            } else {
                QList<TaskTeamCreationRecord> records;
                for (const QJsonValue &value : list.toArray()) {
                    auto record = TaskTeamCreationRecord::fromJson(value);
                    if (!record) {
                        problem = u"The team journal holds a record that cannot be read ("_s +
                                  record.error().description +
                                  u"); the journal was left as it is."_s;
                        break;
                    }
                    records.append(std::move(*record));
                }
                if (!problem)
                    m_records = std::move(records);
            }
        }
    }
    if (!m_records.isEmpty())
        m_record = m_records.last();
    m_loaded = true;
    m_journalUnreadable = problem.has_value();
    m_issue = problem;
    emit changed();
}

QCoro::Task<> TaskTeamCreationModel::create(TaskTeamCreationRequest request)
{
    const QCoro::Task<> running = run(std::nullopt, std::move(request));
    co_await running;
}

QCoro::Task<> TaskTeamCreationModel::retry()
{
    if (!m_record ||
        (m_record->status && m_record->status->phase == TaskTeamCreationStatus::Phase::enabled))
        co_return;
    const TaskTeamCreationRecord previous = *m_record;
    const QCoro::Task<> running = run(previous, previous.request);
    co_await running;
}

QCoro::Task<> TaskTeamCreationModel::run(std::optional<TaskTeamCreationRecord> previous,
                                         TaskTeamCreationRequest request)
{
    // A journal not read, or not readable, would be overwritten with less than it holds.
    if (m_busy || !m_loaded)
        co_return;
    if (m_journalUnreadable) {
        setIssue(u"The team journal is not readable; nothing was started."_s);
        co_return;
    }
    const std::optional<TaskTeamAppContext> context = m_context ? m_context() : std::nullopt;
    if (!context) {
        setIssue(u"Sign in to create a team."_s);
        co_return;
    }
    m_busy = true;
    m_issue.reset();
    emit changed();
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<TaskTeamLocalIdentity> identity;
    if (m_identity) {
        const QCoro::Task<std::optional<TaskTeamLocalIdentity>> reading = m_identity();
        identity = co_await reading;
    }
    if (!*alive)
        co_return;
    const std::optional<TaskTeamAppContext> now = m_context ? m_context() : std::nullopt;
    if (!identity || !now || *now != *context || !serves(*identity, *context)) {
        m_busy = false;
        setIssue(u"This computer's daemon is not paired with the signed-in account."_s);
        co_return;
    }
    TaskTeamCreationRecord record;
    // The daemon answers a known id with that operation's receipt: an outcome not known yet is
    // asked again under its id, one it refused needs a new operation.
    const bool refused = previous && previous->status &&
                         previous->status->phase == TaskTeamCreationStatus::Phase::held;
    record.operationID = previous && !refused ? previous->operationID
                                              : QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.target = {*context, identity->daemonId};
    record.request = std::move(request);
    TaskTeamCreationStatus creating;
    creating.operationId = record.operationID;
    creating.phase = TaskTeamCreationStatus::Phase::creating;
    creating.effectsMayExist =
        previous && !refused && previous->status && previous->status->effectsMayExist;
    record.status = creating;
    keep(record);
    if (const auto failed = save()) {
        // Nothing runs that the journal could not follow.
        m_busy = false;
        record.issue = failed;
        keep(record);
        setIssue(failed);
        co_return;
    }
    const QCoro::Task<TaskTeamCLIResult> executing = m_execute(arguments(record), *context);
    const TaskTeamCLIResult result = co_await executing;
    if (!*alive)
        co_return;
    std::optional<TaskTeamCreationStatus> status;
    if (result.exitCode == 0) {
        const QJsonObject reply = QJsonDocument::fromJson(result.stdoutText.toUtf8()).object();
        status = statusFromReceipt(record.operationID, reply.value("status"_L1).toObject());
    }
    if (status) {
        record.status = status;
        record.issue =
            status->phase == TaskTeamCreationStatus::Phase::held ? status->reason : std::nullopt;
    } else {
        // The command may have got as far as the daemon: what it did is not known.
        TaskTeamCreationStatus unknown = creating;
        unknown.phase = TaskTeamCreationStatus::Phase::unknown;
        unknown.effectsMayExist = true;
        record.status = unknown;
        const QString said = result.stderrText.trimmed().isEmpty() ? result.stdoutText.trimmed()
                                                                   : result.stderrText.trimmed();
        record.issue = said.isEmpty() ? u"The team could not be created."_s : said;
    }
    keep(record);
    const std::optional<QString> failed = save();
    m_busy = false;
    setIssue(failed ? failed : record.issue);
}

QList<QString> TaskTeamCreationModel::arguments(const TaskTeamCreationRecord &record)
{
    const TaskTeamCreationRequest &request = record.request;
    QList<QString> line{u"crew"_s,           u"create-operation"_s,
                        u"--operation-id"_s, record.operationID,
                        u"--tmux-source"_s,  record.target.context.tmuxSource,
                        u"--project"_s,      request.project,
                        u"--size"_s,         QString::number(request.workerCount),
                        u"--model"_s,        request.model};
    if (request.managerAgentKind)
        line << u"--agent"_s << BrivaneCore::rawValue(*request.managerAgentKind);
    if (request.workerAgentKinds && !request.workerAgentKinds->isEmpty()) {
        QStringList kinds;
        for (const CoreCodingAgentKind kind : *request.workerAgentKinds)
            kinds.append(BrivaneCore::rawValue(kind));
        line << u"--worker-agents"_s << kinds.join(u',');
    }
    if (request.agentRoot)
        line << u"--agent-root"_s << *request.agentRoot;
    return line;
}

std::optional<TaskTeamCreationStatus>
TaskTeamCreationModel::statusFromReceipt(const QString &operationID, const QJsonObject &receipt)
{
    if (receipt.value("operationId"_L1).toString() != operationID)
        return std::nullopt;
    const QString state = receipt.value("state"_L1).toString();
    TaskTeamCreationStatus status;
    status.operationId = operationID;
    const QJsonObject crew = receipt.value("crew"_L1).toObject();
    if (const QString crewId = crew.value("crewId"_L1).toString(); !crewId.isEmpty())
        status.crewId = crewId;
    for (const QJsonValue &pane : crew.value("panes"_L1).toArray()) {
        if (pane.isString())
            status.paneIds.append(pane.toString());
    }
    if (state == u"ready"_s) {
        status.phase = TaskTeamCreationStatus::Phase::enabled;
        status.effectsMayExist = true;
    } else if (state == u"starting_agents"_s) {
        status.phase = TaskTeamCreationStatus::Phase::initializing;
        status.effectsMayExist = true;
    } else if (state == u"failed"_s) {
        status.phase = TaskTeamCreationStatus::Phase::held;
        // Refused before it began (a changed tmux source, a bad request): nothing was made.
        const QString stage = receipt.value("stage"_L1).toString();
        status.effectsMayExist =
            status.crewId.has_value() || (stage != u"accepted"_s && stage != u"configuring"_s);
        status.reason = receipt.value("error"_L1).toString(u"The team could not be created."_s);
    } else {
        return std::nullopt;
    }
    return status;
}

std::optional<QString> TaskTeamCreationModel::save() const
{
    QJsonArray list;
    for (const TaskTeamCreationRecord &record : m_records)
        list.append(record.toJson());
    const QFileInfo info(m_journal.file);
    if (!QDir().mkpath(info.absolutePath()))
        return u"The team journal's folder could not be made: "_s + info.absolutePath();
    QSaveFile file(m_journal.file);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{u"records"_s, list}}).toJson()) < 0 || !file.commit())
        return u"The team journal could not be written: "_s + file.errorString();
    return std::nullopt;
}

void TaskTeamCreationModel::keep(const TaskTeamCreationRecord &record)
{
    const auto same = std::find_if(m_records.begin(), m_records.end(), [&](const auto &kept) {
        return kept.operationID == record.operationID;
    });
    if (same != m_records.end())
        *same = record;
    else
        m_records.append(record);
    m_record = record;
    emit changed();
}

void TaskTeamCreationModel::setIssue(std::optional<QString> issue)
{
    m_issue = std::move(issue);
    emit changed();
}

} // namespace VaskelDesktop
