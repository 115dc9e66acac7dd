#include "Status/TrayTestProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFirstAnswerMs = 20000;
constexpr int kRestartMs = 10000;
constexpr int kRequestMs = 5000;

QString stagedConsole()
{
    return QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop");
}

QString stagedTool()
{
    return QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel");
}

} // namespace

/// A new user's first run: the development build started as `scripts/run` starts it, in a
/// fresh HOME and XDG folders, provisions and starts the daemon of its own private home, and
/// the tray follows that daemon through a kill, a stop and a Start from the tray panel. The
/// console's tray is read and used through its test probe.
class FirstRunTest : public QObject
{
    Q_OBJECT

private:
    // A short folder of its own: the private home's daemon puts its sockets under it.
    QTemporaryDir m_dir{QStringLiteral("/tmp/vfr-XXXXXX")};
    QProcess m_console;
    QString m_probe;
    QString m_dataHome;
    QString m_accountHome;

    /// One probe request; an empty object when the console does not answer.
    QJsonObject ask(const QByteArray &request)
    {
        QLocalSocket socket;
        socket.connectToServer(m_probe);
        if (!socket.waitForConnected(kRequestMs))
            return {};
        socket.write(request + '\n');
        QElapsedTimer clock;
        clock.start();
        while (!socket.canReadLine() && clock.elapsed() < kRequestMs)
            socket.waitForReadyRead(100);
        return QJsonDocument::fromJson(socket.readLine()).object();
    }

    bool trayRunning() { return ask("state").value(u"running"_s).toBool(); }

    /// What the console shows and logged about provisioning, for a failure message.
    QString diagnostics()
    {
        const QJsonObject state = ask("state");
        QByteArray logged;
        for (const QString &path :
             {state.value(u"dataHome"_s).toString() + u"/logs/VaskelDesktop/daemon-provision.log"_s,
              state.value(u"home"_s).toString() + u"/.local/state/Nelvar/logs/daemon-stdout.log"_s}) {
            QFile log(path);
            if (log.open(QIODevice::ReadOnly))
                logged += log.readAll().right(3000);
        }
        return QString::fromUtf8(QJsonDocument(state).toJson() + logged);
    }

