#include "ControlPlaneClient.h"

#include "ControlQueue.h"
#include "NDJSONConnection.h"
#include "ResumeOnce.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using DesktopIsolationCore::Environment;

namespace ControlPlaneCore {

struct ControlPlaneClient::State
{
    QString socketPath;
    std::optional<QString> token;
    std::chrono::milliseconds requestTimeout;
    std::shared_ptr<ControlQueue> queue;
    std::shared_ptr<ConnectionStateSubject> connectionState;
};

namespace {

using Outcome = ControlResult<QJsonObject>;
using Latch = ResumeOnce<Outcome>;

/// Where the symbolic link at `link` points, exactly as stored; empty when it is no link.
QString linkDestination(const QString &link)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length =
        ::readlink(QFile::encodeName(link).constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size())
        return {};
    return QFile::decodeName(buffer.left(length));
}

/// One one-shot request's connection and deadline. Confined to the queue once started; the
/// connection's callbacks hold it until the connection has closed.
struct PendingRequest
{
    std::shared_ptr<ControlQueue> queue;
    std::shared_ptr<NDJSONConnection> connection;
    std::shared_ptr<Latch> latch;
    QPointer<QTimer> deadline;
    bool ended = false;

    /// Stops the deadline and closes the connection; the first call only. Queue only.
    void end()
    {
        if (ended)
            return;
        ended = true;
        if (deadline) {
            deadline->stop();
            deadline->deleteLater(); // this may run inside the timer's own signal
        }
        if (connection)
            connection->close();
    }

    /// Lets go of the connection on a later turn, never inside one of its own callbacks.
    void releaseLater(const std::shared_ptr<PendingRequest> &self)
    {
        queue->post([self] { self->connection.reset(); });
    }
};

/// Arms the deadline and starts the connection, unless the request already ended. Queue only.
void startRequest(const std::shared_ptr<PendingRequest> &call, const QString &requestId,
                  const QString &line, const QString &cmd, std::chrono::milliseconds timeout)
{
    if (call->ended)
        return;
    auto *deadline = new QTimer(call->queue->context());
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, deadline, [weak = std::weak_ptr(call), cmd] {
        if (const auto call = weak.lock())
            call->latch->resume(std::unexpected(ControlError(ControlPlaneError::timeout(cmd))));
    });
    call->deadline = deadline;
    deadline->start(std::max(timeout, 0ms));

    call->connection->start(
        [call, line] { call->connection->send(line); },
        [call, requestId](const QString &received) {
            if (std::optional<Outcome> outcome = decideReply(received, requestId))
                call->latch->resume(std::move(*outcome));
        },
        [call](std::optional<ControlError> error) {
            call->latch->resume(
                std::unexpected(error ? std::move(*error)
                                      : ControlError(DaemonUnavailable{
                                            u"connection closed before response"_s, true})));
            call->releaseLater(call);
        });
}

/// The request cycle, on copies of what it needs of the client.
QCoro::Task<Outcome> runRequest(QString socketPath, std::optional<QString> token,
                                std::shared_ptr<ControlQueue> queue, QString cmd, JSONObject args,
                                std::chrono::milliseconds timeout, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return std::unexpected(ControlError(RequestCancelled{}));
    const QString requestId = newRequestId();
    const auto line = RequestFrame{requestId, cmd, std::move(args), token}.encode();
    if (!line)
        co_return std::unexpected(line.error());
    auto connection = NDJSONConnection::create(socketPath, queue);
    if (!connection)
        co_return std::unexpected(ControlError(connection.error()));

    const auto call = std::make_shared<PendingRequest>();
    call->queue = std::move(queue);
    call->connection = std::move(*connection);
    call->latch = std::make_shared<Latch>();
    // Whoever ends the request first also stops its deadline and closes its socket, on the
    // queue, which owns both.
    call->latch->setOnResume([weak = std::weak_ptr(call)] {
        const auto call = weak.lock();
        if (!call)
            return;
        if (call->queue->isCurrent())
            call->end();
        else
            call->queue->post([call] { call->end(); });
    });
    const std::shared_ptr<Latch> latch = call->latch;
    const std::stop_callback onStop(
        stop, [latch] { latch->resume(std::unexpected(ControlError(RequestCancelled{}))); });
    call->queue->post([call, requestId, line = *line, cmd, timeout] {
        startRequest(call, requestId, line, cmd, timeout);
    });

    auto awaiter = latch->wait();
    Outcome outcome = co_await awaiter;
    co_return outcome;
}

/// One streamed request's connection and the stream it feeds. Confined to the queue once
/// started; the connection's callbacks hold it until the connection has closed.
struct PendingStream
{
    QString requestId;
    std::shared_ptr<ControlQueue> queue;
    std::shared_ptr<NDJSONConnection> connection;
    std::function<bool(const QString &requestId, const QString &line)> read;
    std::function<void(std::optional<ControlError> failure)> finish;
    /// The request line went out.
    bool ready = false;
    /// The stream was ended by this side: later lines and the close are ignored.
    bool ended = false;
};

/// The consumer stopped: tell the daemon, then close the connection a little later. Lines
/// arriving meanwhile are still read (a final line closes at once). Queue only.
void cancelStream(const std::shared_ptr<PendingStream> &stream)
{
    if (stream->ended || !stream->connection || stream->connection->isFinished())
        return;
    if (!stream->ready) {
        // The request itself has not gone out: there is nothing to cancel on the daemon.
        stream->connection->close();
        return;
    }
    stream->connection->send(cancelFrame(stream->requestId));
    stream->queue->postAfter(ControlPlaneClient::kCancelCloseDelay, [stream] {
        if (stream->connection)
            stream->connection->close();
    });
}

} // namespace

