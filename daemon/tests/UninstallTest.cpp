#include "DaemonTestSupport.h"

#include <DaemonInstance.h>
#include <ServiceUnit.h>
#include <UninstallPlan.h>

#include <DesktopIsolationCore/Environment.h>
#include <HostPlatform/LoginItemService.h>
#include <HostPlatform/ServiceControl.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using DesktopIsolationCore::Environment;
using namespace DaemonTestSupport;

QStringList keysOf(const QList<Daemon::UninstallItem> &items)
{
    QStringList keys;
    for (const Daemon::UninstallItem &item : items)
        keys << item.key;
    return keys;
}

bool exists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

/// "uninstall" in a temporary account holding a complete installation: its dry run lists,
/// its execution removes exactly that, and nothing outside is reached through a link.
class UninstallTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void executesWhatTheDryRunLists_data();
    void executesWhatTheDryRunLists();
    void retainsWhatIsNotProvenOurs_data();
    void retainsWhatIsNotProvenOurs();
    void removesLinksInsideTheDataHomeAsLinks();
    void endsTheDaemonsSupervisor();
    void refusesAPlanThatChanged();
    void retryResumesTheRecordedPlan();
    void refusesUnusableArguments_data();
    void refusesUnusableArguments();

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString dataHome() const { return path(u"home/.nelvar"_s); }
    QString unitFile() const
    {
        return path(u"home/.config/systemd/user/dev.nelvar.daemon.service"_s);
    }
    QString autostartFile() const { return path(u"config/autostart/dev.nelvar.desktop.desktop"_s); }
    Daemon::UninstallPlan dryRun(bool removeLocalData);
    Outcome execute(const QString &planId, bool removeLocalData);

    std::unique_ptr<QTemporaryDir> m_root;
    Environment m_environment;
};

void UninstallTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(path(u"empty-path"_s)));
    m_environment = {{u"HOME"_s, path(u"home"_s)},
                     {u"PATH"_s, path(u"empty-path"_s)},
                     {u"XDG_CONFIG_HOME"_s, path(u"config"_s)},
                     {u"XDG_STATE_HOME"_s, path(u"state"_s)},
                     {u"NELVAR_HOME"_s, dataHome()}};

    writeFile(dataHome() + u"/bin/vaskel"_s, "daemon");
    writeFile(dataHome() + u"/crew/registry.db"_s, "registry");
    const auto unit = Daemon::daemonServiceUnit(u"dev.nelvar.daemon"_s,
                                                dataHome() + u"/bin/vaskel"_s, dataHome());
    QVERIFY(unit.has_value());
    writeFile(unitFile(), Daemon::daemonUnitText(*unit).toUtf8());
    const auto entry = HostPlatform::AutostartLoginItemService::entryText(
        {u"dev.nelvar.desktop"_s, u"Nelvar"_s, u"/opt/nelvar/bin/nelvar-desktop"_s});
    QVERIFY(entry.has_value());
    writeFile(autostartFile(), entry->toUtf8());
    writeFile(path(u"outside/keep"_s), "not ours");
}

Daemon::UninstallPlan UninstallTest::dryRun(bool removeLocalData)
{
    QStringList arguments{u"uninstall"_s, u"--dry-run"_s, u"--json"_s};
    if (removeLocalData)
        arguments << u"--remove-local-data"_s;
    const Outcome outcome = runServiceCommand(m_environment, arguments);
    [&] { QCOMPARE(outcome.status, 0); }();
    const auto plan = Daemon::UninstallPlan::fromJson(outcome.json());
    [&] {
        QVERIFY(plan.has_value());
        QCOMPARE(outcome.json().value(u"manualTCC"_s).toArray(), QJsonArray());
    }();
    return plan.value_or(Daemon::UninstallPlan{});
}

Outcome UninstallTest::execute(const QString &planId, bool removeLocalData)
{
    QStringList arguments{u"uninstall"_s, u"--execute"_s, u"--confirm"_s, planId, u"--json"_s};
    if (removeLocalData)
        arguments << u"--remove-local-data"_s;
    return runServiceCommand(m_environment, arguments);
}

void UninstallTest::executesWhatTheDryRunLists_data()
{
    QTest::addColumn<bool>("removeLocalData");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("programs only")
        << false << QStringList{u"service-unit"_s, u"login-item"_s, u"daemon-programs"_s}
        << QStringList{u"crew/registry.db"_s};
    QTest::newRow("with local data")
        << true << QStringList{u"service-unit"_s, u"login-item"_s, u"local-data"_s}
        << QStringList();
}

