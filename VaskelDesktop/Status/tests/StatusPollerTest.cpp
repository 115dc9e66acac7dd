#include "Status/StatusPoller.h"

#include "Account/RelayLatencyMonitor.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPromise>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<VaskelDesktop::FdaNeededMarker>)

namespace {

/// Restores one environment variable when it goes.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::optional<QByteArray> &value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    const char *m_name;
    std::optional<QByteArray> m_old;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class StatusPollerTest : public QObject
{
    Q_OBJECT

private slots:
    void startsKnowingNothing();
    void pingDaemon_data();
    void pingDaemon();
    void concurrentPingsShareOneDaemonOperation();
    void pingsTheDefaultControlSocket_data();
    void pingsTheDefaultControlSocket();
    void permissionMarkers_data();
    void permissionMarkers();
    void controlToken_data();
    void controlToken();
    void buildSmokeRecord_data();
    void buildSmokeRecord();
};

void StatusPollerTest::startsKnowingNothing()
{
    const StatusPoller poller;
    QVERIFY(!poller.isRunning());
    QVERIFY(!poller.isActivelyServing());
    QVERIFY(!poller.isPaired());
    QVERIFY(poller.latencyMonitor());
    QCOMPARE(poller.latencyMonitor()->parent(), &poller);
}

void StatusPollerTest::pingDaemon_data()
{
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<std::optional<bool>>("operation");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("operations");

    const std::optional<bool> noOperation;
    QTest::addRow("daemon answers") << QList<bool>{true} << std::optional(true) << true << 1 << 0;
    QTest::addRow("daemon operation brings it back")
        << QList<bool>{false, true} << std::optional(true) << true << 2 << 1;
    QTest::addRow("daemon operation fails: no second ping")
        << QList<bool>{false} << std::optional(false) << false << 1 << 1;
    QTest::addRow("still silent after the operation")
        << QList<bool>{false, false} << std::optional(true) << false << 2 << 1;
    QTest::addRow("no daemon operation in this build")
        << QList<bool>{false} << noOperation << false << 1 << 0;
}

void StatusPollerTest::pingDaemon()
{
    QFETCH(QList<bool>, answers);
    QFETCH(std::optional<bool>, operation);
    StatusPoller poller;
    int pings = 0;
    int operations = 0;
    poller.setPingOverride([&]() -> QCoro::Task<bool> { co_return answers.value(pings++); });
    if (operation)
        poller.setDaemonOperation([&, outcome = *operation]() -> QCoro::Task<bool> {
            ++operations;
            co_return outcome;
        });
    QSignalSpy running(&poller, &StatusPoller::isRunningChanged);

    QCoro::waitFor(poller.pingDaemon());

    QTEST(poller.isRunning(), "running");
    QTEST(pings, "pings");
    QTEST(operations, "operations");
    QCOMPARE(running.count(), poller.isRunning() ? 1 : 0);
}

void StatusPollerTest::concurrentPingsShareOneDaemonOperation()
{
    StatusPoller poller;
    int pings = 0;
    int operations = 0;
    QPromise<void> gate;
    gate.start();
    poller.setPingOverride([&]() -> QCoro::Task<bool> { co_return ++pings > 2; });
    poller.setDaemonOperation([&]() -> QCoro::Task<bool> {
        ++operations;
        co_await gate.future();
        co_return true;
    });

    auto first = poller.pingDaemon();
    auto second = poller.pingDaemon();
    QCOMPARE(operations, 1);
    gate.finish();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));

    QCOMPARE(operations, 1);
    QCOMPARE(pings, 4);
    QVERIFY(poller.isRunning());
}

void StatusPollerTest::pingsTheDefaultControlSocket_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("running");
    QTest::addRow("alive") << QByteArray(R"({"alive":true,"ts":1})") << true;
    QTest::addRow("not alive") << QByteArray(R"({"alive":false,"ts":1})") << false;
}

void StatusPollerTest::pingsTheDefaultControlSocket()
{
    QFETCH(QByteArray, data);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const ScopedEnv dataHome("NELVAR_HOME", home.path().toUtf8());
    const ScopedEnv token("CONTROL_TOKEN", QByteArray("t0k"));
    QVERIFY(QDir(home.path()).mkpath(u"daemon"_s));
    QLocalServer daemon;
    QVERIFY(daemon.listen(home.filePath(u"daemon/control.sock"_s)));
    QJsonObject request;
    connect(&daemon, &QLocalServer::newConnection, this, [&] {
        QLocalSocket *socket = daemon.nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
            if (!socket->canReadLine())
                return;
            request = QJsonDocument::fromJson(socket->readLine()).object();
            socket->write("{\"id\":\"" + request.value(u"id"_s).toString().toUtf8() +
                          "\",\"ok\":true,\"data\":" + data + "}\n");
        });
    });
    StatusPoller poller;

    QCoro::waitFor(poller.pingDaemon());

    QCOMPARE(request.value(u"cmd"_s).toString(), u"ping"_s);
    QCOMPARE(request.value(u"token"_s).toString(), u"t0k"_s);
    QTEST(poller.isRunning(), "running");
}

