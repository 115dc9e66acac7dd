/*
 * Carries command-line arguments from a later launch to the lock-holding process over a Unix
 * socket. The sending side is handOff(), which uses plain blocking system calls under a single
 * deadline, so it needs no event loop. The receiving side is driven by Qt signals: listen() leads
 * to acceptPending(), then readFrom(), then the argumentsReceived signal. Both ends rely on the
 * same format: one compact JSON object ended by a newline, at most kMaxMessageBytes long, answered
 * by kConfirmation. Each end compares the other's user id with its own before any arguments pass.
 */
#include "App/SingleInstanceGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcSingleInstance, "com.bremaldoun.vaskel-status.single-instance")

constexpr auto kRetryInterval = 50ms;
constexpr auto kArgumentsKey = "arguments";
constexpr QByteArrayView kConfirmation = "ok\n";

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it on every return path. Do not copy a filled one, since both
// copies would close the same number.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Clamped at zero because poll() treats a negative timeout as wait forever. With 120 ms left it
// gives 120; once the deadline has passed it gives 0, which makes poll() return at once.
int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The kernel supplies these values for a connected Unix socket, so they do not depend on anything
// the peer writes.
std::optional<ucred> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

bool peerIsThisUser(int fd)
{
    const auto credentials = peerCredentials(fd);
    return credentials && credentials->uid == ::getuid();
}

/// Why a connection attempt failed: worth another try, or final.
enum class ConnectFailure { NotYet, Final };

/// Connects to the socket at `address` after checking that it is a socket of this user.
std::variant<int, ConnectFailure> connectOnce(const QByteArray &path, const sockaddr_un &address)
{
    struct stat info
    {
    };
    // lstat() does not follow symbolic links, so a link at this path fails the socket test below
    // even when it points to a socket. A missing file may mean the listener has not started yet.
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? ConnectFailure::NotYet : ConnectFailure::Final;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return ConnectFailure::Final;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ConnectFailure::Final;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
        return fd;
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // A refused connection means the file exists but nobody is accepting on it, as with a stale
    // socket or one about to be replaced, so a later attempt can still succeed.
    return error == ECONNREFUSED || error == ENOENT ? ConnectFailure::NotYet
                                                    : ConnectFailure::Final;
}

// Loops because send() may take only part of the bytes: if 100 of 300 go out, the next round
// starts at offset 100. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
// that would end the process.
bool sendAll(int fd, QByteArrayView bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, remainingMs(deadline)) <= 0)
            return false;
        const ssize_t n =
            ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

bool receiveConfirmation(int fd, Clock::time_point deadline)
{
    QByteArray reply;
    // Stops at the first newline or once more bytes than the three of the confirmation have
    // arrived, so a peer that never ends its line cannot keep the loop going.
    while (!reply.contains('\n') && reply.size() <= kConfirmation.size()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, remainingMs(deadline)) <= 0)
            return false;
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (n > 0)
            reply.append(buffer, n);
    }
    // Compares the whole reply, so extra bytes after the newline also count as failure.
    return reply == kConfirmation;
}

/// The arguments of one hand-off message; absent when it is not one.
std::optional<QStringList> argumentsOf(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Malformed JSON or a document that is not an object yields an undefined value here, which the
    // array test rejects. An empty array is valid and gives an empty list.
    const QJsonValue value = document.object().value(QLatin1String(kArgumentsKey));
    if (!value.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &entry : value.toArray()) {
        // One entry that is not a string rejects the whole message; no partial list is passed on.
        if (!entry.isString())
            return std::nullopt;
        arguments << entry.toString();
    }
    return arguments;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &socketPath, bool holdsLock, QObject *parent)
    : QObject(parent), m_socketPath(socketPath), m_holdsLock(holdsLock)
{}

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::socketPath() const
{
    return m_socketPath;
}

bool SingleInstanceGuard::holdsLock() const
{
    return m_holdsLock;
}

