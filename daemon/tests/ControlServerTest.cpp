/*
 * Runs a ControlServer on a local socket in a temporary folder and checks its replies, stream
 * cancellation, token and peer checks, size limits and socket setup. Before each test row, init()
 * builds a new folder, context and registry and adds streams and commands whose handlers report
 * through the fixture's counters and reply list. The server is not started there: a test calls
 * startServer(), or builds the server itself, and then talks to it through ControlPlaneClient,
 * RawPeer or a raw descriptor. Server and clients share the test's thread, apart from one forked
 * peer, so a reply arrives only while the event loop spins, inside finish() or a waiting QTRY
 * macro.
 */
#include "ControlServer.h"
#include "CommandRegistry.h"
#include "ControlConnection.h"
#include "DaemonContext.h"
#include "RuntimeCommands.h"

#include <ControlPlaneCore/CommandResults.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ControlRuntimeInfo.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace Daemon;
using ControlPlaneCore::ControlError;
using ControlPlaneCore::ControlPlaneClient;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;

namespace {

/// Runs `task` under a deadline on this thread's event loop; absent when it did not finish.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task, std::chrono::milliseconds limit = 5s)
{
    // Held jointly by finish() and the coroutine below, so a task that ends after the deadline
    // still has valid memory to store its result in.
    struct State
    {
        std::optional<T> result;
        // Set only while finish() waits; null means there is no loop to wake.
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    // The lambda captures nothing and takes its state as parameters, because parameters are kept
    // in the coroutine frame while captures would die with the closure when finish() returns.
    const auto body = [](QCoro::Task<T> awaited, std::shared_ptr<State> shared) -> QCoro::Task<> {
        shared->result.emplace(co_await awaited);
        if (shared->loop)
            shared->loop->quit();
    };
    // A QCoro task starts at once and runs to its first suspension, so the result may already be
    // there when this returns. The check below matters for that case: a quit() sent before exec()
    // is lost, and the loop would then sit out the whole limit.
    const QCoro::Task<> running = body(std::move(task), state);
    if (!state->result) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop is a local of this block, so the pointer is cleared before the loop dies; a
        // late coroutine then stores its result and wakes nobody.
        state->loop = nullptr;
    }
    // Still empty when the deadline ended the loop, which is how callers tell a timeout from a
    // result.
    return std::move(state->result);
}

// The zeroed struct supplies the terminating null, so the encoded path has to be shorter than
// sun_path. Callers pass names inside a short test folder; a long path must be reached another
// way, as client() does.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

/// A client that writes raw bytes and collects the reply lines, on the test's event loop.
class RawPeer
{
public:
    // Tests look at isConnected() right after construction without spinning the loop, so they
    // count on a local connect completing immediately.
    explicit RawPeer(const QString &path) { m_socket.connectToServer(path); }

    bool isConnected() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }

    /// The complete reply lines received so far, each parsed as a JSON object (an empty object
    /// when it is not one).
    QList<QJsonObject> lines()
    {
        // Bytes pile up in m_received and the whole buffer is parsed again on each call. Polling
        // from a QTRY macro therefore loses nothing, and index 0 stays the first reply.
        m_received += m_socket.readAll();
        QList<QJsonObject> parsed;
        // split() yields one part more than there are line feeds, the last being an unfinished
        // tail. With two full lines and half a third, it gives three parts, count() is 2, and the
        // tail waits for a later call.
        for (const QByteArray &line : m_received.split('\n').mid(0, m_received.count('\n')))
            parsed << QJsonDocument::fromJson(line).object();
        return parsed;
    }

    /// True once the server closed the connection.
    bool closedByServer()
    {
        // Saves what arrived before the close, so lines() can still return a last reply after the
        // connection ended.
        m_received += m_socket.readAll();
        return m_socket.state() == QLocalSocket::UnconnectedState;
    }

private:
    QLocalSocket m_socket;
    QByteArray m_received;
};

/// True when every member of `expected` is in `actual` with an equal value.
bool containsMembers(const QJsonObject &actual, const QJsonObject &expected)
{
    for (auto member = expected.begin(); member != expected.end(); ++member) {
        // A missing member reads as Undefined, which differs from any stored value, so absence
        // counts as a mismatch. Extra members of `actual` are ignored, which lets a test name just
        // the ones it cares about.
        if (actual.value(member.key()) != member.value())
            return false;
    }
    return true;
}

