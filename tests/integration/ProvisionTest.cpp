// From a fresh data home, the console's provisioning driver installs the daemon the build
// staged, with its companions, as a generation, registers and starts it as a supervised service,
// waits for its socket and finishes with the daemon's own post-install commands.

#include "DaemonFixture.h"

#include <DaemonProvisionCore/CompanionFiles.h>
#include <DaemonProvisionCore/DaemonProvision.h>
#include <DaemonProvisionCore/DaemonTrust.h>
#include <DaemonProvisionCore/ServicePlist.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <Status/ProvisionDriver.h>
#include <Status/ProvisionLog.h>
#include <Status/TmuxPreflight.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonReadinessOutcome;

namespace Provision = DaemonProvisionCore::DaemonProvision;

namespace {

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
    TestSupport::ShortSocketFolder m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A scratch account and a scratch data home named explicitly, as provisioning in a test
        // host requires. The post-install commands get only HOME: the daemon finds its data
        // home from where it was installed.
        const QString account = m_dir.filePath(u"account"_s);
        QVERIFY(QDir().mkpath(account));
        qputenv("HOME", QFile::encodeName(account));
        qputenv("NELVAR_HOME", QFile::encodeName(m_dir.filePath(u"home"_s)));
        qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(m_dir.filePath(u"logs"_s)));
    }

    void cleanupTestCase()
    {
        // The supervised daemon outlives this process unless it is booted out.
        Provision::runLaunchctlCommand({u"bootout"_s, Provision::serviceTarget(::getuid())});
    }

    void freshHomeBecomesReady()
    {
        // The folder the build stages as an installed copy would have it.
        const QString resources = QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar");
        const QString staged = resources + u"/vaskel"_s;
        QVERIFY2(QFileInfo(staged).isFile(), "daemon not staged");
        QCOMPARE(Provision::embeddedDaemonURL(resources), std::optional<QString>(staged));
        QVERIFY2(Provision::hasTrustedReleaseSignature(staged),
                 "the console does not trust the staged daemon");

        const QString home = QFile::decodeName(qgetenv("NELVAR_HOME"));
        const QString logs = QFile::decodeName(qgetenv(ProvisionLog::kFolderVariable));
        const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
        const QString tasksDone = QString::fromLatin1(ProvisionDriver::kPostProvisionTasksDoneKey);
        defaults->setValue(tasksDone, false);

        ProvisionDriver driver;
        driver.setWork(
            [home, resources] { return performProvisionWork(provisionInputs(home, resources)); });
        const std::optional<DaemonReadinessOutcome> outcome =
            DaemonFixture::awaitResult(driver.pingDaemon(), 60s);
        // The post-install commands run on the pool; a failing one appends to the log.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCOMPARE(defaults->boolValue(tasksDone), std::optional<bool>(true));
        const QStringList entries = logEntries(logs + u"/daemon-provision.log"_s);
        QVERIFY2(outcome, qPrintable(entries.join(u'\n')));
        QCOMPARE(*outcome, DaemonReadinessOutcome::ready);
        QVERIFY(!driver.daemonProvisionFailure());
        QVERIFY(driver.isRunning());

        const QStringList expected{u"phase=provision.begin"_s, u"phase=inventory.begin"_s,
                                   u"phase=inventory.end"_s, u"phase=generation.staged"_s,
                                   u"phase=generation.ready"_s, u"phase=provision.end"_s};
        QVERIFY2(entries == expected, qPrintable(entries.join(u'\n')));
        const QString installed = home + u"/bin/nelvar"_s;
        QCOMPARE(Provision::sha256Hex(installed), Provision::sha256Hex(staged));
        QVERIFY(Provision::generationCompanionsMatch(resources, home + u"/bin"_s));

        // The daemon that answers is the installed generation.
        const std::optional<qint64> pid = driver.pid();
        QVERIFY(pid);
        QCOMPARE(QFileInfo(u"/proc/%1/exe"_s.arg(*pid)).symLinkTarget(), installed);
    }

    void autoAttachReachesTheDaemonOfThisDataHome()
    {
        // The data home is named explicitly; the default one under HOME has no daemon.
        const QString home = QFile::decodeName(qgetenv("NELVAR_HOME"));
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("HOME") + u"/.nelvar/daemon"_s));
        QVERIFY(QFileInfo::exists(home + u"/bin/nelvar"_s));
        const std::optional<QByteArray> output = TmuxPreflight::Services::live().autoAttach();
        QVERIFY(output);
        const QJsonObject answer = QJsonDocument::fromJson(*output).object();
        QVERIFY2(answer.value(u"ok"_s).toBool(), output->constData());
    }
};

QTEST_GUILESS_MAIN(ProvisionTest)
#include "ProvisionTest.moc"
