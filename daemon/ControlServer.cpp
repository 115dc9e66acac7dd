/*
 * Owns a listening Unix domain socket and turns each accepted peer of the same user into a
 * `ControlConnection`. `listen` depends on its order: clear a dead socket file, bind, check the
 * new file, restrict its mode, start listening, and store the members last. A socket notifier then
 * drives `acceptPending`, which fills `m_connections`; `forget` takes a connection out again once
 * it reports `closed`. `close` undoes all of this and also runs from the destructor.
 */
#include "ControlServer.h"

#include "ControlConnection.h"

#include <ControlPlaneCore/NDJSONConnection.h>

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

/// How many connections one wake-up accepts before the loop serves others.
constexpr int kAcceptBatch = 64;
constexpr int kBacklog = 128;

// Gives no address for an empty or overlong path. The test is `>=` because one byte must remain
// for the terminating zero: with the 108-byte `sun_path` of Linux, 107 bytes fit and 108 do not.
std::optional<sockaddr_un> fittedAddress(const QByteArray &path)
{
    // Zeroed first, so the path copied in below is already terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

/// Closes a descriptor when it goes.
struct Descriptor
{
    // -1 means nothing is held; 0 is a valid descriptor, hence the `>= 0` test before closing.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/// The address of the socket at `path`: the path itself when it fits, else the same name in
/// its folder reached through `folder`, opened here ("/proc/self/fd/<n>/<name>"): bind and
/// connect follow that link, so the socket still lives at `path`. Keep `folder` open while the
/// address is in use.
std::expected<sockaddr_un, QString> unixAddress(const QString &socketPath, Descriptor &folder)
{
    const QByteArray path = QFile::encodeName(socketPath);
    if (const auto address = fittedAddress(path))
        return *address;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return std::unexpected(u"socket path too long for AF_UNIX: "_s + socketPath);
    // For "/run/app/ctl.sock" the last slash is at 8: the parent is "/run/app", `path.mid(slash)`
    // is "/ctl.sock", and descriptor 7 gives "/proc/self/fd/7/ctl.sock". A slash at 0 is a case of
    // its own because `left(0)` would be empty.
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    folder.fd = ::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0)
        return std::unexpected(u"cannot open the folder of "_s + socketPath + u": "_s +
                               qt_error_string(errno));
    const auto address =
        fittedAddress("/proc/self/fd/" + QByteArray::number(folder.fd) + path.mid(slash));
    // Even the short form fails when the file name alone is too long.
    if (!address)
        return std::unexpected(u"socket path too long for AF_UNIX: "_s + socketPath);
    return *address;
}

/// True when a process accepts connections at `address` (or has a full backlog).
bool someoneListens(const sockaddr_un &address)
{
    // Non-blocking, so a full backlog answers EAGAIN at once instead of holding up the caller.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    const int result =
        ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // Taken before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(probe);
    return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

} // namespace

ControlServer::ControlServer(const CommandRegistry &registry, std::optional<QString> token,
                             QObject *parent)
    : QObject(parent), m_registry(registry), m_token(std::move(token))
{
    // Single shot: `acceptPending` starts it anew at each shortage. The notifier is tested on
    // timeout because `close` sets it to null.
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(100ms);
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

// The listening descriptor is a plain int and the socket file would outlive the process, so both
// need this explicit call.
ControlServer::~ControlServer()
{
    close();
}

std::expected<void, QString> ControlServer::listen(const QString &socketPath)
{
    if (isListening())
        return std::unexpected(u"already listening on "_s + m_socketPath);
    const QByteArray native = QFile::encodeName(socketPath);
    Descriptor folder;
    const auto address = unixAddress(socketPath, folder);
    if (!address)
        return std::unexpected(address.error());

    struct stat existing
    {
    };
    // `lstat` looks at the entry itself, so even a dangling symlink counts as present; `bind`
    // fails on a path that exists.
    if (::lstat(native.constData(), &existing) == 0) {
        if (someoneListens(*address))
            return std::unexpected(u"another process is listening on "_s + socketPath);
        if (::unlink(native.constData()) != 0)
            return std::unexpected(u"cannot remove the stale socket "_s + socketPath + u": "_s +
                                   qt_error_string(errno));
    }

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return std::unexpected(u"cannot create a socket: "_s + qt_error_string(errno));
    // With this mask `bind` creates the file closed to group and others from the start. The mask
    // belongs to the whole process, so it is put back right after the call.
    const mode_t previousMask = ::umask(077);
    const int bound =
        ::bind(listener, reinterpret_cast<const sockaddr *>(&*address), sizeof *address);
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0) {
        ::close(listener);
        return std::unexpected(u"cannot bind "_s + socketPath + u": "_s +
                               qt_error_string(bindError));
    }
    struct stat created
    {
    };
    // `bind` may have gone through the folder's descriptor, so this confirms that a socket now
    // stands at the path itself.
    if (::lstat(native.constData(), &created) != 0 || !S_ISSOCK(created.st_mode)) {
        ::close(listener);
        return std::unexpected(u"cannot bind "_s + socketPath +
                               u": the socket did not appear at its path"_s);
    }
    // The mode is set before `listen`: until then connecting is refused, so nobody gets in while
    // the mode is unsettled.
    if (::chmod(native.constData(), 0600) != 0 || ::listen(listener, kBacklog) != 0) {
        const int error = errno;
        ::close(listener);
        ::unlink(native.constData());
        return std::unexpected(u"cannot listen on "_s + socketPath + u": "_s +
                               qt_error_string(error));
    }

    // Stored after the last step that can fail, so a failed `listen` leaves the server not
    // listening and it can be called again.
    m_listener = listener;
    m_socketPath = socketPath;
    m_acceptNotifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &ControlServer::acceptPending);
    qCInfo(lcControl).noquote() << "listening on" << socketPath;
    return {};
}