/// A connected raw socket of the test, closed when this goes.
class RawSocket
{
public:
    // Non-blocking, because the server runs on this same thread: a blocking read here would stop
    // the very code that has to send the reply.
    explicit RawSocket(const QString &path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        // Success means the kernel queued the connection at the listening socket; the server
        // accepts it later, when the event loop runs.
        const sockaddr_un address = addressOf(path);
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawSocket() { close(); }

    bool isConnected() const { return m_connected; }
    bool write(const QByteArray &bytes) const
    {
        // A partial write counts as failure, so a test never goes on with half a request sent.
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Ends the sending direction only: the server reads an end of input while replies can still
    // come back.
    bool shutDownWriting() const { return ::shutdown(m_fd, SHUT_WR) == 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the descriptor as gone, so the destructor does not close it again after an
        // explicit close().
        m_fd = -1;
    }

    /// Reads what is there; true once the server ended the connection.
    bool readToEnd()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count > 0) {
                m_received.append(buffer, count);
                continue;
            }
            // Zero is an orderly end by the server. A result of -1, which is what an empty
            // non-blocking socket gives, means not ended yet, and the caller polls again.
            return count == 0;
        }
    }
    QList<QJsonObject> lines() const
    {
        QList<QJsonObject> parsed;
        for (const QByteArray &line : m_received.split('\n').mid(0, m_received.count('\n')))
            parsed << QJsonDocument::fromJson(line).object();
        return parsed;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

// Text that does not parse gives an empty object, and containsMembers() accepts that against any
// reply, so a typo in an expected literal would make a check pass silently.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// QTest calls init() and cleanup() around each data row, so counters, commands and the socket do
// not carry over. The server is declared after the registry it is built on, and so is destroyed
// before it.
class ControlServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersPingAndRuntimeInfo();
    void answersMalformedLinesAndKeepsServing_data();
    void answersMalformedLinesAndKeepsServing();
    void endsOnlyTheConnectionOfAnOversizedLine_data();
    void endsOnlyTheConnectionOfAnOversizedLine();
    void refusesAPeerOfAnotherUser();
    void checksTheControlToken_data();
    void checksTheControlToken();
    void writesStreamLinesForTheClient();
    void cancelsAStreamOnItsCancelFrame();
    void cancelsAStreamWhenItsClientGoes();
    void answersAClientThatShutsDownItsWriteSide();
    void cancelsAStreamOfAHalfClosedClientThatGoes();
    void dropsAClientThatDoesNotRead();
    void listensOnAPrivateSocket_data();
    void listensOnAPrivateSocket();

private:
    ControlPlaneClient client(std::optional<QString> token = std::nullopt) const
    {
        // A socket past the address limit is reached through a link in the test's folder.
        const QString reachable =
            ControlPlaneClient::shortSocketPath(m_socket, {{u"XDG_RUNTIME_DIR"_s, m_dir->path()}});
        return ControlPlaneClient(reachable, std::move(token), 3s);
    }
    /// A server on `m_socket` for `m_registry`; false when it does not listen.
    bool startServer(std::optional<QString> token = std::nullopt);
    /// True when a fresh connection's "ping" is answered alive.
    bool pingsOnANewConnection();

    std::unique_ptr<TestSupport::ShortSocketFolder> m_dir;
    QString m_socket;
    DaemonContext m_context;
    CommandRegistry m_registry;
    std::unique_ptr<ControlServer> m_server;
    /// The replies the streamed test commands were given, newest last.
    QList<QPointer<StreamReply>> m_replies;
    // Raised by the "ticks" and "flood" handlers, once for each cancelled signal.
    int m_cancellations = 0;
    // The server's connection count at the moment a "ticks" stream was cancelled, or -1 before
    // that. It tells a cancel by frame, where the client is still counted, from one caused by the
    // connection ending.
    int m_connectionsAtCancel = -1;
};

