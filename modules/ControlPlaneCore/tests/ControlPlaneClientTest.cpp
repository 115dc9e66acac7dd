#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ControlRequestExchange.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;

namespace {

/// A daemon on a temporary socket that reads one request line per connection and answers with
/// its scripted lines ("{id}" becomes the request's id), then closes unless told to stay.
class FakeDaemon : public QObject
{
public:
    explicit FakeDaemon(const QString &path)
    {
        QLocalServer::removeServer(path);
        listening = server.listen(path);
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
    }

    QStringList replies;
    bool closeAfterReply = true;
    bool silent = false;
    QList<QJsonObject> requests;
    bool listening = false;

private:
    void serve(QLocalSocket *socket)
    {
        auto *buffer = new QByteArray;
        connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            const QJsonObject frame = QJsonDocument::fromJson(buffer->left(end)).object();
            buffer->remove(0, end + 1);
            requests.append(frame);
            if (silent)
                return;
            const QString id = frame.value(u"id"_s).toString();
            for (QString line : std::as_const(replies))
                socket->write(line.replace(u"{id}"_s, id).toUtf8() + '\n');
            socket->flush();
            if (closeAfterReply)
                socket->disconnectFromServer();
        });
    }

    QLocalServer server;
};

/// A socket file that nobody listens on.
bool bindWithoutListening(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ControlPlaneCore::ControlError)

class ControlPlaneClientTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sendsOneFramePerRequest_data();
    void sendsOneFramePerRequest();
    void endsWithTheReplyOrItsFailure_data();
    void endsWithTheReplyOrItsFailure();
    void unreachableDaemon_data();
    void unreachableDaemon();
    void timesOutWithTheCommandName();
    void clientMayGoWhileARequestRuns();
    void ping();
    void spawnPlainTerminal_data();
    void spawnPlainTerminal();

    void shortSocketPath_data();
    void shortSocketPath();
    void shortSocketPathKeepsOrReplacesTheLink();
    void shortSocketPathDistrustsAForeignFolder_data();
    void shortSocketPathDistrustsAForeignFolder();
    void defaultSocketPathIsUnderTheDataHome();
    void peerIsThisUser();

private:
    QString socketPath() const { return m_dir->filePath(u"d.sock"_s); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void ControlPlaneClientTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void ControlPlaneClientTest::sendsOneFramePerRequest_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addRow("without token") << std::optional<QString>();
    QTest::addRow("with empty token") << std::optional<QString>(u""_s);
    QTest::addRow("with token") << std::optional<QString>(u"tok"_s);
}

void ControlPlaneClientTest::sendsOneFramePerRequest()
{
    QFETCH(std::optional<QString>, token);
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.replies = {uR"({"id":"{id}","ok":true,"data":{}})"_s};
    const ControlPlaneClient client(socketPath(), token, 2s);

    QVERIFY(QCoro::waitFor(client.request(u"list-panes"_s)).has_value());
    QVERIFY(QCoro::waitFor(client.request(u"list-panes"_s)).has_value());

    QCOMPARE(daemon.requests.size(), 2);
    const QJsonObject first = daemon.requests.at(0);
    QCOMPARE(first.value(u"cmd"_s).toString(), u"list-panes"_s);
    QCOMPARE(first.value(u"args"_s).toObject(), QJsonObject());
    QCOMPARE(first.contains(u"token"_s), token.has_value());
    if (token)
        QCOMPARE(first.value(u"token"_s).toString(), *token);
    QCOMPARE(first.value(u"id"_s).toString().size(), 36);
    QVERIFY(first.value(u"id"_s) != daemon.requests.at(1).value(u"id"_s));
}

void ControlPlaneClientTest::endsWithTheReplyOrItsFailure_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<ControlError>("error");

    const ControlError none;
    QTest::addRow("the line with its id")
        << QStringList{uR"({"id":"{id}","ok":true,"data":5})"_s} << true << QJsonValue(5) << none;
    QTest::addRow("lines of other requests and without id are skipped")
        << QStringList{uR"({"id":"OTHER","ok":true,"data":1})"_s, uR"({"ok":false})"_s,
                       u"not json"_s, uR"({"id":"{id}","ok":true,"data":3})"_s}
        << true << QJsonValue(3) << none;
    QTest::addRow("only the first matching line decides")
        << QStringList{uR"({"id":"{id}","ok":true,"data":1})"_s,
                       uR"({"id":"{id}","ok":false,"error":"late"})"_s}
        << true << QJsonValue(1) << none;
    QTest::addRow("failure text of the daemon")
        << QStringList{uR"({"id":"{id}","ok":false,"error":"no such pane"})"_s} << false
        << QJsonValue() << ControlError(ControlPlaneError::requestFailed(u"no such pane"_s));
    QTest::addRow("failure without text")
        << QStringList{uR"({"id":"{id}","ok":false})"_s} << false << QJsonValue()
        << ControlError(ControlPlaneError::requestFailed(u"unknown error"_s));
    QTest::addRow("closed before an answer")
        << QStringList{} << false << QJsonValue()
        << ControlError(DaemonUnavailable{u"connection closed before response"_s, true});
    QTest::addRow("unreadable head, then closed")
        << QStringList{uR"({"id":"{id}","ok":"true","data":1})"_s} << false << QJsonValue()
        << ControlError(DaemonUnavailable{u"connection closed before response"_s, true});
}

