/*
 * Keeps one WebSocket open to the relay and answers requests forwarded over it by running local
 * daemon commands. A request is translated by forwardedCall into a command with arguments and a
 * reply shape, run through the command registry, and turned by forwardedReply into a status and
 * body sent back under the same id. While the link is up, timers push agent questions, host facts,
 * load snapshots, wrapped workspace keys and managed teams. The coroutines share the link's
 * members across awaits, so they hold a QPointer to notice its destruction, and several use a flag
 * to keep one run at a time. Settings and token come from reload(), which drops the old socket and
 * link state before opening again.
 */
#include "RelayLink.h"

#include "LocalExecutionIdentity.h"
#include "AgentCatalog.h"

#include "CrewRelayRoutes.h"
#include "DaemonContext.h"
#include "DaemonLog.h"
#include "ManagedTeams.h"
#include "RelayPairing.h"
#include "RelayTerminals.h"
#include "RelayTunnel.h"
#include "WorkInFlight.h"

#include <BrivaneCore/WrappedWorkspaceKey.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QDateTime>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

// Builds the one error body used here, for example status 404 with {"error": "not_supported",
// "message": "..."}.
ForwardedReply errorReply(int status, const QString &code, const QString &message)
{
    return {status, QJsonObject{{"error"_L1, code}, {"message"_L1, message}}};
}

ForwardedReply notSupported(const QString &path)
{
    return errorReply(404, u"not_supported"_s, u"this daemon does not serve "_s + path);
}

/// An upload's image files as the local "send-image" takes them.
std::expected<QJsonArray, ForwardedReply> uploadedImages(const QJsonObject &body)
{
    // One bad entry rejects the whole upload with a 400, so no partial list reaches the command.
    QJsonArray images;
    for (const QJsonValue &value : body.value("files"_L1).toArray()) {
        const QJsonObject file = value.toObject();
        // Only the part after the last dot counts: "shot.old.png" gives "png", while "shot" gives
        // an empty suffix and is refused.
        const QString ext = QFileInfo(file.value("filename"_L1).toString()).suffix();
        if (ext.isEmpty() || !file.value("base64"_L1).isString())
            return std::unexpected(
                errorReply(400, u"invalid_request"_s, u"every image needs a file name"_s));
        images.append(QJsonObject{{"base64"_L1, file.value("base64"_L1)}, {"ext"_L1, ext}});
    }
    // A missing or non-array "files" reads as an empty array and so ends here, like an empty list.
    if (images.isEmpty())
        return std::unexpected(errorReply(400, u"invalid_request"_s, u"no image given"_s));
    return images;
}

/// An upload's files as the local "send-file" takes them.
std::expected<QJsonArray, ForwardedReply> uploadedFiles(const QJsonObject &body)
{
    QJsonArray files;
    for (const QJsonValue &value : body.value("files"_L1).toArray()) {
        const QJsonObject file = value.toObject();
        // The full name is kept here, unlike for images, so a file without a suffix is accepted.
        const QString name = file.value("filename"_L1).toString();
        if (name.isEmpty() || !file.value("base64"_L1).isString())
            return std::unexpected(
                errorReply(400, u"invalid_request"_s, u"every file needs a file name"_s));
        files.append(QJsonObject{{"name"_L1, name}, {"base64"_L1, file.value("base64"_L1)}});
    }
    if (files.isEmpty())
        return std::unexpected(errorReply(400, u"invalid_request"_s, u"no file given"_s));
    return files;
}

/// The members of `body` named in `names`, the others left behind.
QJsonObject only(const QJsonObject &body, std::initializer_list<QLatin1StringView> names)
{
    // A name missing from the body stays missing in the result instead of becoming a null member,
    // so the command can tell the two apart.
    QJsonObject kept;
    for (const auto name : names) {
        if (body.contains(name))
            kept.insert(name, body.value(name));
    }
    return kept;
}

