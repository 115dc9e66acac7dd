/*
 * Runs the daemon's service, restart, tmux check, home migration and auto-attach commands through
 * runServiceCommand() and checks their status, their output and the files and processes they
 * leave. init() gives each test a fresh root folder and an environment whose HOME, PATH, state
 * folder and data home lie in it, so systemctl, tmux and the daemon are shell scripts the test
 * writes there. Some scripts log their calls, which the tests read back. Services started without
 * systemctl run under the real supervisor, so the tests that install them stop them in a scope
 * guard.
 */
#include "DaemonTestSupport.h"

#include <CommandRegistry.h>
#include <ControlServer.h>
#include <ServiceUnit.h>

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/Environment.h>
#include <HostPlatform/ServiceControl.h>
#include <HostPlatform/ServiceSupervisor.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using DesktopIsolationCore::Environment;
using namespace DaemonTestSupport;

/// The first line of a fake daemon: as "daemon supervise UNIT" it is the real supervisor.
QString supervisorPrelude()
{
    // With exec the supervisor takes over the shell's process id, so the process the caller
    // started is the supervisor itself. For other arguments, such as "daemon start", the
    // comparison fails and the script goes on with the lines the test adds after this one.
    return u"[ \"$1 $2\" = 'daemon supervise' ] && exec '"_s +
           QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel") + u"' \"$@\"\n"_s;
}

/// Whether a supervisor runs the service `label` whose unit is in `home`'s unit folder.
bool isSupervised(const QString &home, const QString &label)
{
    // Takes the account's home, not a data home: the systemd user folder is looked up below it.
    return HostPlatform::ServiceControl::SupervisedChildren(home + u"/.config/systemd/user"_s)
        .isSupervising(label);
}

/// The process a pid file ("<pid> <start time>") records; nothing when it names none.
HostPlatform::ServiceControl::ProcessRecord recordedProcess(const QString &pidFile)
{
    // The start time tells the process from a later one that was given the same pid. An empty or
    // short text leaves missing fields empty, which gives pid 0 and start time 0.
    const QStringList fields = readText(pidFile).trimmed().split(u' ');
    return {pid_t(fields.value(0).toInt()), fields.value(1).toULongLong()};
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    // lstat() describes a symbolic link itself, not its target. The mask keeps the permission,
    // set-id and sticky bits and drops the file type; a path that cannot be examined gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

/// The service, setup and migration commands, run in process against a temporary account.
class ServiceCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void printsTheServiceUnit_data();
    void printsTheServiceUnit();
    void labelIsPerDataHome();
    void stopFindsTheSupervisorOfItsDataHome();
    void stopLeavesWhatItDoesNotSupervise_data();
    void stopLeavesWhatItDoesNotSupervise();
    void refusesUnusableArguments_data();
    void refusesUnusableArguments();
    void installsTheService_data();
    void installsTheService();
    void completesTheConsolesInstall_data();
    void completesTheConsolesInstall();
    void restartTransactionIsARunnableScript();
    void reportsTheSystemTmux_data();
    void reportsTheSystemTmux();
    void migratesAnEarlierHome_data();
    void migratesAnEarlierHome();
    void autoAttachReportsWhatTheDaemonServes();

private:
    // Needs the root that init() makes, so it is of use only inside a running test.
    QString path(const QString &relative) const { return m_root->filePath(relative); }

    std::unique_ptr<TestSupport::ShortSocketFolder> m_root;
    // The environment commands run with. Tests that need other values mostly change a copy;
    // installsTheService() changes this one, and init() sets it anew for the next row.
    Environment m_environment;
};

// Qt Test calls this before each test function and each data row, so no row sees the files of
// another.
void ServiceCommandsTest::init()
{
    m_root = std::make_unique<TestSupport::ShortSocketFolder>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(path(u"home"_s)));
    // PATH consists of this folder alone, so the commands find a systemctl or tmux only when a
    // test has put a script here.
    QVERIFY(QDir().mkpath(path(u"bin"_s)));
    m_environment = {{u"HOME"_s, path(u"home"_s)},
                     {u"PATH"_s, path(u"bin"_s)},
                     {u"XDG_STATE_HOME"_s, path(u"state"_s)},
                     {u"NELVAR_HOME"_s, path(u"home/.nelvar"_s)}};
}

