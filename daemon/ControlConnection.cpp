#include "ControlConnection.h"

#include "WorkInFlight.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSocketNotifier>

#include <cerrno>
#include <exception>
#include <expected>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

Q_LOGGING_CATEGORY(lcControl, "com.vaskel.daemon.control")

namespace {

constexpr qsizetype kReadChunkBytes = 64 * 1024;

QByteArray tokenDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

/// Compares two digests of equal length without an early exit.
bool sameDigest(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool isBlank(const QByteArray &line)
{
    for (const char c : line) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

QJsonObject failure(const std::optional<QString> &id, const QString &error)
{
    QJsonObject line{{u"ok"_s, false}, {u"error"_s, error}};
    if (id)
        line.insert(u"id"_s, *id);
    return line;
}

} // namespace

/// One readable request line.
struct ControlConnection::Request
{
    QString id;
    QString cmd;
    QJsonObject args;
    std::optional<QString> token;
};

namespace {

struct Refusal
{
    std::optional<QString> id;
    QString error;
};

std::expected<QJsonObject, Refusal> parseObject(const QByteArray &line)
{
    if (!QByteArrayView(line).isValidUtf8())
        return std::unexpected(Refusal{std::nullopt, u"invalid UTF-8"_s});
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(Refusal{std::nullopt, u"invalid JSON"_s});
    return document.object();
}

} // namespace

ControlConnection::ControlConnection(int descriptor, const CommandRegistry &registry,
                                     std::optional<QString> token, QObject *parent)
    : QObject(parent), m_descriptor(descriptor), m_registry(registry)
{
    if (token)
        m_tokenDigest = tokenDigest(*token);
    m_readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ControlConnection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ControlConnection::flush);
    m_endingTimer.setSingleShot(true);
    m_endingTimer.setInterval(kEndingGrace);
    connect(&m_endingTimer, &QTimer::timeout, this, &ControlConnection::abort);
    m_peerCheck.setInterval(kPeerCheckInterval);
    connect(&m_peerCheck, &QTimer::timeout, this, [this] {
        if (peerGone())
            abort();
    });
}

ControlConnection::~ControlConnection()
{
    closeDescriptor();
    cancelStreams();
}

void ControlConnection::abort()
{
    if (isClosed())
        return;
    closeDescriptor();
    cancelStreams();
    emit closed();
}

void ControlConnection::closeDescriptor()
{
    if (isClosed())
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    ::close(m_descriptor);
    m_descriptor = -1;
    m_endingTimer.stop();
    m_peerCheck.stop();
    m_input.clear();
    m_output.clear();
    m_outputOffset = 0;
}

void ControlConnection::cancelStreams()
{
    // Taken out first: cancelling runs handler code, which may not see a half-emptied map.
    auto streams = std::exchange(m_streams, {});
    for (auto &[id, reply] : streams)
        reply->cancel();
}

void ControlConnection::readAvailable()
{
    if (isClosed() || m_ending)
        return;
    char chunk[kReadChunkBytes];
    const ssize_t count = ::read(m_descriptor, chunk, sizeof chunk);
    if (count > 0) {
        m_input.append(chunk, count);
        takeLines();
        return;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (count < 0) {
        qCDebug(lcControl) << "read failed:" << qt_error_string(errno);
        abort();
        return;
    }
    peerFinishedWriting();
}

void ControlConnection::peerFinishedWriting()
{
    m_readClosed = true;
    m_readNotifier->setEnabled(false);
    if (peerGone()) {
        // Closed entirely: nothing more reaches the client.
        abort();
        return;
    }
    // The last request may end without a line feed.
    const QByteArray last = std::exchange(m_input, {});
    m_scanned = 0;
    if (last.size() > kMaxLineBytes) {
        send(failure(std::nullopt, u"line too long"_s));
        endAfterFlush();
        return;
    }
    handleLine(last);
    finishWhenIdle();
}

void ControlConnection::finishWhenIdle()
{
    if (!m_readClosed || isClosed() || m_ending)
        return;
    if (m_running > 0 || !m_streams.empty()) {
        if (!m_peerCheck.isActive())
            m_peerCheck.start();
        return;
    }
    m_peerCheck.stop();
    endAfterFlush();
}

bool ControlConnection::peerGone() const
{
    // A Unix socket reports a hang-up only once both directions are shut down.
    pollfd watch{m_descriptor, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

void ControlConnection::takeLines()
{
    qsizetype start = 0;
    qsizetype searchFrom = m_scanned;
    for (;;) {
        const qsizetype end = m_input.indexOf('\n', searchFrom);
        if (end < 0)
            break;
        if (end - start > kMaxLineBytes)
            break;
        const QByteArray line = m_input.mid(start, end - start);
        start = end + 1;
        searchFrom = start;
        handleLine(line);
        if (isClosed() || m_ending)
            return;
    }
    m_input.remove(0, start);
    m_scanned = m_input.size();
    if (m_input.size() > kMaxLineBytes) {
        qCWarning(lcControl) << "ending a connection: a request line exceeds" << kMaxLineBytes
                             << "bytes";
        send(failure(std::nullopt, u"line too long"_s));
        endAfterFlush();
    }
}

void ControlConnection::handleLine(const QByteArray &line)
{
    if (isBlank(line))
        return;
    const std::expected<QJsonObject, Refusal> object = parseObject(line);
    if (!object) {
        send(failure(object.error().id, object.error().error));
        return;
    }
    const QJsonValue id = object->value(u"id"_s);
    if (!id.isString()) {
        send(failure(std::nullopt, u"id must be a string"_s));
        return;
    }
    Request request;
    request.id = id.toString();
    const QJsonValue cmd = object->value(u"cmd"_s);
    if (!cmd.isString()) {
        send(failure(request.id, u"cmd must be a string"_s));
        return;
    }
    request.cmd = cmd.toString();
    if (object->contains(u"args"_s)) {
        const QJsonValue args = object->value(u"args"_s);
        if (!args.isObject()) {
            send(failure(request.id, u"args must be an object"_s));
            return;
        }
        request.args = args.toObject();
    }
    const QJsonValue token = object->value(u"token"_s);
    if (token.isString())
        request.token = token.toString();
    else if (!token.isUndefined())
        request.token = QString(); // present but not text: never equal to a configured token
    dispatch(std::move(request));
}

void ControlConnection::dispatch(Request request)
{
    // The cancel frame carries no token; it only reaches streams this connection opened.
    if (request.cmd == u"cancel"_s) {
        cancelStream(request.id);
        return;
    }
    if (!tokenAccepted(request.token)) {
        qCInfo(lcControl) << "refused a request without the control token";
        send(failure(request.id, u"unauthorized"_s));
        return;
    }
    if (const OneShotHandler *handler = m_registry.oneShot(request.cmd)) {
        // Runs to its end on its own; the task may be dropped. Counted before it starts, since
        // it may answer at once.
        ++m_running;
        runOneShot(request.id, *handler, std::move(request.args));
        return;
    }
    if (const StreamHandler *handler = m_registry.stream(request.cmd)) {
        startStream(request.id, *handler, request.args);
        return;
    }
    send(failure(request.id, u"unknown command: "_s + request.cmd));
}

bool ControlConnection::tokenAccepted(const std::optional<QString> &token) const
{
    if (m_tokenDigest.isEmpty())
        return true;
    if (!token)
        return false;
    return sameDigest(tokenDigest(*token), m_tokenDigest);
}

QCoro::Task<> ControlConnection::runOneShot(QString id, OneShotHandler handler, QJsonObject args)
{
    const WorkInFlight::Token running;
    QPointer self(this);
    CommandOutcome outcome;
    try {
        QCoro::Task<CommandOutcome> task = handler(args);
        outcome = co_await task;
    } catch (const std::exception &error) {
        qCWarning(lcControl) << "a command failed with an exception:" << error.what();
        outcome = CommandOutcome::fail(u"internal error"_s);
    } catch (...) {
        qCWarning(lcControl) << "a command failed with an exception";
        outcome = CommandOutcome::fail(u"internal error"_s);
    }
    if (!self)
        co_return; // the connection is gone; so is the client
    QJsonObject line{{u"id"_s, id}, {u"ok"_s, outcome.succeeded()}};
    if (outcome.succeeded())
        line.insert(u"data"_s, *outcome.data);
    else
        line.insert(u"error"_s, outcome.error);
    --self->m_running;
    self->send(line);
    if (self)
        self->finishWhenIdle();
}

void ControlConnection::startStream(const QString &id, const StreamHandler &handler,
                                    const QJsonObject &args)
{
    if (m_streams.contains(id)) {
        send(failure(id, u"request id already in use"_s));
        return;
    }
    QPointer self(this);
    auto writer = [self](const QJsonObject &line) {
        if (self)
            self->send(line);
    };
    // Deleted from the event loop: the last owner may let go inside one of its own calls.
    std::shared_ptr<StreamReply> reply(new StreamReply(id, writer),
                                       [](StreamReply *stream) { stream->deleteLater(); });
    m_streams.emplace(id, reply);
    connect(reply.get(), &StreamReply::closed, this, [this, id, raw = reply.get()] {
        const auto found = m_streams.find(id);
        if (found != m_streams.end() && found->second.get() == raw)
            m_streams.erase(found);
        finishWhenIdle();
    });
    try {
        handler(reply, args);
    } catch (const std::exception &error) {
        qCWarning(lcControl) << "a stream failed with an exception:" << error.what();
        reply->fail(u"internal error"_s);
    } catch (...) {
        qCWarning(lcControl) << "a stream failed with an exception";
        reply->fail(u"internal error"_s);
    }
}

void ControlConnection::cancelStream(const QString &id)
{
    const auto found = m_streams.find(id);
    if (found == m_streams.end())
        return;
    const std::shared_ptr<StreamReply> reply = found->second;
    m_streams.erase(found);
    reply->cancel();
}

void ControlConnection::send(const QJsonObject &line)
{
    if (isClosed() || m_ending)
        return;
    m_output += QJsonDocument(line).toJson(QJsonDocument::Compact);
    m_output += '\n';
    if (m_output.size() - m_outputOffset > kMaxPendingWriteBytes) {
        qCWarning(lcControl) << "dropping a client that does not read its replies";
        abort();
        return;
    }
    if (!m_writeNotifier->isEnabled())
        flush();
}

void ControlConnection::flush()
{
    if (isClosed())
        return;
    while (m_outputOffset < m_output.size()) {
        const ssize_t written =
            ::send(m_descriptor, m_output.constData() + m_outputOffset,
                   size_t(m_output.size() - m_outputOffset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            m_outputOffset += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Drop what went out, so the buffer holds only what is still pending.
            if (m_outputOffset > kReadChunkBytes) {
                m_output.remove(0, m_outputOffset);
                m_outputOffset = 0;
            }
            m_writeNotifier->setEnabled(true);
            return;
        }
        qCDebug(lcControl) << "write failed:" << qt_error_string(errno);
        abort();
        return;
    }
    m_output.clear();
    m_outputOffset = 0;
    m_writeNotifier->setEnabled(false);
    if (m_ending)
        abort();
}

void ControlConnection::endAfterFlush()
{
    if (isClosed() || m_ending)
        return;
    m_ending = true;
    m_readNotifier->setEnabled(false);
    m_input.clear();
    cancelStreams();
    if (isClosed())
        return;
    m_endingTimer.start();
    if (!m_writeNotifier->isEnabled())
        flush();
}

} // namespace Daemon

#include "moc_ControlConnection.cpp"