void ControlServerTest::init()
{
    m_dir = std::make_unique<TestSupport::ShortSocketFolder>();
    QVERIFY(m_dir->isValid());
    m_socket = m_dir->filePath(u"control.sock"_s);
    m_context = DaemonContext::create({}, m_dir->path());
    // The handlers below are registered anew for each row, so they must start from an empty
    // registry.
    m_registry = CommandRegistry();
    m_replies.clear();
    m_cancellations = 0;
    m_connectionsAtCancel = -1;
    registerRuntimeCommands(m_registry, m_context);
    // Writes one event and stays open until cancelled.
    m_registry.addStream(u"ticks"_s,
                         [this](std::shared_ptr<StreamReply> reply, const QJsonObject &) {
                             // Kept as a QPointer, not a shared one: the list must not keep the
                             // reply alive, since tests wait for isNull() to see it destroyed.
                             m_replies << reply.get();
                             // The slot captures `this` but not `reply`. Capturing the shared
                             // pointer would make the reply own a connection that owns the reply,
                             // and it would never be freed.
                             connect(reply.get(), &StreamReply::cancelled, reply.get(), [this] {
                                 ++m_cancellations;
                                 m_connectionsAtCancel = m_server->connectionCount();
                             });
                             reply->event(QJsonObject{{u"n"_s, 1}});
                         });
    // An event, a line of top-level members, then the end.
    m_registry.addStream(u"two"_s, [](std::shared_ptr<StreamReply> reply, const QJsonObject &) {
        reply->event(QJsonObject{{u"n"_s, 1}});
        // The "id" here tries to replace the one of the request; writesStreamLinesForTheClient()
        // checks that it does not reach the client.
        reply->line(QJsonObject{{u"type"_s, u"top"_s}, {u"id"_s, u"forged"_s}});
        reply->done();
        reply->event(QJsonObject{{u"n"_s, 3}}); // after the end: dropped
    });
    // Answers after a pause, once the client may have stopped writing.
    m_registry.addOneShot(u"later"_s, [](const QJsonObject &args) -> QCoro::Task<CommandOutcome> {
        co_await QCoro::sleepFor(50ms);
        co_return CommandOutcome::ok(QJsonObject{{u"echo"_s, args.value(u"n"_s)}});
    });
    // Writes "size" bytes of events at once, more than any reader takes in one go.
    m_registry.addStream(u"flood"_s, [this](std::shared_ptr<StreamReply> reply,
                                            const QJsonObject &args) {
        m_replies << reply.get();
        connect(reply.get(), &StreamReply::cancelled, reply.get(), [this] { ++m_cancellations; });
        // One mebibyte of ASCII, so each character takes one byte in the JSON text.
        // dropsAClientThatDoesNotRead() divides by the same size to work out its chunk count, so
        // change both together.
        const QString chunk(1024 * 1024, u'x');
        const qint64 chunks = args.value(u"chunks"_s).toInteger();
        // The loop does not return to the event loop between chunks, and isOpen() is asked before
        // each one, so a reply that closes midway stops the flood.
        for (qint64 i = 0; i < chunks && reply->isOpen(); ++i)
            reply->event(chunk);
    });
}

void ControlServerTest::cleanup()
{
    // The server goes before the folder, since its socket file lives in there and closing the
    // server removes that file.
    m_server.reset();
    m_dir.reset();
}

bool ControlServerTest::startServer(std::optional<QString> token)
{
    m_server = std::make_unique<ControlServer>(m_registry, std::move(token));
    const auto listening = m_server->listen(m_socket);
    // Logged because the caller only sees false, and a failed QVERIFY(startServer()) would not say
    // why.
    if (!listening)
        qWarning() << listening.error();
    return listening.has_value();
}

bool ControlServerTest::pingsOnANewConnection()
{
    const auto pong = finish(client().ping());
    // Three separate failures end here: no answer before the deadline, an error instead of a pong,
    // and a pong that is not alive. The client sends no token, so this suits only servers started
    // without one.
    return pong && *pong && (*pong)->alive;
}