// Each row pairs a daemon path and a data home with the exact ExecStart and Environment lines that
// systemd has to read back as those paths.
void ServiceCommandsTest::printsTheServiceUnit_data()
{
    QTest::addColumn<QString>("daemonBin");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("execStart");
    QTest::addColumn<QString>("homeLine");

    QTest::newRow("plain paths")
        << u"/opt/nelvar/libexec/nelvar/vaskel"_s << u"/home/ana/.nelvar"_s
        << uR"(ExecStart="/opt/nelvar/libexec/nelvar/vaskel" "daemon" "start")"_s
        << uR"(Environment="VASKEL_HOME=/home/ana/.nelvar")"_s;
    // A quote or backslash inside a quoted value gets a backslash in front, so va"sk\el is written
    // va\"sk\\el. Blanks need no more than the quotes around the whole value.
    QTest::newRow("blanks, quotes and backslashes")
        << uR"(/opt/My Apps/va"sk\el)"_s << uR"(/home/ana/my "data")"_s
        << uR"(ExecStart="/opt/My Apps/va\"sk\\el" "daemon" "start")"_s
        << uR"(Environment="VASKEL_HOME=/home/ana/my \"data\"")"_s;
    // A percent sign begins a specifier and is doubled in both lines. A dollar sign begins a
    // variable only on the command line, so ExecStart has $$HOME while Environment keeps the
    // single $ of 50%%$x.
    QTest::newRow("specifier and variable signs")
        << u"/opt/100%/$HOME/vaskel"_s << u"/home/ana/50%$x"_s
        << uR"(ExecStart="/opt/100%%/$$HOME/vaskel" "daemon" "start")"_s
        << uR"(Environment="VASKEL_HOME=/home/ana/50%%$x")"_s;
}

void ServiceCommandsTest::printsTheServiceUnit()
{
    QFETCH(QString, daemonBin);
    QFETCH(QString, dataHome);
    QFETCH(QString, execStart);
    QFETCH(QString, homeLine);
    Environment environment = m_environment;
    environment[u"NELVAR_HOME"_s] = dataHome;

    // In spite of the option's name, --print-plist prints systemd unit text here.
    const Outcome printed =
        runServiceCommand(environment, {u"daemon"_s, u"install-service"_s, u"--print-plist"_s,
                                        u"--daemon-bin"_s, daemonBin});
    QCOMPARE(printed.status, 0);
    const QStringList lines = printed.out.split(u'\n');
    // None of these is the account's own data home.
    QVERIFY(lines.contains(
        u"X-Label="_s +
        DesktopIsolationCore::DesktopIsolation::scopedLaunchLabel(dataHome, path(u"home"_s))));
    // Compared as whole lines, so a missing or doubled quote or escape fails the test.
    QVERIFY(lines.contains(execStart));
    QVERIFY(lines.contains(homeLine));
    // The unit sets the data home under four variable names with the same escaped value. The row's
    // VASKEL_HOME line serves as the pattern for the other three.
    QString escapedHome = homeLine;
    for (const char *name : {"NELVAR_HOME", "BRIVANE_HOME", "PLIMSOR_HOME"})
        QVERIFY(lines.contains(
            QString(escapedHome).replace(u"VASKEL_HOME"_s, QLatin1StringView(name))));
    QVERIFY(lines.contains(u"Restart=always"_s));
    QVERIFY(lines.contains(u"WantedBy=default.target"_s));
    // Printing writes nothing.
    QVERIFY(!QFile::exists(path(u"home/.config/systemd"_s)));
}

// The data home at HOME/.nelvar has the plain label, while another one gets a label made from its
// path. Two data homes of one account can therefore be installed side by side.
void ServiceCommandsTest::labelIsPerDataHome()
{
    // Reads the label out of the printed unit, so the check covers the text an install would
    // write. An empty result means there was no X-Label line.
    const auto labelFor = [this](const QString &dataHome) {
        Environment environment = m_environment;
        environment[u"NELVAR_HOME"_s] = dataHome;
        const Outcome printed =
            runServiceCommand(environment, {u"daemon"_s, u"install-service"_s, u"--print-plist"_s});
        for (const QString &line : printed.out.split(u'\n')) {
            // The prefix "X-Label=" is eight characters long; what follows is the label.
            if (line.startsWith(u"X-Label="_s))
                return line.mid(8);
        }
        return QString();
    };
    QCOMPARE(labelFor(path(u"home/.nelvar"_s)), u"dev.nelvar.daemon"_s);
    const QString first = labelFor(path(u"first"_s));
    const QString second = labelFor(path(u"second"_s));
    QCOMPARE(first, DesktopIsolationCore::DesktopIsolation::scopedLaunchLabel(path(u"first"_s),
                                                                              path(u"home"_s)));
    QVERIFY(second.startsWith(u"com.vaskel.daemon.test."_s));
    QVERIFY(first != second);

    // Installing both leaves two services running, each on its own data home.
    const QString daemon = path(u"fake-daemon"_s);
    // Apart from supervising, this fake just sleeps, which keeps a process alive for a minute as a
    // running daemon would.
    writeScript(daemon, supervisorPrelude() + u"exec /bin/sleep 60\n"_s);
    QList<Environment> installed;
    const auto cleanUp = qScopeGuard([&] {
        for (const Environment &environment : installed)
            runServiceCommand(environment, {u"daemon"_s, u"stop"_s});
    });
    for (const QString &name : {u"first"_s, u"second"_s}) {
        Environment environment = m_environment;
        environment[u"NELVAR_HOME"_s] = path(name);
        // Added before the install runs, so a service is stopped at the end even if its install
        // reported a failure after starting it.
        installed << environment;
        const QStringList install{u"daemon"_s, u"install-service"_s, u"--daemon-bin"_s, daemon};
        QCOMPARE(runServiceCommand(environment, install).status, 0);
    }
    for (const QString &name : {u"first"_s, u"second"_s}) {
        // The label names the unit file, so with two labels the second install cannot overwrite
        // the unit of the first.
        const QString label = labelFor(path(name));
        QVERIFY(readText(path(u"home/.config/systemd/user/"_s + label + u".service"_s))
                    .contains(u"Environment=\"NELVAR_HOME="_s + path(name) + u'"'));
        QVERIFY(isSupervised(path(u"home"_s), label));
    }
}