/// The sessions board of this machine: a row per pane, its crew's project (else its window's
/// name, else its folder) as "project", its agent kind as "agent" and its agent status as
/// "status".
QJsonArray sessionsBoard(const QJsonArray &panes)
{
    QJsonArray board;
    for (const QJsonValue &value : panes) {
        // The row starts as a copy of the pane, so its other fields pass through unchanged.
        QJsonObject row = value.toObject();
        QString project = row.value("crewProject"_L1).toString();
        if (project.isEmpty())
            project = row.value("windowName"_L1).toString();
        if (project.isEmpty())
            project = row.value("cwdBasename"_L1).toString();
        row.insert("project"_L1, project);
        if (row.value("agentKind"_L1).isString())
            row.insert("agent"_L1, row.value("agentKind"_L1));
        // The pane's own "status" is dropped first; otherwise a pane without an "agentStatus"
        // would show that value as if it were its agent's status.
        row.remove("status"_L1);
        if (row.value("agentStatus"_L1).isString())
            row.insert("status"_L1, row.value("agentStatus"_L1));
        board.append(row);
    }
    return board;
}

} // namespace

// Chooses the command by method and path without running anything. The error side is a finished
// reply: 400 for an unusable upload, 405 for a method other than GET or POST, 404 for an unknown
// path. A known path under the wrong one of the two methods also gets 404, so GET /api/send is
// "not_supported".
std::expected<ForwardedCall, ForwardedReply> forwardedCall(const QString &method,
                                                           const QString &path,
                                                           const QJsonObject &query,
                                                           const QJsonObject &body)
{
    using Shape = ForwardedCall::Shape;
    if (method == u"GET"_s) {
        if (path == u"/api/panes"_s || path == u"/api/pane-list"_s)
            return ForwardedCall{u"list-panes"_s, {}, Shape::PaneList};
        if (path == u"/api/sessions"_s)
            return ForwardedCall{u"list-panes"_s, {}, Shape::SessionsBoard};
        // A query member that is absent reads as an undefined value, which QJsonObject does not
        // store, so the command then gets no "paneId" at all.
        if (path == u"/api/pane/snapshot"_s)
            return ForwardedCall{u"capture"_s, {{"paneId"_L1, query.value("paneId"_L1)}},
                                 Shape::Snapshot};
        if (path == u"/api/tmux-source"_s)
            return ForwardedCall{u"tmux-source-list"_s, {}, Shape::Data};
        if (path == u"/api/agent-quotas"_s)
            return ForwardedCall{u"agent-quotas"_s, {}, Shape::Data};
        if (path == u"/api/image"_s)
            return ForwardedCall{
                u"read-image"_s, {{"path"_L1, query.value("path"_L1)}}, Shape::Data};
        // The relay's "entry_uuid" becomes the "id" the local command takes.
        if (path == u"/api/send-status"_s)
            return ForwardedCall{u"send-queue-status"_s,
                                 {{"id"_L1, query.value("entry_uuid"_L1)}},
                                 Shape::SendStatus};
    } else if (method == u"POST"_s) {
        // Crew routes are tried first, so a path they claim never reaches the comparisons below.
        if (auto crew = crewForwardedCall(path, body))
            return *crew;
        if (path == u"/api/send"_s) {
            // Only these members go through; anything else in the body is left out of the
            // command's arguments.
            return ForwardedCall{
                u"send"_s,
                only(body, {"paneId"_L1, "text"_L1, "clientRequestId"_L1, "submitKey"_L1}),
                Shape::Data};
        }
        if (path == u"/api/pane/input-state"_s) {
            return ForwardedCall{u"input-state"_s,
                                 only(body, {"paneId"_L1, "clientId"_L1, "sessionId"_L1,
                                             "event"_L1, "seq"_L1, "ts"_L1, "text"_L1}),
                                 Shape::Data};
        }
        if (path == u"/api/upload-file"_s) {
            const auto files = uploadedFiles(body);
            if (!files)
                return std::unexpected(files.error());
            // A missing or non-string "text" becomes an empty string, so the command gets a string
            // in every case.
            return ForwardedCall{u"send-file"_s,
                                 {{"paneId"_L1, body.value("paneId"_L1)},
                                  {"text"_L1, body.value("text"_L1).toString()},
                                  {"files"_L1, *files}},
                                 Shape::Data};
        }
        if (path == u"/api/send-key"_s) {
            // The console sends one key in a list; the local command presses one key.
            const QJsonArray keys = body.value("keys"_L1).toArray();
            // {"keys": ["Enter"]} gives "Enter". An empty list or one with two keys is not used,
            // and the body's "key" is taken instead.
            const QJsonValue key = keys.size() == 1 ? keys.first() : body.value("key"_L1);
            return ForwardedCall{u"send-key"_s,
                                 {{"paneId"_L1, body.value("paneId"_L1)}, {"key"_L1, key}},
                                 Shape::Data};
        }
        if (path == u"/api/upload-image"_s) {
            const auto images = uploadedImages(body);
            if (!images)
                return std::unexpected(images.error());
            return ForwardedCall{u"send-image"_s,
                                 {{"paneId"_L1, body.value("paneId"_L1)},
                                  {"text"_L1, body.value("text"_L1).toString()},
                                  {"images"_L1, *images}},
                                 Shape::Data};
        }
        if (path == u"/api/tmux-source"_s)
            return ForwardedCall{u"tmux-source-set"_s, body, Shape::Data};
        // The whole body is nested under "payload" instead of being spread over the arguments.
        if (path == u"/api/answer-popup"_s)
            return ForwardedCall{u"agent-ask-answer"_s, {{"payload"_L1, body}},
                                 Shape::AgentAskAnswer};
    } else {
        return std::unexpected(errorReply(405, u"method_not_allowed"_s, method + u' ' + path));
    }
    return std::unexpected(notSupported(path));
}