ControlPlaneClient::ControlPlaneClient(QString socketPath, std::optional<QString> token,
                                       std::chrono::milliseconds requestTimeout)
    : m_state(std::make_shared<State>(State{std::move(socketPath), std::move(token), requestTimeout,
                                            ControlQueue::create(kQueueLabel),
                                            std::make_shared<ConnectionStateSubject>()}))
{}

const QString &ControlPlaneClient::socketPath() const
{
    return m_state->socketPath;
}

const std::optional<QString> &ControlPlaneClient::token() const
{
    return m_state->token;
}

std::chrono::milliseconds ControlPlaneClient::defaultRequestTimeout() const
{
    return m_state->requestTimeout;
}

std::shared_ptr<ConnectionStateSubject> ControlPlaneClient::connectionState() const
{
    return m_state->connectionState;
}

std::shared_ptr<ControlQueue> ControlPlaneClient::queue() const
{
    return m_state->queue;
}

QString ControlPlaneClient::defaultSocketPath()
{
    return defaultSocketPath(DesktopIsolationCore::processEnvironment(),
                             DesktopIsolationCore::platformHomeDirectory());
}

QString ControlPlaneClient::defaultSocketPath(const Environment &environment, const QString &home)
{
    const QString path =
        DesktopIsolationCore::DataHome::resolve(environment, home) + u"/daemon/control.sock"_s;
    return shortSocketPath(path, environment);
}

QString ControlPlaneClient::shortSocketPath(const QString &path)
{
    return shortSocketPath(path, DesktopIsolationCore::processEnvironment());
}

QString ControlPlaneClient::shortSocketPath(const QString &path, const Environment &environment)
{
    if (path.toUtf8().size() <= kMaxSocketPathBytes)
        return path;
    const QString folder =
        DesktopIsolationCore::trustedSocketFolder(environment.value(u"XDG_RUNTIME_DIR"_s));
    if (folder.isEmpty())
        return path;
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString link = folder + u'/' + key + u".sock"_s;
    if (linkDestination(link) == path)
        return link;
    ::unlink(QFile::encodeName(link).constData());
    ::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData());
    return link;
}

QCoro::Task<ControlResult<QJsonObject>>
ControlPlaneClient::requestLine(QString cmd, JSONObject args,
                                std::optional<std::chrono::milliseconds> timeout,
                                std::stop_token stop) const
{
    // The coroutine gets copies, never this handle, which may be gone before it ends.
    return runRequest(m_state->socketPath, m_state->token, m_state->queue, std::move(cmd),
                      std::move(args), timeout.value_or(m_state->requestTimeout), std::move(stop));
}

void ControlPlaneClient::openStream(QString cmd, JSONObject args, StreamSink sink) const
{
    const QString requestId = newRequestId();
    const auto line = RequestFrame{requestId, cmd, std::move(args), m_state->token}.encode();
    if (!line) {
        sink.finish(line.error());
        return;
    }
    auto connection = NDJSONConnection::create(m_state->socketPath, m_state->queue);
    if (!connection) {
        sink.finish(ControlError(connection.error()));
        return;
    }
    const auto stream = std::make_shared<PendingStream>();
    stream->requestId = requestId;
    stream->queue = m_state->queue;
    stream->connection = std::move(*connection);
    stream->read = std::move(sink.read);
    stream->finish = std::move(sink.finish);
    sink.onTermination([weak = std::weak_ptr(stream)](bool cancelled) {
        if (!cancelled)
            return; // ended by this machinery: the daemon already ended its side
        if (const auto stream = weak.lock())
            stream->queue->post([stream] { cancelStream(stream); });
    });
    stream->connection->start(
        [stream, line = *line] {
            stream->ready = true;
            stream->connection->send(line);
        },
        [stream](const QString &received) {
            if (stream->ended)
                return;
            if (stream->read(stream->requestId, received)) {
                stream->ended = true;
                stream->connection->close();
            }
        },
        [stream](std::optional<ControlError> error) {
            if (!stream->ended) {
                stream->ended = true;
                stream->finish(std::move(error));
            }
            stream->queue->post([stream] { stream->connection.reset(); });
        });
}

namespace {

QCoro::Task<ControlResult<QString>>
newPaneId(QCoro::Task<ControlResult<SpawnPlainTerminalResult>> request)
{
    const ControlResult<SpawnPlainTerminalResult> reply = co_await request;
    if (!reply)
        co_return std::unexpected(reply.error());
    if (!reply->ok || !reply->paneId)
        co_return std::unexpected(ControlError(
            ControlPlaneError::requestFailed(u"spawn-plain-terminal returned no paneId"_s)));
    co_return *reply->paneId;
}

} // namespace

QCoro::Task<ControlResult<PingResult>> ControlPlaneClient::ping() const
{
    return request<PingResult>(u"ping"_s);
}

QCoro::Task<ControlResult<QString>>
ControlPlaneClient::spawnPersistentPlainTerminal(std::optional<QString> windowName) const
{
    JSONObject args;
    if (windowName && !windowName->isEmpty())
        args.emplace(u"windowName"_s, *windowName);
    return newPaneId(request<SpawnPlainTerminalResult>(u"spawn-plain-terminal"_s, std::move(args)));
}

} // namespace ControlPlaneCore
