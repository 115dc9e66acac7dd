// The owner conversation of each Mac: what its daemon tells or asks the owner, read marks and
// the owner's answers.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr int kMaxPage = 100;
constexpr qsizetype kMaxText = 16 * 1024;
const QString kPrefix = u"/api/owner-conversation/"_s;

QJsonObject entryObject(const Database::Row &row)
{
    // Columns: id, daemon_id, kind, text, options, created_ms, read, answer.
    QJsonObject entry{{u"id"_s, row.at(0).toString()},
                      {u"daemonId"_s, row.at(1).toLongLong()},
                      {u"kind"_s, row.at(2).toString()},
                      {u"text"_s, row.at(3).toString()},
                      {u"createdAtMs"_s, row.at(5).toLongLong()},
                      {u"read"_s, row.at(6).toLongLong() != 0}};
    if (!row.at(4).isNull())
        entry.insert(u"options"_s, QJsonDocument::fromJson(row.at(4).toString().toUtf8()).array());
    if (!row.at(7).isNull())
        entry.insert(u"answer"_s, QJsonDocument::fromJson(row.at(7).toString().toUtf8()).object());
    entry.insert(u"open"_s, row.at(2).toString() == u"question"_s && row.at(7).isNull());
    return entry;
}

std::optional<QJsonObject> findEntry(RelayService &relay, qint64 userId, qint64 daemonId,
                                     const QString &id)
{
    const auto rows =
        relay.db().query("SELECT id, daemon_id, kind, text, options, created_ms, read, answer FROM "
                         "owner_entries WHERE user_id = ? AND daemon_id = ? AND id = ?",
                         {userId, daemonId, id});
    if (!rows || rows->empty())
        return std::nullopt;
    return entryObject(rows->front());
}