// The supervisor must be found through the data home, because the stopping shell derives both
// another label and another unit folder from its own HOME.
void ServiceCommandsTest::stopFindsTheSupervisorOfItsDataHome()
{
    namespace Control = HostPlatform::ServiceControl;
    // Installed from one account home; stopped from a shell with another HOME, whose label for
    // the same data home differs.
    const QString dataHome = path(u"console/.nelvar"_s);
    Environment console = m_environment;
    console[u"HOME"_s] = path(u"console"_s);
    console[u"NELVAR_HOME"_s] = dataHome;
    Environment shell = m_environment;
    shell[u"NELVAR_HOME"_s] = dataHome;
    const QStringList stop{u"daemon"_s, u"stop"_s};
    const auto cleanUp = qScopeGuard([&] { runServiceCommand(console, stop); });

    const QString daemon = path(u"fake-daemon"_s);
    writeScript(daemon, supervisorPrelude() + u"exec /bin/sleep 60\n"_s);
    QCOMPARE(
        runServiceCommand(console, {u"daemon"_s, u"install-service"_s, u"--daemon-bin"_s, daemon})
            .status,
        0);
    const QString label = Daemon::daemonServiceLabel(console, {});
    QVERIFY(label != Daemon::daemonServiceLabel(shell, {}));
    // The pid file lies in the data home, where both environments can reach it, but carries the
    // label of the one that installed the service.
    const QString pidFile = dataHome + u"/daemon/"_s + label + u".service.pid"_s;
    const Control::ProcessRecord supervisor = recordedProcess(pidFile);
    QVERIFY(supervisor.isAlive());
    std::optional<Control::SupervisorState> state;
    // The supervisor writes its state file in its own time, so wait until the file exists and also
    // names the service process.
    QTRY_VERIFY_WITH_TIMEOUT(
        (state = Control::readSupervisorState(Control::supervisorStatePath(pidFile))) &&
            state->service,
        5000);
    // Copied now, because the stop removes the state file.
    const Control::ProcessRecord service = *state->service;

    const Outcome stopped = runServiceCommand(shell, stop);
    QCOMPARE(stopped.status, 0);
    QCOMPARE(stopped.out, u"daemon service stopped\n"_s);
    // The supervisor ended with its service, so nothing starts the daemon again.
    QTRY_VERIFY_WITH_TIMEOUT(!supervisor.isAlive(), 5000);
    // Checked without a wait: by the time the supervisor has ended, its service must have ended as
    // well.
    QVERIFY(!service.isAlive());
    QVERIFY(!isSupervised(path(u"console"_s), label));
    QVERIFY(!QFile::exists(Control::supervisorStatePath(pidFile)));
    // A second stop finds nothing and says so in other words than the first.
    QCOMPARE(runServiceCommand(shell, stop).out, u"daemon not running\n"_s);
}

// Each row leaves a live process that has something in common with a service of this data home but
// must survive the stop.
void ServiceCommandsTest::stopLeavesWhatItDoesNotSupervise_data()
{
    QTest::addColumn<QString>("record");

    QTest::newRow("a pid file naming an unrelated process") << u"unrelated"_s;
    QTest::newRow("a supervisor of another data home") << u"other data home"_s;
    QTest::newRow("a unit folder others may write") << u"shared folder"_s;
}

