/*
 * Sends one request over a local socket and settles on a single outcome. `start` arms both timers
 * and dials; the socket's signals then lead from `connected`, which writes the line, to
 * `readLines`, which looks for the matching reply. Timers, replies and errors all end in `finish`,
 * where `m_done` lets only the first outcome count. `m_ready` separates failures while dialling
 * from those on an open connection.
 */
#include "ControlRequestExchange.h"

#include "ControlPlaneClient.h"
#include "ControlReply.h"

#include <QMetaObject>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

ControlRequestExchange::ControlRequestExchange(QString socketPath, QByteArray requestLine,
                                               QString requestId, QString cmd,
                                               std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_requestLine(std::move(requestLine)),
      m_requestId(std::move(requestId)), m_cmd(std::move(cmd)), m_timeout(timeout),
      m_socket(new QLocalSocket(this))
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { finish(std::unexpected(ControlPlaneError::timeout(m_cmd))); });
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (!m_ready)
            finish(std::unexpected(DaemonUnavailable{
                u"connect timeout after %1ms"_s.arg(ControlPlaneClient::kConnectTimeout.count()),
                false}));
    });
    connect(m_socket, &QLocalSocket::connected, this, &ControlRequestExchange::connected);
    connect(m_socket, &QLocalSocket::readyRead, this, &ControlRequestExchange::readLines);
    connect(m_socket, &QLocalSocket::disconnected, this, &ControlRequestExchange::disconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &ControlRequestExchange::failed);
}

ControlRequestExchange::~ControlRequestExchange() = default;

// A negative timeout is raised to 0 ms, so the deadline then fires as soon as the event loop runs.
void ControlRequestExchange::start()
{
    // The deadline counts from the start of the request, the connect time-out only while
    // connecting; whichever fires first ends the request.
    m_deadline.start(std::max(m_timeout, std::chrono::milliseconds::zero()));
    m_connectTimer.start(ControlPlaneClient::kConnectTimeout);
    // Comes after the timers: the call may report success or failure before it returns, and the
    // handlers must then find the timers already running to stop them.
    m_socket->connectToServer(m_socketPath);
}

void ControlRequestExchange::connected()
{
    if (m_done)
        return;
    m_ready = true;
    m_connectTimer.stop();
    // The line carries the control token: write it only to a daemon of this user.
    const std::optional<uid_t> peer = socketPeerUid(m_socket->socketDescriptor());
    // An owner the kernel does not reveal is refused like a foreign one. Nothing has been written
    // yet, hence the `false` in the result.
    if (!peer || *peer != getuid()) {
        const QString owner = peer ? QString::number(*peer) : u"unknown"_s;
        finish(std::unexpected(DaemonUnavailable{
            u"socket peer is not this user (uid %1): %2"_s.arg(owner, m_socketPath), false}));
        return;
    }
    // The line feed ends the request on the wire; `encodeRequest` leaves it out.
    m_socket->write(m_requestLine + '\n');
}

void ControlRequestExchange::readLines()
{
    if (m_done)
        return;
    // Lines that `parse` cannot tie to this request are passed over; the first that matches ends
    // the exchange, and those after it are dropped.
    for (const QString &line : m_lines.push(m_socket->readAll())) {
        if (auto outcome = ControlReply::parse(line, m_requestId)) {
            finish(std::move(*outcome));
            return;
        }
    }
}

void ControlRequestExchange::disconnected()
{
    if (m_done)
        return;
    // Lines that arrived with the close are still read before giving up.
    readLines();
    // The request line may have gone out by now, so `true` warns the caller that repeating the
    // command could run it twice.
    if (!m_done)
        finish(std::unexpected(DaemonUnavailable{u"connection closed before response"_s, true}));
}

void ControlRequestExchange::failed(QLocalSocket::LocalSocketError error)
{
    if (m_done)
        return;
    if (m_ready) {
        // A close by the peer takes the same path as `disconnected`, so a reply that has already
        // arrived still wins over the error.
        if (error == QLocalSocket::PeerClosedError) {
            disconnected();
            return;
        }
        finish(std::unexpected(ConnectionError{m_socket->errorString()}));
        return;
    }
    // Still dialling, so the request line was not written and the command can be repeated without
    // running twice.
    QString reason;
    switch (error) {
    case QLocalSocket::ConnectionRefusedError:
        reason = u"socket not reachable (ECONNREFUSED): dial failed"_s;
        break;
    case QLocalSocket::ServerNotFoundError:
        reason = u"socket not reachable (ENOENT): dial failed"_s;
        break;
    default:
        reason = m_socket->errorString();
        break;
    }
    finish(std::unexpected(DaemonUnavailable{reason, false}));
}

void ControlRequestExchange::finish(ControlResult<QJsonValue> result)
{
    if (m_done)
        return;
    m_done = true;
    m_result = std::move(result);
    m_deadline.stop();
    m_connectTimer.stop();
    // The signals are cut first because `abort` can emit them itself and would call back into the
    // handlers.
    m_socket->disconnect(this);
    m_socket->abort();
    // Queued, so the awaiting coroutine never resumes inside a socket callback.
    QMetaObject::invokeMethod(this, &ControlRequestExchange::done, Qt::QueuedConnection);
}

std::optional<uid_t> socketPeerUid(qintptr descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED is a Linux option; the kernel reports the ids it recorded when the connection
    // was made, not something the peer sends.
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace ControlPlaneCore

#include "moc_ControlRequestExchange.cpp"
