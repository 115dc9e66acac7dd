// Target grants: a device of the account asks to reach one of its Macs; an approved device
// of the account grants or refuses it.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

QJsonObject grantObject(const Database::Row &row)
{
    // Columns: request_id, device_id, daemon_id, created_at, platform, name, app_version,
    // fingerprint.
    return QJsonObject{{u"requestId"_s, row.at(0).toString()},
                       {u"deviceId"_s, row.at(1).toString()},
                       {u"daemonId"_s, row.at(2).toLongLong()},
                       {u"requestedAt"_s, row.at(3).toLongLong() * 1000},
                       {u"platform"_s, row.at(4).toString()},
                       {u"deviceName"_s, row.at(5).toString()},
                       {u"appVersion"_s, row.at(6).toString()},
                       {u"fingerprint"_s, row.at(7).toString()},
                       {u"ip"_s, QString()},
                       {u"ipLocation"_s, QString()},
                       {u"priorStatus"_s, u"first_seen"_s},
                       {u"requestCount"_s, 1},
                       {u"kind"_s, u"target_grant"_s}};
}

/// POST /api/grants/request {"daemonId"}: the caller's device asks for that Mac.
void postGrantsRequest(RelayService &relay, const HttpRequest &request, const Caller &caller,
                       const ReplySink &sink)
{
    if (caller.claims.deviceId.isEmpty())
        return sink.send(
            errorReply(404, u"device_not_enrolled"_s, u"This device has not enrolled yet."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto daemonId = positiveId(body->value(u"daemonId"_s));
    if (!daemonId)
        return sink.send(invalidField(u"daemonId"_s));
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return sink.send(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    const auto existing = relay.db().query(
        "SELECT request_id, status FROM target_grants WHERE user_id = ? AND device_id = ? AND "
        "daemon_id = ? AND status = 'pending'",
        {caller.claims.userId, caller.claims.deviceId, *daemonId});
    if (existing && !existing->empty())
        return sink.send(
            jsonReply(200, QJsonObject{{u"requestId"_s, existing->front().at(0).toString()},
                                       {u"status"_s, u"pending"_s}}));
    const QString id = newId();
    relay.db().query(
        "INSERT INTO target_grants (user_id, request_id, device_id, daemon_id, "
        "status, created_at) VALUES (?, ?, ?, ?, 'pending', ?)",
        {caller.claims.userId, id, caller.claims.deviceId, *daemonId, RelayService::now()});
    addNotification(relay, caller.claims.userId, u"target_grant"_s, u"Access requested"_s,
                    u"A device asks to reach one of your Macs."_s,
                    QJsonObject{{u"requestId"_s, id}});
    sink.send(jsonReply(200, QJsonObject{{u"requestId"_s, id}, {u"status"_s, u"pending"_s}}));
}

void getGrantsPending(RelayService &relay, const HttpRequest &, const Caller &caller,
                      const ReplySink &sink)
{
    const auto rows = relay.db().query(
        "SELECT g.request_id, g.device_id, g.daemon_id, g.created_at, d.platform, d.name, "
        "d.app_version, d.fingerprint FROM target_grants g JOIN devices d ON d.user_id = "
        "g.user_id AND d.device_id = g.device_id WHERE g.user_id = ? AND g.status = 'pending' "
        "ORDER BY g.created_at, g.request_id",
        {caller.claims.userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray pending;
    for (const Database::Row &row : *rows)
        pending.append(grantObject(row));
    sink.send(jsonReply(200, QJsonObject{{u"pending"_s, pending}}));
}

void decideGrant(RelayService &relay, const HttpRequest &request, const Caller &caller,
                 const QString &status, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto id = requiredString(*body, u"requestId"_s, 64);
    if (!id)
        return sink.send(id.error());
    const auto rows = relay.db().query(
        "SELECT device_id, status FROM target_grants WHERE user_id = ? AND request_id = ?",
        {caller.claims.userId, *id});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"grant_not_found"_s, u"No such request."_s));
    if (rows->front().at(0).toString() == caller.claims.deviceId)
        return sink.send(
            errorReply(409, u"own_device"_s, u"A device cannot decide on its own request."_s));
    if (rows->front().at(1).toString() != u"pending"_s)
        return sink.send(errorReply(409, u"grant_decided"_s, u"This request was decided."_s));
    relay.db().query("UPDATE target_grants SET status = ? WHERE user_id = ? AND request_id = ?",
                     {status, caller.claims.userId, *id});
    sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}, {u"status"_s, status}}));
}

void postGrantsApprove(RelayService &relay, const HttpRequest &request, const Caller &caller,
                       const ReplySink &sink)
{
    decideGrant(relay, request, caller, u"approved"_s, sink);
}

void postGrantsDeny(RelayService &relay, const HttpRequest &request, const Caller &caller,
                    const ReplySink &sink)
{
    decideGrant(relay, request, caller, u"denied"_s, sink);
}

void getGrantsStatus(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const QString id = request.query.queryItemValue(u"requestId"_s);
    const auto rows = relay.db().query(
        "SELECT status FROM target_grants WHERE user_id = ? AND request_id = ? AND device_id = ?",
        {caller.claims.userId, id.left(64), caller.claims.deviceId});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"grant_not_found"_s, u"No such request."_s));
    sink.send(jsonReply(200, QJsonObject{{u"status"_s, rows->front().at(0).toString()}}));
}

} // namespace

void RelayService::registerGrantRoutes()
{
    route("POST", u"/api/grants/request"_s, Access::User, bound(postGrantsRequest));
    route("GET", u"/api/grants/status"_s, Access::User, bound(getGrantsStatus));
    route("GET", u"/api/grants/pending"_s, Access::ApprovedDevice, bound(getGrantsPending));
    route("POST", u"/api/grants/approve"_s, Access::ApprovedDevice, bound(postGrantsApprove));
    route("POST", u"/api/grants/deny"_s, Access::ApprovedDevice, bound(postGrantsDeny));
}

} // namespace DevRelay