// Turns a command's outcome into the reply the caller of that path expects. A failed command gives
// 400 with its error text whatever the shape, so the cases below work on successful data alone.
ForwardedReply forwardedReply(const ForwardedCall &call, const CommandOutcome &outcome)
{
    if (!outcome.succeeded())
        return errorReply(400, u"command_failed"_s, outcome.error);
    const QJsonValue data = *outcome.data;
    switch (call.shape) {
    case ForwardedCall::Shape::PaneList:
        return {200, data.toObject().value("panes"_L1).toArray()};
    case ForwardedCall::Shape::SessionsBoard:
        return {200, QJsonObject{{"board"_L1, sessionsBoard(data.toObject().value("panes"_L1)
                                                                 .toArray())}}};
    case ForwardedCall::Shape::Snapshot:
        return {200, QJsonObject{{"content"_L1, data.toObject().value("content"_L1)}}};
    case ForwardedCall::Shape::Ack: {
        // "ok" is added only when absent, so an "ok" of false set by the command survives.
        QJsonObject ack = data.toObject();
        if (!ack.contains("ok"_L1))
            ack.insert("ok"_L1, true);
        return {200, ack};
    }
    case ForwardedCall::Shape::SendStatus: {
        // The journal's entry as the relay words a message's fate.
        const QJsonObject entry = data.toObject().value("entry"_L1).toObject();
        if (entry.isEmpty())
            return errorReply(404, u"not_found"_s, u"no send with this id"_s);
        // The order matters: a cancelled entry is "refused" even if its write was also uncertain.
        // An entry that is neither stays "committed".
        QString state = u"committed"_s;
        if (entry.value("status"_L1).toString() == u"cancelled"_s)
            state = u"refused"_s;
        else if (entry.value("writeUncertain"_L1).toBool())
            state = u"uncertain"_s;
        return {200, QJsonObject{{"state"_L1, state}}};
    }
    case ForwardedCall::Shape::AgentAskAnswer: {
        const QJsonObject receipt = data.toObject();
        // The receipt chooses the HTTP status itself: a "status" of 409 is sent as 409, and a
        // receipt without a number there counts as 200. Of the rest, only "kind" is passed on.
        return {receipt.value("status"_L1).toInt(200),
                QJsonObject{{"kind"_L1, receipt.value("kind"_L1)}}};
    }
    case ForwardedCall::Shape::Data:
        break;
    }
    return {200, data};
}