void ServiceCommandsTest::stopLeavesWhatItDoesNotSupervise()
{
    namespace Control = HostPlatform::ServiceControl;
    QFETCH(QString, record);

    const QString dataHome = path(u"console/.nelvar"_s);
    Environment console = m_environment;
    console[u"HOME"_s] = path(u"console"_s);
    // In the row about another data home the console's service runs on "other", while the shell
    // stops dataHome, which receives just a copy of the pid file.
    console[u"NELVAR_HOME"_s] = record == u"other data home"_s ? path(u"other"_s) : dataHome;
    Environment shell = m_environment;
    shell[u"NELVAR_HOME"_s] = dataHome;
    const QString unitFolder = path(u"console/.config/systemd/user"_s);
    const QStringList stop{u"daemon"_s, u"stop"_s};
    // Gives the unit folder back its owner-only mode first. The stop does not act on a folder that
    // others may write, as the last row shows, so the fake service would otherwise go on running.
    const auto cleanUp = qScopeGuard([&] {
        QFile::setPermissions(unitFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        runServiceCommand(console, stop);
    });

    Control::ProcessRecord process;
    QProcess unrelated;
    if (record == u"unrelated"_s) {
        unrelated.start(u"/bin/sleep"_s, {u"60"_s});
        QVERIFY(unrelated.waitForStarted());
        // The real start time is recorded too, so the record describes a live process in full and
        // the stop has to notice that it is not a supervisor.
        process = {pid_t(unrelated.processId()),
                   Control::processStartTime(pid_t(unrelated.processId())).value_or(0)};
        writeFile(dataHome + u"/daemon/dev.nelvar.daemon.service.pid"_s,
                  QByteArray::number(process.pid) + ' ' + QByteArray::number(process.startTime));
    } else {
        const QString daemon = path(u"fake-daemon"_s);
        writeScript(daemon, supervisorPrelude() + u"exec /bin/sleep 60\n"_s);
        QCOMPARE(runServiceCommand(console,
                                   {u"daemon"_s, u"install-service"_s, u"--daemon-bin"_s, daemon})
                     .status,
                 0);
        const QString label = Daemon::daemonServiceLabel(console, {});
        const QString pidFile =
            console[u"NELVAR_HOME"_s] + u"/daemon/"_s + label + u".service.pid"_s;
        process = recordedProcess(pidFile);
        if (record == u"other data home"_s) {
            // The copied file now names a live and genuine supervisor from within the data home
            // being stopped, though that supervisor serves another one.
            writeFile(dataHome + u"/daemon/"_s + label + u".service.pid"_s,
                      readText(pidFile).toUtf8());
        } else {
            // Write access for others is the only thing changed in an otherwise regular install,
            // and it alone must lead to "daemon not running".
            QVERIFY(QFile::setPermissions(unitFolder,
                                          QFile::permissions(unitFolder) | QFile::WriteOther));
        }
    }
    QVERIFY(process.isAlive());

    const Outcome stopped = runServiceCommand(shell, stop);
    // Finding nothing to stop counts as success.
    QCOMPARE(stopped.status, 0);
    QCOMPARE(stopped.out, u"daemon not running\n"_s);
    QVERIFY(process.isAlive());
    // In the rows with a supervised service this process was not started, so its state is already
    // NotRunning.
    if (unrelated.state() != QProcess::NotRunning) {
        unrelated.kill();
        unrelated.waitForFinished();
    }
}

// Among these rows a well-formed command line with an unusable path ends with status 1, while a
// missing value, an unknown option or a combination that is not allowed ends with 2.
void ServiceCommandsTest::refusesUnusableArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    const QStringList print{u"daemon"_s, u"install-service"_s, u"--print-plist"_s};
    QTest::newRow("relative daemon path")
        << print + QStringList{u"--daemon-bin"_s, u"vaskel"_s} << 1;
    // A unit file is read line by line, so a line break in the path would cut ExecStart in two.
    QTest::newRow("line break in the daemon path")
        << print + QStringList{u"--daemon-bin"_s, u"/opt/va\nskel"_s} << 1;
    QTest::newRow("daemon path without a value") << print + QStringList{u"--daemon-bin"_s} << 2;
    QTest::newRow("unknown option") << print + QStringList{u"--plist"_s} << 2;
    // restart-transaction needs --previous-bin beside --daemon-bin.
    QTest::newRow("restart transaction without the previous build")
        << QStringList{u"daemon"_s, u"restart-transaction"_s, u"--daemon-bin"_s, u"/a"_s} << 2;
    QTest::newRow("completing a provisioning while printing")
        << print + QStringList{u"--complete-provision"_s} << 2;
    QTest::newRow("home migrate with an argument")
        << QStringList{u"home"_s, u"migrate"_s, u"--force"_s} << 2;
}

void ServiceCommandsTest::refusesUnusableArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    const Outcome refused = runServiceCommand(m_environment, arguments);
    QCOMPARE(refused.status, status);
    // The message goes to the error output alone, so a caller that saves the printed unit does not
    // save an error text instead.
    QVERIFY(refused.out.isEmpty());
    QVERIFY(refused.err.startsWith(u"vaskel: "_s));
}

// systemd is expected only if systemctl exists, reports the unit file we wrote as the loaded one,
// and the instance is not isolated. In the other rows the daemon has to run under a supervisor of
// its own.
void ServiceCommandsTest::installsTheService_data()
{
    QTest::addColumn<bool>("haveServiceManager");
    QTest::addColumn<bool>("managerReadsOurUnit");
    QTest::addColumn<bool>("isolated");
    QTest::addColumn<bool>("expectSystemd");

    QTest::newRow("no service manager") << false << false << false << false;
    QTest::newRow("service manager loads the written unit") << true << true << false << true;
    QTest::newRow("service manager loads another unit file") << true << false << false << false;
    QTest::newRow("isolated instance beside a service manager") << true << true << true << false;
}

