// Local task traces: a daemon publishes the trace of each of its teams; the account's
// consoles list the published scopes of a daemon and read one scope's trace.
#include "RelayService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr qsizetype kMaxTraceBytes = 4 * 1024 * 1024;
const QString kPrefix = u"/api/local-execution/projections/"_s;

/// A team id that names one trace: 1 to 256 characters, not "." or "..", none of "/", "\",
/// "?", "#", "%" and no control character.
bool isTeamId(const QString &id)
{
    if (id.isEmpty() || id.size() > 256 || id == u"."_s || id == u".."_s)
        return false;
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"/\\?#%").contains(c))
            return false;
    }
    return true;
}

std::optional<qint64> epochOf(const HttpRequest &request)
{
    if (!request.query.hasQueryItem(u"authorityEpoch"_s))
        return 1;
    return positiveId(request.query.queryItemValue(u"authorityEpoch"_s));
}

/// PUT /api/local-execution/projections/<team id>[?authorityEpoch=N] (a daemon): the trace of
/// one of its teams, replacing the one published before.
void putTrace(RelayService &relay, const HttpRequest &request, const Caller &caller,
              const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.mid(kPrefix.size()).split(u'/');
    const QString team = QUrl::fromPercentEncoding(segments.first().toUtf8());
    if (segments.size() != 1 || !isTeamId(team))
        return sink.send(invalidField(u"teamId"_s));
    const auto epoch = epochOf(request);
    if (!epoch)
        return sink.send(invalidField(u"authorityEpoch"_s));
    if (request.body.size() > kMaxTraceBytes)
        return sink.send(errorReply(413, u"payload_too_large"_s, u"The trace is too large."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    for (const QString key : {u"tasks"_s, u"runs"_s, u"inputs"_s, u"resolutions"_s}) {
        if (!body->value(key).isArray())
            return sink.send(invalidField(key));
    }
    relay.db().query(
        "INSERT INTO task_traces (user_id, daemon_id, team_id, authority_epoch, view, "
        "updated_ms) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, daemon_id, team_id) DO "
        "UPDATE SET authority_epoch = excluded.authority_epoch, view = excluded.view, "
        "updated_ms = excluded.updated_ms",
        {caller.claims.userId, caller.claims.daemonId, team, *epoch,
         QString::fromUtf8(QJsonDocument(*body).toJson(QJsonDocument::Compact)),
         QDateTime::currentMSecsSinceEpoch()});
    sink.send(jsonReply(204, QJsonValue()));
}

/// GET …/projections/<daemon id> (the scopes) and …/<daemon id>/<team id> (one trace).
void getTraces(RelayService &relay, const HttpRequest &request, const Caller &caller,
               const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.mid(kPrefix.size()).split(u'/');
    const auto daemonId = positiveId(segments.first());
    if (!daemonId || segments.size() > 2)
        return sink.send(invalidField(u"daemonId"_s));
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return sink.send(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    if (segments.size() == 1) {
        const auto rows = relay.db().query(
            "SELECT team_id, authority_epoch, updated_ms FROM task_traces WHERE user_id = ? AND "
            "daemon_id = ? ORDER BY team_id",
            {caller.claims.userId, *daemonId});
        QJsonArray scopes;
        for (const Database::Row &row : rows.value_or(std::vector<Database::Row>()))
            scopes.append(QJsonObject{{u"daemonId"_s, *daemonId},
                                      {u"teamId"_s, row.at(0).toString()},
                                      {u"authorityEpoch"_s, row.at(1).toLongLong()},
                                      {u"updatedAt"_s, row.at(2).toLongLong()}});
        return sink.send(jsonReply(200, QJsonObject{{u"scopes"_s, scopes}}));
    }
    const QString team = QUrl::fromPercentEncoding(segments.at(1).toUtf8());
    const auto epoch = epochOf(request);
    if (!isTeamId(team) || !epoch)
        return sink.send(invalidField(!epoch ? u"authorityEpoch"_s : u"teamId"_s));
    const auto rows = relay.db().query(
        "SELECT view FROM task_traces WHERE user_id = ? AND daemon_id = ? AND team_id = ? AND "
        "authority_epoch = ?",
        {caller.claims.userId, *daemonId, team, *epoch});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"trace_not_found"_s, u"No trace for this team."_s));
    HttpReply reply;
    reply.body = rows->front().at(0).toString().toUtf8();
    sink.send(std::move(reply));
}

} // namespace

void RelayService::registerTraceRoutes()
{
    route("PUT", kPrefix + u'*', Access::Daemon, bound(putTrace));
    route("GET", kPrefix + u'*', Access::ApprovedDevice, bound(getTraces));
}

} // namespace DevRelay
