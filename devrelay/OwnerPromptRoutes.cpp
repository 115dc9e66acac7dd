// Prompts only the owner answers: native prompts of the agents' tools and managed-owner requests
// that daemons raise, each answered once per operation, and the CEO agent's intakes the owner
// authorizes or dismisses.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace DevRelay {

const char *const kOwnerPromptSchema = R"sql(
CREATE TABLE IF NOT EXISTS owner_prompts (
    seq INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    family TEXT NOT NULL,
    id TEXT NOT NULL,
    daemon_id INTEGER NOT NULL,
    team_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    descriptor_hash TEXT NOT NULL,
    prompt TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    answered INTEGER NOT NULL DEFAULT 0,
    UNIQUE (user_id, family, id)
);
CREATE TABLE IF NOT EXISTS owner_prompt_operations (
    user_id INTEGER NOT NULL,
    family TEXT NOT NULL,
    operation_id TEXT NOT NULL,
    answer TEXT NOT NULL,
    receipt TEXT NOT NULL,
    PRIMARY KEY (user_id, family, operation_id)
);
CREATE TABLE IF NOT EXISTS ceo_intakes (
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    revision TEXT NOT NULL,
    request TEXT NOT NULL,
    targets TEXT NOT NULL,
    status TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    approved_ms INTEGER,
    dismissed_ms INTEGER,
    PRIMARY KEY (user_id, id)
);
)sql";

