// From a fresh data home, the console's provisioning driver installs the staged daemon as a
// generation, registers and starts it as a supervised service, and waits for its socket.

#include "DaemonFixture.h"

#include <DaemonProvisionCore/DaemonTrust.h>
#include <DaemonProvisionCore/ServicePlist.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <Status/ProvisionDriver.h>
#include <Status/ProvisionLog.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonReadinessOutcome;

namespace Provision = DaemonProvisionCore::DaemonProvision;

namespace {

bool copyExecutable(const QString &from, const QString &to)
{
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// The entry texts of the provisioning log, without time stamps and elapsed times.
QStringList logEntries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        entries << line.section(u' ', 1).section(u" elapsedMs="_s, 0, 0);
    return entries;
}

} // namespace

class ProvisionTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void cleanupTestCase()
    {
        // The supervised daemon outlives this process unless it is booted out.
        Provision::runLaunchctlCommand({u"bootout"_s, Provision::serviceTarget(::getuid())});
    }

    void freshHomeBecomesReady()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo(DaemonFixture::daemonProgram()).isFile(), "daemon not staged");
        QVERIFY2(Provision::hasTrustedReleaseSignature(DaemonFixture::daemonProgram()),
                 "the console does not trust the staged daemon");

        // The bundle: the staged daemon and its sidecars.
        const QString resources = m_dir.filePath(u"bundle"_s);
        QVERIFY(QDir().mkpath(resources));
        QVERIFY(copyExecutable(DaemonFixture::daemonProgram(), resources + u"/vaskel"_s));
        QVERIFY(writeFile(resources + u"/nelvar-sweep-worker.mjs"_s, "// sweep\n"));
        QVERIFY(writeFile(resources + u"/nelvar-worktree-gc-worker.mjs"_s, "// gc\n"));

        // A scratch data home named explicitly, as provisioning in a test host requires.
        const QString home = m_dir.filePath(u"home"_s);
        const QString logs = m_dir.filePath(u"logs"_s);
        qputenv("NELVAR_HOME", QFile::encodeName(home));
        qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(logs));

        // The one-time account set-up after a first install is not what this test looks at.
        DesktopIsolationCore::DesktopIsolation::defaults()->setValue(
            QString::fromLatin1(ProvisionDriver::kPostProvisionTasksDoneKey), true);

        ProvisionDriver driver;
        driver.setWork([home, resources] {
            return performProvisionWork(provisionInputs(home, resources));
        });
        const std::optional<DaemonReadinessOutcome> outcome =
            DaemonFixture::awaitResult(driver.pingDaemon(), 60s);
        const QStringList entries = logEntries(logs + u"/daemon-provision.log"_s);
        QVERIFY2(outcome, qPrintable(entries.join(u'\n')));
        QCOMPARE(*outcome, DaemonReadinessOutcome::ready);
        QVERIFY(!driver.daemonProvisionFailure());
        QVERIFY(driver.isRunning());

        QCOMPARE(entries, (QStringList{u"phase=provision.begin"_s, u"phase=inventory.begin"_s,
                                       u"phase=inventory.end"_s, u"phase=generation.staged"_s,
                                       u"phase=generation.ready"_s, u"phase=provision.end"_s}));
        const QString installed = home + u"/bin/nelvar"_s;
        QCOMPARE(Provision::sha256Hex(installed), Provision::sha256Hex(resources + u"/vaskel"_s));

        // The daemon that answers is the installed generation.
        const std::optional<qint64> pid = driver.pid();
        QVERIFY(pid);
        QCOMPARE(QFileInfo(u"/proc/%1/exe"_s.arg(*pid)).symLinkTarget(), installed);
    }
};

QTEST_GUILESS_MAIN(ProvisionTest)
#include "ProvisionTest.moc"
