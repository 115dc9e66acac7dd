/*
 * Turns the HTTP server's own request and responder objects into plain values that routes can read
 * and answer. A request is copied once by fromServerRequest, a route builds an HttpReply with
 * jsonReply or errorReply, and a ReplySink delivers it through state its copies share. That state
 * holds either a responder with its socket or a receiver function, and its sent flag decides
 * between competing calls of send and openStream. Opening a stream moves the responder into an
 * EventStream, which can write events while the socket stays connected.
 */
#include "HttpExchange.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    // Methods outside the seven above share one name, so a route comparing with "GET" or "POST"
    // does not match them.
    default:
        return "OTHER";
    }
}

} // namespace

bool isReferenceShaped(QStringView text)
{
    // The \A and \z anchors cover the whole text; a "$" would also accept a trailing line break,
    // which would then be part of the id.
    static const QRegularExpression shape(
        u"\\A(?:[0-9A-Fa-f]{32}|[0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})\\z"_s);
    return shape.match(text.toString()).hasMatch();
}

HttpRequest HttpRequest::fromServerRequest(const QHttpServerRequest &request)
{
    HttpRequest out;
    out.method = methodName(request.method());
    out.path = request.url().path();
    out.encodedPath = request.url().path(QUrl::FullyEncoded);
    out.query = request.query();
    out.headers = request.headers();
    out.body = request.body();
    out.peer = request.remoteAddress();
    // A client's id is lowered but keeps its form, so 32 digits stay without hyphens. A missing
    // header gives an empty text, which fails the shape and leads to a fresh id.
    const QString attempt = QString::fromLatin1(out.header("X-Attempt-Id"));
    out.requestId = isReferenceShaped(attempt) ? attempt.toLower()
                                               : QUuid::createUuid().toString(QUuid::WithoutBraces);
    return out;
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // The scan stops at the first match, and a missing header looks the same as one with an empty
    // value.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpRequest::bearer() const
{
    // "Bearer " is seven characters, its case ignored: "bearer  abc " gives "abc", while "Bearer"
    // alone is too short and gives an empty token.
    const QByteArray value = header("Authorization");
    if (value.size() < 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

void HttpReply::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Pairs under the same name in another case go as well, leaving one value for the name.
    headers.removeIf(
        [&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

HttpReply jsonReply(int status, const QJsonValue &body)
{
    HttpReply reply;
    reply.status = status;
    if (status == 204)
        return reply;
    // Other JSON values, such as a string or null, leave the body empty.
    if (body.isObject())
        reply.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        reply.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return reply;
}

HttpReply errorReply(int status, const QString &code, const QString &message, const QString &reason)
{
    QJsonObject body{{u"error"_s, code}, {u"message"_s, message}};
    if (!reason.isEmpty())
        body.insert(u"reason"_s, reason);
    return jsonReply(status, body);
}

struct ReplySink::State
{
    // Optional so that openStream can move it out and send can drop it after the reply.
    std::optional<QHttpServerResponder> responder;
    // Becomes null by itself when the socket is destroyed, which the checks before writing depend
    // on.
    QPointer<QTcpSocket> socket;
    // Gets the reply by reference before delivery, so it can still change status, headers and
    // body.
    Finisher finisher;
    std::function<void(HttpReply)> receiver;
    std::shared_ptr<ReplySink> streams;
    bool sent = false;
};

struct EventStream::State
{
    std::optional<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;
};

bool EventStream::isOpen() const
{
    return m_state->socket && m_state->socket->state() == QAbstractSocket::ConnectedState;
}

void EventStream::send(const QByteArray &event, const QByteArray &data)
{
    if (!isOpen())
        return;
    QByteArray text;
    if (!event.isEmpty())
        text += "event: " + event + '\n';
    // The blank line ends the event. Data must hold no line break, since only its first line gets
    // the "data:" prefix; compact JSON meets this.
    text += "data: " + data + "\n\n";
    m_state->responder->writeBody(text);
}

std::shared_ptr<EventStream> ReplySink::openStream(const HttpReply &head) const
{
    State &state = *m_state;
    if (state.sent)
        return nullptr;
    if (state.streams) {
        state.sent = true;
        return state.streams->openStream(head);
    }
    // A receiver sink without streams ends here with sent still false, so the caller can answer
    // through send instead.
    if (!state.responder || !state.socket)
        return nullptr;
    state.sent = true;
    auto stream = std::make_shared<EventStream::State>();
    stream->socket = state.socket;
    // A moved-from optional still counts as filled, hence the reset on the next line.
    stream->responder.emplace(std::move(*state.responder));
    state.responder.reset();
    QHttpServerResponder &responder = *stream->responder;
    responder.writeStatusLine(QHttpServerResponder::StatusCode(head.status));
    for (const auto &[name, value] : std::as_const(head.headers))
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Type", "text/event-stream");
    responder.writeHeader("Cache-Control", "no-cache");
    // No length: the body runs until either side closes the connection.
    responder.writeHeader("Connection", "close");
    // A line starting with a colon is a comment to an event-stream client: the head goes out at
    // once without an event. Headers have to be written before this, as it starts the body.
    responder.writeBody(QByteArray(": open\n\n"));
    return std::make_shared<EventStream>(stream);
}

ReplySink::ReplySink(QHttpServerResponder &&responder, Finisher finisher)
    : m_state(std::make_shared<State>())
{
    // Read before the move below, which leaves the argument without its responder.
    m_state->socket = responder.socket();
    m_state->responder.emplace(std::move(responder));
    m_state->finisher = std::move(finisher);
}

ReplySink::ReplySink(std::function<void(HttpReply)> receiver, std::shared_ptr<ReplySink> streams)
    : m_state(std::make_shared<State>())
{
    m_state->receiver = std::move(receiver);
    m_state->streams = std::move(streams);
}

bool ReplySink::sent() const
{
    return m_state->sent;
}

void ReplySink::send(HttpReply reply) const
{
    State &state = *m_state;
    if (state.sent)
        return;
    // Set before the callbacks run, so a send made from inside one of them is dropped.
    state.sent = true;
    if (state.finisher)
        state.finisher(reply);
    if (state.receiver) {
        state.receiver(std::move(reply));
        return;
    }
    // The responder points at the socket without owning it: a client that went away while a
    // daemon was answering leaves nothing to write to.
    if (!state.socket || !state.responder)
        return;
    QHttpServerResponder &responder = *state.responder;
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    for (const auto &[name, value] : std::as_const(reply.headers))
        responder.writeHeader(name, value);
    if (!reply.body.isEmpty() && reply.status != 304 && reply.status != 204)
        responder.writeHeader("Content-Type", reply.contentType);
    // Comes before the length is computed, so a body set for these statuses is neither counted nor
    // written.
    if (reply.status == 304 || reply.status == 204)
        reply.body.clear();
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    state.responder.reset();
}

} // namespace DevRelay