void ControlServer::close()
{
    if (isListening()) {
        // Deleted before its descriptor is closed, since the number may be reused at once for
        // another file.
        delete m_acceptNotifier;
        m_acceptNotifier = nullptr;
        m_acceptPause.stop();
        ::close(m_listener);
        // Makes a second `close` skip this block. `m_socketPath` keeps its last value.
        m_listener = -1;
        ::unlink(QFile::encodeName(m_socketPath).constData());
        qCInfo(lcControl).noquote() << "stopped listening on" << m_socketPath;
    }
    // Taken out first: each abort reports back through `forget`.
    const std::vector<ControlConnection *> connections = std::exchange(m_connections, {});
    // With `m_connections` empty, `forget` returns early: the vector is not changed during this
    // loop and `connectionClosed` is not emitted for these connections.
    for (ControlConnection *connection : connections) {
        connection->abort();
        connection->deleteLater(); // close() may run inside one of its calls
    }
}

void ControlServer::acceptPending()
{
    // Connections beyond the batch keep the socket readable, so the notifier fires again for them.
    // `isListening` is tested each round because a slot on the signals below may call `close`.
    for (int accepted = 0; accepted < kAcceptBatch && isListening(); ++accepted) {
        const int descriptor =
            ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            // These errors concern one attempt and not the queue, so the loop goes on; the attempt
            // still counts towards the batch.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays readable: wait instead of spinning on it.
                qCWarning(lcControl) << "cannot accept a connection:" << qt_error_string(errno);
                m_acceptNotifier->setEnabled(false);
                m_acceptPause.start();
            }
            return;
        }
        // A peer whose uid cannot be read is refused like a foreign one and logged as -1.
        const std::optional<uid_t> peer = ControlPlaneCore::socketPeerUid(descriptor);
        if (!peer || *peer != ::getuid()) {
            qCWarning(lcControl) << "refused a connection of another user, uid"
                                 << (peer ? qint64(*peer) : qint64(-1));
            ::close(descriptor);
            emit peerRefused();
            continue;
        }
        auto *connection = new ControlConnection(descriptor, m_registry, m_token, this);
        m_connections.push_back(connection);
        // Connected after the connection is in `m_connections`, where `forget` looks for it.
        connect(connection, &ControlConnection::closed, this,
                [this, connection] { forget(connection); });
        emit connectionAccepted();
    }
}

void ControlServer::forget(ControlConnection *connection)
{
    // A connection no longer listed was already handled, so a repeated report changes nothing.
    // Deletion is deferred because the signal comes from the connection itself.
    const auto found = std::find(m_connections.begin(), m_connections.end(), connection);
    if (found == m_connections.end())
        return;
    m_connections.erase(found);
    connection->deleteLater();
    emit connectionClosed();
}

} // namespace Daemon

#include "moc_ControlServer.cpp"
