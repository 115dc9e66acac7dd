// Which of the account's daemons are linked right now, as a stream, and the managed teams each
// daemon publishes.
#include "RelayService.h"

#include "AgentAskRoutes.h"
#include "PaneQuestionRoutes.h"
#include "DaemonLinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr qsizetype kMaxTeams = 64;
constexpr qsizetype kMaxTeamsBytes = 256 * 1024;
const QString kTeamsPrefix = u"/api/managed-teams/v1/daemons/"_s;

/// GET /api/pane-status?all=1: the account's linked daemons as `daemon-presence` events, the
/// current list first and then after every change, until either side closes.
void getPresenceStream(RelayService &relay, const HttpRequest &request, const Caller &caller,
                       const ReplySink &sink)
{
    // agent asks
    if (request.query.queryItemValue(u"asks"_s) == u"1"_s)
        return AgentAskRoutes::openStream(relay, request, caller, sink);
    // end agent asks
    // pane questions
    if (request.query.queryItemValue(u"asks"_s) == u"include"_s)
        return PaneQuestionRoutes::openStatusStream(relay, request, caller, sink);
    // end pane questions
    if (request.query.queryItemValue(u"all"_s) != u"1"_s)
        return sink.send(invalidField(u"all"_s));
    HttpReply head;
    head.setHeader("X-Request-Id", request.requestId.toLatin1());
    auto stream = sink.openStream(head);
    if (!stream)
        return sink.send(errorReply(500, u"internal"_s, u"This connection cannot stream."_s));
    relay.addPresenceStream(caller.claims.userId, std::move(stream));
}

std::optional<qint64> daemonOfPath(const HttpRequest &request)
{
    const QString rest = request.encodedPath.mid(kTeamsPrefix.size());
    if (rest.contains(u'/'))
        return std::nullopt;
    return positiveId(rest);
}

/// PUT /api/managed-teams/v1/daemons/<own id> (a daemon): `{"teams":[…]}`, replacing the list
/// published before. Each team must name this daemon and a team id of its own.
void putManagedTeams(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const auto daemonId = daemonOfPath(request);
    if (!daemonId || *daemonId != caller.claims.daemonId)
        return sink.send(invalidField(u"daemonId"_s));
    if (request.body.size() > kMaxTeamsBytes)
        return sink.send(errorReply(413, u"payload_too_large"_s, u"The list is too large."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const QJsonValue teams = body->value(u"teams"_s);
    if (!teams.isArray() || teams.toArray().size() > kMaxTeams)
        return sink.send(invalidField(u"teams"_s));
    QSet<QString> seen;
    for (const QJsonValue &team : teams.toArray()) {
        const QString id = team.toObject().value(u"teamId"_s).toString();
        if (id.isEmpty() || id.size() > 256 || seen.contains(id))
            return sink.send(invalidField(u"teamId"_s));
        if (team.toObject().value(u"daemonId"_s).toInteger() != *daemonId)
            return sink.send(invalidField(u"daemonId"_s));
        seen.insert(id);
    }
    relay.db().query(
        "INSERT INTO managed_teams (user_id, daemon_id, teams, updated_ms) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (user_id, daemon_id) DO UPDATE SET teams = excluded.teams, "
        "updated_ms = excluded.updated_ms",
        {caller.claims.userId, *daemonId,
         QString::fromUtf8(QJsonDocument(teams.toArray()).toJson(QJsonDocument::Compact)),
         QDateTime::currentMSecsSinceEpoch()});
    sink.send(jsonReply(204, QJsonValue()));
}

/// GET /api/managed-teams/v1/daemons/<daemon id>: `{"teams":[…]}` as the daemon published
/// them; none yet is an empty list.
void getManagedTeams(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const auto daemonId = daemonOfPath(request);
    if (!daemonId)
        return sink.send(invalidField(u"daemonId"_s));
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return sink.send(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    const auto rows = relay.db().query(
        "SELECT teams FROM managed_teams WHERE user_id = ? AND daemon_id = ?",
        {caller.claims.userId, *daemonId});
    const QJsonArray teams =
        rows && !rows->empty()
            ? QJsonDocument::fromJson(rows->front().at(0).toString().toUtf8()).array()
            : QJsonArray();
    sink.send(jsonReply(200, QJsonObject{{u"teams"_s, teams}}));
}

} // namespace

void RelayService::addPresenceStream(qint64 userId, std::shared_ptr<EventStream> stream)
{
    QList<std::shared_ptr<EventStream>> &streams = m_presenceStreams[userId];
    streams.removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    stream->send("daemon-presence", presencePayload(userId));
    streams.append(std::move(stream));
}

QByteArray RelayService::presencePayload(qint64 userId)
{
    const auto rows = m_db.query(
        "SELECT id FROM daemons WHERE user_id = ? AND revoked = 0 ORDER BY id", {userId});
    QJsonArray linked;
    for (const Database::Row &row : rows.value_or(std::vector<Database::Row>())) {
        if (m_links->isConnected(row.at(0).toLongLong()))
            linked.append(row.at(0).toLongLong());
    }
    return QJsonDocument(linked).toJson(QJsonDocument::Compact);
}

void RelayService::publishPresence(qint64 daemonId)
{
    const auto rows = m_db.query("SELECT user_id FROM daemons WHERE id = ?", {daemonId});
    if (!rows || rows->empty())
        return;
    const qint64 userId = rows->front().at(0).toLongLong();
    const auto found = m_presenceStreams.find(userId);
    if (found == m_presenceStreams.end())
        return;
    found->removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    const QByteArray payload = presencePayload(userId);
    for (const std::shared_ptr<EventStream> &stream : std::as_const(*found))
        stream->send("daemon-presence", payload);
}

void RelayService::registerPresenceRoutes()
{
    route("GET", u"/api/pane-status"_s, Access::ApprovedDevice, bound(getPresenceStream));
    route("PUT", kTeamsPrefix + u'*', Access::Daemon, bound(putManagedTeams));
    route("GET", kTeamsPrefix + u'*', Access::ApprovedDevice, bound(getManagedTeams));
}

} // namespace DevRelay
