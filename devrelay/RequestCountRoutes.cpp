// The request counter: GET /api/dev/request-counts reads it, DELETE empties it.
#include "RequestCountRoutes.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

// Used both to register the routes and to skip them in count(), so the two cannot drift apart.
const QString kPath = u"/api/dev/request-counts"_s;

bool served(RelayService &relay, const HttpRequest &request)
{
    // Behind the TLS front every peer looks local, so the route exists on the plain listener only.
    return relay.settings().requestCountAdmin && !relay.settings().tlsEnabled() &&
           request.peer.isLoopback();
}

} // namespace

// Only the names of query items count, each once: "?b=1&a=2&b=3" ends in "?a&b". Requests that
// differ just in values or item order share an entry, while ids within the path keep theirs apart.
QString RequestCountRoutes::key(const HttpRequest &request)
{
    QString key = QString::fromLatin1(request.method) + u' ' + request.path;
    QStringList names;
    for (const auto &[name, value] : request.query.queryItems())
        if (!names.contains(name))
            names.append(name);
    if (names.isEmpty())
        return key;
    names.sort();
    return key + u'?' + names.join(u'&');
}

void RequestCountRoutes::count(RelayService &relay, const HttpRequest &request)
{
    if (!relay.settings().requestCountAdmin || request.path == kPath)
        return;
    ++relay.m_requestCounts[key(request)];
}

void RequestCountRoutes::read(RelayService &relay, const HttpRequest &request, const Caller &,
                              const ReplySink &sink)
{
    // A refused caller gets a plain 404, so a switched-off route answers like a path that does not
    // exist.
    if (!served(relay, request))
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    QJsonObject requests;
    for (auto it = relay.m_requestCounts.cbegin(); it != relay.m_requestCounts.cend(); ++it)
        requests.insert(it.key(), it.value());
    // Counted afresh at each read from the streams still open; closed ones that remain in the
    // lists are left out, and reset() does not affect this number.
    qint64 open = 0;
    for (const QList<std::shared_ptr<EventStream>> &streams :
         std::as_const(relay.m_presenceStreams))
        for (const std::shared_ptr<EventStream> &stream : streams)
            open += stream->isOpen() ? 1 : 0;
    sink.send(
        jsonReply(200, QJsonObject{{u"requests"_s, requests}, {u"openPresenceStreams"_s, open}}));
}

void RequestCountRoutes::reset(RelayService &relay, const HttpRequest &request, const Caller &,
                               const ReplySink &sink)
{
    if (!served(relay, request))
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    relay.m_requestCounts.clear();
    sink.send(jsonReply(204, QJsonValue()));
}

void RelayService::registerRequestCountRoutes()
{
    // Registered as public and regardless of the setting, because served() decides on each request
    // who gets an answer.
    route("GET", kPath, Access::Public, bound(RequestCountRoutes::read));
    route("DELETE", kPath, Access::Public, bound(RequestCountRoutes::reset));
}

} // namespace DevRelay