/// POST /api/owner-conversation (a daemon): {"kind":"note"|"question","text","options"?}.
void postEntry(RelayService &relay, const HttpRequest &request, const Caller &caller,
               const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const QString kind = body->value(u"kind"_s).toString();
    if (kind != u"note"_s && kind != u"question"_s)
        return sink.send(invalidField(u"kind"_s));
    const auto text = requiredString(*body, u"text"_s, kMaxText);
    if (!text)
        return sink.send(text.error());
    QVariant options;
    if (body->contains(u"options"_s)) {
        const QJsonArray list = body->value(u"options"_s).toArray();
        if (kind != u"question"_s || list.isEmpty() || list.size() > 16 ||
            std::ranges::any_of(list, [](const QJsonValue &option) {
                return !option.toObject().value(u"id"_s).isString();
            }))
            return sink.send(invalidField(u"options"_s));
        options = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    const QString id = newId();
    relay.db().query("INSERT INTO owner_entries (user_id, daemon_id, id, kind, text, options, "
                     "created_ms, read) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
                     {caller.claims.userId, caller.claims.daemonId, id, kind, *text, options,
                      QDateTime::currentMSecsSinceEpoch()});
    relay.publishInboxEvent(caller.claims.userId, "owner-conversation-entry",
                            QJsonObject{{u"daemonId"_s, caller.claims.daemonId}});
    sink.send(jsonReply(201, *findEntry(relay, caller.claims.userId, caller.claims.daemonId, id)));
}

std::expected<qint64, HttpReply> daemonOf(RelayService &relay, const HttpRequest &request,
                                          const Caller &caller)
{
    const auto daemonId = positiveId(request.query.queryItemValue(u"daemonId"_s));
    if (!daemonId)
        return std::unexpected(invalidField(u"daemonId"_s));
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return std::unexpected(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    return *daemonId;
}

/// GET /api/owner-conversation?daemonId=…&limit=…[&cursor][&open=true&questions=true]: oldest
/// first; the cursor is an offset.
void getEntries(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto daemonId = daemonOf(relay, request, caller);
    if (!daemonId)
        return sink.send(daemonId.error());
    const auto limit = positiveId(request.query.queryItemValue(u"limit"_s));
    if (!limit || *limit > kMaxPage)
        return sink.send(invalidField(u"limit"_s));
    qint64 offset = 0;
    if (request.query.hasQueryItem(u"cursor"_s)) {
        const auto cursor = positiveId(request.query.queryItemValue(u"cursor"_s));
        if (!cursor)
            return sink.send(invalidField(u"cursor"_s));
        offset = *cursor;
    }
    const bool openQuestions = request.query.queryItemValue(u"open"_s) == u"true"_s &&
                               request.query.queryItemValue(u"questions"_s) == u"true"_s;
    const auto rows = relay.db().query(
        "SELECT id, daemon_id, kind, text, options, created_ms, read, answer FROM "
        "owner_entries WHERE user_id = ? AND daemon_id = ? ORDER BY created_ms, rowid",
        {caller.claims.userId, *daemonId});
    QList<QJsonObject> chosen;
    for (const Database::Row &row : rows.value_or(std::vector<Database::Row>())) {
        const QJsonObject entry = entryObject(row);
        if (!openQuestions || entry.value(u"open"_s).toBool())
            chosen.append(entry);
    }
    QJsonArray entries;
    for (qint64 i = offset; i < chosen.size() && i < offset + *limit; ++i)
        entries.append(chosen.at(i));
    QJsonObject reply{{u"entries"_s, entries}};
    if (offset + *limit < chosen.size())
        reply.insert(u"nextCursor"_s, QString::number(offset + *limit));
    sink.send(jsonReply(200, reply));
}

/// POST /api/owner-conversation/<entry id>/read|answer?daemonId=…
void postEntryAction(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.mid(kPrefix.size()).split(u'/');
    if (segments.size() != 2 || QUuid::fromString(segments.at(0)).isNull() ||
        segments.at(0).size() != 36)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const auto daemonId = daemonOf(relay, request, caller);
    if (!daemonId)
        return sink.send(daemonId.error());
    const qint64 userId = caller.claims.userId;
    const QString id = segments.at(0).toLower();
    const auto entry = findEntry(relay, userId, *daemonId, id);
    if (!entry)
        return sink.send(errorReply(404, u"entry_not_found"_s, u"No such entry."_s));
    if (segments.at(1) == u"read"_s) {
        relay.db().query("UPDATE owner_entries SET read = 1 WHERE user_id = ? AND id = ?",
                         {userId, id});
        return sink.send(jsonReply(200, *findEntry(relay, userId, *daemonId, id)));
    }
    if (segments.at(1) != u"answer"_s)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    if (!entry->value(u"open"_s).toBool())
        return sink.send(errorReply(409, u"entry_closed"_s, u"Nothing to answer here."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    QJsonObject answer;
    if (body->value(u"choiceId"_s).isString()) {
        const QString choice = body->value(u"choiceId"_s).toString();
        const QJsonArray options = entry->value(u"options"_s).toArray();
        if (std::ranges::none_of(options, [&](const QJsonValue &option) {
                return option.toObject().value(u"id"_s).toString() == choice;
            }))
            return sink.send(invalidField(u"choiceId"_s));
        answer.insert(u"choiceId"_s, choice);
    } else {
        const auto text = requiredString(*body, u"text"_s, kMaxText);
        if (!text)
            return sink.send(text.error());
        answer.insert(u"text"_s, *text);
    }
    relay.db().query(
        "UPDATE owner_entries SET answer = ?, read = 1 WHERE user_id = ? AND id = ?",
        {QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)), userId, id});
    sink.send(jsonReply(200, *findEntry(relay, userId, *daemonId, id)));
}

} // namespace

void RelayService::registerOwnerConversationRoutes()
{
    route("POST", u"/api/owner-conversation"_s, Access::Daemon, bound(postEntry));
    route("GET", u"/api/owner-conversation"_s, Access::ApprovedDevice, bound(getEntries));
    route("POST", kPrefix + u'*', Access::ApprovedDevice, bound(postEntryAction));
}

} // namespace DevRelay
