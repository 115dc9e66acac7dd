// The daemon's service without a user service manager: the real `vaskel` on real tmux in a
// temporary data home, run by its supervisor. A daemon killed by a signal is started again; a
// deliberate stop keeps it down until the next start.

#include "DaemonFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <optional>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    int status = -1;
    QString output;
};

bool isLive(qint64 pid)
{
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

class DaemonServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!DaemonFixture::VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
    }

    void killedDaemonComesBackAndAStopStays()
    {
        DaemonFixture::VaskelDaemon daemon; // the environment, and the tmux server's clean-up
        QVERIFY(daemon.isValid());
        m_environment = daemon.environment();
        // A service manager that never answers, so the supervisor runs here on any machine.
        const QString bin = QFileInfo(m_environment.value(u"HOME"_s)).absolutePath() + u"/bin"_s;
        QVERIFY(QDir().mkpath(bin));
        {
            QFile systemctl(bin + u"/systemctl"_s);
            QVERIFY(systemctl.open(QIODevice::WriteOnly));
            systemctl.write("#!/bin/sh\nexit 1\n");
        }
        QVERIFY(QFile::setPermissions(bin + u"/systemctl"_s,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment.insert(u"PATH"_s, bin + u':' + m_environment.value(u"PATH"_s));
        m_recordFolder = m_environment.value(u"NELVAR_HOME"_s) + u"/daemon"_s;
        const auto cleanUp = qScopeGuard([this] {
            vaskel({u"daemon"_s, u"stop"_s});
            if (const auto supervisor = supervisorPid(); supervisor && isLive(*supervisor))
                ::kill(pid_t(*supervisor), SIGKILL);
        });

        const Run installed = vaskel({u"daemon"_s, u"install-service"_s});
        QVERIFY2(installed.status == 0 && installed.output.contains(u"under a supervisor"_s),
                 qPrintable(installed.output));
        const std::optional<qint64> first = answeringPid(10'000);
        QVERIFY(first);
        const std::optional<qint64> supervisor = supervisorPid();
        QVERIFY(supervisor && *supervisor != *first && isLive(*supervisor));

        // Killed by a signal: the supervisor starts a new daemon within the first back-off.
        QCOMPARE(::kill(pid_t(*first), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!isLive(*first), 5000);
        std::optional<qint64> second;
        QTRY_VERIFY_WITH_TIMEOUT((second = answeringPid(2000)) && *second != *first, 10'000);
        QCOMPARE(supervisorPid(), supervisor);

        // Stopped on purpose: the supervisor ends with it, so nothing is left to start it again.
        const Run stopped = vaskel({u"daemon"_s, u"stop"_s});
        QCOMPARE(stopped.status, 0);
        QCOMPARE(stopped.output, u"daemon stopped (pid "_s + QString::number(*second) + u")\n"_s);
        QVERIFY(!isLive(*second));
        QVERIFY(!isLive(*supervisor));
        QVERIFY(!QFile::exists(stateFile()));
        const Run status = vaskel({u"daemon"_s, u"status"_s});
        QCOMPARE(status.status, 1);
        QCOMPARE(status.output, u"daemon not running\n"_s);
        QCOMPARE(vaskel({u"daemon"_s, u"ping"_s}).status, 1);

        // Started again.
        QCOMPARE(vaskel({u"daemon"_s, u"install-service"_s}).status, 0);
        const std::optional<qint64> third = answeringPid(10'000);
        QVERIFY(third && *third != *second);
        const std::optional<qint64> nextSupervisor = supervisorPid();
        QVERIFY(nextSupervisor && isLive(*nextSupervisor));
    }

private:
    Run vaskel(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(DaemonFixture::daemonProgram(), arguments);
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAll())};
    }

    /// The pid of the daemon that answers a ping within `limit`; nothing when none does.
    std::optional<qint64> answeringPid(int limit) const
    {
        std::optional<qint64> pid;
        QTest::qWaitFor(
            [&] {
                const Run pinged = vaskel({u"daemon"_s, u"ping"_s, u"--require-workers"_s});
                if (pinged.status == 0 && pinged.output.startsWith(u"daemon alive, pid "_s))
                    pid = pinged.output.mid(18).trimmed().toLongLong();
                return pid.has_value();
            },
            limit);
        return pid;
    }

    /// The one service pid file of the data home.
    QString pidFile() const
    {
        const QStringList files = QDir(m_recordFolder).entryList({u"*.service.pid"_s});
        return files.size() == 1 ? m_recordFolder + u'/' + files.first() : QString();
    }

    QString stateFile() const { return pidFile().replace(u".pid"_s, u".state"_s); }

    /// The supervisor the pid file records.
    std::optional<qint64> supervisorPid() const
    {
        QFile file(pidFile());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        bool ok = false;
        const qint64 pid = file.readAll().split(' ').value(0).toLongLong(&ok);
        return ok ? std::optional(pid) : std::nullopt;
    }

    QProcessEnvironment m_environment;
    QString m_recordFolder;
};

QTEST_GUILESS_MAIN(DaemonServiceTest)
#include "DaemonServiceTest.moc"
