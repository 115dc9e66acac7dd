// Device enrolment and approval of the account's devices.
#include "RelayService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr int kEnrolmentsPerWindow = 30;
constexpr std::chrono::minutes kEnrolmentWindow{1};

bool isDeviceId(const QString &text)
{
    static const QRegularExpression shape(u"\\A[A-Za-z0-9._:-]{1,128}\\z"_s);
    return shape.match(text).hasMatch();
}

QString fingerprint(qint64 userId, const QString &deviceId)
{
    const QByteArray hex =
        QCryptographicHash::hash(QByteArray::number(userId) + '|' + deviceId.toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .toUpper();
    return QString::fromLatin1(hex.left(4) + '-' + hex.mid(4, 4));
}

QJsonObject deviceObject(const Database::Row &row)
{
    // Columns: device_id, platform, name, status, fingerprint, created_at, app_version,
    // request_id. The relay keeps no addresses: "lastIp" and "ip" are empty.
    return QJsonObject{{u"deviceId"_s, row.at(0).toString()},
                       {u"platform"_s, row.at(1).toString()},
                       {u"deviceName"_s, row.at(2).toString()},
                       {u"status"_s, row.at(3).toString()},
                       {u"fingerprint"_s, row.at(4).toString()},
                       {u"createdAt"_s, row.at(5).toLongLong()},
                       {u"appVersion"_s, row.at(6).toString()},
                       {u"lastIp"_s, QString()},
                       {u"requestCount"_s, 1}};
}

/// A device waiting for approval as the console's approval list reads it.
QJsonObject pendingObject(const Database::Row &row)
{
    return QJsonObject{{u"requestId"_s, row.at(7).toString()},
                       {u"deviceId"_s, row.at(0).toString()},
                       {u"fingerprint"_s, row.at(4).toString()},
                       {u"platform"_s, row.at(1).toString()},
                       {u"deviceName"_s, row.at(2).toString()},
                       {u"appVersion"_s, row.at(6).toString()},
                       {u"requestedAt"_s, row.at(5).toLongLong() * 1000},
                       {u"ip"_s, QString()},
                       {u"ipLocation"_s, QString()},
                       {u"priorStatus"_s, u"first_seen"_s},
                       {u"requestCount"_s, 1}};
}

QString approverReadiness(RelayService &relay, qint64 userId, const QString &deviceId)
{
    const auto rows = relay.db().query("SELECT COUNT(*) FROM devices WHERE user_id = ? AND "
                                       "status = 'approved' AND device_id != ?",
                                       {userId, deviceId});
    return rows && !rows->empty() && rows->front().at(0).toLongLong() > 0 ? u"ready"_s : u"none"_s;
}

void postDevicesEnroll(RelayService &relay, const HttpRequest &request, const Caller &caller,
                       const ReplySink &sink)
{
    const qint64 userId = caller.claims.userId;
    if (const auto wait =
            relay.rateLimit(u"enroll:%1"_s.arg(userId), kEnrolmentsPerWindow, kEnrolmentWindow)) {
        HttpReply reply =
            jsonReply(429, QJsonObject{{u"error"_s, u"rate_limited"_s},
                                       {u"message"_s, u"Too many enrolments; retry later."_s},
                                       {u"retry_after_seconds"_s, *wait}});
        reply.setHeader("Retry-After", QByteArray::number(*wait));
        return sink.send(reply);
    }
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto deviceId = requiredString(*body, u"deviceId"_s);
    if (!deviceId || !isDeviceId(*deviceId))
        return sink.send(invalidField(u"deviceId"_s));
    const auto platform = requiredString(*body, u"platform"_s, 32);
    if (!platform)
        return sink.send(platform.error());
    const auto name = optionalString(*body, u"deviceName"_s);
    const auto version = optionalString(*body, u"appVersion"_s, 64);
    const auto build = optionalString(*body, u"appBuild"_s, 64);
    if (!name || !version || !build)
        return sink.send(!name ? name.error() : !version ? version.error() : build.error());

    const qint64 at = RelayService::now();
    auto rows = relay.db().query(
        "SELECT status, request_id, fingerprint FROM devices WHERE user_id = ? AND "
        "device_id = ?",
        {userId, *deviceId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    if (rows->empty()) {
        const auto approved = relay.db().query(
            "SELECT COUNT(*) FROM devices WHERE user_id = ? AND status = 'approved'", {userId});
        // The account's first device approves itself; later ones wait for it.
        const bool first = approved && approved->front().at(0).toLongLong() == 0;
        const auto inserted = relay.db().query(
            "INSERT INTO devices (user_id, device_id, platform, name, app_version, "
            "app_build, status, request_id, fingerprint, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {userId, *deviceId, *platform, *name, *version, *build,
             first ? u"approved"_s : u"pending"_s,
             QUuid::createUuid().toString(QUuid::WithoutBraces), fingerprint(userId, *deviceId), at,
             at});
        if (!inserted)
            return sink.send(errorReply(500, u"internal"_s, inserted.error()));
    } else {
        relay.db().query("UPDATE devices SET platform = ?, name = ?, app_version = ?, "
                         "app_build = ?, updated_at = ? WHERE user_id = ? AND device_id = ?",
                         {*platform, *name, *version, *build, at, userId, *deviceId});
    }
    rows = relay.db().query("SELECT status, request_id, fingerprint FROM devices WHERE "
                            "user_id = ? AND device_id = ?",
                            {userId, *deviceId});
    if (!rows || rows->empty())
        return sink.send(errorReply(500, u"internal"_s, u"enrolment lost"_s));

    TokenClaims claims;
    claims.userId = userId;
    claims.deviceId = *deviceId;
    claims.expiresAt = at + relay.settings().userTokenLifetime.count();
    const Database::Row &row = rows->front();
    sink.send(jsonReply(
        200, QJsonObject{{u"status"_s, row.at(0).toString()},
                         {u"requestId"_s, row.at(1).toString()},
                         {u"fingerprint"_s, row.at(2).toString()},
                         {u"approverReadiness"_s, approverReadiness(relay, userId, *deviceId)},
                         {u"token"_s, relay.signer().sign(claims)}}));
}

void getDevicesStatus(RelayService &relay, const HttpRequest &, const Caller &caller,
                      const ReplySink &sink)
{
    const auto rows = relay.db().query(
        "SELECT status, fingerprint FROM devices WHERE user_id = ? AND device_id = ?",
        {caller.claims.userId, caller.claims.deviceId});
    if (caller.claims.deviceId.isEmpty() || !rows || rows->empty())
        return sink.send(
            errorReply(404, u"device_not_enrolled"_s, u"This device has not enrolled yet."_s));
    sink.send(jsonReply(
        200, QJsonObject{{u"status"_s, rows->front().at(0).toString()},
                         {u"fingerprint"_s, rows->front().at(1).toString()},
                         {u"approverReadiness"_s, approverReadiness(relay, caller.claims.userId,
                                                                    caller.claims.deviceId)}}));
}

void listDevices(RelayService &relay, const Caller &caller, bool pendingOnly, const ReplySink &sink)
{
    const auto rows =
        pendingOnly
            ? relay.db().query("SELECT device_id, platform, name, status, fingerprint, created_at, "
                               "app_version, request_id FROM devices WHERE user_id = ? AND "
                               "status = 'pending' ORDER BY created_at, device_id",
                               {caller.claims.userId})
            : relay.db().query("SELECT device_id, platform, name, status, fingerprint, created_at, "
                               "app_version, request_id FROM devices WHERE user_id = ? "
                               "ORDER BY created_at, device_id",
                               {caller.claims.userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray devices;
    QJsonArray pending;
    for (const Database::Row &row : *rows) {
        devices.append(deviceObject(row));
        pending.append(pendingObject(row));
    }
    QJsonObject reply{{u"devices"_s, devices}};
    if (pendingOnly)
        reply.insert(u"pending"_s, pending);
    sink.send(jsonReply(200, reply));
}

void decide(RelayService &relay, const HttpRequest &request, const Caller &caller,
            const QString &status, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    // The device by its id, or by the request id of its enrolment.
    auto deviceId = optionalString(*body, u"deviceId"_s);
    if (deviceId && deviceId->isEmpty() && body->value(u"requestId"_s).isString()) {
        const auto rows = relay.db().query(
            "SELECT device_id FROM devices WHERE user_id = ? AND request_id = ?",
            {caller.claims.userId, body->value(u"requestId"_s).toString().left(64)});
        if (!rows || rows->empty())
            return sink.send(errorReply(404, u"device_not_found"_s, u"No such request."_s));
        deviceId = rows->front().at(0).toString();
    }
    if (!deviceId || !isDeviceId(*deviceId))
        return sink.send(invalidField(u"deviceId"_s));
    if (*deviceId == caller.claims.deviceId)
        return sink.send(errorReply(409, u"own_device"_s, u"A device cannot decide on itself."_s));
    const auto updated = relay.db().query(
        "UPDATE devices SET status = ?, updated_at = ? WHERE user_id = ? AND device_id = ?",
        {status, RelayService::now(), caller.claims.userId, *deviceId});
    if (!updated)
        return sink.send(errorReply(500, u"internal"_s, updated.error()));
    if (relay.db().changes() == 0)
        return sink.send(errorReply(404, u"device_not_found"_s, u"No such device."_s));
    sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}, {u"status"_s, status}}));
}