    /// The tool's environment as the console's own panes and commands have it: the isolated
    /// instance's account home and its data home.
    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment environment = m_console.processEnvironment();
        environment.remove(QString::fromLatin1(VaskelDesktop::TrayTestProbe::kVariable));
        environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
        environment.insert(u"HOME"_s, m_accountHome);
        environment.insert(u"NELVAR_HOME"_s, m_dataHome);
        return environment;
    }

    /// Runs `vaskel daemon <verb>` with the console's data home: exit status and output.
    std::pair<int, QString> tool(const QString &verb)
    {
        QProcess process;
        process.setProcessEnvironment(toolEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(stagedTool(), {u"daemon"_s, verb});
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
            return {-1, {}};
        }
        return {process.exitCode(), QString::fromUtf8(process.readAll())};
    }

    bool pingAnswers() { return tool(u"ping"_s).first == 0; }

    std::optional<qint64> daemonPid()
    {
        static const QRegularExpression pid(u"daemon running, pid (\\d+)"_s);
        const QRegularExpressionMatch found = pid.match(tool(u"status"_s).second);
        return found.hasMatch() ? std::optional(found.captured(1).toLongLong()) : std::nullopt;
    }

    void screenshot(const QString &name)
    {
        if (qEnvironmentVariableIsEmpty("VASKEL_TEST_ARTIFACTS"))
            return;
        QVERIFY(ask("open").value(u"ok"_s).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(ask("grab " + name.toUtf8()).value(u"ok"_s).toBool(), 5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo(stagedConsole()).isExecutable());
        QVERIFY(QFileInfo(stagedTool()).isExecutable());
        // Everything the run leaves stays in this folder: a fresh account on a fresh machine.
        const QString base = m_dir.path();
        for (const char *folder : {"home", "config", "data", "state", "cache", "runtime", "probe"})
            QVERIFY(QDir().mkpath(base + u'/' + QLatin1String(folder)));
        QFile::setPermissions(base + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner);
        QFile::setPermissions(base + u"/probe"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_probe = base + u"/probe/tray.sock"_s;

        // The environment `scripts/run` passes on, with only HOME and the XDG folders new.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"NELVAR_HOME"_s);
        environment.insert(u"HOME"_s, base + u"/home"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, base + u"/config"_s);
        environment.insert(u"XDG_DATA_HOME"_s, base + u"/data"_s);
        environment.insert(u"XDG_STATE_HOME"_s, base + u"/state"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, base + u"/cache"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, base + u"/runtime"_s);
        environment.insert(QString::fromLatin1(VaskelDesktop::TrayTestProbe::kVariable), m_probe);
        m_console.setProcessEnvironment(environment);
        m_console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_console.setStandardOutputFile(QProcess::nullDevice());
        m_console.start(stagedConsole(), {});
        QVERIFY(m_console.waitForStarted(5000));
    }

    void cleanupTestCase()
    {
        if (!m_dataHome.isEmpty())
            tool(u"stop"_s);
        if (m_console.state() != QProcess::NotRunning) {
            m_console.terminate();
            if (!m_console.waitForFinished(10000)) {
                m_console.kill();
                m_console.waitForFinished();
            }
        }
    }

    void firstRunStartsTheDaemonOfItsPrivateHome()
    {
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY2_WITH_TIMEOUT(trayRunning(), qPrintable(diagnostics()), kFirstAnswerMs);
        const QJsonObject state = ask("state");
        m_dataHome = state.value(u"dataHome"_s).toString();
        m_accountHome = state.value(u"home"_s).toString();
        // Its own private home, never the default data home of the account.
        QVERIFY(m_dataHome.startsWith(m_dir.path() + u'/'));
        QVERIFY(m_dataHome != m_dir.path() + u"/home/.nelvar"_s);
        QVERIFY(m_dataHome.startsWith(m_accountHome + u'/'));
        QVERIFY(pingAnswers());
        QVERIFY2(clock.elapsed() < kFirstAnswerMs, qPrintable(QString::number(clock.elapsed())));
        // A fresh home is not paired: that is the panel's verdict, whatever the daemon does.
        QCOMPARE(state.value(u"panel"_s).toString(), u"Not paired"_s);
        QVERIFY(state.value(u"buttons"_s).toArray().contains(u"status-panel-restart"_s));
        screenshot(u"FirstRun-running.png"_s);
        // The daemon and the console write their logs in the private home's folders.
        QVERIFY(!QFileInfo::exists(m_dir.path() + u"/state/Nelvar"_s));
    }

    void killedDaemonIsStartedAgain()
    {
        QVERIFY(!m_dataHome.isEmpty());
        const std::optional<qint64> pid = daemonPid();
        QVERIFY(pid);
        QCOMPARE(::kill(pid_t(*pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!pingAnswers(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pingAnswers() && daemonPid() != pid, kRestartMs);
        QTRY_VERIFY_WITH_TIMEOUT(trayRunning(), kRestartMs);
    }

    void stoppedDaemonStaysStopped()
    {
        QVERIFY(!m_dataHome.isEmpty());
        QVERIFY(pingAnswers());
        QCOMPARE(tool(u"stop"_s).first, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!trayRunning(), kRestartMs);
        QCOMPARE(ask("state").value(u"panel"_s).toString(), u"Not paired"_s);
        // Two more status cycles of the console (5 s apart) outlast a supervised restart's
        // back-off; the daemon must not have come back meanwhile.
        const int polls = ask("state").value(u"polls"_s).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(ask("state").value(u"polls"_s).toInt() >= polls + 2, 15000);
        QVERIFY(!pingAnswers());
        QVERIFY(!trayRunning());
        QVERIFY(ask("state").value(u"buttons"_s).toArray().contains(u"status-panel-restart"_s));
        QVERIFY(ask("state").value(u"buttons"_s).toArray().contains(u"menu-pair"_s));
        screenshot(u"FirstRun-stopped.png"_s);
    }

    void restartInTheTrayPanelBringsItBack()
    {
        QVERIFY(!m_dataHome.isEmpty());
        QVERIFY(ask("open").value(u"ok"_s).toBool());
        // Opening the panel waits for a fresh status before Restart Daemon takes a click.
        QTRY_VERIFY_WITH_TIMEOUT(ask("click status-panel-restart").value(u"ok"_s).toBool(),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pingAnswers(), kRestartMs);
        QTRY_VERIFY_WITH_TIMEOUT(trayRunning(), kRestartMs);
        screenshot(u"FirstRun-started-again.png"_s);
    }
};

QTEST_GUILESS_MAIN(FirstRunTest)
#include "FirstRunTest.moc"