// Checks the written unit, then takes the service through a repeated install, a stop and another
// install, reading either the systemctl log or the traces of the fake daemon.
void ServiceCommandsTest::installsTheService()
{
    QFETCH(bool, haveServiceManager);
    QFETCH(bool, managerReadsOurUnit);
    QFETCH(bool, isolated);
    QFETCH(bool, expectSystemd);

    // An isolated instance has its own label, and its daemon is never the shared manager's.
    const QString label = isolated ? DesktopIsolationCore::DesktopIsolation::scopedLaunchLabel(
                                         path(u"home/.nelvar"_s), path(u"home"_s))
                                   : u"dev.nelvar.daemon"_s;
    // Set in the shared environment, so that the clean-up stop addresses the same isolated
    // instance as the install.
    if (isolated)
        m_environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
    const QString unitPath = path(u"home/.config/systemd/user/"_s + label + u".service"_s);
    const QString managerLog = path(u"systemctl.log"_s);
    if (haveServiceManager) {
        // A manager that loads its unit from some other file would not run what was just written,
        // so the install must not rely on it.
        const QString fragment = managerReadsOurUnit ? unitPath : path(u"elsewhere.service"_s);
        // This systemctl logs its arguments and answers a "show" call with a unit path. Calls have
        // the form "--user show ...", which makes the verb the second argument.
        writeScript(path(u"bin/systemctl"_s),
                    u"echo \"$*\" >> '%1'\n[ \"$2\" = show ] && echo '%2'\nexit 0\n"_s.arg(
                        managerLog, fragment));
    }
    const QString daemon = path(u"fake-daemon"_s);
    // The fake daemon writes this file when it starts. In /proc/PID/stat the fourth field is the
    // parent's pid and the sixth the session id; when they are equal, the parent leads the session
    // and "supervised" is added.
    const QString started = path(u"started"_s);
    // Records its arguments, its data home and whether its parent leads its session (a
    // supervisor does). Shell built-ins only: the daemon's PATH holds nothing but the fakes.
    writeScript(daemon, supervisorPrelude() + u"args=\"$*\"\n"
                                              "read -r stat < /proc/$$/stat\n"
                                              "set -- $stat\n"
                                              "[ \"$6\" = \"$4\" ] && supervised=supervised\n"
                                              "echo \"$args $NELVAR_HOME $supervised\" > '%1'\n"
                                              "exec /bin/sleep 60\n"_s.arg(started));
    const QStringList stop{u"daemon"_s, u"stop"_s};
    const auto cleanUp = qScopeGuard([&] { runServiceCommand(m_environment, stop); });

    const QStringList install{u"daemon"_s, u"install-service"_s, u"--daemon-bin"_s, daemon};
    const Outcome installed = runServiceCommand(m_environment, install);
    QCOMPARE(installed.status, 0);
    // The same command line with --print-plist must print exactly what the install wrote to disk.
    const Outcome printed =
        runServiceCommand(m_environment, install + QStringList{u"--print-plist"_s});
    QCOMPARE(readText(unitPath), printed.out);
    QCOMPARE(modeOf(unitPath), mode_t(0644));
    const QString unit = label + u".service"_s;

    if (expectSystemd) {
        QVERIFY(installed.out.contains(u"enabled and started"_s));
        // A second install of the same unit starts it without restarting a running daemon.
        QCOMPARE(runServiceCommand(m_environment, install).status, 0);
        // Each install makes these three calls before it touches the service: reload the units,
        // ask which file the unit comes from, enable it. The fourth call is restart after the
        // first install, when the unit was new, and start after the second, when its text had not
        // changed.
        const QStringList once{u"--user daemon-reload"_s,
                               u"--user show --property=FragmentPath --value "_s + unit,
                               u"--user enable "_s + unit};
        QCOMPARE(readText(managerLog).split(u'\n', Qt::SkipEmptyParts),
                 once + QStringList{u"--user restart "_s + unit} + once +
                     QStringList{u"--user start "_s + unit});
        // The fake systemctl runs nothing, so this file could only come from an install that also
        // launched the daemon by itself.
        QVERIFY(!QFile::exists(started));
        // A stop stops the unit, so Restart=always does not bring the daemon back; it stays
        // enabled, and the next install starts it.
        QFile::remove(managerLog);
        const Outcome stopped = runServiceCommand(m_environment, stop);
        QCOMPARE(stopped.status, 0);
        QCOMPARE(stopped.out, u"daemon service stopped\n"_s);
        // The first two calls of the stop are left out of the comparison. What follows must be a
        // single stop, with no disable beside it.
        QCOMPARE(readText(managerLog).split(u'\n', Qt::SkipEmptyParts).mid(2),
                 QStringList{u"--user stop "_s + unit});
        QCOMPARE(runServiceCommand(m_environment, install).status, 0);
        // The stop left the unit file as it was, so this install ends in start and not in restart.
        QCOMPARE(readText(managerLog).split(u'\n', Qt::SkipEmptyParts).last(),
                 u"--user start "_s + unit);
    } else {
        QVERIFY2(installed.out.contains(u"started on its own, under a supervisor"_s),
                 qPrintable(installed.out));
        const QString expected =
            u"daemon start "_s + m_environment[u"NELVAR_HOME"_s] + u" supervised"_s;
        // The last word is there only if the fake found its parent leading the session, so this
        // also proves that the daemon runs below a supervisor.
        QTRY_COMPARE_WITH_TIMEOUT(readText(started).trimmed(), expected, 5000);
        // When systemctl loads another file it may have been asked about the unit, but the unit
        // must not have been enabled.
        QVERIFY(!readText(managerLog).contains(u"enable"_s));
        QVERIFY(isSupervised(path(u"home"_s), label));
        // An install while it runs leaves it running.
        QFile::remove(started);
        QCOMPARE(runServiceCommand(m_environment, install).out,
                 u"wrote "_s + unitPath + u"; the daemon service is already running\n"_s);

        // A stop ends the supervisor: nothing is left to start the daemon again.
        const Outcome stopped = runServiceCommand(m_environment, stop);
        QCOMPARE(stopped.status, 0);
        QCOMPARE(stopped.out, u"daemon service stopped\n"_s);
        QVERIFY(!isSupervised(path(u"home"_s), label));
        QCOMPARE(runServiceCommand(m_environment, stop).out, u"daemon not running\n"_s);
        // A later install starts it again.
        QCOMPARE(runServiceCommand(m_environment, install).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(readText(started).trimmed(), expected, 5000);
        QVERIFY(isSupervised(path(u"home"_s), label));
    }
}

// homeNamed says whether the command is given NELVAR_HOME. Without it the data home has to follow
// from the daemon's place, so custom/bin/nelvar means the data home "custom". Rows with status 1
// must leave nothing behind.
void ServiceCommandsTest::completesTheConsolesInstall_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("homeNamed");
    QTest::addColumn<bool>("haveServiceManager");
    QTest::addColumn<int>("status");

    const QString home = u"home/.nelvar"_s;
    QTest::newRow("installed daemon, no service manager") << home << true << true << false << 0;
    QTest::newRow("installed daemon, unit changed under a running service")
        << home << true << true << true << 0;
    QTest::newRow("custom data home found from the daemon's place")
        << u"custom"_s << true << false << false << 0;
    // NELVAR_HOME names home/.nelvar but the daemon lies in custom/bin; the two disagree, so the
    // command refuses.
    QTest::newRow("daemon of another data home than the one named")
        << u"custom"_s << true << true << false << 1;
    // The daemon is in the expected place, but bin has no .daemon-generation file, the sign of an
    // install.
    QTest::newRow("daemon that no install put there") << home << false << true << false << 1;
}