void ControlServerTest::answersPingAndRuntimeInfo()
{
    QVERIFY(startServer());
    // With the reading taken after the reply, this brackets the reported time; both sides use the
    // clock of one machine.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    const auto pong = finish(client().ping());
    const auto info = finish(client().runtimeInfo());

    QVERIFY(pong && *pong);
    QVERIFY((*pong)->alive);
    QVERIFY((*pong)->ts >= double(before));
    QVERIFY((*pong)->ts <= double(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(info && *info);
    // "ticks" exists only because init() registered it, so a match shows that the capabilities
    // come from the registry and not from a fixed list.
    QCOMPARE((*info)->compatibility({u"ping"_s, u"runtime-info"_s, u"ticks"_s}),
             ControlPlaneCore::ControlRuntimeCompatibility{
                 ControlPlaneCore::ControlRuntimeCompatibility::Compatible{}});
    // The server runs inside the test process, so its pid is the test's own.
    QCOMPARE((*info)->daemon.pid, QCoreApplication::applicationPid());
    QCOMPARE((*info)->daemon.version, m_context.build.version);
    QCOMPARE((*info)->capabilities, m_registry.commandNames());
    QVERIFY((*info)->hostFacts);
    QCOMPARE((*info)->hostFacts->instanceEpoch, m_context.sessionId);
}

void ControlServerTest::answersMalformedLinesAndKeepsServing_data()
{
    // Each row pairs the bytes to send with the replies they must cause, in order. An empty list
    // means the bytes are passed over without a reply. Expected objects name only the members to
    // compare.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QJsonObject>>("replies");
    const auto one = [](const char *json) { return QList<QJsonObject>{object(json)}; };

    QTest::addRow("not JSON") << QByteArray("hello\n")
                              << one(R"({"ok":false,"error":"invalid JSON"})");
    QTest::addRow("an unfinished object")
        << QByteArray("{\"id\":\"a\",\n") << one(R"({"ok":false,"error":"invalid JSON"})");
    QTest::addRow("an array") << QByteArray("[1,2]\n")
                              << one(R"({"ok":false,"error":"invalid JSON"})");
    QTest::addRow("a string") << QByteArray("\"ping\"\n")
                              << one(R"({"ok":false,"error":"invalid JSON"})");
    // This has to fail as JSON and not as an oversized line, so its length must stay within
    // ControlConnection::kMaxLineBytes.
    QTest::addRow("nesting deeper than the parser goes")
        << QByteArray(100000, '[') + '\n'
        << one(R"({"ok":false,"error":"invalid JSON"})");
    QTest::addRow("invalid UTF-8") << QByteArray("{\"id\":\"\xff\",\"cmd\":\"ping\"}\n")
                                   << one(R"({"ok":false,"error":"invalid UTF-8"})");
    QTest::addRow("id a number") << QByteArray("{\"id\":7,\"cmd\":\"ping\"}\n")
                                 << one(R"({"ok":false,"error":"id must be a string"})");
    QTest::addRow("no id") << QByteArray("{\"cmd\":\"ping\"}\n")
                           << one(R"({"ok":false,"error":"id must be a string"})");
    // From here on the id itself is valid, so the refusals carry it and a client can match them to
    // its request.
    QTest::addRow("no cmd") << QByteArray("{\"id\":\"a\"}\n")
                            << one(R"({"id":"a","ok":false,"error":"cmd must be a string"})");
    QTest::addRow("cmd an object")
        << QByteArray("{\"id\":\"a\",\"cmd\":{}}\n")
        << one(R"({"id":"a","ok":false,"error":"cmd must be a string"})");
    QTest::addRow("args an array")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"ping\",\"args\":[]}\n")
        << one(R"({"id":"a","ok":false,"error":"args must be an object"})");
    QTest::addRow("an unknown command")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"launch-rockets\",\"args\":{}}\n")
        << one(R"({"id":"a","ok":false,"error":"unknown command: launch-rockets"})");
    QTest::addRow("blank lines are skipped") << QByteArray("\n   \n\t\n") << QList<QJsonObject>{};
    QTest::addRow("unknown members are ignored")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"ping\",\"extra\":[1]}\n")
        << one(R"({"id":"a","ok":true})");
    QTest::addRow("a carriage return before the line feed")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"ping\"}\r\n") << one(R"({"id":"a","ok":true})");
    // One read may hold several lines: each gets its own reply, in the order sent, and the refusal
    // of the first does not affect the second.
    QTest::addRow("two requests in one write")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"nope\"}\n{\"id\":\"b\",\"cmd\":\"ping\"}\n")
        << QList<QJsonObject>{object(R"({"id":"a","ok":false})"),
                              object(R"({"id":"b","ok":true})")};
    // A reply to this frame would show up as an extra line and break the count in the test.
    QTest::addRow("a cancel frame for no stream")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"cancel\"}\n") << QList<QJsonObject>{};
}

void ControlServerTest::answersMalformedLinesAndKeepsServing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QJsonObject>, replies);
    QVERIFY(startServer());
    RawPeer peer(m_socket);
    QVERIFY(peer.isConnected());

    peer.write(bytes);
    // Works as a fence on the same connection. Its reply has to come last, so when replies.size()
    // + 1 lines are in, rows that expect nothing are known to have got nothing and not merely to
    // be waiting. The row with two requests, for example, waits for three lines.
    peer.write("{\"id\":\"after\",\"cmd\":\"ping\"}\n");

    QTRY_COMPARE_WITH_TIMEOUT(peer.lines().size(), replies.size() + 1, 3000);
    const QList<QJsonObject> received = peer.lines();
    for (qsizetype i = 0; i < replies.size(); ++i) {
        QVERIFY2(containsMembers(received[i], replies[i]),
                 QJsonDocument(received[i]).toJson(QJsonDocument::Compact).constData());
    }
    QVERIFY(containsMembers(received.last(), object(R"({"id":"after","ok":true})")));
    QVERIFY(pingsOnANewConnection());
}

