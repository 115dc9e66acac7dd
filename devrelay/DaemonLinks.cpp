/*
 * Carries requests and terminals over the one WebSocket each daemon keeps to the relay. A socket
 * is either a daemon link or a terminal client, and the paired maps m_linkOfDaemon, m_daemonOfLink
 * and m_streamOfClient tell which. Requests wait in m_pending under an id until a reply, a
 * time-out or the link's end takes them out. Terminals share the link by stream number: text
 * messages open and close them, and binary frames carry their data behind a four-byte prefix.
 * attachHub has to run before anything is sent.
 */
#include "DaemonLinks.h"

#include "PaneQuestionRoutes.h"
#include "RelayService.h"
#include "WebSocketHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <openssl/rand.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcLinks, "com.bremaldoun.vaskel-devrelay.links")

namespace DevRelay {

namespace {

// Limit for one report once written as compact JSON, 65536 bytes; a larger one is not stored and
// the column keeps its former value.
constexpr qsizetype kMaxReportBytes = 64 * 1024;
const QString kLinkPath = u"/api/daemons/link"_s;
const QString kAttachPath = u"/api/terminal/attach"_s;

HttpReply daemonOffline()
{
    return errorReply(502, u"daemon offline"_s, u"daemon offline"_s, u"daemon_offline"_s);
}

HttpReply daemonTimeout()
{
    return errorReply(504, u"daemon_timeout"_s, u"Timed out waiting for the daemon to respond."_s);
}

// Each byte gives two characters, so the 16 bytes used for session and request ids make 32.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), bytes);
    return QString::fromLatin1(raw.toHex());
}

// Big-endian, as onLinkBinary reads it back: stream 258 becomes the bytes 00 00 01 02.
QByteArray streamPrefix(quint32 stream)
{
    QByteArray prefix(4, Qt::Uninitialized);
    qToBigEndian(stream, prefix.data());
    return prefix;
}

/// A whole number in [0, limit] from a link message; none for anything else.
std::optional<quint64> wholeNumber(const QJsonValue &value, double limit)
{
    // The range is tested before the cast, since converting a double that quint64 cannot hold is
    // undefined. 2.5 casts to 2, differs from itself and gives none.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > limit || number != double(quint64(number)))
        return std::nullopt;
    return quint64(number);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

DaemonLinks::DaemonLinks(RelayService &service) : m_service(service) {}

// The reply and open timers have this object as their parent and are deleted with it.
DaemonLinks::~DaemonLinks() = default;

void DaemonLinks::attachHub(WebSocketHub *hub)
{
    m_hub = hub;
    connect(hub, &WebSocketHub::upgradeRequested, this, &DaemonLinks::onUpgrade);
    connect(hub, &WebSocketHub::messageReceived, this, &DaemonLinks::onMessage);
    connect(hub, &WebSocketHub::closed, this, &DaemonLinks::onClosed);
}

bool DaemonLinks::isConnected(qint64 daemonId) const
{
    return m_linkOfDaemon.contains(daemonId);
}

// This just asks the hub to close the socket. The maps and the waiting requests are cleared by
// onClosed.
void DaemonLinks::dropDaemon(qint64 daemonId)
{
    if (const auto link = m_linkOfDaemon.constFind(daemonId); link != m_linkOfDaemon.cend())
        m_hub->close(*link, 4001, "replaced");
}

// An upgrade has no ReplySink, so the reply is completed with finishReply here before the hub
// sends it.
void DaemonLinks::refuse(quint64 socket, const HttpRequest &request, HttpReply reply)
{
    finishReply(request, reply);
    m_hub->refuse(socket, reply);
}

// The upgrade is rebuilt as an HttpRequest so that authentication, query reading and error replies
// work on it as on a plain request.
void DaemonLinks::onUpgrade(quint64 socket, const QString &target, const HeaderList &headers)
{
    const QUrl url(target);
    HttpRequest request;
    request.method = "GET";
    request.path = url.path();
    request.query = QUrlQuery(url);
    request.headers = headers;
    const QString attempt = QString::fromLatin1(request.header("X-Attempt-Id"));
    // The client's attempt id is kept, in lower case, when it has the right shape; otherwise a
    // random id takes its place.
    request.requestId = isReferenceShaped(attempt) ? attempt.toLower() : randomHex(16);

    if (request.path == kLinkPath)
        openLink(socket, request);
    else if (request.path == kAttachPath)
        openTerminal(socket, request);
    else
        refuse(socket, request, errorReply(404, u"not_found"_s, u"No such endpoint."_s));
}

void DaemonLinks::openLink(quint64 socket, const HttpRequest &request)
{
    const auto caller = m_service.authenticate(request, RelayService::Access::Daemon);
    if (!caller)
        return refuse(socket, request, caller.error());
    const qint64 daemonId = caller->claims.daemonId;
    if (const auto old = m_linkOfDaemon.constFind(daemonId); old != m_linkOfDaemon.cend()) {
        // A daemon has one link: the newer connection wins.
        const quint64 oldSocket = *old;
        // Called directly, before the new socket is registered, so the old link's requests and
        // terminals end now and do not mix with the new link's. A later closed signal for the old
        // socket finds it in no map and does nothing. The socket number was copied first because
        // this call erases the entry `old` points to.
        onClosed(oldSocket, 4000, "superseded");
        m_hub->close(oldSocket, 4000, "superseded");
    }
    // The two maps mirror each other and must change together. Both are filled before the accept,
    // so that a first message is already recognised as a link's.
    m_linkOfDaemon.insert(daemonId, socket);
    m_daemonOfLink.insert(socket, daemonId);
    m_service.db().query("UPDATE daemons SET last_seen_at = ? WHERE id = ?",
                         {RelayService::now(), daemonId});
    m_hub->accept(socket, {{"X-Vaskel-Daemon-Id", QByteArray::number(daemonId)},
                           {"X-Request-Id", request.requestId.toLatin1()}});
    qCInfo(lcLinks) << "daemon" << daemonId << "linked";
    m_service.publishPresence(daemonId);
}

// The client's upgrade is left unanswered while the daemon is asked to open the terminal.
// finishTerminalOpen later accepts or refuses it, so the client can still get a proper HTTP error.
void DaemonLinks::openTerminal(quint64 socket, const HttpRequest &request)
{
    const auto caller = m_service.authenticate(request, RelayService::Access::ApprovedDevice);
    if (!caller)
        return refuse(socket, request, caller.error());
    const QString paneId = request.query.queryItemValue(u"paneId"_s, QUrl::FullyDecoded);
    if (paneId.isEmpty() || paneId.size() > 256)
        return refuse(socket, request, invalidField(u"paneId"_s));
    std::optional<qint64> daemonId;
    if (request.query.hasQueryItem(u"daemonId"_s)) {
        daemonId = positiveId(request.query.queryItemValue(u"daemonId"_s));
        if (!daemonId)
            return refuse(socket, request, invalidField(u"daemonId"_s));
    } else {
        // Same rule as in readDaemonRequest: without a daemonId the account must have exactly one
        // daemon that is not revoked.
        const auto rows = m_service.db().query(
            "SELECT id FROM daemons WHERE user_id = ? AND revoked = 0", {caller->claims.userId});
        if (rows && rows->size() == 1)
            daemonId = rows->front().at(0).toLongLong();
        else
            return refuse(socket, request, invalidField(u"daemonId"_s));
    }
    if (!m_service.ownsDaemon(caller->claims.userId, *daemonId))
        return refuse(socket, request,
                      errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    if (!isConnected(*daemonId))
        return refuse(socket, request, daemonOffline());

    const quint32 stream = m_nextStream++;
    Terminal terminal;
    terminal.client = socket;
    terminal.daemonId = *daemonId;
    terminal.sessionId = randomHex(16);
    // Kept for the delayed answer: a refusal needs the request for finishReply, and an accept
    // needs its request id.
    terminal.request = request;
    terminal.openTimer = new QTimer(this);
    terminal.openTimer->setSingleShot(true);
    // The timer captures the stream number and not an iterator, since the table can change before
    // it fires.
    connect(terminal.openTimer, &QTimer::timeout, this, [this, stream] {
        const HttpReply reply = daemonTimeout();
        finishTerminalOpen(stream, &reply);
    });
    terminal.openTimer->start(m_service.settings().daemonReplyTimeout);

    QJsonObject query;
    for (const auto &[name, value] : request.query.queryItems(QUrl::FullyDecoded))
        query.insert(name, value);
    // Both tables are filled before the message goes out, so the daemon's answer finds the stream.
    m_terminals.insert(stream, terminal);
    m_streamOfClient.insert(socket, stream);
    sendToLink(*daemonId, QJsonObject{{u"type"_s, u"terminal-open"_s},
                                      {u"stream"_s, qint64(stream)},
                                      {u"sessionId"_s, terminal.sessionId},
                                      {u"paneId"_s, paneId},
                                      {u"query"_s, query}});
}

// Ends the opening phase, with null for success. The first of the daemon's answer, the time-out
// and the link's end decides; a later one finds the entry gone or already opened and returns.
void DaemonLinks::finishTerminalOpen(quint32 stream, const HttpReply *refusal)
{
    auto it = m_terminals.find(stream);
    if (it == m_terminals.end() || it->opened)
        return;
    // deleteLater and not delete, because this can run from within the timer's own timeout signal.
    it->openTimer->deleteLater();
    it->openTimer = nullptr;
    if (refusal) {
        // Copied because the erase destroys the entry. With the client's mapping gone too, a later
        // closed signal for that socket does not send the daemon a second close.
        const Terminal terminal = *it;
        m_streamOfClient.remove(terminal.client);
        m_terminals.erase(it);
        refuse(terminal.client, terminal.request, *refusal);
        // After a time-out the daemon may still be opening the stream, so it is told to drop it.
        // When the link itself has ended, onClosed has already unlinked the daemon and this is
        // skipped.
        if (isConnected(terminal.daemonId))
            sendToLink(terminal.daemonId, QJsonObject{{u"type"_s, u"terminal-close"_s},
                                                      {u"stream"_s, qint64(stream)},
                                                      {u"code"_s, 1001},
                                                      {u"reason"_s, u"open refused"_s}});
        return;
    }
    // Set before the accept, because frames from the client are dropped while it is false.
    it->opened = true;
    m_hub->accept(it->client, {{"X-Vaskel-Session-Id", it->sessionId.toLatin1()},
                               {"X-Request-Id", it->request.requestId.toLatin1()}});
}

// Without a link `done` runs at once, before this returns. Otherwise it is run by whichever first
// takes the entry out of m_pending: the reply, the timer or onClosed.
void DaemonLinks::forward(qint64 daemonId, const QJsonObject &request,
                          std::function<void(HttpReply)> done,
                          std::optional<std::chrono::milliseconds> wait)
{
    if (!isConnected(daemonId))
        return done(daemonOffline());
    const quint64 id = m_nextRequest++;
    Pending pending;
    pending.daemonId = daemonId;
    pending.done = std::move(done);
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    connect(pending.timer, &QTimer::timeout, this, [this, id] {
        // take() removes the entry, so a late reply finds nothing. If the id is already gone it
        // gives a default Pending whose `done` is empty.
        const Pending expired = m_pending.take(id);
        if (!expired.done)
            return;
        expired.timer->deleteLater();
        expired.done(daemonTimeout());
    });
    pending.timer->start(wait.value_or(m_service.settings().daemonReplyTimeout));
    m_pending.insert(id, std::move(pending));

    QJsonObject message = request;
    // Set after copying the caller's message, so these two members win over any of the same name
    // in it.
    message.insert(u"type"_s, u"request"_s);
    message.insert(u"id"_s, qint64(id));
    sendToLink(daemonId, message);
}

// Without a link the message is dropped silently; callers that need an answer test isConnected
// first.
void DaemonLinks::sendToLink(qint64 daemonId, const QJsonObject &message)
{
    if (const auto link = m_linkOfDaemon.constFind(daemonId); link != m_linkOfDaemon.cend())
        m_hub->send(*link, false, compact(message));
}

void DaemonLinks::onMessage(quint64 socket, bool binary, const QByteArray &data)
{
    if (const auto daemon = m_daemonOfLink.constFind(socket); daemon != m_daemonOfLink.cend()) {
        if (binary)
            return onLinkBinary(*daemon, data);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qCWarning(lcLinks) << "daemon" << *daemon << "sent a message that is not JSON";
            return;
        }
        return onLinkText(*daemon, document.object());
    }
    const auto stream = m_streamOfClient.constFind(socket);
    if (stream == m_streamOfClient.cend() || !binary)
        return; // terminal clients speak binary frames only
    const auto terminal = m_terminals.constFind(*stream);
    if (terminal == m_terminals.cend() || !terminal->opened)
        return;
    // The client's bytes go on unchanged behind the stream number: "ls" on stream 5 is sent as 00
    // 00 00 05 6c 73.
    if (const auto link = m_linkOfDaemon.constFind(terminal->daemonId);
        link != m_linkOfDaemon.cend())
        m_hub->send(*link, true, streamPrefix(*stream) + data);
}

void DaemonLinks::onLinkBinary(qint64 daemonId, const QByteArray &data)
{
    // A frame too short for the prefix is ignored. One of exactly four bytes passes and gives the
    // client an empty frame.
    if (data.size() < 4)
        return;
    const quint32 stream = qFromBigEndian<quint32>(data.constData());
    const auto terminal = m_terminals.constFind(stream);
    // A daemon writes only to its own streams.
    if (terminal == m_terminals.cend() || terminal->daemonId != daemonId || !terminal->opened)
        return;
    m_hub->send(terminal->client, true, data.mid(4));
}

// `daemonId` comes from the link's own socket, not from the message, and ids and streams in the
// message count just when they belong to that daemon.
void DaemonLinks::onLinkText(qint64 daemonId, const QJsonObject &message)
{
    const QString type = message.value(u"type"_s).toString();
    if (type == u"reply") {
        // The limit lies just under 2^53, up to which a double holds whole numbers exactly, so an
        // accepted id is not a rounded one.
        const auto id = wholeNumber(message.value(u"id"_s), 9.0e15);
        const auto it = id ? m_pending.find(*id) : m_pending.end();
        if (it == m_pending.end() || it->daemonId != daemonId)
            return;
        // The entry is copied and erased before `done` runs, since `done` may call forward and
        // change the table.
        const Pending pending = *it;
        m_pending.erase(it);
        pending.timer->stop();
        pending.timer->deleteLater();
        const int status = message.value(u"status"_s).toInt();
        const QJsonValue body = message.value(u"body"_s);
        // A missing status reads as 0 and falls outside 200 to 599, so it becomes the 502.
        HttpReply reply =
            status >= 200 && status <= 599
                ? jsonReply(status, body)
                : errorReply(502, u"bad_daemon_reply"_s, u"The daemon sent a malformed reply."_s);
        // Set on the malformed-reply error as well, but not on the offline and time-out replies,
        // which are made elsewhere.
        reply.setHeader("X-Resolved-Daemon-Id", QByteArray::number(daemonId));
        pending.done(std::move(reply));
        return;
    }
    const auto streamNumber = wholeNumber(message.value(u"stream"_s), 4294967295.0);
    const quint32 stream = streamNumber ? quint32(*streamNumber) : 0; // 0 is never a stream
    const auto terminal = m_terminals.find(stream);
    const bool ownStream = terminal != m_terminals.end() && terminal->daemonId == daemonId;
    if (type == u"terminal-opened") {
        if (ownStream)
            finishTerminalOpen(stream, nullptr);
    } else if (type == u"terminal-refused") {
        if (!ownStream)
            return;
        // A refusal has to reach the client as an error: 403 is kept, while 200 or a missing
        // status becomes 502.
        int status = message.value(u"status"_s).toInt();
        if (status < 400 || status > 599)
            status = 502;
        const QJsonObject body = message.value(u"body"_s).toObject();
        const HttpReply reply = body.isEmpty() ? errorReply(status, u"terminal_refused"_s,
                                                            u"The daemon refused the terminal."_s)
                                               : jsonReply(status, body);
        finishTerminalOpen(stream, &reply);
    } else if (type == u"terminal-closed") {
        if (!ownStream)
            return;
        const int code = message.value(u"code"_s).toInt(1000);
        const QByteArray reason = message.value(u"reason"_s).toString().left(120).toUtf8();
        // A client still waiting for its upgrade has no WebSocket to close, so it gets an HTTP
        // error with the daemon's reason.
        if (!terminal->opened) {
            const HttpReply reply =
                errorReply(502, u"terminal_closed"_s, QString::fromUtf8(reason));
            finishTerminalOpen(stream, &reply);
            return;
        }
        // Codes outside 1000 to 4999 are replaced by 1000. The table entry stays until onClosed
        // handles this client.
        m_hub->close(terminal->client, quint16(code >= 1000 && code <= 4999 ? code : 1000), reason);
    } else if (type == u"hello" || type == u"host-facts" || type == u"session" ||
               type == u"state-snapshot") {
        storeDaemonReport(daemonId, message);
    } else if (type == u"agent-asks") {
        PaneQuestionRoutes::takeReport(m_service, daemonId, message.value(u"asks"_s));
    }
}

void DaemonLinks::storeDaemonReport(qint64 daemonId, const QJsonObject &message)
{
    Database &db = m_service.db();
    // Gives a null QVariant for a value that is missing, not an object or too large. The callers
    // then skip the update, so a partial report does not wipe what an earlier one stored.
    const auto storable = [](const QJsonValue &value) -> QVariant {
        if (!value.isObject())
            return {};
        const QByteArray json = compact(value.toObject());
        return json.size() <= kMaxReportBytes ? QVariant(QString::fromUtf8(json)) : QVariant();
    };
    db.query("UPDATE daemons SET last_seen_at = ? WHERE id = ?", {RelayService::now(), daemonId});
    const QString type = message.value(u"type"_s).toString();
    if (type == u"hello" || type == u"host-facts") {
        if (const QVariant facts = storable(message.value(u"hostFacts"_s)); !facts.isNull())
            db.query("UPDATE daemons SET host_facts = ? WHERE id = ?", {facts, daemonId});
        if (const QVariant caps = storable(message.value(u"capabilities"_s)); !caps.isNull())
            db.query("UPDATE daemons SET capabilities = ? WHERE id = ?", {caps, daemonId});
        const QString version = message.value(u"daemonVersion"_s).toString();
        if (!version.isEmpty() && version.size() <= 64)
            db.query("UPDATE daemons SET daemon_version = ? WHERE id = ?", {version, daemonId});
    } else if (type == u"session") {
        if (const QVariant frame = storable(message.value(u"frame"_s)); !frame.isNull())
            db.query("UPDATE daemons SET session_frame = ? WHERE id = ?", {frame, daemonId});
    } else if (type == u"state-snapshot") {
        if (const QVariant frame = storable(message.value(u"frame"_s)); !frame.isNull())
            db.query("UPDATE daemons SET state_snapshot = ? WHERE id = ?", {frame, daemonId});
        // The usage is published even when the frame was too large to store; a frame that is not
        // an object goes on as an empty one.
        m_service.publishHostUsage(daemonId, message.value(u"frame"_s).toObject());
    }
}

// Handles the end of both kinds of socket. A link takes its requests and terminals with it, while
// a client ends just its own stream. A socket found in neither map is ignored, which makes a
// second call harmless.
void DaemonLinks::onClosed(quint64 socket, quint16 code, const QByteArray &reason)
{
    if (const auto daemon = m_daemonOfLink.constFind(socket); daemon != m_daemonOfLink.cend()) {
        const qint64 daemonId = *daemon;
        m_daemonOfLink.erase(daemon);
        // The daemon's entry is removed just when it still names this socket, so closing an older
        // socket cannot unlink a newer one.
        if (m_linkOfDaemon.value(daemonId) == socket)
            m_linkOfDaemon.remove(daemonId);
        m_service.db().query("UPDATE daemons SET last_seen_at = ? WHERE id = ?",
                             {RelayService::now(), daemonId});
        qCInfo(lcLinks) << "daemon" << daemonId << "link closed" << code;
        m_service.publishPresence(daemonId);
        PaneQuestionRoutes::dropDaemon(m_service, daemonId);
        // The daemon's requests and terminals end with it; the relay itself carries on.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->daemonId != daemonId) {
                ++it;
                continue;
            }
            // Erased before `done` runs. The daemon is already unlinked, so a `done` that forwards
            // to it again gets the offline reply at once and adds nothing to this table.
            const Pending pending = *it;
            it = m_pending.erase(it);
            pending.timer->stop();
            pending.timer->deleteLater();
            pending.done(daemonOffline());
        }
        // The numbers are collected first, because finishTerminalOpen erases from m_terminals and
        // would break a loop running over it.
        QList<quint32> streams;
        for (auto it = m_terminals.cbegin(); it != m_terminals.cend(); ++it) {
            if (it->daemonId == daemonId)
                streams.append(it.key());
        }
        for (const quint32 stream : std::as_const(streams)) {
            const auto terminal = m_terminals.find(stream);
            // A terminal still opening gets the HTTP 502, while an open one gets a WebSocket close
            // with code 1011.
            if (!terminal->opened) {
                const HttpReply reply = daemonOffline();
                finishTerminalOpen(stream, &reply);
            } else {
                m_hub->close(terminal->client, 1011, "daemon offline");
            }
        }
        return;
    }
    const auto stream = m_streamOfClient.constFind(socket);
    if (stream == m_streamOfClient.cend())
        return;
    const quint32 id = *stream;
    m_streamOfClient.erase(stream);
    const Terminal terminal = m_terminals.take(id);
    // The timer is non-null just when the client left before its terminal was opened; deleting it
    // keeps the time-out from acting on this stream.
    if (terminal.openTimer)
        terminal.openTimer->deleteLater();
    // Tells the daemon to end its side, also for a terminal it was still opening. When the link is
    // gone there is nobody to tell.
    if (isConnected(terminal.daemonId))
        sendToLink(terminal.daemonId, QJsonObject{{u"type"_s, u"terminal-close"_s},
                                                  {u"stream"_s, qint64(id)},
                                                  {u"code"_s, int(code)},
                                                  {u"reason"_s, QString::fromUtf8(reason)}});
}

} // namespace DevRelay