void ControlPlaneClientTest::endsWithTheReplyOrItsFailure()
{
    QFETCH(QStringList, replies);
    QFETCH(bool, succeeds);
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.replies = replies;
    const ControlPlaneClient client(socketPath(), std::nullopt, 5s);

    const auto result = QCoro::waitFor(client.request(u"capture"_s, {{u"paneId"_s, u"%1"_s}}));

    QCOMPARE(daemon.requests.size(), 1);
    QCOMPARE(result.has_value(), succeeds);
    if (succeeds)
        QTEST(*result, "data");
    else
        QTEST(result.error(), "error");
}

void ControlPlaneClientTest::unreachableDaemon_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addRow("no socket file") << u"missing"_s;
    QTest::addRow("nobody listening") << u"refused"_s;
    QTest::addRow("path too long for a socket address") << u"long"_s;
}

void ControlPlaneClientTest::unreachableDaemon()
{
    QFETCH(QString, setup);
    QString path = socketPath();
    QString reason;
    if (setup == u"missing"_s) {
        reason = u"socket not reachable (ENOENT): "_s + path;
    } else if (setup == u"refused"_s) {
        QVERIFY(bindWithoutListening(path));
        reason = u"socket not reachable (ECONNREFUSED): dial failed"_s;
    } else {
        const QString folder = m_dir->filePath(QString(100, u'f'));
        QVERIFY(QDir().mkpath(folder));
        path = folder + u"/d.sock"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        reason = u"socket path too long for AF_UNIX (%1 bytes, max 103): %2"_s.arg(
            QString::number(path.toUtf8().size()), path);
    }
    const ControlPlaneClient client(path, u"tok"_s, 5s);

    const auto result = QCoro::waitFor(client.request(u"ping"_s));

    QVERIFY(!result);
    QCOMPARE(result.error(), ControlError(DaemonUnavailable{reason, false}));
}

void ControlPlaneClientTest::timesOutWithTheCommandName()
{
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.silent = true;
    const ControlPlaneClient client(socketPath(), std::nullopt, 10s);

    QElapsedTimer clock;
    clock.start();
    const auto result = QCoro::waitFor(client.request(u"ping"_s, {}, 100ms));

    QVERIFY(!result);
    QCOMPARE(result.error(), ControlError(ControlPlaneError::timeout(u"ping"_s)));
    QCOMPARE(describe(result.error()), u"request timed out: ping"_s);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(daemon.requests.size(), 1);
}

void ControlPlaneClientTest::clientMayGoWhileARequestRuns()
{
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.replies = {uR"({"id":"{id}","ok":true,"data":"kept"})"_s};
    auto client = std::make_unique<ControlPlaneClient>(socketPath(), std::nullopt, 2s);
    auto task = client->request(u"ping"_s);
    client.reset();

    const auto result = QCoro::waitFor(std::move(task));

    QVERIFY(result.has_value());
    QCOMPARE(*result, QJsonValue(u"kept"_s));
}

void ControlPlaneClientTest::ping()
{
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.replies = {uR"({"id":"{id}","ok":true,"data":{"alive":true,"ts":1700}})"_s};
    const ControlPlaneClient client(socketPath(), std::nullopt, 2s);

    const auto result = QCoro::waitFor(client.ping());

    QVERIFY(result.has_value());
    QCOMPARE(result->alive, true);
    QCOMPARE(result->ts, 1700.0);
    QCOMPARE(daemon.requests.at(0).value(u"cmd"_s).toString(), u"ping"_s);
}

void ControlPlaneClientTest::spawnPlainTerminal_data()
{
    QTest::addColumn<std::optional<QString>>("windowName");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("sendsWindowName");
    QTest::addColumn<QString>("outcome"); // pane id, or the error's description

    const QString noPane = u"spawn-plain-terminal returned no paneId"_s;
    QTest::addRow("no name: the new pane")
        << std::optional<QString>() << uR"({"ok":true,"paneId":"%7"})"_s << false << u"%7"_s;
    QTest::addRow("empty name is left out")
        << std::optional<QString>(u""_s) << uR"({"ok":true,"paneId":"%8"})"_s << false << u"%8"_s;
    QTest::addRow("a name is sent") << std::optional<QString>(u"work"_s)
                                    << uR"({"ok":true,"paneId":"%9"})"_s << true << u"%9"_s;
    QTest::addRow("ok without a pane")
        << std::optional<QString>() << uR"({"ok":true})"_s << false << noPane;
    QTest::addRow("a pane but not ok")
        << std::optional<QString>() << uR"({"ok":false,"paneId":"%1"})"_s << false << noPane;
}