void ControlServerTest::endsOnlyTheConnectionOfAnOversizedLine_data()
{
    const qsizetype limit = ControlConnection::kMaxLineBytes;
    const QByteArray request = "{\"id\":\"a\",\"cmd\":\"ping\",\"pad\":\"\"}";
    QByteArray atTheLimit = request;
    // Position size - 2 lies between the two quotes of "pad". The bare request is 32 bytes, so
    // limit - 32 letters bring the line to exactly the limit; the line feed added below is not
    // part of that length.
    atTheLimit.insert(atTheLimit.size() - 2, QByteArray(limit - request.size(), 'p'));

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::addRow("a line at the limit is read") << atTheLimit + '\n' << false;
    // This is not JSON either, yet the expected error is about length, so the size check has to
    // come before parsing.
    QTest::addRow("a line one byte over the limit") << QByteArray(limit + 1, 'x') + '\n' << true;
    // Without a line feed the line never completes, so the refusal must come from the buffered
    // size alone.
    QTest::addRow("an unfinished line over the limit") << QByteArray(limit + 1, 'x') << true;
}

void ControlServerTest::endsOnlyTheConnectionOfAnOversizedLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    QVERIFY(startServer());
    // Connected before the oversized line is sent, to show that a connection already open at that
    // moment outlives the one that is ended.
    RawPeer bystander(m_socket);
    RawPeer peer(m_socket);
    QVERIFY(peer.isConnected());

    peer.write(bytes);

    QTRY_COMPARE_WITH_TIMEOUT(peer.lines().size(), 1, 10000);
    if (refused) {
        // Compared whole, unlike the accepted case: the refusal carries no id, as the line was
        // never parsed.
        QCOMPARE(peer.lines().first(), object(R"({"ok":false,"error":"line too long"})"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closedByServer(), 3000);
    } else {
        QVERIFY(containsMembers(peer.lines().first(), object(R"({"id":"a","ok":true})")));
    }
    bystander.write("{\"id\":\"b\",\"cmd\":\"ping\"}\n");
    QTRY_COMPARE_WITH_TIMEOUT(bystander.lines().size(), 1, 3000);
    QVERIFY(pingsOnANewConnection());
}

void ControlServerTest::refusesAPeerOfAnotherUser()
{
    if (::getuid() != 0)
        QSKIP("connecting as another user needs root");
    // The socket must be reachable for the other user, so the peer check is what stops it.
    TestSupport::ShortSocketFolder reachable;
    QVERIFY(reachable.isValid());
    // Search permission on the folder lets another user reach the socket by name without listing
    // the folder.
    QCOMPARE(::chmod(QFile::encodeName(reachable.path()).constData(), 0711), 0);
    m_socket = reachable.filePath(u"control.sock"_s);
    QVERIFY(startServer());
    // Has to follow startServer(), which creates the socket with mode 0600; connecting needs write
    // permission on it.
    QCOMPARE(::chmod(QFile::encodeName(m_socket).constData(), 0666), 0);
    QSignalSpy refused(m_server.get(), &ControlServer::peerRefused);
    // Built before the fork, because addressOf() allocates memory and the child must not.
    const sockaddr_un address = addressOf(m_socket);

    const pid_t child = ::fork();
    // The group is changed first, since setgid() would be refused once the root user is given up.
    // The exit code names the step that failed: 2 for changing user, 3 for connecting, 4 for no
    // answer within five seconds, 5 for a byte of reply.
    if (child == 0) {
        // Async-signal-safe calls only. Exit 0: the server closed without a byte of reply.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        const char request[] = "{\"id\":\"a\",\"cmd\":\"ping\"}\n";
        if (::write(socket, request, sizeof request - 1) < 0)
            ::_exit(0); // already closed
        pollfd watch{socket, POLLIN, 0};
        // poll() also reports a hang-up, though only POLLIN was asked for, so a close without data
        // wakes it and the read below returns zero.
        if (::poll(&watch, 1, 5000) != 1)
            ::_exit(4);
        char byte = 0;
        const ssize_t count = ::read(socket, &byte, 1);
        ::_exit(count <= 0 ? 0 : 5);
    }
    QVERIFY(child > 0);
    int status = 0;
    // QTRY macros may evaluate their condition again after it came true, and a second waitpid() on
    // a reaped child fails; this flag remembers the success.
    bool reaped = false;
    // The wait must not block, because the server that has to refuse the child needs this thread's
    // event loop. Eight seconds outlast the child's own five-second poll, so a silent server is
    // reported through exit code 4.
    QTRY_VERIFY_WITH_TIMEOUT(reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child),
                             8000);

    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(m_server->connectionCount(), 0);
    QVERIFY(pingsOnANewConnection());
}