RelayLink::RelayLink(const CommandRegistry &registry, DaemonPaths paths, LinkFacts facts,
                     QObject *parent)
    : QObject(parent), m_registry(registry), m_paths(std::move(paths)), m_facts(std::move(facts)),
      m_cpuTimes(readCpuTimes()), m_retry(new QTimer(this))
{
    // The callbacks read the link's members at each call, so the terminals follow a reconnect or a
    // newly learned identity without being rebuilt. No sealing key is given out until the
    // workspace key, the user id and the daemon id are all known.
    m_terminals = new RelayTerminals(
        m_registry, [this](const QJsonObject &message) { sendJson(message); },
        [this](const QByteArray &message) {
            if (m_socket && m_connected)
                m_socket->sendBinaryMessage(message);
        },
        [this]() -> std::optional<RelayTerminals::SealingKey> {
            if (!m_workspaceKey || !m_userId || !m_linkedDaemonId)
                return std::nullopt;
            return RelayTerminals::SealingKey{m_workspaceKey->key, m_workspaceKey->kid,
                                              *m_userId, *m_linkedDaemonId};
        },
        this);
    // Loaded once for the life of the link; reload() keeps it.
    m_workspaceKey = WorkspaceKey::loadOrCreate(m_paths);
    if (!m_workspaceKey)
        qCWarning(lcDaemon) << "no workspace key: relay terminal streams stay unsealed-only";
    m_keySync = new QTimer(this);
    m_keySync->setInterval(kKeySyncInterval);
    connect(m_keySync, &QTimer::timeout, this, [this] { publishKeys(); });
    // The periodic report sends host facts and a load snapshot, then checks the teams. This timer,
    // the key timer and the host sample timer are started by the connected handler, not here.
    m_reports = new QTimer(this);
    m_reports->setInterval(kReportInterval);
    connect(m_reports, &QTimer::timeout, this, [this] {
        report(false, true);
        publishTeams();
    });
    m_askReports = new QTimer(this);
    m_askReports->setInterval(kAskReportInterval);
    connect(m_askReports, &QTimer::timeout, this, [this] { reportAsks(); });
    // Runs even while the link is down; reportAsks() returns at once in that case.
    m_askReports->start();
    m_hostSamples = new QTimer(this);
    m_hostSamples->setInterval(kHostSampleInterval);
    connect(m_hostSamples, &QTimer::timeout, this, [this] { report(false, false); });
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &RelayLink::open);
    // Must come last: reload() uses the terminals and the retry timer, and may open the socket at
    // once, whose handlers start the other timers.
    reload();
}

RelayLink::~RelayLink()
{
    m_terminals->closeAll();
    if (m_socket) {
        // Disconnected before the abort, so the abort cannot run the handler that would schedule a
        // retry on an object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// Rereads settings and token and starts over. It returns before the new connection is up; with
// either of the two missing the link stays down, and no retry is scheduled.
void RelayLink::reload()
{
    m_settings = RelaySettings::read(m_paths);
    m_token = readDaemonToken(m_paths);
    m_nextRetry = kFirstRetry;
    m_retry->stop();
    if (m_socket) {
        // Our handlers are removed first, since the abort could otherwise run the disconnected
        // handler and schedule a retry beside the open() below.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_terminals->closeAll();
    // The new settings may name another relay or account, so what the old one told us or received
    // is forgotten: the identity is asked for again, keys are posted again to each device, and the
    // teams count as unpublished.
    m_userId.reset();
    m_linkedDaemonId.reset();
    m_keyedDevices.clear();
    m_publishedTeams.reset();
    setConnected(false);
    if (m_settings && m_token)
        open();
}

void RelayLink::open()
{
    // An existing socket, connected or still connecting, makes this a no-op, so there is at most
    // one socket at a time.
    if (!m_settings || !m_token || m_socket)
        return;
    QUrl url = m_settings->relayUrl;
    // An https relay gets wss and any other scheme gets ws. The link path is appended to the
    // configured one, so a base path of "/base" gives "/base/api/daemons/link".
    url.setScheme(url.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
    url.setPath(url.path() + u"/api/daemons/link"_s);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());

    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // 16 MiB, or 16,777,216 bytes, is the largest message accepted from the relay.
    m_socket->setMaxAllowedIncomingMessageSize(16 * 1024 * 1024);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        // The wait goes back to its shortest only after a connection succeeds, so repeated
        // failures keep lengthening it.
        m_nextRetry = kFirstRetry;
        m_lastRejectReason.clear();
        // Must precede the hello: sendJson() drops messages until the link is marked connected.
        setConnected(true);
        // registerRelayLink() leaves this empty. It is read at the first connection, and tried
        // again at the next one if there was no id to read.
        if (m_facts.machineId.isEmpty())
            m_facts.machineId = machineUuid(m_paths).value_or(QString());
        QJsonObject capabilities = AgentCatalog::agentCapabilities();
        capabilities.insert("panes"_L1, true);
        capabilities.insert("terminal"_L1, true);
        sendJson({{"type"_L1, "hello"_L1},
                  {"daemonVersion"_L1, m_facts.version},
                  {"capabilities"_L1, capabilities},
                  {"hostFacts"_L1, hostFactsJson(m_facts, daemonId(), true,
                                                 QDateTime::currentDateTime())}});
        // The session frame goes out once per connection. Host facts are left out since the hello
        // has just carried them.
        report(true, false);
        m_reports->start();
        m_hostSamples->start();
        // Published at once and then on the timer, so devices added while the link is up get the
        // key too.
        publishKeys();
        m_keySync->start();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RelayLink::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, m_terminals, &RelayTerminals::input);
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_socket)
            return;
        // A connection that fails without a close reason leaves this empty; the socket's error
        // text then stands in for status().
        const QString reason = m_socket->closeReason();
        m_lastRejectReason = reason.isEmpty() ? m_socket->errorString() : reason;
        qCInfo(lcDaemon).noquote() << "relay link down:" << m_lastRejectReason;
        // Deletion is deferred because this code runs inside the socket's own signal. The pointer
        // is cleared at once, since open() refuses to work while it is set.
        m_socket->deleteLater();
        m_socket = nullptr;
        m_terminals->closeAll();
        m_keySync->stop();
        m_reports->stop();
        m_hostSamples->stop();
        setConnected(false);
        scheduleRetry();
    });
    m_socket->open(request);
}