void getDevices(RelayService &relay, const HttpRequest &, const Caller &caller,
                const ReplySink &sink)
{
    listDevices(relay, caller, false, sink);
}

void getDevicesPending(RelayService &relay, const HttpRequest &, const Caller &caller,
                       const ReplySink &sink)
{
    listDevices(relay, caller, true, sink);
}

void postDevicesApprove(RelayService &relay, const HttpRequest &request, const Caller &caller,
                        const ReplySink &sink)
{
    decide(relay, request, caller, u"approved"_s, sink);
}

void postDevicesDeny(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    decide(relay, request, caller, u"denied"_s, sink);
}

} // namespace

void RelayService::registerDeviceRoutes()
{
    route("POST", u"/api/devices/enroll"_s, Access::User, bound(postDevicesEnroll));
    route("GET", u"/api/devices/status"_s, Access::User, bound(getDevicesStatus));
    route("GET", u"/api/devices"_s, Access::ApprovedDevice, bound(getDevices));
    route("GET", u"/api/devices/pending"_s, Access::ApprovedDevice, bound(getDevicesPending));
    route("POST", u"/api/devices/approve"_s, Access::ApprovedDevice, bound(postDevicesApprove));
    route("POST", u"/api/devices/deny"_s, Access::ApprovedDevice, bound(postDevicesDeny));
}

} // namespace DevRelay
