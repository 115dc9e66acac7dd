// Agent asks: the stream the console follows for manager approvals, and the admin route that
// sets them in development runs.
#include "AgentAskRoutes.h"

#include "PaneQuestionRoutes.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

// The bound is inclusive: a list of 200 asks passes checkedAsks and one of 201 is refused as a
// whole.
constexpr qsizetype kMaxAsks = 200;
const QByteArray kEvent = "agent-ask-activity";

QByteArray payload(const QJsonArray &asks)
{
    return QJsonDocument(asks).toJson(QJsonDocument::Compact);
}

/// PUT /api/dev/agent-asks: {"email", "asks": […]} replaces that account's asks. Answered only
/// when the admin route is switched on, on the plain listener (behind the TLS front every peer
/// looks local), for a loopback peer; else it does not exist.
void putAgentAsks(RelayService &relay, const HttpRequest &request, const Caller &,
                  const ReplySink &sink)
{
    // This test comes before the body is read, so a malformed body gets the same 404 as a good one
    // while the route is off.
    if (!relay.settings().agentAskAdmin || relay.settings().tlsEnabled() ||
        !request.peer.isLoopback())
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto email = requiredString(*body, u"email"_s);
    if (!email)
        return sink.send(email.error());
    // A body without "asks" gives an undefined value, which is not an array and is refused;
    // clearing an account takes an explicit empty array.
    const auto asks = AgentAskRoutes::checkedAsks(body->value(u"asks"_s));
    if (!asks)
        return sink.send(asks.error());
    const auto rows = relay.db().query("SELECT id FROM users WHERE email = ?", {*email});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"user_not_found"_s, u"No such account."_s));
    AgentAskRoutes::setAsks(relay, rows->front().at(0).toLongLong(), *asks);
    sink.send(jsonReply(204, QJsonValue()));
}

} // namespace

void AgentAskRoutes::openStream(RelayService &relay, const HttpRequest &request,
                                const Caller &caller, const ReplySink &sink)
{
    HttpReply head;
    head.setHeader("X-Request-Id", request.requestId.toLatin1());
    auto stream = sink.openStream(head);
    if (!stream)
        return sink.send(errorReply(500, u"internal"_s, u"This connection cannot stream."_s));
    const qint64 userId = caller.claims.userId;
    QList<std::shared_ptr<EventStream>> &streams = relay.m_agentAskStreams[userId];
    // Streams that have closed are dropped here, when the account opens another, so reconnecting
    // does not make the list grow without end.
    streams.removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    // The first event must go out before the append, because the move leaves `stream` null.
    stream->send(kEvent, payload(PaneQuestionRoutes::activity(relay, userId)));
    streams.append(std::move(stream));
}

// An empty list removes the account's entry instead of storing an empty array. The map is changed
// first and publishActivity called after it.
void AgentAskRoutes::setAsks(RelayService &relay, qint64 userId, QJsonArray asks)
{
    if (asks.isEmpty())
        relay.m_agentAsks.remove(userId);
    else
        relay.m_agentAsks.insert(userId, asks);
    PaneQuestionRoutes::publishActivity(relay, userId);
}

// All or nothing: the first bad field refuses the whole list. An element that is not an object
// turns into an empty one and so fails on the missing `askId`.
std::expected<QJsonArray, HttpReply> AgentAskRoutes::checkedAsks(const QJsonValue &asks)
{
    if (!asks.isArray() || asks.toArray().size() > kMaxAsks)
        return std::unexpected(invalidField(u"asks"_s));
    QJsonArray checked;
    for (const QJsonValue &value : asks.toArray()) {
        const QJsonObject ask = value.toObject();
        QJsonObject kept;
        for (const QString &key : {u"askId"_s, u"paneId"_s}) {
            const auto text = requiredString(ask, key);
            if (!text)
                return std::unexpected(text.error());
            kept.insert(key, *text);
        }
        const auto daemonId = positiveId(ask.value(u"daemonId"_s));
        if (!daemonId)
            return std::unexpected(invalidField(u"daemonId"_s));
        kept.insert(u"daemonId"_s, *daemonId);
        for (const QString &key : {u"expiresAt"_s, u"createdAt"_s}) {
            const QJsonValue time = ask.value(key);
            // A null time counts as absent and its key is left out, while 0 is a number and is
            // kept. A time sent as text is refused.
            if (time.isUndefined() || time.isNull())
                continue;
            if (!time.isDouble())
                return std::unexpected(invalidField(key));
            kept.insert(key, time);
        }
        checked.append(kept);
    }
    return checked;
}

void RelayService::registerAgentAskRoutes()
{
    // The handler takes no account from its caller; the tests at the top of putAgentAsks decide
    // who gets an answer, and the account comes from the email in the body.
    route("PUT", u"/api/dev/agent-asks"_s, Access::Public, bound(putAgentAsks));
}

} // namespace DevRelay
