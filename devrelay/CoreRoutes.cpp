// A team's Core lives on its daemon: its reads and owner commands go over the daemon's link,
// and the daemon's change hints reach the account's inbox streams.
#include "RelayService.h"

#include "DaemonForwarding.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

const QString kPrefix = u"/api/local-execution/core/"_s;

/// One path segment naming a team, a body or an operation: 1 to 256 characters once decoded,
/// not "." or "..", and no separator or control character.
bool isSegment(const QString &text)
{
    if (text.isEmpty() || text.size() > 256 || text == u"."_s || text == u".."_s)
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"/\\?#").contains(c))
            return false;
    }
    return true;
}

/// The routes below <daemon id>/<team id>: the Core, "body/<id>", "commands", "commands/<id>".
bool isCoreShape(const QByteArray &method, const QStringList &rest)
{
    if (method == "POST")
        return rest == QStringList{u"commands"_s};
    return rest.isEmpty() || (rest.size() == 2 && (rest.first() == u"body"_s ||
                                                   rest.first() == u"commands"_s));
}

/// GET …/core/<daemon>/<team>[/body/<id> | /commands/<id>], POST …/<team>/commands: forwarded
/// to the daemon as "/api/local-execution/core/<team>…" with the segments kept encoded.
void forwardCore(RelayService &relay, const HttpRequest &request, const Caller &caller,
                 const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.mid(kPrefix.size()).split(u'/');
    const auto daemonId = positiveId(segments.first());
    if (!daemonId)
        return sink.send(invalidField(u"daemonId"_s));
    if (segments.size() < 2 || !isSegment(QUrl::fromPercentEncoding(segments.at(1).toUtf8())))
        return sink.send(invalidField(u"teamId"_s));
    const QStringList rest = segments.mid(2);
    if (!isCoreShape(request.method, rest) ||
        (rest.size() == 2 && !isSegment(QUrl::fromPercentEncoding(rest.at(1).toUtf8()))))
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return sink.send(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    DaemonRequest parts;
    parts.daemonId = *daemonId;
    for (const auto &[name, value] : request.query.queryItems(QUrl::FullyDecoded))
        parts.query.insert(name, value);
    const bool withBody = request.method == "POST";
    if (withBody) {
        const auto body = jsonObjectBody(request);
        if (!body)
            return sink.send(body.error());
        parts.body = *body;
    }
    forwardToDaemon(relay, request.method, kPrefix + segments.mid(1).join(u'/'), parts, withBody,
                    sink);
}

/// POST /api/local-execution/core/changes (a daemon): `{"teamId","authorityEpoch","sequence",
/// "agentSlug"}`, sent to the account's inbox streams as `local-core-changed` with the daemon's
/// id added.
void postCoreChange(RelayService &relay, const HttpRequest &request, const Caller &caller,
                    const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto team = requiredString(*body, u"teamId"_s, 256);
    if (!team || !isSegment(*team))
        return sink.send(invalidField(u"teamId"_s));
    const auto epoch = positiveId(body->value(u"authorityEpoch"_s));
    if (!epoch)
        return sink.send(invalidField(u"authorityEpoch"_s));
    const QJsonValue sequence = body->value(u"sequence"_s);
    if (!sequence.isDouble() || sequence.toDouble() < 0 ||
        sequence.toDouble() != double(sequence.toInteger()))
        return sink.send(invalidField(u"sequence"_s));
    const auto slug = requiredString(*body, u"agentSlug"_s, 128);
    if (!slug)
        return sink.send(invalidField(u"agentSlug"_s));
    relay.publishInboxEvent(caller.claims.userId, "local-core-changed",
                            QJsonObject{{u"daemonId"_s, caller.claims.daemonId},
                                        {u"teamId"_s, *team},
                                        {u"authorityEpoch"_s, *epoch},
                                        {u"sequence"_s, sequence.toInteger()},
                                        {u"agentSlug"_s, *slug}});
    sink.send(jsonReply(204, QJsonValue()));
}

} // namespace

void RelayService::registerCoreRoutes()
{
    route("POST", kPrefix + u"changes"_s, Access::Daemon, bound(postCoreChange));
    for (const QByteArray method : {"GET", "POST"})
        route(method, kPrefix + u'*', Access::ApprovedDevice, bound(forwardCore));
}

} // namespace DevRelay
