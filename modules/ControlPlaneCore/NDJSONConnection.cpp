/*
 * Runs a line-based client connection over a non-blocking Unix socket on the thread of one queue.
 * create() checks the path, and start() stores the callbacks and posts open(), which builds the
 * channel and dials. A completed connect leads to becomeReady(), which checks the peer, flushes
 * the lines queued by send(), calls onReady and then turns reading on. Failures and the peer's end
 * of stream go through close(), which takes effect once and calls onClose last. Because close()
 * sets m_channel to null, code that carries on after a flush or a callback must test m_finished
 * first.
 */
#include "NDJSONConnection.h"

#include "ControlQueue.h"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ControlPlaneCore {

namespace {

/// The most one read takes from the socket.
constexpr qsizetype kReadChunkBytes = 65536;
/// How soon connecting is tried again while the listener's backlog is full.
constexpr std::chrono::milliseconds kDialRetry = 10ms;

} // namespace

/// The socket and the watches on it, living on the queue thread (a child of its context, so
/// it goes with the queue at the latest). Closes the socket when deleted.
class NDJSONConnection::Channel : public QObject
{
public:
    Channel(int descriptor, QObject *parent)
        : QObject(parent), m_descriptor(descriptor),
          m_readable(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
          m_writable(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)),
          m_connectTimer(new QTimer(this))
    {
        // Notifiers start out enabled. Both stay off until there is something to wait for, as a
        // write watch on a socket with nothing to send would fire over and over.
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        m_connectTimer->setSingleShot(true);
        m_connectTimer->setTimerType(Qt::PreciseTimer);
    }

    ~Channel() override { shutdown(); }

    /// Stops watching and closes the socket. The notifiers are not deleted here: this may run
    /// inside one of their own signals.
    void shutdown()
    {
        // Watching stops before the descriptor is closed, because the system may hand the same
        // number to another file at once.
        m_connectTimer->stop();
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        // close() runs this and the destructor runs it again; the -1 keeps the second run from
        // closing a number that may by then belong to something else.
        m_descriptor = -1;
    }

    int descriptor() const { return m_descriptor; }
    QSocketNotifier *readable() const { return m_readable; }
    QSocketNotifier *writable() const { return m_writable; }
    QTimer *connectTimer() const { return m_connectTimer; }

private:
    int m_descriptor;
    QSocketNotifier *m_readable;
    QSocketNotifier *m_writable;
    QTimer *m_connectTimer;
};

std::expected<std::shared_ptr<NDJSONConnection>, DaemonUnavailable>
NDJSONConnection::create(const QString &socketPath, std::shared_ptr<ControlQueue> queue)
{
    Q_ASSERT(queue);
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(socketPath).constData(), &info) != 0)
        return std::unexpected(
            DaemonUnavailable{u"socket not reachable (ENOENT): "_s + socketPath, false});
    // The limit counts bytes, not characters: "é" takes 2. dial() checks the encoded path again
    // against the real address field.
    const qsizetype bytes = socketPath.toUtf8().size();
    if (bytes > kMaxSocketPathBytes)
        return std::unexpected(DaemonUnavailable{
            u"socket path too long for AF_UNIX (%1 bytes, max %2): %3"_s.arg(
                QString::number(bytes), QString::number(kMaxSocketPathBytes), socketPath),
            false});
    // Ownership by a shared_ptr is required, since the later steps rely on weak_from_this() and
    // shared_from_this().
    return std::shared_ptr<NDJSONConnection>(new NDJSONConnection(socketPath, std::move(queue)));
}

NDJSONConnection::NDJSONConnection(QString socketPath, std::shared_ptr<ControlQueue> queue)
    : m_socketPath(std::move(socketPath)), m_queue(std::move(queue))
{}

// Dropping the last reference ends the connection without calling onClose; after close() the
// channel is already null and nothing is left to do.
NDJSONConnection::~NDJSONConnection()
{
    if (!m_channel)
        return;
    // Off the queue only the thread-safe deleteLater may touch the channel; its destructor
    // closes the socket on the queue.
    if (m_queue->isCurrent())
        m_channel->shutdown();
    m_channel->deleteLater();
}