// Puts a fake daemon into the data home's bin folder and completes its install. Either the unit
// names that daemon and that data home and the service is started, or the command reports that it
// changed nothing.
void ServiceCommandsTest::completesTheConsolesInstall()
{
    QFETCH(QString, dataHome);
    QFETCH(bool, installed);
    QFETCH(bool, homeNamed);
    QFETCH(bool, haveServiceManager);
    QFETCH(int, status);

    // A custom data home has a service of its own.
    const QString label = dataHome == u"home/.nelvar"_s
                              ? u"dev.nelvar.daemon"_s
                              : DesktopIsolationCore::DesktopIsolation::scopedLaunchLabel(
                                    path(dataHome), path(u"home"_s));
    const QString unitPath = path(u"home/.config/systemd/user/"_s + label + u".service"_s);
    const QString managerLog = path(u"systemctl.log"_s);
    if (haveServiceManager) {
        writeScript(path(u"bin/systemctl"_s),
                    u"echo \"$*\" >> '%1'\n[ \"$2\" = show ] && echo '%2'\nexit 0\n"_s.arg(
                        managerLog, unitPath));
        // The console registered the service with a unit this build writes differently.
        QVERIFY(QDir().mkpath(QFileInfo(unitPath).absolutePath()));
        // Any text unlike the unit of this build will do: the install then has to rewrite a unit
        // that is already registered.
        writeFile(unitPath, "[Unit]\n");
    }
    QVERIFY(QDir().mkpath(path(dataHome + u"/bin"_s)));
    if (installed)
        writeFile(path(dataHome + u"/bin/.daemon-generation"_s), "token\n");
    const QString daemon = path(dataHome + u"/bin/nelvar"_s);
    const QString started = path(u"started"_s);
    writeScript(daemon, supervisorPrelude() + u"echo \"$* $NELVAR_HOME\" > '%1'\n"
                                              "exec /bin/sleep 60\n"_s.arg(started));
    // The console passes HOME and PATH only.
    Environment environment = m_environment;
    if (!homeNamed)
        environment.remove(u"NELVAR_HOME"_s);
    // The clean-up needs the real data home spelled out, since the environment under test may name
    // none or a different one.
    Environment naming = m_environment;
    naming[u"NELVAR_HOME"_s] = path(dataHome);
    const auto cleanUp = qScopeGuard([&] { runServiceCommand(naming, {u"daemon"_s, u"stop"_s}); });

    const Outcome completed =
        runServiceCommand(environment, {u"daemon"_s, u"install-service"_s,
                                        u"--complete-provision"_s, u"--daemon-bin"_s, daemon});
    QCOMPARE(completed.status, status);
    if (status != 0) {
        // The refusal has to come before the first change, so there is neither a unit file nor a
        // trace of the fake daemon.
        QVERIFY(completed.err.contains(u"nothing was changed"_s));
        QVERIFY(!QFile::exists(unitPath));
        QVERIFY(!QFile::exists(started));
        return;
    }
    const QString unit = readText(unitPath);
    QVERIFY(unit.contains(u"ExecStart=\""_s + daemon + u'"'));
    QVERIFY(unit.contains(u"Environment=\"NELVAR_HOME="_s + path(dataHome) + u'"'));
    if (haveServiceManager) {
        const QStringList calls = readText(managerLog).split(u'\n', Qt::SkipEmptyParts);
        // The unit's text did change, and a plain install would restart the service after that.
        // Here it is only started, which leaves a service that is already running alone.
        QCOMPARE(calls.last(), u"--user start "_s + label + u".service"_s);
        QVERIFY(!calls.join(u'\n').contains(u"restart"_s));
    } else {
        // The fake prints the NELVAR_HOME it was given, so in the row that names none the value
        // must have been worked out from the daemon's path.
        QTRY_COMPARE_WITH_TIMEOUT(readText(started).trimmed(), u"daemon start "_s + path(dataHome),
                                  5000);
    }
}