namespace {

constexpr int kPageSize = 20;
constexpr qsizetype kMaxPrompt = 64 * 1024;
constexpr qsizetype kMaxTeam = 256;

/// The two prompt families: their paths, schemas and what an answer must carry.
struct Family
{
    QString name;
    QString prefix;
    QString answerSchema;
    QString receiptSchema;
    bool teamRequired;
    bool daemonRequired; // when listing
};

const Family kNative{u"native"_s,
                     u"/api/core-native/v1/"_s,
                     u"core_native_answer.v1"_s,
                     u"core_native_receipt.v1"_s,
                     false,
                     true};
const Family kManaged{u"managed"_s,
                      u"/api/managed-owner/v2/"_s,
                      u"managed_owner_answer.v2"_s,
                      u"managed_owner_receipt.v2"_s,
                      true,
                      false};

bool isUuid(const QString &text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

bool isDescriptorHash(const QString &text)
{
    static const QRegularExpression shape(u"\\A[a-f0-9]{64}\\z"_s);
    return shape.match(text).hasMatch();
}

/// A team id as one path segment would take it: no separators, no control characters.
bool isTeamId(const QString &text)
{
    static const QRegularExpression bad(u"[\\x00-\\x1f\\x7f/\\\\?#%]"_s);
    return !text.isEmpty() && text.size() <= kMaxTeam && text != u"."_s && text != u".."_s &&
           !bad.match(text).hasMatch();
}

QString compact(const QJsonValue &value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QJsonObject parsed(const QVariant &text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

HttpReply notFound()
{
    return errorReply(404, u"not_found"_s, u"No such endpoint."_s);
}

// Columns of a prompt row, in this order.
constexpr const char *kPromptColumns = "seq, id, daemon_id, team_id, version, descriptor_hash, "
                                       "prompt, created_ms, answered";

QJsonObject promptObject(qint64 userId, const Family &family, const Database::Row &row)
{
    QJsonObject prompt{{u"requestId"_s, row.at(1).toString()},
                       {u"accountId"_s, QString::number(userId)},
                       {u"daemonId"_s, row.at(2).toLongLong()},
                       {u"prompt"_s, parsed(row.at(6))},
                       {u"createdAtMs"_s, row.at(7).toLongLong()},
                       {u"state"_s, row.at(8).toLongLong() ? u"answered"_s : u"pending"_s}};
    if (!row.at(3).toString().isEmpty())
        prompt.insert(u"teamId"_s, row.at(3).toString());
    if (family.name == kManaged.name) {
        prompt.insert(u"requestVersion"_s, row.at(4).toLongLong());
        prompt.insert(u"descriptorHash"_s, row.at(5).toString());
    }
    return prompt;
}

std::optional<Database::Row> findPrompt(RelayService &relay, qint64 userId, const Family &family,
                                        const QString &id)
{
    const auto rows = relay.db().query(
        "SELECT seq, id, daemon_id, team_id, version, descriptor_hash, prompt, created_ms, "
        "answered FROM owner_prompts WHERE user_id = ? AND family = ? AND id = ?",
        {userId, family.name, id});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

/// POST <family>requests (a daemon): {"teamId"?, "prompt": {...}, "descriptorHash"?,
/// "requestId"?}. A known request id names a pending request to replace: its version goes up.
void postPrompt(RelayService &relay, const Family &family, const HttpRequest &request,
                const Caller &caller, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const qint64 userId = caller.claims.userId;
    const QString team = body->value(u"teamId"_s).toString(u""_s);
    if ((family.teamRequired || body->contains(u"teamId"_s)) && !isTeamId(team))
        return sink.send(invalidField(u"teamId"_s));
    const QJsonValue prompt = body->value(u"prompt"_s);
    if (!prompt.isObject() || compact(prompt).size() > kMaxPrompt)
        return sink.send(invalidField(u"prompt"_s));
    const QString hash = body->value(u"descriptorHash"_s).toString(u""_s);
    if (family.name == kManaged.name && !isDescriptorHash(hash))
        return sink.send(invalidField(u"descriptorHash"_s));
    QString id = body->value(u"requestId"_s).toString().toLower();
    if (body->contains(u"requestId"_s)) {
        if (!isUuid(id))
            return sink.send(invalidField(u"requestId"_s));
        const auto known = findPrompt(relay, userId, family, id);
        if (!known)
            return sink.send(
                errorReply(404, u"request_not_found"_s, u"No such request."_s, u"requestId"_s));
        if (known->at(2).toLongLong() != caller.claims.daemonId || known->at(8).toLongLong())
            return sink.send(
                errorReply(409, u"request_closed"_s, u"This request can no longer change."_s));
        relay.db().query("UPDATE owner_prompts SET version = version + 1, team_id = ?, "
                         "descriptor_hash = ?, prompt = ? WHERE user_id = ? AND family = ? AND "
                         "id = ?",
                         {team, hash, compact(prompt), userId, family.name, id});
    } else {
        id = newId();
        relay.db().query("INSERT INTO owner_prompts (user_id, family, id, daemon_id, team_id, "
                         "version, descriptor_hash, prompt, created_ms) VALUES (?, ?, ?, ?, ?, 1, "
                         "?, ?, ?)",
                         {userId, family.name, id, caller.claims.daemonId, team, hash,
                          compact(prompt), QDateTime::currentMSecsSinceEpoch()});
    }
    sink.send(jsonReply(body->contains(u"requestId"_s) ? 200 : 201,
                        promptObject(userId, family, *findPrompt(relay, userId, family, id))));
}

/// GET <family>requests?daemonId&teamId&after: the pending requests, oldest first, a page at a
/// time; the cursor is the last row's place.
void getPrompts(RelayService &relay, const Family &family, const HttpRequest &request,
                const Caller &caller, const ReplySink &sink)
{
    const qint64 userId = caller.claims.userId;
    std::optional<qint64> daemonId;
    if (family.daemonRequired || request.query.hasQueryItem(u"daemonId"_s)) {
        daemonId = positiveId(request.query.queryItemValue(u"daemonId"_s));
        if (!daemonId)
            return sink.send(invalidField(u"daemonId"_s));
        if (!relay.ownsDaemon(userId, *daemonId))
            return sink.send(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    }
    const bool byTeam = request.query.hasQueryItem(u"teamId"_s);
    const QString team = request.query.queryItemValue(u"teamId"_s, QUrl::FullyDecoded);
    if (byTeam && !isTeamId(team))
        return sink.send(invalidField(u"teamId"_s));
    qint64 after = 0;
    if (request.query.hasQueryItem(u"after"_s)) {
        const auto cursor = positiveId(request.query.queryItemValue(u"after"_s));
        if (!cursor)
            return sink.send(invalidField(u"after"_s));
        after = *cursor;
    }
    const auto rows = relay.db().query(
        "SELECT seq, id, daemon_id, team_id, version, descriptor_hash, prompt, created_ms, "
        "answered FROM owner_prompts WHERE user_id = ? AND family = ? AND answered = 0 AND "
        "seq > ? AND (? = 0 OR daemon_id = ?) AND (? = 0 OR team_id = ?) ORDER BY seq LIMIT ?",
        {userId, family.name, after, daemonId.has_value(), daemonId.value_or(0), byTeam, team,
         kPageSize + 1});
    const std::vector<Database::Row> found = rows.value_or(std::vector<Database::Row>());
    QJsonArray requests;
    for (qsizetype i = 0; i < qsizetype(found.size()) && i < kPageSize; ++i)
        requests.append(promptObject(userId, family, found.at(i)));
    QJsonObject page{{u"requests"_s, requests}};
    if (qsizetype(found.size()) > kPageSize)
        page.insert(u"nextCursor"_s, QString::number(found.at(kPageSize - 1).at(0).toLongLong()));
    sink.send(jsonReply(200, page));
}

/// Why an answer does not fit the request it names; none when it fits.
std::optional<HttpReply> answerRefusal(const Family &family, const QJsonObject &answer,
                                       const std::optional<Database::Row> &prompt)
{
    const QJsonObject target = answer.value(u"target"_s).toObject();
    if (!prompt || prompt->at(2).toLongLong() != target.value(u"daemonId"_s).toInteger() ||
        prompt->at(3).toString() != target.value(u"teamId"_s).toString())
        return errorReply(404, u"request_not_found"_s, u"No such request."_s, u"target"_s);
    if (prompt->at(8).toLongLong())
        return errorReply(409, u"request_closed"_s, u"This request was already answered."_s);
    if (family.name == kManaged.name &&
        (answer.value(u"requestVersion"_s).toInteger() != prompt->at(4).toLongLong() ||
         answer.value(u"descriptorHash"_s).toString() != prompt->at(5).toString()))
        return errorReply(409, u"request_changed"_s,
                          u"The request changed after it was shown. Review it again."_s);
    return std::nullopt;
}

/// Checks an answer's own fields; its operation id and target request id on success.
std::expected<std::pair<QString, QString>, HttpReply> answerFields(const Family &family,
                                                                   const QJsonObject &answer)
{
    if (answer.value(u"schema"_s).toString() != family.answerSchema)
        return std::unexpected(invalidField(u"schema"_s));
    const QString operation = answer.value(u"operationId"_s).toString();
    if (!isUuid(operation))
        return std::unexpected(invalidField(u"operationId"_s));
    const QJsonObject target = answer.value(u"target"_s).toObject();
    const QString requestId = target.value(u"requestId"_s).toString().toLower();
    if (!isUuid(requestId) || !positiveId(target.value(u"daemonId"_s)))
        return std::unexpected(invalidField(u"target"_s));
    const QString result = family.name == kManaged.name ? u"result"_s : u"answer"_s;
    if (!answer.contains(result) || answer.value(result).isNull())
        return std::unexpected(invalidField(result));
    if (family.name == kManaged.name && !answer.value(u"requestVersion"_s).isDouble())
        return std::unexpected(invalidField(u"requestVersion"_s));
    return std::pair(operation.toLower(), requestId);
}

/// POST <family>answers: the answer is taken once per operation id; the same answer again gets
/// the first receipt back, another answer under that id is refused.
void postAnswer(RelayService &relay, const Family &family, const HttpRequest &request,
                const Caller &caller, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto fields = answerFields(family, *body);
    if (!fields)
        return sink.send(fields.error());
    const auto &[operation, requestId] = *fields;
    const qint64 userId = caller.claims.userId;
    const QString answer = compact(*body);
    const auto known = relay.db().query("SELECT answer, receipt FROM owner_prompt_operations "
                                        "WHERE user_id = ? AND family = ? AND operation_id = ?",
                                        {userId, family.name, operation});
    if (known && !known->empty()) {
        if (known->front().at(0).toString() != answer)
            return sink.send(errorReply(409, u"operation_id_reused"_s,
                                        u"This operation id was used for another answer."_s));
        return sink.send(jsonReply(200, QJsonObject{{u"receipt"_s, parsed(known->front().at(1))}}));
    }
    if (const auto refusal =
            answerRefusal(family, *body, findPrompt(relay, userId, family, requestId)))
        return sink.send(*refusal);
    QJsonObject receipt{{u"schema"_s, family.receiptSchema},
                        {u"operationId"_s, operation},
                        {u"target"_s, body->value(u"target"_s)},
                        {u"state"_s, u"accepted"_s}};
    relay.db().query("UPDATE owner_prompts SET answered = 1 WHERE user_id = ? AND family = ? AND "
                     "id = ?",
                     {userId, family.name, requestId});
    relay.db().query("INSERT INTO owner_prompt_operations (user_id, family, operation_id, answer, "
                     "receipt) VALUES (?, ?, ?, ?, ?)",
                     {userId, family.name, operation, answer, compact(receipt)});
    sink.send(jsonReply(200, QJsonObject{{u"receipt"_s, receipt}}));
}

/// GET <family>operations/<operation id>
void getOperation(RelayService &relay, const Family &family, const HttpRequest &request,
                  const Caller &caller, const ReplySink &sink)
{
    const QString operation = request.encodedPath.mid(family.prefix.size() + 11);
    if (!isUuid(operation))
        return sink.send(invalidField(u"operationId"_s));
    const auto rows = relay.db().query("SELECT receipt FROM owner_prompt_operations WHERE "
                                       "user_id = ? AND family = ? AND operation_id = ?",
                                       {caller.claims.userId, family.name, operation.toLower()});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"operation_not_found"_s, u"No such answer operation."_s));
    sink.send(jsonReply(200, QJsonObject{{u"receipt"_s, parsed(rows->front().at(0))}}));
}

// ---- CEO intakes

QJsonObject intakeObject(const Database::Row &row)
{
    // Columns: id, revision, request, targets, status, created_ms, updated_ms, approved_ms,
    // dismissed_ms.
    QJsonObject intake{{u"id"_s, row.at(0).toString()},
                       {u"intakeId"_s, row.at(0).toString()},
                       {u"revision"_s, row.at(1).toString()},
                       {u"request"_s, row.at(2).toString()},
                       {u"targets"_s, QJsonDocument::fromJson(row.at(3).toByteArray()).array()},
                       {u"status"_s, row.at(4).toString()},
                       {u"createdAtMs"_s, row.at(5).toLongLong()},
                       {u"updatedAtMs"_s, row.at(6).toLongLong()}};
    if (!row.at(7).isNull())
        intake.insert(u"approvedAtMs"_s, row.at(7).toLongLong());
    if (!row.at(8).isNull())
        intake.insert(u"dismissedAtMs"_s, row.at(8).toLongLong());
    return intake;
}

std::optional<Database::Row> findIntake(RelayService &relay, qint64 userId, const QString &id)
{
    const auto rows = relay.db().query(
        "SELECT id, revision, request, targets, status, created_ms, updated_ms, approved_ms, "
        "dismissed_ms FROM ceo_intakes WHERE user_id = ? AND id = ?",
        {userId, id});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

bool validTargets(const QJsonArray &targets)
{
    return !targets.isEmpty() && targets.size() <= 16 &&
           std::ranges::all_of(targets, [](const QJsonValue &value) {
               const QJsonObject target = value.toObject();
               return target.value(u"slug"_s).isString() && target.value(u"crewId"_s).isString() &&
                      positiveId(target.value(u"daemonId"_s)) &&
                      target.value(u"summary"_s).isString();
           });
}

/// POST /api/ceo/intakes (a daemon's CEO agent): {"request", "targets": [...]}, a draft.
void postIntake(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto text = requiredString(*body, u"request"_s, 16 * 1024);
    if (!text)
        return sink.send(text.error());
    const QJsonArray targets = body->value(u"targets"_s).toArray();
    // Work goes only to the account's own Macs.
    if (!validTargets(targets) || std::ranges::any_of(targets, [&](const QJsonValue &target) {
            return !relay.ownsDaemon(caller.claims.userId,
                                     *positiveId(target.toObject().value(u"daemonId"_s)));
        }))
        return sink.send(invalidField(u"targets"_s));
    const QString id = newId();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    relay.db().query("INSERT INTO ceo_intakes (user_id, id, revision, request, targets, status, "
                     "created_ms, updated_ms) VALUES (?, ?, ?, ?, ?, 'draft', ?, ?)",
                     {caller.claims.userId, id, newId(), *text, compact(targets), now, now});
    sink.send(jsonReply(201, intakeObject(*findIntake(relay, caller.claims.userId, id))));
}

/// POST /api/ceo/intakes/<id>/authorize|dismiss: {"revision", "authorize"?}. A draft of that
/// revision is decided once; the same decision again is answered as the first time.
void postIntakeDecision(RelayService &relay, const HttpRequest &request, const Caller &caller,
                        const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.split(u'/');
    if (segments.size() != 6 ||
        (segments.at(5) != u"authorize"_s && segments.at(5) != u"dismiss"_s))
        return sink.send(notFound());
    const QString id = segments.at(4).toLower();
    if (!isUuid(id))
        return sink.send(invalidField(u"id"_s));
    const bool approve = segments.at(5) == u"authorize"_s;
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto revision = requiredString(*body, u"revision"_s);
    if (!revision)
        return sink.send(revision.error());
    if (approve ? body->value(u"authorize"_s) != QJsonValue(true) : body->contains(u"authorize"_s))
        return sink.send(invalidField(u"authorize"_s));
    const qint64 userId = caller.claims.userId;
    const auto intake = findIntake(relay, userId, id);
    if (!intake)
        return sink.send(errorReply(404, u"intake_not_found"_s, u"No such intake."_s));
    if (intake->at(1).toString() != *revision)
        return sink.send(errorReply(409, u"revision_changed"_s,
                                    u"The intake changed since it was shown."_s, u"revision"_s));
    const QString status = intake->at(4).toString();
    if (status == (approve ? u"dispatched"_s : u"dismissed"_s))
        return sink.send(jsonReply(200, intakeObject(*intake)));
    if (status != u"draft"_s)
        return sink.send(
            errorReply(409, u"intake_closed"_s, u"This intake was already decided."_s));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (approve)
        relay.db().query("UPDATE ceo_intakes SET status = 'dispatched', approved_ms = ?, "
                         "updated_ms = ? WHERE user_id = ? AND id = ?",
                         {now, now, userId, id});
    else
        relay.db().query("UPDATE ceo_intakes SET status = 'dismissed', dismissed_ms = ?, "
                         "updated_ms = ? WHERE user_id = ? AND id = ?",
                         {now, now, userId, id});
    sink.send(jsonReply(200, intakeObject(*findIntake(relay, userId, id))));
}

} // namespace

void RelayService::registerOwnerPromptRoutes()
{
    for (const Family *family : {&kNative, &kManaged}) {
        const auto with = [this, family](auto function) {
            return [this, family, function](const HttpRequest &request, const Caller &caller,
                                            const ReplySink &sink) {
                function(*this, *family, request, caller, sink);
            };
        };
        route("POST", family->prefix + u"requests"_s, Access::Daemon, with(postPrompt));
        route("GET", family->prefix + u"requests"_s, Access::ApprovedDevice, with(getPrompts));
        route("POST", family->prefix + u"answers"_s, Access::ApprovedDevice, with(postAnswer));
        route("GET", family->prefix + u"operations/*"_s, Access::ApprovedDevice,
              with(getOperation));
    }
    route("POST", u"/api/ceo/intakes"_s, Access::Daemon, bound(postIntake));
    route("POST", u"/api/ceo/intakes/*"_s, Access::ApprovedDevice, bound(postIntakeDecision));
}

} // namespace DevRelay
