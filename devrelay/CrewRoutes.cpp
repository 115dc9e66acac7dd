// Crews, agent groups, spawns and the sessions board: the daemon answers them; the relay
// forwards each as it came and remembers which daemon holds which crew.
#include "RelayService.h"

#include "DaemonForwarding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DevRelay {

namespace {

// The console waits 60 s for a crew command and 35 s for a manager recovery; the relay waits
// as long, since starting agents takes the daemon longer than a pane read.
constexpr std::chrono::milliseconds kCommandWait = 60s;
constexpr std::chrono::milliseconds kRecoveryWait = 35s;
constexpr qsizetype kMaxCrewId = 256;

// CrewId and Target say which body member to look up in crew_homes. With None there is no lookup,
// and a request without daemonId falls to the only-daemon rule of readDaemonRequest.
enum class CrewKey { None, CrewId, Target };

struct CrewCommand
{
    QString path;
    CrewKey crewKey; // the body member naming the crew, for a request without daemonId
    std::chrono::milliseconds wait;
};

// Each row becomes a POST route in registerCrewRoutes, and its path serves both as the relay's
// route and as the path sent to the daemon.
const CrewCommand kCommands[] = {
    {u"/api/crew/create"_s, CrewKey::None, kCommandWait},
    {u"/api/crew/add-worker"_s, CrewKey::CrewId, kCommandWait},
    {u"/api/crew/recover-manager"_s, CrewKey::Target, kRecoveryWait},
    {u"/api/agent-group/create"_s, CrewKey::None, kCommandWait},
    {u"/api/agent-group/add"_s, CrewKey::None, kCommandWait},
    {u"/api/agent-group/rename"_s, CrewKey::None, kCommandWait},
    {u"/api/window/kill"_s, CrewKey::None, kCommandWait},
    {u"/api/spawn-agent"_s, CrewKey::None, kCommandWait},
};

// A slash is allowed, since the id is percent-encoded before it goes into a path. "." and ".." are
// refused because encoding leaves dots as they are, and they would read as path steps.
bool isCrewId(const QString &id)
{
    return !id.isEmpty() && id != u"."_s && id != u".."_s && id.size() <= kMaxCrewId;
}

// One row per account and crew: when another daemon reports the same crew, the row moves to that
// daemon. An unusable id, such as the empty text of a missing member, is skipped.
void rememberCrew(RelayService &relay, qint64 userId, const QString &crewId, qint64 daemonId)
{
    if (!isCrewId(crewId))
        return;
    relay.db().query("INSERT INTO crew_homes (user_id, crew_id, daemon_id, updated_at) "
                     "VALUES (?, ?, ?, ?) ON CONFLICT (user_id, crew_id) DO UPDATE SET "
                     "daemon_id = excluded.daemon_id, updated_at = excluded.updated_at",
                     {userId, crewId, daemonId, RelayService::now()});
}

/// The daemon last seen holding the crew, while it still belongs to the account.
std::optional<qint64> crewHome(RelayService &relay, qint64 userId, const QJsonValue &crewId)
{
    // A missing member or one that is not text becomes an empty string here, fails isCrewId and so
    // gives no daemon.
    const QString id = crewId.toString().trimmed();
    if (!isCrewId(id))
        return std::nullopt;
    const auto rows = relay.db().query(
        "SELECT daemon_id FROM crew_homes WHERE user_id = ? AND crew_id = ?", {userId, id});
    if (!rows || rows->empty())
        return std::nullopt;
    // Ownership is settled later, when readDaemonRequest passes this id through ownsDaemon like
    // one the console sent.
    return rows->front().at(0).toLongLong();
}

// A body that is not a JSON object gives an empty object, so lookups in it find nothing and
// rememberCrew skips the empty id.
QJsonObject replyObject(const HttpReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

void forwardCommand(RelayService &relay, const CrewCommand &command, const HttpRequest &request,
                    const Caller &caller, const ReplySink &sink)
{
    const qint64 userId = caller.claims.userId;
    const auto parts =
        readDaemonRequest(relay, ForwardedBody::Json, request, caller,
                          [&](const QJsonObject &body) -> std::optional<qint64> {
                              // This runs inside the readDaemonRequest call, and just when the
                              // request names no daemon, so capturing locals by reference is fine
                              // here.
                              switch (command.crewKey) {
                              case CrewKey::CrewId:
                                  return crewHome(relay, userId, body.value(u"crewId"_s));
                              case CrewKey::Target:
                                  return crewHome(relay, userId, body.value(u"target"_s));
                              case CrewKey::None:
                                  break;
                              }
                              return std::nullopt;
                          });
    if (!parts)
        return sink.send(parts.error());
    const qint64 daemonId = parts->daemonId;
    // The callback can run long after this function has returned, so the account and daemon ids
    // are captured by value.
    forwardToDaemon(relay, "POST", command.path, *parts, true, sink, command.wait,
                    [&relay, userId, daemonId](const HttpReply &reply) {
                        // Integer division takes 200 to 299 as success. Error replies, including
                        // the relay's own offline and time-out ones, teach it nothing about crews.
                        if (reply.status / 100 == 2)
                            rememberCrew(relay, userId,
                                         replyObject(reply).value(u"crewId"_s).toString(),
                                         daemonId);
                    });
}

/// POST /api/crews/<crew id>/rename: the id is one path segment, "%2F" and all.
void postCrewRename(RelayService &relay, const HttpRequest &request, const Caller &caller,
                    const ReplySink &sink)
{
    // The path is split while still encoded: "/api/crews/a%2Fb/rename" gives "", "api", "crews",
    // "a%2Fb" and "rename", five segments. Decoded first, the slash in the id would make a sixth.
    const QStringList segments = request.encodedPath.split(u'/');
    if (segments.size() != 5 || segments.at(4) != u"rename"_s)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const QString crewId = QUrl::fromPercentEncoding(segments.at(3).toUtf8());
    if (!isCrewId(crewId))
        return sink.send(invalidField(u"crewId"_s));
    const auto parts =
        readDaemonRequest(relay, ForwardedBody::Json, request, caller, [&](const QJsonObject &) {
            return crewHome(relay, caller.claims.userId, crewId);
        });
    if (!parts)
        return sink.send(parts.error());
    // The id is encoded again so that "a/b" travels as the single segment "a%2Fb". A further arg()
    // call on the result would take the "%2" in it for a place marker.
    const QString path =
        u"/api/crews/%1/rename"_s.arg(QString::fromLatin1(QUrl::toPercentEncoding(crewId)));
    forwardToDaemon(relay, "POST", path, *parts, true, sink, kCommandWait);
}

/// GET /api/sessions: the daemon's board, whose crew ids the relay notes for later commands.
void getSessions(RelayService &relay, const HttpRequest &request, const Caller &caller,
                 const ReplySink &sink)
{
    // No body is read, so the daemon comes from the query or is the account's only one; there is
    // no crew to look up.
    const auto parts = readDaemonRequest(relay, ForwardedBody::None, request, caller);
    if (!parts)
        return sink.send(parts.error());
    const qint64 userId = caller.claims.userId;
    const qint64 daemonId = parts->daemonId;
    forwardToDaemon(relay, "GET", u"/api/sessions"_s, *parts, false, sink, std::nullopt,
                    [&relay, userId, daemonId](const HttpReply &reply) {
                        if (reply.status != 200)
                            return;
                        const QJsonArray board = replyObject(reply).value(u"board"_s).toArray();
                        // Rows without a crew id yield an empty text, which rememberCrew skips. A
                        // reply without "board" gives an empty array and no pass at all.
                        for (const QJsonValue &row : board)
                            rememberCrew(relay, userId,
                                         row.toObject().value(u"crewId"_s).toString(), daemonId);
                    });
}

} // namespace

void RelayService::registerCrewRoutes()
{
    for (const CrewCommand &command : kCommands) {
        // The lambda holds its own copy of the table row, because the handler needs the command
        // besides the usual arguments.
        route("POST", command.path, Access::ApprovedDevice,
              [this, command](const HttpRequest &request, const Caller &caller,
                              const ReplySink &sink) {
                  forwardCommand(*this, command, request, caller, sink);
              });
    }
    // The wildcard takes in more than renames; postCrewRename itself answers 404 for other shapes.
    route("POST", u"/api/crews/*"_s, Access::ApprovedDevice, bound(postCrewRename));
    route("GET", u"/api/sessions"_s, Access::ApprovedDevice, bound(getSessions));
}

} // namespace DevRelay