void RelayLink::scheduleRetry()
{
    if (!m_settings || !m_token)
        return;
    // Waits kFirstRetry, then twice that, then four times, until the doubled value would pass
    // kLongestRetry, which is then used for each further try.
    m_retry->start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, kLongestRetry);
}

void RelayLink::setConnected(bool connected)
{
    // Only real changes get past this, so connectedChanged is emitted once per transition and a
    // repeated call does not clear the reported questions.
    if (m_connected == connected)
        return;
    m_connected = connected;
    // A new link starts with the relay knowing none of the questions.
    m_reportedAsks.reset();
    if (connected)
        reportAsks();
    emit connectedChanged(connected);
}

// Asks the local "agent-asks" command for the open questions and sends the list when it differs
// from the last one sent. Called by the timer and by setConnected().
QCoro::Task<> RelayLink::reportAsks()
{
    const OneShotHandler *list = m_registry.oneShot(u"agent-asks"_s);
    // The timer may fire while an earlier run still waits for the command; the flag makes the
    // later run give up.
    if (!m_connected || m_reportingAsks || !list)
        co_return;
    const WorkInFlight::Token running;
    QPointer self(this);
    m_reportingAsks = true;
    const CommandOutcome outcome = co_await (*list)(QJsonObject());
    if (!self)
        co_return;
    // Cleared before the early returns below, or one failed command would block later runs.
    m_reportingAsks = false;
    // The link may have dropped during the await. The list must then not be recorded as sent.
    if (!outcome.succeeded() || !m_connected)
        co_return;
    const QJsonArray asks = outcome.data->toObject().value("asks"_L1).toArray();
    // After a reset m_reportedAsks holds no value, which differs even from an empty list, so a new
    // link is told once that there are no questions.
    if (m_reportedAsks == asks)
        co_return;
    m_reportedAsks = asks;
    sendJson({{"type"_L1, "agent-asks"_L1}, {"asks"_L1, asks}});
}

QJsonObject RelayLink::status() const
{
    // "disabled" means settings or token are missing; with both present a link that is down counts
    // as "connecting", also while it waits for the next retry.
    QString state = u"disabled"_s;
    if (m_settings && m_token)
        state = m_connected ? u"connected"_s : u"connecting"_s;
    QJsonObject status{{"connected"_L1, m_connected},
                       {"e2ee"_L1, m_workspaceKey.has_value()},
                       {"transportState"_L1, state},
                       {"daemonSessionId"_L1, m_facts.sessionId}};
    // Absent until publishKeys() has learned the id from the relay, and again after a reload.
    if (m_userId)
        status.insert("userId"_L1, *m_userId);
    if (m_settings) {
        status.insert("relayUrl"_L1, m_settings->relayUrl.toString());
        if (m_settings->daemonId)
            status.insert("daemonId"_L1, *m_settings->daemonId);
    }
    // The reason of the last drop is shown only while the link is down.
    if (!m_lastRejectReason.isEmpty() && !m_connected)
        status.insert("lastRejectReason"_L1, m_lastRejectReason);
    if (m_settings) {
        if (const std::optional<QJsonObject> identity = localExecutionIdentity(
                m_userId, m_settings->daemonId, m_settings->relayUrl.toString()))
            status.insert("localExecutionIdentity"_L1, *identity);
    }
    return status;
}

