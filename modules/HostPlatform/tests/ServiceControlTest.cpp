#include <HostPlatform/ServiceControl.h>
#include <HostPlatform/ServiceSupervisor.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace HostPlatform;
using ServiceControl::Result;
using ServiceControl::ServiceDefinition;

namespace {

/// The unit text the daemon renders for its own service record.
const QString kDaemonUnit = uR"([Unit]
Description=Nelvar daemon
X-Label=dev.nelvar.daemon

[Service]
ExecStart="/h/.nelvar/bin/vaskel" "daemon" "start"
Environment="NELVAR_HOME=/h/.nelvar"
Environment="VASKEL_HOME=/h/.nelvar"
Restart=always
RestartSec=2

[Install]
WantedBy=default.target
)"_s;

bool processIsLive(qint64 pid)
{
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

std::optional<qint64> printedPid(const QString &output)
{
    for (const QString &line : output.split(u'\n')) {
        if (line.startsWith(u"pid = "_s))
            return line.mid(6).toLongLong();
    }
    return std::nullopt;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

/// This test's own executable supervises (see main).
QStringList testSupervisor(const ServiceDefinition &, const QString &unitPath)
{
    return {QCoreApplication::applicationFilePath(), u"--supervise"_s, unitPath};
}

/// A service "test.service.child" in `base`: a shell script with `body` run as
/// "<script> daemon start", its data home `base/home`, its unit in `base/units`.
struct Service
{
    Service(const QTemporaryDir &base, const QString &body)
        : units(base.filePath(u"units"_s)), home(base.filePath(u"home"_s)),
          unitPath(units + u"/test.service.child.service"_s),
          target(u"gui/"_s + QString::number(::getuid()) + u"/test.service.child"_s),
          children(units, QProcessEnvironment::systemEnvironment(), testSupervisor)
    {
        QDir().mkpath(units);
        QDir().mkpath(home);
        const QString script = base.filePath(u"service.sh"_s);
        QFile file(script);
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\n" + body.toUtf8());
        file.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ServiceDefinition definition;
        definition.label = u"test.service.child"_s;
        definition.programArguments = {script, u"daemon"_s, u"start"_s};
        definition.environment = {{u"VASKEL_HOME"_s, home}};
        QFile unit(unitPath);
        if (unit.open(QIODevice::WriteOnly))
            unit.write(definition.unitText(u"test"_s).toUtf8());
    }

    /// The pid the pid file records: the supervisor's.
    std::optional<qint64> supervisorPid() const
    {
        const QStringList lines = readLines(children.pidFilePath(u"test.service.child"_s));
        if (lines.isEmpty())
            return std::nullopt;
        return lines.first().section(u' ', 0, 0).toLongLong();
    }

    QString units;
    QString home;
    QString unitPath;
    QString target;
    ServiceControl::SupervisedChildren children;
};

} // namespace

class ServiceControlTest : public QObject
{
    Q_OBJECT

private slots:
    void verbsBecomeUserUnitCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QStringList>>("commands");

        const QString target = u"gui/1000/dev.nelvar.daemon"_s;
        QTest::newRow("list") << QStringList{"list"}
                              << QList<QStringList>{{"list-units", "--all", "--no-legend",
                                                     "--plain", "--type=service"}};
        QTest::newRow("print shows the unit's state and main pid")
            << QStringList{"print", target}
            << QList<QStringList>{{"show", "--property=LoadState,ActiveState,UnitFileState,MainPID",
                                   "dev.nelvar.daemon.service"}};
        QTest::newRow("bootout stops and disables")
            << QStringList{"bootout", target}
            << QList<QStringList>{{"disable", "--now", "dev.nelvar.daemon.service"}};
        QTest::newRow("kickstart -k restarts")
            << QStringList{"kickstart", "-k", target}
            << QList<QStringList>{{"restart", "dev.nelvar.daemon.service"}};
        QTest::newRow("kickstart starts")
            << QStringList{"kickstart", target}
            << QList<QStringList>{{"start", "dev.nelvar.daemon.service"}};
        QTest::newRow("bootstrap reloads and enables the unit file")
            << QStringList{"bootstrap", "gui/1000",
                           "/h/.config/systemd/user/dev.nelvar.daemon.service"}
            << QList<QStringList>{{"daemon-reload"},
                                  {"enable", "--now", "dev.nelvar.daemon.service"}};
        QTest::newRow("bootstrap of a file that is no unit")
            << QStringList{"bootstrap", "gui/1000", "/h/x.plist"} << QList<QStringList>{};
        QTest::newRow("target outside the user domain")
            << QStringList{"print", "system/x"} << QList<QStringList>{};
        QTest::newRow("unknown verb") << QStringList{"enable", target} << QList<QStringList>{};
        QTest::newRow("nothing") << QStringList{} << QList<QStringList>{};
    }

    void verbsBecomeUserUnitCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QStringList>, commands);
        QCOMPARE(ServiceControl::systemctlCommands(arguments), commands);
    }

    void aVerbNotUnderstoodDoesNotRun()
    {
        const auto result = ServiceControl::run({u"enable"_s}, true);
        QCOMPARE(result.status, -1);
        QVERIFY(result.output.isEmpty());
    }

    void printReadsTheUnitState_data()
    {
        QTest::addColumn<QString>("show");
        QTest::addColumn<Result>("expected");

        const Result missing{ServiceControl::kNotRegisteredStatus, {}};
        QTest::newRow("running")
            << u"LoadState=loaded\nActiveState=active\nUnitFileState=enabled\nMainPID=4242\n"_s
            << Result{0, u"state = active\npid = 4242\n"_s};
        QTest::newRow("enabled between restarts has no pid")
            << u"LoadState=loaded\nActiveState=activating\nUnitFileState=enabled\nMainPID=0\n"_s
            << Result{0, u"state = activating\n"_s};
        QTest::newRow("booted out: disabled and inactive")
            << u"LoadState=loaded\nActiveState=inactive\nUnitFileState=disabled\nMainPID=0\n"_s
            << missing;
        QTest::newRow("no such unit")
            << u"LoadState=not-found\nActiveState=inactive\nUnitFileState=\nMainPID=0\n"_s
            << missing;
        QTest::newRow("started by hand without enabling")
            << u"LoadState=loaded\nActiveState=active\nUnitFileState=disabled\nMainPID=7\n"_s
            << Result{0, u"state = active\npid = 7\n"_s};
    }

    void printReadsTheUnitState()
    {
        QFETCH(QString, show);
        QFETCH(Result, expected);
        QCOMPARE(ServiceControl::printFromSystemctlShow(show), expected);
    }

    void listPutsTheLabelThird()
    {
        const QString units = u"dev.nelvar.daemon.service loaded active running Nelvar daemon\n"
                              u"dbus.socket loaded active running D-Bus\n"_s;
        QCOMPARE(ServiceControl::listFromSystemctlUnits(units), u"-\t0\tdev.nelvar.daemon\n"_s);
    }

    void unitTextIsTheDaemonsAndReadsBack()
    {
        ServiceDefinition definition;
        definition.label = u"dev.nelvar.daemon"_s;
        definition.programArguments = {u"/h/.nelvar/bin/vaskel"_s, u"daemon"_s, u"start"_s};
        definition.environment = {{u"NELVAR_HOME"_s, u"/h/.nelvar"_s},
                                  {u"VASKEL_HOME"_s, u"/h/.nelvar"_s}};
        QCOMPARE(definition.unitText(u"Nelvar daemon"_s), kDaemonUnit);
        QCOMPARE(ServiceDefinition::fromUnitText(kDaemonUnit), std::optional(definition));
    }

    void awkwardWordsSurviveTheRoundTrip()
    {
        ServiceDefinition definition;
        definition.label = u"x"_s;
        definition.programArguments = {u"/a b/\"q\"/100%/$HOME/back\\slash"_s, u""_s};
        definition.environment = {{u"V"_s, u"a \"b\" 5% $x \\"_s}};
        definition.runAtLoad = false;
        definition.keepAlive = false;
        QCOMPARE(ServiceDefinition::fromUnitText(definition.unitText(u"d"_s)),
                 std::optional(definition));
    }

    void unreadableUnitsGiveNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("unterminated quote") << u"[Service]\nExecStart=\"/bin/x\n"_s;
        QTest::newRow("unknown escape") << u"[Service]\nExecStart=\"/bin/\\n\"\n"_s;
        QTest::newRow("two ExecStart lines")
            << u"[Service]\nExecStart=/bin/a\nExecStart=/bin/b\n"_s;
        QTest::newRow("line without a key") << u"[Service]\nExecStart\n"_s;
    }

    void unreadableUnitsGiveNothing()
    {
        QFETCH(QString, text);
        QCOMPARE(ServiceDefinition::fromUnitText(text), std::nullopt);
    }

    void keepAliveAndRunAtLoadNeedTheirExactLines()
    {
        const auto definition = ServiceDefinition::fromUnitText(
            u"[Service]\nExecStart=/bin/a\nRestart=on-failure\n[Install]\nWantedBy=multi-user.target\n"_s);
        QVERIFY(definition);
        QVERIFY(!definition->keepAlive);
        QVERIFY(!definition->runAtLoad);
    }

    void scriptedVerbsAnswerInOrderAndRepeatTheLast()
    {
        ServiceControl::ScriptedServiceControl script;
        script.script(u"print"_s, {{0, u"pid = 1\n"_s}, {0, u"pid = 2\n"_s}});
        const ServiceControl::Runner run = script.runner();
        QCOMPARE(run({u"print"_s, u"t"_s}, true).output, u"pid = 1\n"_s);
        QCOMPARE(run({u"print"_s, u"t"_s}, true).output, u"pid = 2\n"_s);
        QCOMPARE(run({u"print"_s, u"t"_s}, true).output, u"pid = 2\n"_s);
        QCOMPARE(run({u"bootout"_s, u"t"_s}, true).status, ServiceControl::kNotRegisteredStatus);
        QCOMPARE(script.calls(u"print"_s).size(), 3);
        QCOMPARE(script.calls().last(), (QStringList{u"bootout"_s, u"t"_s}));
    }

    void supervisedChildRunsFromItsUnit()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const Service service(base, u"echo \"$VASKEL_HOME $*\" > \"$VASKEL_HOME/started.$$\"\n"
                                    u"exec sleep 60\n"_s);
        const ServiceControl::SupervisedChildren &children = service.children;
        const QString &target = service.target;
        const auto cleanUp = qScopeGuard([&] { children.run({u"bootout"_s, target}, false); });

        QCOMPARE(children.run({u"print"_s, target}, true).status,
                 ServiceControl::kNotRegisteredStatus);
        QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, service.unitPath}, false).status, 0);
        const Result printed = children.run({u"print"_s, target}, true);
        QCOMPARE(printed.status, 0);
        const std::optional<qint64> pid = printedPid(printed.output);
        QVERIFY2(pid, qPrintable(printed.output));
        // The service runs in the session its supervisor leads; "print" gives the service.
        const std::optional<qint64> supervisor = service.supervisorPid();
        QVERIFY(supervisor && *supervisor != *pid);
        QCOMPARE(qint64(::getsid(pid_t(*supervisor))), *supervisor);
        QCOMPARE(qint64(::getsid(pid_t(*pid))), *supervisor);
        const QString marker = service.home + u"/started."_s + QString::number(*pid);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 5000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll(), (service.home + u" daemon start\n"_s).toUtf8());
        QCOMPARE(children.run({u"list"_s}, true).output,
                 QString::number(*pid) + u"\t0\ttest.service.child\n"_s);

        QCOMPARE(children.run({u"kickstart"_s, u"-k"_s, target}, false).status, 0);
        const std::optional<qint64> restarted =
            printedPid(children.run({u"print"_s, target}, true).output);
        QVERIFY(restarted && *restarted != *pid);
        QVERIFY(!processIsLive(*pid));
        QVERIFY(!processIsLive(*supervisor));

        QCOMPARE(children.run({u"bootout"_s, target}, false).status, 0);
        QVERIFY(!processIsLive(*restarted));
        QCOMPARE(children.run({u"print"_s, target}, true).status,
                 ServiceControl::kNotRegisteredStatus);
        QCOMPARE(children.run({u"bootout"_s, target}, false).status,
                 ServiceControl::kNotRegisteredStatus);
    }

    void aServiceThatEndsIsStartedAgain_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("killed by a signal") << u"kill -KILL $$"_s;
        QTest::newRow("crashed") << u"kill -SEGV $$"_s;
        QTest::newRow("exited") << u"exit 0"_s;
    }

    void aServiceThatEndsIsStartedAgain()
    {
        QFETCH(QString, ending);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // The first run ends on its own at once; the next one stays.
        const Service service(base, u"echo $$ >> \"$VASKEL_HOME/runs\"\n"
                                    u"[ -e \"$VASKEL_HOME/ended\" ] && exec sleep 60\n"
                                    u": > \"$VASKEL_HOME/ended\"\n"_s +
                                        ending + u'\n');
        const ServiceControl::SupervisedChildren &children = service.children;
        const auto cleanUp =
            qScopeGuard([&] { children.run({u"bootout"_s, service.target}, false); });

        QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, service.unitPath}, false).status, 0);
        const QString runs = service.home + u"/runs"_s;
        QTRY_COMPARE_WITH_TIMEOUT(readLines(runs).size(), 2, 5000);
        const qint64 second = readLines(runs).last().toLongLong();
        QTRY_COMPARE_WITH_TIMEOUT(
            printedPid(children.run({u"print"_s, service.target}, true).output),
            std::optional(second), 5000);
        QVERIFY(children.isSupervising(u"test.service.child"_s));
    }

    void aDeliberateStopStaysDown()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const Service service(base, u"exec sleep 60\n"_s);
        const ServiceControl::SupervisedChildren &children = service.children;
        const QString &target = service.target;
        const auto cleanUp = qScopeGuard([&] { children.run({u"bootout"_s, target}, false); });
        QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, service.unitPath}, false).status, 0);
        const std::optional<qint64> pid =
            printedPid(children.run({u"print"_s, target}, true).output);
        const std::optional<qint64> supervisor = service.supervisorPid();
        QVERIFY(pid && supervisor);

        QCOMPARE(children.stop(u"test.service.child"_s).status, 0);
        // The supervisor itself is gone, so nothing is left to start the service again.
        QVERIFY(!processIsLive(*supervisor));
        QVERIFY(!processIsLive(*pid));
        QVERIFY(!children.isSupervising(u"test.service.child"_s));
        QCOMPARE(children.run({u"print"_s, target}, true),
                 (Result{0, u"state = not running\n"_s}));
        QCOMPARE(children.run({u"list"_s}, true).output, u"-\t0\ttest.service.child\n"_s);

        QCOMPARE(children.run({u"kickstart"_s, target}, false).status, 0);
        const std::optional<qint64> again =
            printedPid(children.run({u"print"_s, target}, true).output);
        QVERIFY(again && *again != *pid);
        QCOMPARE(children.stop(u"test.service.unknown"_s).status,
                 ServiceControl::kNotRegisteredStatus);
    }

    void aSupervisorThatCannotRunFailsTheBootstrap()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const Service service(base, u"exec sleep 60\n"_s);
        const ServiceControl::SupervisedChildren children(
            service.units, QProcessEnvironment::systemEnvironment(),
            [](const ServiceDefinition &, const QString &) {
                return QStringList{u"/bin/false"_s};
            });
        QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, service.unitPath}, false).status, 1);
        QCOMPARE(children.run({u"print"_s, service.target}, true),
                 (Result{0, u"state = not running\n"_s}));
    }

    void aReusedPidIsNotTheService()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        ServiceDefinition definition;
        definition.label = u"test.reused"_s;
        definition.programArguments = {u"/bin/true"_s};
        definition.environment = {{u"VASKEL_HOME"_s, base.path()}};
        QFile unit(base.filePath(u"test.reused.service"_s));
        QVERIFY(unit.open(QIODevice::WriteOnly));
        unit.write(definition.unitText(u"test"_s).toUtf8());
        unit.close();
        const ServiceControl::SupervisedChildren children(base.path());
        const QString pidFile = children.pidFilePath(u"test.reused"_s);
        QCOMPARE(pidFile, base.path() + u"/daemon/test.reused.service.pid"_s);
        QVERIFY(QDir().mkpath(base.filePath(u"daemon"_s)));
        QFile record(pidFile);
        QVERIFY(record.open(QIODevice::WriteOnly));
        // This test's own pid with a start time it never had.
        record.write(QByteArray::number(::getpid()) + " 1\n");
        record.close();

        const QString target = u"gui/0/test.reused"_s;
        QCOMPARE(children.run({u"print"_s, target}, true),
                 (Result{0, u"state = not running\n"_s}));
        // Booting it out must not signal this process.
        QCOMPARE(children.run({u"bootout"_s, target}, false).status, 0);
        QVERIFY(!QFile::exists(pidFile));
    }

    void bootstrapRefusesAUnitOutsideItsFolder()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QDir().mkpath(base.filePath(u"units"_s)));
        QFile unit(base.filePath(u"elsewhere.service"_s));
        QVERIFY(unit.open(QIODevice::WriteOnly));
        unit.write("[Service]\nExecStart=/bin/true\nEnvironment=VASKEL_HOME=/tmp\n");
        unit.close();
        const ServiceControl::SupervisedChildren children(base.filePath(u"units"_s));
        QCOMPARE(children.run({u"bootstrap"_s, u"gui/0"_s, unit.fileName()}, false).status, 1);
    }
};

int main(int argc, char *argv[])
{
    // Started as a service's supervisor by the supervised-children tests.
    if (argc == 3 && qstrcmp(argv[1], "--supervise") == 0)
        return ServiceControl::superviseUnit(QFile::decodeName(argv[2]));
    QCoreApplication application(argc, argv);
    ServiceControlTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ServiceControlTest.moc"