void StatusPollerTest::permissionMarkers_data()
{
    QTest::addColumn<QByteArray>("lostFile");
    QTest::addColumn<QByteArray>("fdaFile");
    QTest::addColumn<QStringList>("lost");
    QTest::addColumn<std::optional<FdaNeededMarker>>("fda");

    const QByteArray missing; // no file
    const std::optional<FdaNeededMarker> none;
    QTest::addRow("no markers") << missing << missing << QStringList() << none;
    QTest::addRow("two lost permissions in file order, whole-number ts")
        << QByteArray(R"({"lost":["screenRecording","accessibility"],"x":1})")
        << QByteArray(R"({"paneId":"%3","path":"/Users/a","ts":12})")
        << QStringList{u"screenRecording"_s, u"accessibility"_s}
        << std::optional(FdaNeededMarker{u"%3"_s, u"/Users/a"_s, 12});
    QTest::addRow("a number among the names, ts as text")
        << QByteArray(R"({"lost":["a",1]})")
        << QByteArray(R"({"paneId":"%3","path":"/a","ts":"1"})") << QStringList() << none;
    QTest::addRow("invalid JSON, path missing")
        << QByteArray("{") << QByteArray(R"({"paneId":"%3","ts":1.5})") << QStringList() << none;
}

void StatusPollerTest::permissionMarkers()
{
    QFETCH(QByteArray, lostFile);
    QFETCH(QByteArray, fdaFile);
    QFETCH(QStringList, lost);
    QFETCH(std::optional<FdaNeededMarker>, fda);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    if (!lostFile.isEmpty())
        writeFile(home.filePath(u"permission-lost-on-update.json"_s), lostFile);
    if (!fdaFile.isEmpty())
        writeFile(home.filePath(u"fda-needed.json"_s), fdaFile);
    StatusPoller poller;
    QSignalSpy lostChanged(&poller, &StatusPoller::permissionLostOnUpdateChanged);
    QSignalSpy fdaChanged(&poller, &StatusPoller::fdaNeededChanged);

    poller.refreshPermissionMarkers(home.path());
    poller.refreshPermissionMarkers(home.path());

    QCOMPARE(poller.permissionLostOnUpdate(), lost);
    QCOMPARE(poller.fdaNeeded(), fda);
    QCOMPARE(lostChanged.count(), lost.isEmpty() ? 0 : 1);
    QCOMPARE(fdaChanged.count(), fda ? 1 : 0);
}

void StatusPollerTest::controlToken_data()
{
    QTest::addColumn<std::optional<QByteArray>>("variable");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addRow("unset") << std::optional<QByteArray>() << std::optional<QString>();
    QTest::addRow("empty is kept") << std::optional(QByteArray()) << std::optional(QString());
    QTest::addRow("exactly as set")
        << std::optional(QByteArray(" a b ")) << std::optional(u" a b "_s);
}

void StatusPollerTest::controlToken()
{
    QFETCH(std::optional<QByteArray>, variable);
    const ScopedEnv token("CONTROL_TOKEN", variable);
    QTEST(controlTokenFromEnvironment(), "token");
}

void StatusPollerTest::buildSmokeRecord_data()
{
    QTest::addColumn<bool>("logDirVariable");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<QString>("record");

    const QString skipped = u"event=buildSmokeProvisioningSkipped reason=Staged build smoke mode "
                            "does not provision or control a daemon."_s;
    const QString refused =
        u"failure=redirectedHomeRefused disposition=buildSmokeSkipped reason=Provisioning was "
        "refused: this app was launched with an explicit VASKEL_HOME, but the running daemon's "
        "home is a different directory. Nelvar does not replace the daemon of an install it "
        "was not pointed at."_s;
    QTest::addRow("skipped, log in the state folder") << false << false << skipped;
    QTest::addRow("skipped, log in the named folder") << true << false << skipped;
    QTest::addRow("explicit home redirected by the daemon") << false << true << refused;
}

void StatusPollerTest::buildSmokeRecord()
{
    QFETCH(bool, logDirVariable);
    QFETCH(bool, redirected);
    QFETCH(QString, record);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString explicitHome = root.filePath(u"home"_s);
    const QString daemonHome = root.filePath(u"daemon-home"_s);
    QVERIFY(QDir().mkpath(explicitHome));
    QVERIFY(QDir().mkpath(daemonHome));
    const QString namedFolder = root.filePath(u"named/logs"_s);
    const ScopedEnv home("NELVAR_HOME", explicitHome.toUtf8());
    const ScopedEnv state("XDG_STATE_HOME", root.filePath(u"state"_s).toUtf8());
    const ScopedEnv logDir("VASKEL_DESKTOP_PROVISION_LOG_DIR",
                           logDirVariable ? std::optional(namedFolder.toUtf8()) : std::nullopt);
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(u"^provisionDaemonIfNeeded: skipped in explicit "
                                            "staged-build smoke mode \\(home='.*'\\)\\.$"_s));

    recordBuildSmokeProvisioning(redirected ? daemonHome : explicitHome);

    const QString folder = logDirVariable ? namedFolder : root.filePath(u"state/Nelvar/logs"_s);
    QFile log(folder + u"/daemon-provision.log"_s);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QRegularExpression line(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)\n$"_s);
    const auto match = line.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QCOMPARE(match.captured(1), record);
}

QTEST_GUILESS_MAIN(StatusPollerTest)

#include "StatusPollerTest.moc"