void NDJSONConnection::start(std::function<void()> onReady,
                             std::function<void(const QString &)> onLine,
                             std::function<void(std::optional<ControlError>)> onClose)
{
    m_onReady = std::move(onReady);
    m_onLine = std::move(onLine);
    m_onClose = std::move(onClose);
    // The callbacks are stored before this post, so open() finds them in place. The weak pointer
    // lets a connection that is dropped before the task runs go away unopened.
    m_queue->post([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->open();
    });
}

void NDJSONConnection::open()
{
    // Covers a close() that ran before the posted task, and a second start(), which must not
    // replace the live channel.
    if (m_finished || m_channel)
        return;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        failBeforeReady(errno);
        return;
    }
    m_channel = new Channel(descriptor, m_queue->context());
    // The channel's handlers hold only weak references; strong ones would keep the connection
    // alive for as long as its own channel exists.
    const std::weak_ptr<NDJSONConnection> weak = weak_from_this();
    QObject::connect(m_channel->connectTimer(), &QTimer::timeout, m_channel, [weak] {
        if (const auto self = weak.lock(); self && !self->m_ready)
            self->close(DaemonUnavailable{
                u"connect timeout after %1ms"_s.arg(kConnectTimeout.count()), false});
    });
    QObject::connect(m_channel->readable(), &QSocketNotifier::activated, m_channel, [weak] {
        if (const auto self = weak.lock())
            self->readAvailable();
    });
    // The write watch has two uses: before the connection is ready it signals the end of a pending
    // connect, and afterwards room for queued output.
    QObject::connect(m_channel->writable(), &QSocketNotifier::activated, m_channel, [weak] {
        const auto self = weak.lock();
        if (!self || self->m_finished)
            return;
        if (self->m_ready) {
            self->flush();
            return;
        }
        // A connect in progress has completed, one way or the other.
        self->m_channel->writable()->setEnabled(false);
        // Becoming writable does not tell success from failure. SO_ERROR does: 0 means connected,
        // anything else is the errno of the failed connect.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(self->m_channel->descriptor(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0)
            self->becomeReady();
        else
            self->failBeforeReady(error);
    });
    // Started before dial() so that it also limits the retries there, and because dial() may fail
    // at once and leave m_channel null.
    m_channel->connectTimer()->start(kConnectTimeout);
    dial();
}

void NDJSONConnection::dial()
{
    // A delayed retry can arrive after the connect timer has closed the connection, when there is
    // no channel left to use.
    if (m_finished || m_ready)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(m_socketPath);
    // The comparison is >= to leave room for the terminating zero, which the zeroed address
    // supplies: on Linux the field has 108 bytes, so 107 is the longest path accepted.
    if (native.size() >= qsizetype(sizeof address.sun_path)) {
        failBeforeReady(ENAMETOOLONG);
        return;
    }
    std::memcpy(address.sun_path, native.constData(), native.size());
    if (::connect(m_channel->descriptor(), reinterpret_cast<const sockaddr *>(&address),
                  sizeof address) == 0) {
        becomeReady();
        return;
    }
    switch (errno) {
    // The outcome is awaited rather than dialled for again: the writable handler reads it from
    // SO_ERROR.
    case EINPROGRESS:
    case EINTR:
        m_channel->writable()->setEnabled(true);
        return;
    case EAGAIN:
        // A Unix socket whose listener's backlog is full refuses a non-blocking connect with
        // EAGAIN and gives no sign when it frees up: try again until the connect timer ends it.
        m_queue->postAfter(kDialRetry, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->dial();
        });
        return;
    default:
        failBeforeReady(errno);
        return;
    }
}

void NDJSONConnection::becomeReady()
{
    // Lines written here may carry the control token: only a daemon of this user gets them.
    const std::optional<uid_t> peer = socketPeerUid(m_channel->descriptor());
    if (!peer || *peer != ::getuid()) {
        close(DaemonUnavailable{u"socket peer is not this user: "_s + m_socketPath, false});
        return;
    }
    // Set before flush() and onReady so that a send() from the handler writes directly. Lines sent
    // earlier are flushed first, which keeps them in order.
    m_ready = true;
    m_channel->connectTimer()->stop();
    flush();
    if (m_finished)
        return;
    // A copy: the handler may close the connection, which drops the stored one.
    if (const std::function<void()> onReady = m_onReady)
        onReady();
    // Reading starts only once onReady has returned, so no line reaches onLine before that.
    if (!m_finished)
        m_channel->readable()->setEnabled(true);
}

