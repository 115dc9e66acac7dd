/*
 * Implements a one-shot command in which the daemon asks its relay to approve a waiting device. A
 * request is checked in order: its arguments, the stored token and relay settings, then the
 * account in the token against the one asked for. The relay is contacted only when those checks
 * pass. Bad input or a silent relay ends as a failed outcome, while a refusal by the relay is a
 * successful outcome with "approved" false and a reason.
 */
#include "SelfVouch.h"

#include "CommandRegistry.h"
#include "DaemonContext.h"
#include "RelayPairing.h"
#include "RelaySettings.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace Daemon {

std::optional<qint64> daemonTokenUserId(const QString &token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    // Without the abort flag Qt skips invalid characters, and a damaged middle part would still
    // decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonValue user = QJsonDocument::fromJson(*decoded).object().value("user_id"_L1);
    // toInteger() gives 0 for a fractional number, so 7.5 fails the comparison while 7 passes. Ids
    // below 1 count as absent.
    if (!user.isDouble() || user.toDouble() != double(user.toInteger()) || user.toInteger() < 1)
        return std::nullopt;
    return user.toInteger();
}

namespace {

QCoro::Task<CommandOutcome> selfVouch(DaemonPaths paths, QJsonObject args)
{
    const QString deviceId = args.value("deviceId"_L1).toString();
    const QString requestId = args.value("requestId"_L1).toString();
    const QJsonValue userId = args.value("userId"_L1);
    if (deviceId.isEmpty() || requestId.isEmpty() || !userId.isDouble() ||
        userId.toDouble() != double(userId.toInteger()))
        co_return CommandOutcome::fail(u"self-vouch needs deviceId, requestId and userId"_s);
    const std::optional<QString> token = readDaemonToken(paths);
    const std::optional<RelaySettings> relay = RelaySettings::read(paths);
    if (!token || !relay)
        co_return CommandOutcome::fail(u"this daemon is not paired"_s);
    // An empty optional differs from every number, so a token without a readable account is
    // refused here too.
    if (daemonTokenUserId(*token) != userId.toInteger())
        co_return CommandOutcome::fail(u"this daemon is paired with another account"_s);

    QUrl url = relay->relayUrl;
    url.setPath(url.path() + u"/api/devices/self-vouch"_s);
    QJsonObject body;
    body.insert("deviceId"_L1, deviceId);
    body.insert("requestId"_L1, requestId);
    // Built outside the await: GCC 12 cannot keep a braced list alive across it.
    auto asking = callRelay(url, "POST", body, token, kSelfVouchRelayTimeout);
    const RelayAnswer answer = co_await std::move(asking);
    if (answer.status == 0)
        co_return CommandOutcome::fail(u"the relay did not answer: "_s + answer.failure);
    // Both the status and the body must agree: a 200 that says "pending" is not an approval, and
    // without an "error" text its reason becomes "HTTP 200".
    const bool approved =
        answer.status == 200 && answer.json().value("status"_L1).toString() == "approved"_L1;
    QJsonObject reply;
    reply.insert("approved"_L1, approved);
    if (!approved)
        reply.insert(
            "reason"_L1,
            answer.json().value("error"_L1).toString(u"HTTP "_s + QString::number(answer.status)));
    co_return CommandOutcome::ok(reply);
}

} // namespace

void registerSelfVouch(CommandRegistry &registry, DaemonContext &context)
{
    // The paths are copied into the handler and again into the coroutine, which may still be
    // suspended after this call returns.
    registry.addOneShot(u"self-vouch"_s, [paths = context.paths](const QJsonObject &args) {
        return selfVouch(paths, args);
    });
}

} // namespace Daemon