void UninstallTest::executesWhatTheDryRunLists()
{
    QFETCH(bool, removeLocalData);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, kept);

    const Daemon::UninstallPlan plan = dryRun(removeLocalData);
    QCOMPARE(keysOf(plan.willRemove), removed);
    QVERIFY(plan.retained.isEmpty());
    QCOMPARE(plan.removeLocalData, removeLocalData);
    // Nothing is touched by looking.
    QVERIFY(exists(unitFile()));

    const Outcome executed = execute(plan.planId, removeLocalData);
    QCOMPARE(executed.status, 0);
    const QJsonObject execution = executed.json();
    QCOMPARE(Daemon::UninstallPlan::fromJson(execution.value(u"plan"_s))
                 .value_or(Daemon::UninstallPlan{}),
             plan);
    QCOMPARE(execution.value(u"fullyClean"_s), QJsonValue(true));
    QVERIFY(!execution.value(u"completion"_s).toString().isEmpty());
    for (const Daemon::UninstallItem &item : plan.willRemove)
        QVERIFY2(!exists(item.locator), qPrintable(item.locator));
    for (const QString &file : kept)
        QVERIFY(exists(dataHome() + u'/' + file));
    QCOMPARE(exists(dataHome()), !removeLocalData);
    QVERIFY(!exists(path(u"state/Nelvar/uninstall-journal.json"_s)));
    QVERIFY(exists(path(u"outside/keep"_s)));
}

void UninstallTest::retainsWhatIsNotProvenOurs_data()
{
    QTest::addColumn<std::function<void(UninstallTest *)>>("arrange");
    QTest::addColumn<bool>("removeLocalData");
    QTest::addColumn<QStringList>("retained");
    QTest::addColumn<QString>("reason");

    QTest::newRow("programs folder links outside")
        << std::function<void(UninstallTest *)>([](UninstallTest *test) {
               QVERIFY(QDir(test->dataHome() + u"/bin"_s).removeRecursively());
               QVERIFY(QFile::link(test->path(u"outside"_s), test->dataHome() + u"/bin"_s));
           })
        << false << QStringList{u"daemon-programs"_s} << u"symbolic link"_s;
    QTest::newRow("data home links outside")
        << std::function<void(UninstallTest *)>([](UninstallTest *test) {
               QVERIFY(QDir().rename(test->dataHome(), test->path(u"outside/real-home"_s)));
               QVERIFY(QFile::link(test->path(u"outside/real-home"_s), test->dataHome()));
           })
        << true << QStringList{u"local-data"_s, u"daemon-programs"_s} << u"symbolic link"_s;
    QTest::newRow("unit of another data home")
        << std::function<void(UninstallTest *)>([](UninstallTest *test) {
               const auto other = Daemon::daemonServiceUnit(
                   u"dev.nelvar.daemon"_s, u"/opt/vaskel"_s, test->path(u"outside"_s));
               writeFile(test->unitFile(), Daemon::daemonUnitText(*other).toUtf8());
           })
        << false << QStringList{u"service-unit"_s} << u"does not start the daemon"_s;
    QTest::newRow("start-at-login entry of another application")
        << std::function<void(UninstallTest *)>([](UninstallTest *test) {
               writeFile(test->autostartFile(), "[Desktop Entry]\nName=Other\nExec=other\n");
           })
        << false << QStringList{u"login-item"_s} << u"not the console's"_s;
}

void UninstallTest::retainsWhatIsNotProvenOurs()
{
    QFETCH(std::function<void(UninstallTest *)>, arrange);
    QFETCH(bool, removeLocalData);
    QFETCH(QStringList, retained);
    QFETCH(QString, reason);
    arrange(this);

    const Daemon::UninstallPlan plan = dryRun(removeLocalData);
    QCOMPARE(keysOf(plan.retained), retained);
    for (const Daemon::UninstallItem &item : plan.retained) {
        QVERIFY2(item.reason && item.reason->contains(reason), qPrintable(item.key));
        QVERIFY(!keysOf(plan.willRemove).contains(item.key));
    }

    const Outcome executed = execute(plan.planId, removeLocalData);
    QCOMPARE(executed.status, 0);
    QCOMPARE(executed.json().value(u"fullyClean"_s), QJsonValue(false));
    for (const Daemon::UninstallItem &item : plan.retained)
        QVERIFY2(exists(item.locator), qPrintable(item.locator));
    QVERIFY(exists(path(u"outside/keep"_s)));
}

void UninstallTest::removesLinksInsideTheDataHomeAsLinks()
{
    QVERIFY(QFile::link(path(u"outside"_s), dataHome() + u"/crew/escape"_s));
    QVERIFY(QFile::link(path(u"outside/keep"_s), dataHome() + u"/bin/keep-link"_s));

    const Daemon::UninstallPlan plan = dryRun(true);
    QCOMPARE(execute(plan.planId, true).status, 0);
    QVERIFY(!exists(dataHome()));
    QVERIFY(exists(path(u"outside/keep"_s)));
    QCOMPARE(QDir(path(u"outside"_s)).entryList(QDir::Files), QStringList{u"keep"_s});
}