void NDJSONConnection::readAvailable()
{
    if (m_finished)
        return;
    m_readBuffer.resize(kReadChunkBytes);
    // One read for each activation is enough, because the notifier fires again while bytes remain:
    // 200000 waiting bytes take at least four reads.
    const ssize_t count = ::read(m_channel->descriptor(), m_readBuffer.data(), kReadChunkBytes);
    if (count > 0) {
        for (const QString &line :
             m_accumulator.push(QByteArrayView(m_readBuffer.constData(), count))) {
            // The handler of an earlier line may have closed the connection; the lines left from
            // this read are then dropped.
            if (m_finished)
                return;
            // Copied for the same reason as onReady: close() clears m_onLine, which would destroy
            // the function while it runs.
            if (const std::function<void(const QString &)> onLine = m_onLine)
                onLine(line);
        }
        return;
    }
    if (count == 0) {
        // Bytes after the last line feed are not delivered as a line when the stream ends.
        close();
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
    close(ConnectionError{qt_error_string(errno)});
}

// Must run on the queue thread. Before the connection is ready, lines only collect in m_outgoing.
// The text must hold no line feed of its own, or the receiver sees two lines.
void NDJSONConnection::send(const QString &line)
{
    Q_ASSERT(m_queue->isCurrent());
    if (m_finished)
        return;
    m_outgoing.append(line.toUtf8());
    m_outgoing.append('\n');
    if (m_ready)
        flush();
}

void NDJSONConnection::flush()
{
    qsizetype written = 0;
    while (written < m_outgoing.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        const ssize_t count = ::send(m_channel->descriptor(), m_outgoing.constData() + written,
                                     m_outgoing.size() - written, MSG_NOSIGNAL);
        if (count >= 0) {
            written += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        close(ConnectionError{qt_error_string(errno)});
        // Leaving here is essential, as close() has cleared the buffer and set m_channel to null.
        return;
    }
    // If 100 bytes were pending and the socket took 60, the other 40 stay queued and the write
    // watch is turned on to send them later. With nothing left it is turned off.
    m_outgoing.remove(0, written);
    m_channel->writable()->setEnabled(!m_outgoing.isEmpty());
}

void NDJSONConnection::failBeforeReady(int error)
{
    QString reason;
    if (error == ECONNREFUSED)
        reason = u"socket not reachable (ECONNREFUSED): dial failed"_s;
    else if (error == ENOENT)
        reason = u"socket not reachable (ENOENT): dial failed"_s;
    else
        reason = qt_error_string(error);
    close(DaemonUnavailable{reason, false});
}

void NDJSONConnection::close(std::optional<ControlError> error)
{
    Q_ASSERT(m_queue->isCurrent());
    // The exchange lets one call through; later ones, including a close() made from inside
    // onClose, return here.
    if (m_finished.exchange(true))
        return;
    // The owner's callbacks often hold the last reference to this connection.
    const std::shared_ptr<NDJSONConnection> self = shared_from_this();
    if (m_channel) {
        // The socket closes now, but the object is deleted later because this may be running
        // inside a signal of one of its children.
        m_channel->shutdown();
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    m_outgoing.clear();
    // Taken out before the call so that it runs at most once. Clearing all three callbacks also
    // releases whatever they captured, which may include this connection.
    const auto onClose = std::exchange(m_onClose, {});
    m_onReady = {};
    m_onLine = {};
    if (onClose)
        onClose(std::move(error));
}

// The kernel supplies these credentials, not the peer's messages; for a connecting socket they are
// those of the process that called listen(). An absent result makes becomeReady() refuse the
// connection.
std::optional<uid_t> socketPeerUid(qintptr descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace ControlPlaneCore