bool SingleInstanceGuard::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstanceGuard::listen()
{
    if (!m_holdsLock)
        return false;
    if (isListening())
        return true;
    // The server object is kept after a failed listen(), so a later call reuses it and
    // newConnection is not connected twice.
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Qt creates the socket in a private folder, sets its mode, then moves it in place.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptPending);
    }
    if (m_server->listen(m_socketPath))
        return true;
    // Only the lock holder gets here, so a socket file in the way is a stale one.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        qCInfo(lcSingleInstance, "removing the stale hand-off socket %s",
               qUtf8Printable(m_socketPath));
        QLocalServer::removeServer(m_socketPath);
        if (m_server->listen(m_socketPath))
            return true;
    }
    qCWarning(lcSingleInstance,
              "cannot take links from later launches: listening on %s failed (%s); this "
              "console runs on, and a later launch cannot hand it a link",
              qUtf8Printable(m_socketPath), qUtf8Printable(m_server->errorString()));
    return false;
}

void SingleInstanceGuard::acceptPending()
{
    // Drains the queue, since several connections may be waiting when the signal arrives.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Checked before readyRead is connected, so bytes from another user's process are never
        // parsed.
        if (!peerIsThisUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Data may have arrived before readyRead was connected, and no further signal need follow
        // for it, so look once right away.
        readFrom(socket);
    }
}

void SingleInstanceGuard::readFrom(QLocalSocket *socket)
{
    // A line may arrive in pieces; until its newline is there, return and wait for the next
    // readyRead. More than 65536 bytes without a newline can no longer become an acceptable
    // message, so the connection is dropped.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const auto arguments = argumentsOf(socket->readLine(kMaxMessageBytes + 1));
    if (!arguments) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Confirm first: a receiver may open a window and keep the event loop busy for a while.
    socket->write(kConfirmation.data(), kConfirmation.size());
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}

bool SingleInstanceGuard::handOff(const QString &socketPath, const QStringList &arguments,
                                  std::optional<qint32> expectedPid,
                                  std::chrono::milliseconds timeout)
{
    // Connecting, sending and waiting for the reply all draw on this one deadline, not on a full
    // timeout each.
    const Clock::time_point deadline = Clock::now() + timeout;
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict bound leaves room for a terminating zero, which the zero-initialised address
    // already holds after the copied bytes.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // JSON escapes line breaks inside strings, so the appended newline is the only raw one and
    // marks the end. The argument "a" becomes {"arguments":["a"]} plus that newline.
    const QByteArray message = QJsonDocument(QJsonObject{{QLatin1String(kArgumentsKey),
                                                          QJsonArray::fromStringList(arguments)}})
                                   .toJson(QJsonDocument::Compact) +
                               '\n';
    if (message.size() > kMaxMessageBytes)
        return false;

    FileDescriptor socket;
    // Tries at least once, even with a zero timeout. The poll() without descriptors is a sleep of
    // 50 ms, or less near the end: with 30 ms left it sleeps 30.
    for (;;) {
        const auto attempt = connectOnce(path, address);
        if (const int *fd = std::get_if<int>(&attempt)) {
            socket.fd = *fd;
            break;
        }
        if (std::get<ConnectFailure>(attempt) == ConnectFailure::Final ||
            remainingMs(deadline) == 0)
            return false;
        ::poll(nullptr, 0, int(std::min<qint64>(kRetryInterval.count(), remainingMs(deadline))));
    }

    // connectOnce() checked the owner of the file; this checks the process that actually answered,
    // before any argument is sent.
    const auto peer = peerCredentials(socket.fd);
    if (!peer || peer->uid != ::getuid() || (expectedPid && peer->pid != *expectedPid))
        return false;
    return sendAll(socket.fd, message, deadline) && receiveConfirmation(socket.fd, deadline);
}

} // namespace VaskelDesktop

#include "moc_SingleInstanceGuard.cpp"