// The command itself only prints a shell script. The test runs that script with /bin/sh against a
// fake build that logs how it is called.
void ServiceCommandsTest::restartTransactionIsARunnableScript()
{
    const QString log = path(u"calls.log"_s);
    // The blank and the apostrophe put the script's quoting to the test; unquoted, either one
    // would break the command line.
    const QString newBin = path(u"new build's/vaskel"_s);
    QVERIFY(QDir().mkpath(path(u"new build's"_s)));
    // Every call succeeds, so the script ends with the new build answering.
    writeScript(newBin, u"echo \"new $*\" >> '%1'\n"_s.arg(log));

    // The previous build at old/vaskel is not created. As each call to the new build succeeds, the
    // script has no need of it.
    const Outcome rendered =
        runServiceCommand(m_environment, {u"daemon"_s, u"restart-transaction"_s, u"--daemon-bin"_s,
                                          newBin, u"--previous-bin"_s, path(u"old/vaskel"_s)});
    QCOMPARE(rendered.status, 0);
    QVERIFY(rendered.out.split(u'\n').contains(u"# vaskel daemon restart transaction"_s));

    QProcess shell;
    shell.start(u"/bin/sh"_s, {u"-c"_s, rendered.out});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    // The order counts: stop the running daemon, install the service with the new build, then ask
    // the new daemon for an answer with its workers up.
    QCOMPARE(
        readText(log).split(u'\n', Qt::SkipEmptyParts),
        QStringList({u"new daemon stop"_s, u"new daemon install-service --daemon-bin "_s + newBin,
                     u"new daemon ping --require-workers --timeout-ms 1000"_s}));
}

// An empty versionLine means that no tmux script is written, so the command finds none in PATH.
// The last column is what the JSON result must say.
void ServiceCommandsTest::reportsTheSystemTmux_data()
{
    QTest::addColumn<QString>("versionLine");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("managedBuild");
    QTest::addColumn<bool>("installed");

    // The arguments the console passes for a managed build.
    const QStringList managed{u"https://example.invalid/tmux.tar.gz"_s, u"0123abcd"_s,
                              u"1048576"_s};
    QTest::newRow("current tmux") << u"tmux 3.3a"_s << 0 << QStringList{} << true;
    QTest::newRow("tmux older than 3.2") << u"tmux 3.1c"_s << 1 << QStringList{} << false;
    QTest::newRow("no tmux") << QString() << 1 << QStringList{} << false;
    // tmux 3.3a would pass the check by itself, but the three arguments ask for a managed build,
    // so the command fails and reports nothing as installed.
    QTest::newRow("a managed build is refused, not ignored")
        << u"tmux 3.3a"_s << 1 << managed << false;
    QTest::newRow("a managed build is refused without tmux") << QString() << 1 << managed << false;
}

void ServiceCommandsTest::reportsTheSystemTmux()
{
    QFETCH(QString, versionLine);
    QFETCH(int, status);
    QFETCH(QStringList, managedBuild);
    QFETCH(bool, installed);
    const QString tmux = path(u"bin/tmux"_s);
    // The script answers only to -V and prints nothing for other arguments.
    if (!versionLine.isEmpty())
        writeScript(tmux, u"[ \"$1\" = -V ] && echo '%1'\n"_s.arg(versionLine));

    const Outcome reported =
        runServiceCommand(m_environment, QStringList{u"install-managed-tmux"_s} + managedBuild);
    QCOMPARE(reported.status, status);
    // A refusal too prints a JSON result on the standard output, beside its message on the error
    // output.
    const QJsonObject result = reported.json();
    QCOMPARE(result.value(u"installed"_s).toBool(), installed);
    if (!managedBuild.isEmpty()) {
        QCOMPARE(reported.err,
                 u"vaskel: install-managed-tmux does not download tmux on this system; install "
                 u"the tmux package instead (for example: sudo apt install tmux), then run "
                 u"install-managed-tmux without arguments to check it\n"_s);
        return;
    }
    // A tmux that is too old is still reported with its path and version. Five characters are cut
    // from the version line, so "tmux 3.1c" gives "3.1c".
    if (!versionLine.isEmpty()) {
        QCOMPARE(result.value(u"path"_s).toString(), tmux);
        QCOMPARE(result.value(u"version"_s).toString(), versionLine.mid(5));
    }
    // There must be a message on the error output exactly when the result says that tmux is not
    // installed.
    QCOMPARE(reported.err.isEmpty(), installed);
}