void UninstallTest::endsTheDaemonsSupervisor()
{
    // The installed daemon is a stand-in that stays up; the real program supervises it.
    writeScript(dataHome() + u"/bin/vaskel"_s,
                u"[ \"$1 $2\" = 'daemon supervise' ] && exec '"_s +
                    QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel") +
                    u"' \"$@\"\nexec /bin/sleep 60\n"_s);
    const HostPlatform::ServiceControl::SupervisedChildren children(
        QFileInfo(unitFile()).absolutePath());
    QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, unitFile()}, false).status, 0);
    QFile record(children.pidFilePath(u"dev.nelvar.daemon"_s));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const pid_t supervisor = pid_t(record.readAll().split(' ').value(0).toInt());
    QVERIFY(supervisor > 0);
    const auto isSupervisor = [supervisor] {
        QFile commandLine(u"/proc/"_s + QString::number(supervisor) + u"/cmdline"_s);
        return commandLine.open(QIODevice::ReadOnly) &&
               commandLine.readAll().contains("daemon\0supervise");
    };
    // The uninstall removes the unit: a supervisor left behind is ended by its pid.
    const auto cleanUp = qScopeGuard([&] {
        if (isSupervisor())
            ::kill(supervisor, SIGTERM);
    });
    QVERIFY(isSupervisor());

    const Daemon::UninstallPlan plan = dryRun(false);
    QCOMPARE(execute(plan.planId, false).status, 0);
    // Gone, with nothing left to start the daemon again (a zombie holds no command line).
    QVERIFY(!isSupervisor());
}

void UninstallTest::refusesAPlanThatChanged()
{
    const Daemon::UninstallPlan plan = dryRun(false);
    QVERIFY(QFile::remove(autostartFile()));

    const Outcome refused = execute(plan.planId, false);
    QCOMPARE(refused.status, 1);
    QVERIFY(refused.out.isEmpty());
    QCOMPARE(refused.err.trimmed(),
             u"vaskel: The uninstall plan changed since it was shown. Preview it again."_s);
    QVERIFY(exists(unitFile()));
    QVERIFY(exists(dataHome() + u"/bin/vaskel"_s));

    const Outcome otherScope = execute(dryRun(false).planId, true);
    QCOMPARE(otherScope.status, 1);
    QVERIFY(exists(dataHome() + u"/bin/vaskel"_s));
}

void UninstallTest::retryResumesTheRecordedPlan()
{
    const Daemon::UninstallPlan plan = dryRun(false);
    {
        // A daemon that holds its lock but names no process cannot be stopped: the execution
        // ends before it removes anything.
        QVERIFY(QDir().mkpath(dataHome() + u"/daemon"_s));
        const auto lock = Daemon::InstanceLock::acquire(dataHome() + u"/daemon/daemon.lock"_s);
        QVERIFY(lock.has_value());
        const Outcome stopped = execute(plan.planId, false);
        QCOMPARE(stopped.status, 1);
        QVERIFY(stopped.err.contains(u"names no process"_s));
        QVERIFY(exists(unitFile()));
    }
    // Meanwhile one entry went, so a fresh plan differs; the retry carries out the recorded one.
    QVERIFY(QFile::remove(unitFile()));
    QVERIFY(dryRun(false).planId != plan.planId);

    const Outcome retried = execute(plan.planId, false);
    QCOMPARE(retried.status, 0);
    QCOMPARE(Daemon::UninstallPlan::fromJson(retried.json().value(u"plan"_s))
                 .value_or(Daemon::UninstallPlan{}),
             plan);
    QVERIFY(!exists(autostartFile()));
    QVERIFY(!exists(dataHome() + u"/bin"_s));
    QVERIFY(!exists(path(u"state/Nelvar/uninstall-journal.json"_s)));
}

void UninstallTest::refusesUnusableArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("neither step") << QStringList{u"uninstall"_s, u"--json"_s};
    QTest::newRow("both steps") << QStringList{u"uninstall"_s, u"--dry-run"_s, u"--execute"_s};
    QTest::newRow("execution without a plan") << QStringList{u"uninstall"_s, u"--execute"_s};
    QTest::newRow("dry run with a plan")
        << QStringList{u"uninstall"_s, u"--dry-run"_s, u"--confirm"_s, u"abc"_s};
}

void UninstallTest::refusesUnusableArguments()
{
    QFETCH(QStringList, arguments);
    const Outcome refused = runServiceCommand(m_environment, arguments);
    QCOMPARE(refused.status, 2);
    QVERIFY(refused.out.isEmpty());
    QVERIFY(exists(dataHome() + u"/bin/vaskel"_s));
}

QTEST_GUILESS_MAIN(UninstallTest)

#include "UninstallTest.moc"
