#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

namespace DevRelay {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

/// One request as the routes see it, copied out of the HTTP server's own object.
struct HttpRequest
{
    QByteArray method;   // upper case
    QString path;        // decoded
    QString encodedPath; // as sent: "%2F" inside a segment stays apart from "/"
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QString requestId; // the client's X-Attempt-Id when it is id-shaped, else a fresh id
    QHostAddress peer;  // the connection's far end; behind the TLS front always loopback

    static HttpRequest fromServerRequest(const QHttpServerRequest &request);

    /// First value of a header, names compared without regard to case.
    QByteArray header(QByteArrayView name) const;
    /// The token of "Authorization: Bearer …"; empty when there is none.
    QString bearer() const;
};

struct HttpReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    HeaderList headers;

    void setHeader(const QByteArray &name, const QByteArray &value);
};

/// A JSON reply (an empty body for 204).
HttpReply jsonReply(int status, const QJsonValue &body);
/// The error body the console reads: {"error": code, "message": text, "reason"?: reason}.
HttpReply errorReply(int status, const QString &code, const QString &message,
                     const QString &reason = {});

/// Whether a text is an id worth echoing: 32 hex digits or the hyphenated UUID form.
bool isReferenceShaped(QStringView text);

class EventStream;

/// Where a route's one reply goes. Copies share the one destination; the first send wins and
/// later ones are dropped, as is a send after the client went away.
class ReplySink
{
public:
    using Finisher = std::function<void(HttpReply &)>;

    ReplySink(QHttpServerResponder &&responder, Finisher finisher);
    /// A sink that hands the reply to a function (tests and in-process callers); a stream opened
    /// on it opens on `streams` when given.
    explicit ReplySink(std::function<void(HttpReply)> receiver,
                       std::shared_ptr<ReplySink> streams = {});

    void send(HttpReply reply) const;
    bool sent() const;
    /// Answers with `head` (status and headers) and keeps the response open: what the stream
    /// writes goes to the client as it comes. None when this sink cannot stream or was used.
    std::shared_ptr<EventStream> openStream(const HttpReply &head) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// An open response the relay keeps writing to (server-sent events). Main thread only.
class EventStream
{
public:
    struct State;
    explicit EventStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    /// Whether the client is still there.
    bool isOpen() const;
    /// One event: an "event:" line when a name is given, one "data:" line, an empty line.
    void send(const QByteArray &event, const QByteArray &data);

private:
    std::shared_ptr<State> m_state;
};

} // namespace DevRelay