void ControlServerTest::checksTheControlToken_data()
{
    QTest::addColumn<std::optional<QString>>("configured");
    QTest::addColumn<std::optional<QString>>("sent");
    QTest::addColumn<bool>("accepted");
    const std::optional<QString> none;
    const std::optional<QString> secret = u"s3cret-token"_s;
    QTest::addRow("none configured, none sent") << none << none << true;
    // A server without a token ignores whatever the client sends.
    QTest::addRow("none configured, one sent") << none << secret << true;
    QTest::addRow("configured, the same sent") << secret << secret << true;
    QTest::addRow("configured, none sent") << secret << none << false;
    // An empty token is a different case from an absent one, and both must be refused.
    QTest::addRow("configured, an empty one sent") << secret << std::optional(u""_s) << false;
    QTest::addRow("configured, a prefix of it sent")
        << secret << std::optional(u"s3cret"_s) << false;
    // Same length as the right token and different only in the case of the last letter, so
    // comparing the length or a prefix would not be enough.
    QTest::addRow("configured, another one sent")
        << secret << std::optional(u"s3cret-tokeN"_s) << false;
}

void ControlServerTest::checksTheControlToken()
{
    QFETCH(std::optional<QString>, configured);
    QFETCH(std::optional<QString>, sent);
    QFETCH(bool, accepted);
    QVERIFY(startServer(configured));

    const auto pong = finish(client(sent).ping());

    // A refusal is an answer too: it must arrive before the deadline rather than leave the client
    // waiting.
    QVERIFY(pong);
    if (accepted) {
        QVERIFY(pong->has_value());
    } else {
        QVERIFY(!pong->has_value());
        QCOMPARE(pong->error(), ControlError(ControlPlaneError::requestFailed(u"unauthorized"_s)));
    }
}

void ControlServerTest::writesStreamLinesForTheClient()
{
    QVERIFY(startServer());
    // The decoder hands the line through unchanged, so the test can look at its top-level members.
    auto stream = client().streamRequest<QJsonObject>(
        u"two"_s, {},
        [](const QJsonObject &line) -> BrivaneCore::Decoded<QJsonObject> { return line; });

    const auto first = finish(stream.next());
    const auto second = finish(stream.next());
    const auto end = finish(stream.next());

    // The three layers are the deadline, the end of the stream and the item itself; `***first` is
    // the decoded line.
    QVERIFY(first && *first && **first);
    // event() puts its value under an "event" member, while line() puts the members at the top
    // level, as the next check shows.
    QCOMPARE((***first).value(u"event"_s), QJsonValue(QJsonObject{{u"n"_s, 1}}));
    QVERIFY(second && *second && **second);
    QCOMPARE((***second).value(u"type"_s), QJsonValue(u"top"_s));
    QVERIFY((***second).value(u"id"_s) != QJsonValue(u"forged"_s));
    QVERIFY(end);
    QVERIFY(!end->has_value()); // "done": a normal end; the event after it never came
}