void RelayLink::onTextMessage(const QString &text)
{
    // Text that is not a JSON object parses to an empty one, whose empty type matches nothing
    // below, so it is ignored.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = message.value("type"_L1).toString();
    if (type == u"request"_s) {
        // Replies are matched by id; a request without a numeric one has no address for an answer
        // and is dropped.
        const QJsonValue id = message.value("id"_L1);
        if (!id.isDouble())
            return;
        answer(id.toInteger(), message.value("method"_L1).toString(),
               message.value("path"_L1).toString(), message.value("query"_L1).toObject(),
               message.value("body"_L1).toObject());
    } else if (type == u"terminal-open"_s) {
        m_terminals->open(message);
    } else if (type == u"terminal-close"_s) {
        m_terminals->close(message);
    }
}

// Runs one forwarded request and sends its reply. The parameters are taken by value because the
// coroutine goes on after the message they came from is gone. Requests are not queued, so replies
// may leave in another order than the requests came.
QCoro::Task<> RelayLink::answer(qint64 id, QString method, QString path, QJsonObject query,
                                QJsonObject body)
{
    const WorkInFlight::Token running;
    QPointer self(this);
    ForwardedReply reply;
    const auto call = forwardedCall(method, path, query, body);
    // Tested before the translated call, so a tunnel request is handled here whatever
    // forwardedCall() made of its path.
    if (method == u"POST"_s && path == u"/tunnel"_s) {
        reply = co_await answerTunnel(body);
        if (!self)
            co_return;
    } else if (!call) {
        reply = call.error();
    } else if (const OneShotHandler *handler = m_registry.oneShot(call->command); !handler) {
        reply = notSupported(path);
    } else {
        const QJsonObject args = call->args;
        const CommandOutcome outcome = co_await (*handler)(args);
        if (!self)
            co_return;
        reply = forwardedReply(*call, outcome);
    }
    QJsonObject message{{"type"_L1, "reply"_L1}, {"id"_L1, id}, {"status"_L1, reply.status}};
    // A null or undefined result leaves "body" out of the reply; the status alone is sent.
    if (!reply.body.isUndefined() && !reply.body.isNull())
        message.insert("body"_L1, reply.body);
    sendJson(message);
}

