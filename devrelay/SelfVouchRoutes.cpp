// A paired daemon's vouch for a device of its own account that waits for approval.
#include "RelayService.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

bool isDeviceId(const QString &text)
{
    static const QRegularExpression shape(u"\\A[A-Za-z0-9._:-]{1,128}\\z"_s);
    return shape.match(text).hasMatch();
}

/// Approves the pending device `deviceId` of the daemon's account when `requestId` is the one its
/// enrolment was given: only the enrolling client learnt that id, so a daemon cannot approve a
/// device that merely enrolled somewhere else with the account. A device that is approved
/// already answers as approved; a denied one stays denied.
void postDevicesSelfVouch(RelayService &relay, const HttpRequest &request, const Caller &caller,
                          const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto deviceId = requiredString(*body, u"deviceId"_s);
    if (!deviceId || !isDeviceId(*deviceId))
        return sink.send(invalidField(u"deviceId"_s));
    const auto requestId = requiredString(*body, u"requestId"_s, 64);
    if (!requestId)
        return sink.send(requestId.error());
    const auto rows = relay.db().query(
        "SELECT status, request_id FROM devices WHERE user_id = ? AND device_id = ?",
        {caller.claims.userId, *deviceId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    if (rows->empty() || rows->front().at(1).toString() != *requestId)
        return sink.send(errorReply(404, u"device_not_found"_s, u"No such device request."_s));
    const QString status = rows->front().at(0).toString();
    if (status == u"pending"_s) {
        const auto updated = relay.db().query(
            "UPDATE devices SET status = 'approved', updated_at = ? WHERE user_id = ? AND "
            "device_id = ? AND status = 'pending'",
            {RelayService::now(), caller.claims.userId, *deviceId});
        if (!updated)
            return sink.send(errorReply(500, u"internal"_s, updated.error()));
    } else if (status != u"approved"_s) {
        return sink.send(
            errorReply(409, u"device_not_pending"_s, u"This device request was decided."_s));
    }
    sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}, {u"status"_s, u"approved"_s}}));
}

} // namespace

void RelayService::registerSelfVouchRoutes()
{
    route("POST", u"/api/devices/self-vouch"_s, Access::Daemon, bound(postDevicesSelfVouch));
}

} // namespace DevRelay