void ControlServerTest::cancelsAStreamOnItsCancelFrame()
{
    // With a token configured: the cancel frame carries none and must still work.
    QVERIFY(startServer(u"t0k"_s));
    auto stream = client(u"t0k"_s).streamRequest<QJsonObject>(
        u"ticks"_s, {}, [](const QJsonObject &line) -> BrivaneCore::Decoded<QJsonObject> {
            return line.value(u"event"_s).toObject();
        });
    // Waiting for an event first ensures that the stream is open on the server before it is
    // cancelled.
    const auto first = finish(stream.next());
    QVERIFY(first && *first && **first);
    QCOMPARE((***first).value(u"n"_s), QJsonValue(1));
    QCOMPARE(m_replies.size(), 1);

    stream.cancel();

    QTRY_COMPARE_WITH_TIMEOUT(m_cancellations, 1, 3000);
    QCOMPARE(m_connectionsAtCancel, 1); // by the frame, not by the connection's end
    // The reply object itself must go, not just be told of the cancel.
    QTRY_VERIFY_WITH_TIMEOUT(m_replies.first().isNull(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 3000);
    // Checked again after the connection ended, because that end must not cancel the stream a
    // second time.
    QCOMPARE(m_cancellations, 1);
}

void ControlServerTest::cancelsAStreamWhenItsClientGoes()
{
    QVERIFY(startServer());
    {
        // Lives in its own block, so that leaving it destroys the socket and closes the
        // connection. The first event is awaited before that, which makes sure there is an open
        // stream to cancel.
        RawPeer peer(m_socket);
        peer.write("{\"id\":\"s\",\"cmd\":\"ticks\",\"args\":{}}\n");
        QTRY_COMPARE_WITH_TIMEOUT(peer.lines().size(), 1, 3000);
        QCOMPARE(m_cancellations, 0);
    }

    QTRY_COMPARE_WITH_TIMEOUT(m_cancellations, 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(m_replies.first().isNull(), 3000);
    // Compared without waiting: once the reply is gone, the connection must already be off the
    // count.
    QCOMPARE(m_server->connectionCount(), 0);
}

void ControlServerTest::answersAClientThatShutsDownItsWriteSide()
{
    QVERIFY(startServer());
    RawSocket client(m_socket);
    QVERIFY(client.isConnected());

    // Replies that come after the shutdown, one that comes at once, a refusal, a stream, and a
    // last request without a line feed.
    QVERIFY(client.write("{\"id\":\"a\",\"cmd\":\"later\",\"args\":{\"n\":1}}\n"
                         "{\"id\":\"b\",\"cmd\":\"ping\"}\n"
                         "{\"id\":\"c\",\"cmd\":\"nope\"}\n"
                         "{\"id\":\"d\",\"cmd\":\"two\"}\n"
                         "{\"id\":\"e\",\"cmd\":\"later\",\"args\":{\"n\":2}}\n"
                         "{\"id\":\"f\",\"cmd\":\"later\",\"args\":{\"n\":3}}"));
    QVERIFY(client.shutDownWriting());

    // Turns true only when the server closes its side, so it must finish all pending replies and
    // then end the connection by itself.
    QTRY_VERIFY_WITH_TIMEOUT(client.readToEnd(), 5000);
    QMap<QString, QList<QJsonObject>> byId;
    // Grouped by id because replies to different requests may overtake each other: "ping" answers
    // at once while "later" pauses for 50 ms.
    for (const QJsonObject &line : client.lines())
        byId[line.value(u"id"_s).toString()] << line;
    // QMap keeps its keys sorted, so this checks that each request was answered whatever the order
    // of arrival.
    QCOMPARE(byId.keys(), (QList<QString>{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}));
    QCOMPARE(byId[u"a"_s].first().value(u"data"_s), QJsonValue(object(R"({"echo":1})")));
    QVERIFY(containsMembers(byId[u"b"_s].first(), object(R"({"ok":true})")));
    QVERIFY(containsMembers(byId[u"c"_s].first(), object(R"({"ok":false})")));
    QCOMPARE(byId[u"d"_s].size(), 3); // event, line, done
    QCOMPARE(byId[u"e"_s].first().value(u"data"_s), QJsonValue(object(R"({"echo":2})")));
    QCOMPARE(byId[u"f"_s].first().value(u"data"_s), QJsonValue(object(R"({"echo":3})")));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 3000);
}

void ControlServerTest::cancelsAStreamOfAHalfClosedClientThatGoes()
{
    QVERIFY(startServer());
    RawSocket client(m_socket);
    QVERIFY(client.isConnected());
    QVERIFY(client.write("{\"id\":\"s\",\"cmd\":\"ticks\"}\n"));
    QVERIFY(client.shutDownWriting());

    // readToEnd() stands first because it fetches the bytes that lines() then parses, and its
    // false result also shows that the server has not closed.
    QTRY_VERIFY_WITH_TIMEOUT(!client.readToEnd() && client.lines().size() == 1, 3000);

    // The stream stays open for a client that still reads, past a few checks of the peer.
    QSignalSpy closed(m_server.get(), &ControlServer::connectionClosed);
    // wait() returning false is the good outcome: three check intervals passed without the
    // connection being closed.
    QVERIFY(!closed.wait(int(ControlConnection::kPeerCheckInterval.count()) * 3));
    QCOMPARE(m_cancellations, 0);
    // Sends through the stored reply to show that the direction to the client still works after
    // the half close.
    m_replies.first()->event(QJsonObject{{u"n"_s, 2}});
    QTRY_VERIFY_WITH_TIMEOUT(!client.readToEnd() && client.lines().size() == 2, 3000);

    // The server has already seen the end of this client's input, so that cannot announce the
    // departure a second time; the stream has to be cancelled all the same.
    client.close();

    QTRY_COMPARE_WITH_TIMEOUT(m_cancellations, 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 3000);
}

void ControlServerTest::dropsAClientThatDoesNotRead()
{
    QVERIFY(startServer());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    const sockaddr_un address = addressOf(m_socket);
    QCOMPARE(::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // The limit in whole mebibytes plus eight more, so the pending bytes still pass it after the
    // kernel's socket buffers have taken their share.
    const qint64 chunks = ControlConnection::kMaxPendingWriteBytes / (1024 * 1024) + 8;
    const QByteArray request =
        "{\"id\":\"f\",\"cmd\":\"flood\",\"args\":{\"chunks\":" + QByteArray::number(chunks) +
        "}}\n";
    QCOMPARE(::write(socket, request.constData(), size_t(request.size())), request.size());

    // The socket has not been read up to here, so the cancel can only come from the server giving
    // up on this client.
    QTRY_COMPARE_WITH_TIMEOUT(m_cancellations, 1, 5000);

    QCOMPARE(m_server->connectionCount(), 0);
    QVERIFY(pingsOnANewConnection());
    // The client finds the end of the connection after what the kernel still held.
    char buffer[64 * 1024];
    ssize_t count = 0;
    while ((count = ::read(socket, buffer, sizeof buffer)) > 0) {
    }
    // An open but empty socket would give EAGAIN here and fail the test; a reset is accepted
    // because closing with unread input may cause one.
    QVERIFY(count == 0 || errno == ECONNRESET);
}

void ControlServerTest::listensOnAPrivateSocket_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("longPath");
    QTest::addColumn<bool>("listens");
    // Three states of the path times two lengths make six rows; only a socket with a listener
    // behind it must make listen() fail.
    for (const bool longPath : {false, true}) {
        const char *where = longPath ? "path too long for an address" : "short path";
        QTest::addRow("nothing at the %s", where) << u"nothing"_s << longPath << true;
        QTest::addRow("a socket nobody listens on, %s", where) << u"stale"_s << longPath << true;
        QTest::addRow("a socket someone listens on, %s", where) << u"live"_s << longPath << false;
    }
}

void ControlServerTest::listensOnAPrivateSocket()
{
    QFETCH(QString, before);
    QFETCH(bool, longPath);
    QFETCH(bool, listens);
    if (longPath) {
        // A hundred letters plus the 13 of "/control.sock" make 113 bytes before the test folder
        // is even counted, more than the 107 that a socket address holds beside its null byte.
        const QString folder = m_dir->filePath(QString(100, u'd'));
        QVERIFY(QDir().mkdir(folder));
        m_socket = folder + u"/control.sock"_s;
        QVERIFY(QFile::encodeName(m_socket).size() > 107);
    }
    CommandRegistry otherRegistry;
    // Declared outside the branches, so that in the "live" rows it keeps listening until the test
    // returns.
    ControlServer other(otherRegistry, std::nullopt);
    if (before == u"stale"_s) {
        // Bound where an address reaches, then moved to the path under test.
        const QString shortPath = m_dir->filePath(u"stale.sock"_s);
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(shortPath);
        // bind() creates the socket file and closing the descriptor leaves it behind, which gives
        // a path that nobody answers on.
        QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(stale);
        QCOMPARE(::rename(QFile::encodeName(shortPath).constData(),
                          QFile::encodeName(m_socket).constData()),
                 0);
    } else if (before == u"live"_s) {
        QVERIFY(other.listen(m_socket).has_value());
    }

    // Built here and not through startServer(), because the error text is compared below.
    m_server = std::make_unique<ControlServer>(m_registry, std::nullopt);
    const auto listening = m_server->listen(m_socket);

    if (!listens) {
        QVERIFY(!listening);
        QCOMPARE(listening.error(), u"another process is listening on "_s + m_socket);
        // The failed attempt must leave the running listener undisturbed.
        QVERIFY(other.isListening());
        return;
    }
    QVERIFY(listening);
    struct stat info
    {
    };
    // lstat() does not follow links, so the socket itself has to be at this path, even when the
    // path is too long for an address.
    QCOMPARE(::lstat(QFile::encodeName(m_socket).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The mask removes the file type and keeps the permission and special bits, so a stray setgid
    // or sticky bit would fail too.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(pingsOnANewConnection());
    // Closed explicitly so that the removal of the file is seen here, before cleanup() deletes the
    // whole folder.
    m_server->close();
    QVERIFY(!QFile::exists(m_socket));
}

// Sets up a QCoreApplication, which the event loops and the pid check need, without requiring a
// display.
QTEST_GUILESS_MAIN(ControlServerTest)

#include "ControlServerTest.moc"