// Hands the workspace key to the user's devices: learns the user and daemon ids, lists the device
// keys, then wraps the key for each new device and posts it. Ends by publishing the teams, which
// need the daemon id learned here.
QCoro::Task<> RelayLink::publishKeys()
{
    if (m_publishing || !m_settings || !m_token || !m_workspaceKey)
        co_return;
    QPointer self(this);
    m_publishing = true;
    // Address and token are copied, so the calls of one run use the same pair even when a reload
    // replaces the members during an await.
    const QUrl base = m_settings->relayUrl;
    const QString token = *m_token;
    const QByteArray get("GET");
    const QByteArray post("POST");
    const auto at = [&base](const QString &path) {
        QUrl url = base;
        url.setPath(url.path() + path);
        return url;
    };
    // Asked until it succeeds once; the ids then stay until reload() clears them.
    if (!m_userId || !m_linkedDaemonId) {
        const QUrl url = at(u"/api/daemons/whoami"_s);
        const RelayAnswer whoami = co_await callRelay(url, get, std::nullopt, token);
        if (!self)
            co_return;
        const QJsonObject identity = whoami.json();
        // Both ids are taken from the same answer or neither is, so they belong together.
        if (whoami.status == 200 && identity.value("user_id"_L1).isDouble() &&
            identity.value("daemon_id"_L1).isDouble()) {
            m_userId = identity.value("user_id"_L1).toInteger();
            m_linkedDaemonId = identity.value("daemon_id"_L1).toInteger();
        }
    }
    // Without the ids the key cannot be wrapped. The flag is released so the next timer tick can
    // ask again.
    if (!m_userId || !m_linkedDaemonId) {
        m_publishing = false;
        co_return;
    }
    const QUrl deviceKeys = at(u"/api/e2ee/device-keys"_s);
    const RelayAnswer devices = co_await callRelay(deviceKeys, get, std::nullopt, token);
    if (!self)
        co_return;
    for (const QJsonValue &value : devices.json().value("devices"_L1).toArray()) {
        const QJsonObject device = value.toObject();
        const QString deviceId = device.value("deviceId"_L1).toString();
        // Strict URL-safe decoding: a stray character makes the key invalid instead of being
        // skipped. The result must be 32 bytes, which is 43 characters without padding.
        const auto encPub = QByteArray::fromBase64Encoding(
            device.value("encPub"_L1).toString().toLatin1(),
            QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        // Devices already served are skipped, so a regular run posts only to new ones.
        if (deviceId.isEmpty() || !encPub || encPub.decoded.size() != 32 ||
            m_keyedDevices.contains(deviceId))
            continue;
        // The wrap takes the user, daemon and device ids along with the device's public key, so
        // the result is made per device and cannot be reused for the next one.
        const auto wrapped = BrivaneCore::E2eeCrypto::wrapWorkspaceKey(
            m_workspaceKey->key, m_workspaceKey->kid, *m_userId, *m_linkedDaemonId, deviceId,
            encPub.decoded);
        if (!wrapped)
            continue;
        QJsonObject body;
        body.insert("deviceId"_L1, deviceId);
        body.insert("key"_L1, wrapped->toJson());
        const QUrl keys = at(u"/api/e2ee/keys"_s);
        const RelayAnswer posted = co_await callRelay(keys, post, body, token);
        if (!self)
            co_return;
        // Integer division accepts 200 to 299. A device is remembered only then, so a refused post
        // is tried again on the next run.
        if (posted.status / 100 == 2)
            m_keyedDevices.insert(deviceId);
        else
            qCInfo(lcDaemon) << "workspace key not posted for a device, status" << posted.status;
    }
    m_publishing = false;
    publishTeams();
}

// f16
QCoro::Task<> RelayLink::publishTeams()
{
    // Derives the teams from the current panes, PUTs the list, then PUTs a trace for each team.
    // The run is skipped while another is under way or the daemon id is unknown.
    const OneShotHandler *listPanes = m_registry.oneShot(u"list-panes"_s);
    if (m_publishingTeams || !m_settings || !m_token || !m_linkedDaemonId || !listPanes)
        co_return;
    QPointer self(this);
    m_publishingTeams = true;
    const QJsonObject noArguments;
    const CommandOutcome panes = co_await (*listPanes)(noArguments);
    if (!self)
        co_return;
    const QJsonArray teams = ManagedTeams::fromPanes(
        panes.data.value_or(QJsonValue()).toObject().value("panes"_L1).toArray(), *m_linkedDaemonId,
        m_facts.sessionId);
    // The success check matters here: a failed listing also yields an empty team list, which would
    // otherwise be published as if all teams had gone. An unset m_publishedTeams differs from an
    // empty list, so the first run publishes even that.
    if (!panes.succeeded() || !m_settings || !m_token || teams == m_publishedTeams) {
        m_publishingTeams = false;
        co_return;
    }
    QUrl url = m_settings->relayUrl;
    url.setPath(url.path() + u"/api/managed-teams/v1/daemons/"_s +
                QString::number(*m_linkedDaemonId));
    // Arguments of an awaited call are named: GCC 12 destroys a temporary one twice.
    const QByteArray put("PUT");
    const std::optional<QJsonObject> body = QJsonObject{{"teams"_L1, teams}};
    const std::optional<QString> token = m_token;
    const RelayAnswer published = co_await callRelay(url, put, body, token);
    if (!self)
        co_return;
    if (published.status / 100 != 2) {
        qCInfo(lcDaemon) << "managed teams not published, status" << published.status;
        m_publishingTeams = false;
        co_return;
    }
    // This daemon runs no task of a team itself: each team's trace is empty, and says so.
    const std::optional<QJsonObject> trace = QJsonObject{{"tasks"_L1, QJsonArray()},
                                                         {"runs"_L1, QJsonArray()},
                                                         {"inputs"_L1, QJsonArray()},
                                                         {"resolutions"_L1, QJsonArray()}};
    for (const QJsonValue &team : teams) {
        const QString teamId = team.toObject().value("teamId"_L1).toString();
        // Settings are checked again because a reload may have cleared them during the previous
        // await.
        QUrl traceUrl = m_settings ? m_settings->relayUrl : QUrl();
        // The team id is percent-encoded and the path set in strict mode, so the encoding is kept:
        // an id "a/b" becomes "a%2Fb" and stays one path segment.
        traceUrl.setPath(traceUrl.path(QUrl::FullyEncoded) +
                             u"/api/local-execution/projections/"_s +
                             QString::fromLatin1(QUrl::toPercentEncoding(teamId)),
                         QUrl::StrictMode);
        traceUrl.setQuery(u"authorityEpoch=1"_s);
        const RelayAnswer traced = co_await callRelay(traceUrl, put, trace, token);
        if (!self)
            co_return;
        // One failed trace ends the run with the teams still unrecorded, so the next run sends the
        // list and the traces again.
        if (traced.status / 100 != 2) {
            qCInfo(lcDaemon) << "task trace not published, status" << traced.status;
            m_publishingTeams = false;
            co_return;
        }
    }
    // Recorded only after the list and each trace were accepted; from here on an unchanged list
    // costs no calls.
    m_publishedTeams = teams;
    m_publishingTeams = false;
}
// end f16

std::optional<qint64> RelayLink::daemonId() const
{
    // The id the relay gave for our token wins over the one in the settings, which serves until
    // the relay has answered.
    if (m_linkedDaemonId)
        return m_linkedDaemonId;
    return m_settings ? m_settings->daemonId : std::nullopt;
}

// Sends a load snapshot, preceded on request by host facts and the session frame. If the agent
// configuration is missing or fails, the frames go out with an empty agents object.
QCoro::Task<> RelayLink::report(bool withSession, bool withFacts)
{
    QPointer self(this);
    QJsonObject agents;
    if (const OneShotHandler *handler = m_registry.oneShot(u"get-agent-config"_s)) {
        const QJsonObject args;
        const CommandOutcome outcome = co_await (*handler)(args);
        if (!self)
            co_return;
        if (outcome.succeeded())
            agents = outcome.data->toObject();
    }
    // Checked after the await, as the link may have dropped meanwhile. Leaving here also keeps the
    // CPU baseline, so the next snapshot covers the whole gap.
    if (!m_connected)
        co_return;
    if (withFacts) {
        sendJson({{"type"_L1, "host-facts"_L1},
                  {"hostFacts"_L1,
                   hostFactsJson(m_facts, daemonId(), true, QDateTime::currentDateTime())}});
    }
    if (withSession) {
        sendJson({{"type"_L1, "session"_L1},
                  {"frame"_L1, sessionFrameJson(m_facts, daemonId(), agents)}});
    }
    // Load since the last snapshot (or since the daemon started, for the first).
    const std::optional<CpuTimes> now = readCpuTimes();
    // Load is a difference between two readings, so it stays empty when either is missing.
    std::optional<qint64> load;
    if (m_cpuTimes && now)
        load = cpuLoadPercent(*m_cpuTimes, *now);
    // A failed reading keeps the old baseline instead of erasing it.
    if (now)
        m_cpuTimes = now;
    sendJson({{"type"_L1, "state-snapshot"_L1},
              {"frame"_L1,
               stateSnapshotJson(m_facts, daemonId(), agents, load, readMemoryUsePercent())}});
}

// Messages are dropped, not queued, while the link is down; callers must be able to send their
// state again after a reconnect.
void RelayLink::sendJson(const QJsonObject &message)
{
    if (m_socket && m_connected)
        m_socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void registerRelayLink(CommandRegistry &registry, DaemonContext &context)
{
    // Owned by the registry's handlers, so the link and its terminal streams end with the
    // daemon's commands, while the event loop still runs.
    const auto link = std::make_shared<RelayLink>(
        registry, context.paths,
        LinkFacts{context.sessionId, context.startedAt, context.build.version,
                  context.build.buildSha, {}});
    // Both handlers share the same link, so a status request sees the effect of an earlier reload.
    registry.addOneShot(u"relay-status"_s,
                        [link](const QJsonObject &) -> QCoro::Task<CommandOutcome> {
                            co_return CommandOutcome::ok(link->status());
                        });
    registry.addOneShot(u"relay-reload"_s,
                        [link](const QJsonObject &) -> QCoro::Task<CommandOutcome> {
                            // The reload only starts the connection, so the status returned here
                            // says "connecting" or "disabled"; a caller must ask "relay-status"
                            // later to learn whether the link came up.
                            link->reload();
                            co_return CommandOutcome::ok(link->status());
                        });
}

} // namespace Daemon

#include "moc_RelayLink.cpp"
