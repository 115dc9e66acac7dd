/*
 * Plays the daemon's end of a line-based JSON exchange over a local socket. A new connection is
 * wrapped in a Peer, whose incoming bytes gather in a buffer of its own and are cut at line feeds;
 * each line is recorded, then passed to the handler, then announced by signal. This all happens in
 * event loop callbacks on one thread, so the shared lists need no lock. Separate helpers use plain
 * system calls to make sockets that refuse or stall a connection, which QLocalServer is not used
 * for.
 */
#include "FakeDaemon.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

namespace {

/// A Unix stream socket bound at `path`; -1 when that fails.
int boundSocket(const QString &path)
{
    // Close-on-exec keeps a child process started by a test from inheriting the socket and holding
    // it open.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The path must be shorter than sun_path, so that the zeroed address keeps a terminating null
    // byte. The comma expression copies and binds just when the path fits; a failure of either
    // kind closes the descriptor.
    if (native.size() >= qsizetype(sizeof address.sun_path) ||
        (std::memcpy(address.sun_path, native.constData(), native.size()),
         ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

/// A non-blocking connection attempt to `path`: true when it connected.
bool connectsAt(const QString &path, int *descriptor)
{
    *descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // No length check here: the path must be one that boundSocket() has already accepted.
    std::memcpy(address.sun_path, native.constData(), native.size());
    // Being non-blocking, the call fails at once when the backlog is full instead of hanging the
    // test. On success the open descriptor passes to the caller.
    if (::connect(*descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
    ::close(*descriptor);
    *descriptor = -1;
    return false;
}

} // namespace

void FakeDaemon::Peer::send(const QJsonObject &line)
{
    // Compact JSON holds no raw line feed, so the one added here is the only one in the message.
    send(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void FakeDaemon::Peer::send(const QByteArray &bytes)
{
    // Sending on a closed connection does nothing, so a handler may answer late without checking.
    if (!isConnected())
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

void FakeDaemon::Peer::close()
{
    if (m_socket)
        m_socket->disconnectFromServer();
}

bool FakeDaemon::Peer::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

FakeDaemon::FakeDaemon(QObject *parent) : QObject(parent)
{
    // Connected before listening starts, so no connection can come in unnoticed.
    connect(&m_server, &QLocalServer::newConnection, this, &FakeDaemon::acceptPending);
    if (m_dir.isValid())
        m_server.listen(socketPath());
}

FakeDaemon::~FakeDaemon()
{
    // Closed here, while the peers they report to still exist.
    for (const auto &peer : m_peers) {
        // Deleting an open socket emits disconnected, which would reach a daemon that is being
        // destroyed; hence the disconnect first. The delete also takes the socket out of the
        // daemon's children, so QObject does not delete it again.
        if (peer->m_socket) {
            peer->m_socket->disconnect(this);
            delete peer->m_socket;
        }
    }
    for (const int descriptor : m_stalledDescriptors)
        ::close(descriptor);
}

bool FakeDaemon::isListening() const
{
    return m_server.isListening();
}

QString FakeDaemon::socketPath() const
{
    return m_dir.filePath(u"control.sock"_s);
}

QString FakeDaemon::folder() const
{
    return m_dir.path();
}

void FakeDaemon::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void FakeDaemon::setReading(bool reading)
{
    m_reading = reading;
}

QList<QJsonObject> FakeDaemon::receivedLines() const
{
    return m_lines;
}

// The pointers stay valid while more clients connect: the vector may move its unique_ptrs, but not
// the peers they own.
QList<FakeDaemon::Peer *> FakeDaemon::peers() const
{
    QList<Peer *> peers;
    for (const auto &peer : m_peers)
        peers.append(peer.get());
    return peers;
}

int FakeDaemon::openConnectionCount() const
{
    return int(std::count_if(m_peers.cbegin(), m_peers.cend(),
                             [](const auto &peer) { return peer->isConnected(); }));
}

// Counts from the daemon's start, not from this call: with two lines recorded already, a count of
// 3 waits for one more.
bool FakeDaemon::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_lines.size() >= count; }, int(timeout.count()));
}

QJsonObject FakeDaemon::okReply(const QJsonObject &request, const QJsonValue &data)
{
    return {{u"id"_s, request.value(u"id"_s)}, {u"ok"_s, true}, {u"data"_s, data}};
}

QJsonObject FakeDaemon::errorReply(const QJsonObject &request, const QString &error)
{
    return {{u"id"_s, request.value(u"id"_s)}, {u"ok"_s, false}, {u"error"_s, error}};
}

bool FakeDaemon::makeRefusingSocket(const QString &path)
{
    // Bound but never listening, and the file stays when the socket closes.
    const int descriptor = boundSocket(path);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// bind() fails on a path that already exists, so a second call on the same daemon returns an empty
// string.
QString FakeDaemon::refusingSocketPath()
{
    const QString path = m_dir.filePath(u"refusing.sock"_s);
    return makeRefusingSocket(path) ? path : QString();
}

QString FakeDaemon::stalledSocketPath()
{
    const QString path = m_dir.filePath(u"stalled.sock"_s);
    const int listener = boundSocket(path);
    if (listener < 0 || ::listen(listener, 0) != 0) {
        if (listener >= 0)
            ::close(listener);
        return {};
    }
    // Kept open until the destructor: with the listener closed, clients would be refused instead
    // of left waiting.
    m_stalledDescriptors.push_back(listener);
    // Fill the backlog, so that every later connection waits.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A backlog of 0 may still let connections in, so they are added until one fails, which is
        // taken as the sign that the queue is full. After 16 successes the method gives up.
        int descriptor = -1;
        if (!connectsAt(path, &descriptor))
            return path;
        m_stalledDescriptors.push_back(descriptor);
    }
    return {};
}

void FakeDaemon::acceptPending()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_peers.push_back(std::unique_ptr<Peer>(new Peer(socket)));
        Peer *peer = m_peers.back().get();
        connect(socket, &QLocalSocket::disconnected, this, &FakeDaemon::connectionClosed);
        connect(socket, &QLocalSocket::readyRead, this, [this, peer] {
            if (m_reading)
                readFrom(*peer);
        });
        emit connectionAccepted();
        // Bytes may have arrived before readyRead was connected, and no signal would follow for
        // them. The flag is read after the emit, so a slot that turns reading off there is
        // respected.
        if (m_reading && socket->bytesAvailable() > 0)
            readFrom(*peer);
    }
}

void FakeDaemon::readFrom(Peer &peer)
{
    QPointer<QLocalSocket> socket = peer.m_socket;
    if (!socket)
        return;
    peer.m_buffer.append(socket->readAll());
    for (qsizetype end = peer.m_buffer.indexOf('\n'); end >= 0; end = peer.m_buffer.indexOf('\n')) {
        const QByteArray raw = peer.m_buffer.left(end);
        // Taken out before the handler runs: if the handler turns the event loop and more data is
        // read, this line is not handled twice. With "a\nb" in the buffer, "a" is handled and "b"
        // waits for its line feed.
        peer.m_buffer.remove(0, end + 1);
        const QJsonObject line = QJsonDocument::fromJson(raw).object();
        m_rawLines.append(raw);
        m_lines.append(line);
        peer.m_lines.append(line);
        // A copy: the handler may install another one.
        if (const Handler handler = m_handler)
            handler(peer, line);
        emit lineReceived(line);
    }
}

} // namespace ControlPlaneCore

#include "moc_FakeDaemon.cpp"