void ControlPlaneClientTest::spawnPlainTerminal()
{
    QFETCH(std::optional<QString>, windowName);
    QFETCH(QString, reply);
    QFETCH(bool, sendsWindowName);
    QFETCH(QString, outcome);
    FakeDaemon daemon(socketPath());
    QVERIFY(daemon.listening);
    daemon.replies = {uR"({"id":"{id}","ok":true,"data":)"_s + reply + u"}"_s};
    const ControlPlaneClient client(socketPath(), std::nullopt, 2s);

    const auto result = QCoro::waitFor(client.spawnPersistentPlainTerminal(windowName));

    QCOMPARE(result ? *result : describe(result.error()), outcome);
    const QJsonObject request = daemon.requests.at(0);
    QCOMPARE(request.value(u"cmd"_s).toString(), u"spawn-plain-terminal"_s);
    const QJsonObject args = request.value(u"args"_s).toObject();
    QCOMPARE(args.contains(u"windowName"_s), sendsWindowName);
    if (sendsWindowName)
        QCOMPARE(args.value(u"windowName"_s).toString(), *windowName);
}

void ControlPlaneClientTest::shortSocketPath_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("multibyte");
    QTest::addColumn<bool>("shortened");
    QTest::addRow("103 bytes unchanged") << 103 << false << false;
    QTest::addRow("104 bytes shortened") << 104 << false << true;
    QTest::addRow("counted in UTF-8 bytes, not characters") << 104 << true << true;
}

void ControlPlaneClientTest::shortSocketPath()
{
    QFETCH(int, bytes);
    QFETCH(bool, multibyte);
    QFETCH(bool, shortened);
    QString path = u"/x/"_s;
    const QString filler = multibyte ? u"é"_s : u"a"_s; // two bytes each when multibyte
    while (path.toUtf8().size() + filler.toUtf8().size() <= bytes)
        path += filler;
    while (path.toUtf8().size() < bytes)
        path += u'b';
    QCOMPARE(path.toUtf8().size(), bytes);
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};

    const QString result = ControlPlaneClient::shortSocketPath(path, environment);

    if (!shortened) {
        QCOMPARE(result, path);
        return;
    }
    const QString folder = m_dir->filePath(u"vaskel-sock"_s);
    QCOMPARE(QFileInfo(result).path(), folder);
    QVERIFY(QRegularExpression(u"^[0-9a-f]{16}\\.sock$"_s)
                .match(QFileInfo(result).fileName())
                .hasMatch());
    QCOMPARE(QFile::symLinkTarget(result), path);
    QCOMPARE(QFileInfo(folder).permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

void ControlPlaneClientTest::shortSocketPathKeepsOrReplacesTheLink()
{
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    const QString path = u"/long/"_s + QString(120, u'p');
    const QString link = ControlPlaneClient::shortSocketPath(path, environment);
    struct stat before
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &before), 0);

    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    struct stat again
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &again), 0);
    QCOMPARE(again.st_ino, before.st_ino);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(u"/elsewhere"_s, link));
    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    QCOMPARE(QFile::symLinkTarget(link), path);

    QVERIFY(QFile::remove(link));
    QFile plain(link);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    QCOMPARE(QFile::symLinkTarget(link), path);
}

void ControlPlaneClientTest::shortSocketPathDistrustsAForeignFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addRow("readable by others") << u"open"_s;
    QTest::addRow("a link to a private folder") << u"link"_s;
}

void ControlPlaneClientTest::shortSocketPathDistrustsAForeignFolder()
{
    QFETCH(QString, folder);
    const QString linkFolder = m_dir->filePath(u"vaskel-sock"_s);
    if (folder == u"open"_s) {
        QVERIFY(QDir().mkpath(linkFolder));
        QVERIFY(::chmod(QFile::encodeName(linkFolder).constData(), 0755) == 0);
    } else {
        const QString target = m_dir->filePath(u"private"_s);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
        QVERIFY(QFile::link(target, linkFolder));
    }
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    const QString path = u"/long/"_s + QString(120, u'q');

    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), path);
    QVERIFY(QDir(linkFolder)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                .isEmpty());
}

void ControlPlaneClientTest::defaultSocketPathIsUnderTheDataHome()
{
    const DesktopIsolationCore::Environment environment{{u"NELVAR_HOME"_s, u"/srv/home"_s},
                                                        {u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    QCOMPARE(ControlPlaneClient::defaultSocketPath(environment, u"/home/u"_s),
             u"/srv/home/daemon/control.sock"_s);
}

void ControlPlaneClientTest::peerIsThisUser()
{
    int fds[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QCOMPARE(socketPeerUid(fds[0]), std::optional<uid_t>(getuid()));
    ::close(fds[0]);
    ::close(fds[1]);
    QCOMPARE(socketPeerUid(-1), std::nullopt);
}

QTEST_GUILESS_MAIN(ControlPlaneClientTest)

#include "ControlPlaneClientTest.moc"