// Entries are relative to HOME. One that ends in a slash becomes an empty folder, the others
// become empty files. The expected state lists files only, in sorted order.
void ServiceCommandsTest::migratesAnEarlierHome_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("customHome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("after");

    const QString record = u".nelvar-home-migration.json"_s;
    QTest::newRow("earlier home only") << QStringList{u".brivane/crew/registry.db"_s} << false << 0
                                       << QStringList{u".nelvar/crew/registry.db"_s};
    // A .nelvar folder without content does not count as a home with data, so the earlier home
    // still moves into its place.
    QTest::newRow("empty canonical home")
        << QStringList{u".vaskel/daemon/state.json"_s, u".nelvar/"_s} << false << 0
        << QStringList{u".nelvar/daemon/state.json"_s};
    // With data in both homes the command gives up with status 1 and leaves both as they were.
    QTest::newRow("both homes hold data") << QStringList{u".brivane/a"_s, u".nelvar/b"_s} << false
                                          << 1 << QStringList{u".brivane/a"_s, u".nelvar/b"_s};
    // The data is already in place; all that is left to do is to remove the record.
    QTest::newRow("record of a finished move")
        << QStringList{record, u".nelvar/a"_s} << false << 0 << QStringList{u".nelvar/a"_s};
    // When NELVAR_HOME names another place, the earlier home stays where it is, and that counts as
    // success.
    QTest::newRow("custom data home")
        << QStringList{u".brivane/a"_s} << true << 0 << QStringList{u".brivane/a"_s};
}

void ServiceCommandsTest::migratesAnEarlierHome()
{
    QFETCH(QStringList, before);
    QFETCH(bool, customHome);
    QFETCH(int, status);
    QFETCH(QStringList, after);
    const QDir home(path(u"home"_s));
    for (const QString &entry : std::as_const(before)) {
        // For ".nelvar/" the part before the last slash is the folder itself, so mkpath() creates
        // it and no file is made for the entry.
        QVERIFY(QDir().mkpath(QFileInfo(home.filePath(entry)).absolutePath()));
        if (!entry.endsWith(u'/'))
            QVERIFY(QFile(home.filePath(entry)).open(QIODevice::WriteOnly));
    }
    Environment environment = m_environment;
    // With the variable gone the default home below HOME applies; the row with a custom home then
    // names another place.
    environment.remove(u"NELVAR_HOME"_s);
    if (customHome)
        environment[u"NELVAR_HOME"_s] = path(u"elsewhere"_s);

    QCOMPARE(runServiceCommand(environment, {u"home"_s, u"migrate"_s}).status, status);
    QStringList found;
    // The homes begin with a dot, so without QDir::Hidden the iterator would pass them over and
    // find nothing.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << home.relativeFilePath(it.next());
    // The iterator promises no order, while the expected lists are written sorted.
    found.sort();
    QCOMPARE(found, after);
}

// Runs the command twice: with no daemon it must fail and say ok false in its JSON, and with a
// control server in this process it must report what that server serves.
void ServiceCommandsTest::autoAttachReportsWhatTheDaemonServes()
{
    const QStringList command{u"daemon"_s, u"auto-attach"_s, u"--json"_s};
    const Outcome alone = runServiceCommand(m_environment, command);
    QCOMPARE(alone.status, 1);
    QCOMPARE(alone.json().value(u"ok"_s), QJsonValue(false));

    Daemon::CommandRegistry registry;
    // Two empty rows are enough, as the command's result holds only the number of panes.
    registry.addOneShot(
        u"list-panes"_s, [](const QJsonObject &) -> QCoro::Task<Daemon::CommandOutcome> {
            co_return Daemon::CommandOutcome::ok(
                QJsonObject{{u"panes"_s, QJsonArray{QJsonObject{}, QJsonObject{}}}});
        });
    Daemon::ControlServer server(registry, std::nullopt);
    QVERIFY(QDir().mkpath(path(u"home/.nelvar/daemon"_s)));
    // The command looks for control.sock in the daemon folder of the data home, which init() has
    // set to home/.nelvar.
    QVERIFY(server.listen(path(u"home/.nelvar/daemon/control.sock"_s)).has_value());

    const Outcome served = runServiceCommand(m_environment, command);
    QCOMPARE(served.status, 0);
    QCOMPARE(served.json(),
             QJsonObject({{u"ok"_s, true}, {u"panes"_s, 2}, {u"attached"_s, QJsonArray()}}));
}

QTEST_GUILESS_MAIN(ServiceCommandsTest)

#include "ServiceCommandsTest.moc"
