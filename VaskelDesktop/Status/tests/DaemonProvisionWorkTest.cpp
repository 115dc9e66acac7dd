/*
 * Runs performProvisionWork against temporary folders and a scripted service manager, covering a
 * first install, an upgrade beside a running daemon, and refused or undone installs. The inputs
 * name the home and the bundle, while the effects replace outside actions such as service calls,
 * version queries, waits and health checks. Most replacements read members of the test object when
 * they are called, so a test can change the answers even after effects() has returned. The tests
 * judge a run by its outcome, the installed files, the recorded service calls and the log. Files
 * and the install lock are real.
 */
#include "Status/DaemonProvisionWork.h"
#include "Status/ProvisionLog.h"

#include <DaemonProvisionCore/DaemonTrust.h>
#include <DaemonProvisionCore/GenerationInstall.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <HostPlatform/ServiceControl.h>

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonProvision::Failure;
using HostPlatform::ServiceControl::ScriptedServiceControl;

namespace Provision = DaemonProvisionCore::DaemonProvision;

namespace {

// On a failed open, QVERIFY records the failure and returns from this helper only, not from the
// calling test. Permissions are touched only for executables, so a plain rewrite keeps those the
// file already has.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

/// The log's entry texts, without time stamps and elapsed times.
QStringList logEntries(const QString &path)
{
    QStringList entries;
    // The first section call drops everything up to the first space, which is the time stamp; the
    // second keeps what stands before the elapsed time. "T phase=inventory.end elapsedMs=12"
    // becomes "phase=inventory.end", so the comparison holds on each run.
    for (const QString &line : QString::fromUtf8(TestSupport::fileContents(path)).split(u'\n', Qt::SkipEmptyParts))
        entries << line.section(u' ', 1).section(u" elapsedMs="_s, 0, 0);
    return entries;
}

} // namespace

class DaemonProvisionWorkTest : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole test object; init() gives every test and table row its
    // own numbered folder inside it.
    QTemporaryDir m_dir;
    QString m_home;
    QString m_userHome;
    QString m_resources;
    QString m_log;
    // Replaced by init() before each run. It has to exist before effects() is called, because
    // effects() takes its runner from it.
    std::unique_ptr<ScriptedServiceControl> m_service;
    bool m_healthy = true;
    // What the replaced tmux search returns; empty means that none was found.
    std::optional<QString> m_searchTmux;
    bool m_stagedAnswers = true;
    // One entry per check of a staged daemon: binary, tmux path and time limit as text. An empty
    // list proves that no check was made.
    QList<QStringList> m_stagedChecks;

    ProvisionWorkInputs inputs() const
    {
        ProvisionWorkInputs in;
        in.home = m_home;
        in.resources = m_resources;
        in.embeddedDaemon = m_resources + u"/vaskel"_s;
        return in;
    }

    ProvisionWorkEffects effects()
    {
        ProvisionWorkEffects fx;
        fx.userHome = m_userHome;
        // The digest is taken from the bundle when effects() is called. A test that wants a
        // tampered daemon must therefore change the file after this call; changed before it, the
        // file would match its own digest. A missing file gives an empty digest.
        fx.expectedDigest = Provision::sha256Hex(m_resources + u"/vaskel"_s).value_or(QString());
        fx.uid = 1000;
        // The environment names the scratch home, and the process is marked as a test host. The
        // refusal test clears the environment to get the opposite case.
        fx.processFacts.environment = {{u"NELVAR_HOME"_s, m_home}};
        fx.processFacts.platformHome = m_userHome;
        fx.processFacts.testHost = true;
        // The lambda holds its own copy of the runner.
        HostPlatform::ServiceControl::Runner runner = m_service->runner();
        fx.runLaunchctl = [runner](const QStringList &arguments) {
            return runner(arguments, true);
        };
        fx.runDaemon = [](const QString &, const QStringList &arguments,
                          const std::optional<QString> &home, bool) {
            // The daemon path is the argument that follows the option. The answer is a service
            // definition for that path and home, so the caller gets a matching text without
            // running the daemon.
            const QString daemonPath = arguments.value(arguments.indexOf(u"--daemon-bin"_s) + 1);
            const auto unit = Provision::servicePlist(Provision::launchLabel(), daemonPath,
                                                      home.value_or(QString()));
            return Provision::CommandResult{0, Provision::servicePlistText(unit)};
        };
        fx.runVersion = [](const QString &path) -> std::optional<QString> {
            // The version depends on the execute permission alone, and the script in the bundle is
            // never run here. A copy that lost its permission would thus count as giving no
            // version.
            return QFileInfo(path).isExecutable() ? std::optional(u"vaskel 1.0\n"_s) : std::nullopt;
        };
        // Waits return at once, so retries cost the test no time.
        fx.pause = [](std::chrono::milliseconds) {};
        // Captures the test object rather than the value, so setting m_healthy after effects()
        // still takes effect.
        fx.healthy = [this](const QString &, std::optional<qint64>, const QString &,
                            const QString &,
                            const std::function<void(const QString &)> &) { return m_healthy; };
        fx.resolveTmux = [this](const QString &, const std::optional<QString> &) {
            return m_searchTmux;
        };
        fx.stagedEndpointReady = [this](const QString &binary, const QString &tmux,
                                        double timeoutSeconds) {
            // Records the arguments before answering, so a check that fails leaves its trace too.
            m_stagedChecks << QStringList{binary, tmux, QString::number(timeoutSeconds)};
            return m_stagedAnswers;
        };
        return fx;
    }

private slots:
    void init()
    {
        // The counter is static so that it goes on across tests and rows. With a fresh folder each
        // time, a home, lock or log from an earlier run cannot affect the next.
        static int run = 0;
        const QString base = m_dir.filePath(QString::number(++run));
        m_home = base + u"/home/.nelvar-scratch"_s;
        m_userHome = base + u"/user"_s;
        m_resources = base + u"/resources"_s;
        m_log = base + u"/logs/daemon-provision.log"_s;
        // Sends the log to this run's folder. The variable belongs to the whole process, so it
        // must be set again for each run, before any work is done.
        qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(base + u"/logs"_s));
        writeFile(m_resources + u"/vaskel"_s, "#!/bin/sh\necho vaskel 1.0\n", true);
        writeFile(m_resources + u"/nelvar-sweep-worker.mjs"_s, "sweep");
        writeFile(m_resources + u"/nelvar-worktree-gc-worker.mjs"_s, "gc");
        m_service = std::make_unique<ScriptedServiceControl>();
        // Starting the service succeeds by default, with exit code 0 and no output.
        m_service->script(u"bootstrap"_s, {{0, {}}});
        // Qt Test uses one object for all slots and rows, so members changed by an earlier run
        // have to be put back here.
        m_healthy = true;
        m_searchTmux.reset();
        m_stagedAnswers = true;
        m_stagedChecks.clear();
    }

    void freshInstallProvisionsANewGeneration()
    {
        const ProvisionWorkOutcome outcome = performProvisionWork(inputs(), effects());
        QCOMPARE(outcome, ProvisionWorkOutcome::provisioned(false, true, std::nullopt));
        // The bundle's "vaskel" is installed under the name "nelvar", and its content must arrive
        // unchanged.
        QCOMPARE(TestSupport::fileContents(m_home + u"/bin/nelvar"_s), TestSupport::fileContents(m_resources + u"/vaskel"_s));
        QCOMPARE(TestSupport::fileContents(m_home + u"/bin/nelvar-sweep-worker.mjs"_s), QByteArray("sweep"));
        QVERIFY(QFileInfo(DesktopIsolationCore::DesktopIsolation::daemonPlistPath(m_userHome))
                    .isFile());
        QCOMPARE(logEntries(m_log),
                 (QStringList{u"phase=inventory.begin"_s, u"phase=inventory.end"_s,
                              u"phase=generation.staged"_s, u"phase=generation.ready"_s}));
        QCOMPARE(m_service->calls(u"bootstrap"_s).size(), 1);
        // No daemon ran before, so there was nothing to prove the staged one against.
        QVERIFY(m_stagedChecks.isEmpty());

        // A second run finds the same trusted build and keeps it.
        QCOMPARE(performProvisionWork(inputs(), effects()),
                 ProvisionWorkOutcome::keepInstalled(false, std::nullopt));
        // The log is appended to, so the four entries of the first run are skipped. The second run
        // ends with the sidecar step and stages no generation.
        QCOMPARE(logEntries(m_log).mid(4),
                 (QStringList{u"phase=inventory.begin"_s, u"phase=inventory.end"_s,
                              u"phase=sidecars.end"_s}));
    }

    void stagedCheckGuardsTheSwitch_data()
    {
        QTest::addColumn<bool>("bundledTmux");
        QTest::addColumn<std::optional<QString>>("searchTmux");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("checkedTmux");
        QTest::addColumn<bool>("switched");

        // Both a bundled and a searched tmux exist in this row, and the bundled one, staged with
        // the daemon, must be used.
        QTest::newRow("staged daemon answers with the staged tmux")
            << true << std::optional(u"/search/tmux"_s) << true << u"staged"_s << true;
        QTest::newRow("staged daemon answers with the searched tmux")
            << false << std::optional(u"/search/tmux"_s) << true << u"/search/tmux"_s << true;
        QTest::newRow("staged daemon does not answer")
            << true << std::optional<QString>() << false << u"staged"_s << false;
        // The row's answer is true, yet no switch may happen: without a tmux the check is not made
        // at all, and a daemon that was not checked must not replace a running one.
        QTest::newRow("no tmux to check with")
            << false << std::optional<QString>() << true << QString() << false;
    }

    void stagedCheckGuardsTheSwitch()
    {
        QFETCH(bool, bundledTmux);
        QFETCH(std::optional<QString>, searchTmux);
        QFETCH(bool, answers);
        QFETCH(QString, checkedTmux);
        QFETCH(bool, switched);
        // A first run installs the daemon while none runs: nothing to prove the staged one
        // against.
        QCOMPARE(performProvisionWork(inputs(), effects()),
                 ProvisionWorkOutcome::provisioned(false, true, std::nullopt));
        QVERIFY(m_stagedChecks.isEmpty());
        // Kept for the rows without a switch, which must find the same bytes afterwards.
        const QByteArray installed = TestSupport::fileContents(m_home + u"/bin/nelvar"_s);

        // Its companions drift, so the next run stages a new generation while it runs: the
        // service target reports its pid, the watchdog is absent.
        writeFile(m_resources + u"/nelvar-sweep-worker.mjs"_s, "sweep 2");
        // Added only after the first install, so the bundled tmux belongs to the new generation
        // alone.
        if (bundledTmux)
            writeFile(m_resources + u"/tmux-bundled"_s, "#!/bin/sh\n", true);
        m_searchTmux = searchTmux;
        m_stagedAnswers = answers;
        m_service->script(u"print"_s, {{0, u"state = running\n\tpid = 4242\n"_s}, {1, {}}});
        // Counted before the second run, because the first has already started the service once.
        // Only the difference tells what the upgrade did.
        const auto bootstraps = m_service->calls(u"bootstrap"_s).size();
        const auto bootouts = m_service->calls(u"bootout"_s).size();

        const ProvisionWorkOutcome outcome = performProvisionWork(inputs(), effects());
        // An empty `checkedTmux` stands for "no check expected"; otherwise exactly one check must
        // have been made.
        if (checkedTmux.isEmpty()) {
            QVERIFY(m_stagedChecks.isEmpty());
        } else {
            QCOMPARE(m_stagedChecks.size(), 1);
            const QStringList check = m_stagedChecks.first();
            QCOMPARE(QFileInfo(check.at(0)).fileName(), u"nelvar"_s);
            // The daemon under check must lie outside the live bin folder, which shows that the
            // check comes before anything there is replaced.
            QVERIFY(QFileInfo(check.at(0)).path() != m_home + u"/bin"_s);
            // "staged" is a marker for the table, not a path. The staging folder is not known
            // beforehand, so the expected tmux path is built from the folder of the checked
            // binary.
            if (checkedTmux == u"staged"_s)
                QCOMPARE(check.at(1), QFileInfo(check.at(0)).path() + u"/tmux-bundled"_s);
            else
                QCOMPARE(check.at(1), checkedTmux);
            // The time limit was recorded through QString::number, which writes 15.0 as "15".
            QCOMPARE(check.at(2), u"15"_s);
        }
        if (switched) {
            QCOMPARE(outcome, ProvisionWorkOutcome::provisioned(false, false, std::nullopt));
            // Exactly one more start, and the changed companion file is now the live one.
            QCOMPARE(m_service->calls(u"bootstrap"_s).size(), bootstraps + 1);
            QCOMPARE(TestSupport::fileContents(m_home + u"/bin/nelvar-sweep-worker.mjs"_s), QByteArray("sweep 2"));
        } else {
            QCOMPARE(outcome, ProvisionWorkOutcome::keptPreviousGeneration(
                                  u"Daemon upgrade rolled back: the new daemon did not answer. "
                                  "The previous daemon was kept."_s));
            QCOMPARE(logEntries(m_log).last(),
                     u"phase=generation.staged-handshake-failed previous-service=kept"_s);
            // Nothing live was touched: no service stopped or started, the old generation stays.
            QCOMPARE(m_service->calls(u"bootstrap"_s).size(), bootstraps);
            QCOMPARE(m_service->calls(u"bootout"_s).size(), bootouts);
            QCOMPARE(TestSupport::fileContents(m_home + u"/bin/nelvar"_s), installed);
            QCOMPARE(TestSupport::fileContents(m_home + u"/bin/nelvar-sweep-worker.mjs"_s), QByteArray("sweep"));
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<ProvisionWorkOutcome>("outcome");
        QTest::addColumn<QString>("logged");

        QTest::newRow("no daemon in the bundle")
            << u"missing"_s << ProvisionWorkOutcome::fail(Failure::EmbeddedMissing)
            << u"phase=inventory.end"_s;
        QTest::newRow("tampered bundle daemon")
            << u"tampered"_s << ProvisionWorkOutcome::fail(Failure::EmbeddedUntrusted)
            << u"phase=inventory.end"_s;
        // No log entry is expected, so the refusal must come before the inventory phase begins.
        QTest::newRow("default home in a test host")
            << u"default-home"_s << ProvisionWorkOutcome::fail(Failure::TestHostRefused)
            << QString();
        // Expected log texts are compared as prefixes. This one stops at "error=" because the
        // detail after it is not fixed here.
        QTest::newRow("lock held by a reload")
            << u"locked"_s << ProvisionWorkOutcome::fail(Failure::ReplacementFailed)
            << u"phase=generation.failed error="_s;
        // Here the new daemon is put in place and then found unhealthy, so the log tells of a
        // rollback and not of a plain failure, though the outcome is the same as for the held
        // lock.
        QTest::newRow("new daemon unhealthy")
            << u"unhealthy"_s << ProvisionWorkOutcome::fail(Failure::ReplacementFailed)
            << u"phase=generation.rolled-back error="_s;
    }

    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(ProvisionWorkOutcome, outcome);
        QFETCH(QString, logged);
        ProvisionWorkInputs in = inputs();
        // The effects are made before the setup branches run, so the expected digest is that of
        // the untouched bundle. The tampered row depends on this order.
        ProvisionWorkEffects fx = effects();
        // Declared outside the branches so that the lock lives until the end of the test. A lock
        // local to its branch would be released before the work starts.
        std::optional<Provision::GenerationInstall::Lock> held;
        if (setup == u"missing"_s) {
            in.embeddedDaemon = m_resources + u"/absent"_s;
        } else if (setup == u"tampered"_s) {
            writeFile(m_resources + u"/vaskel"_s, "#!/bin/sh\necho tampered\n", true);
        } else if (setup == u"default-home"_s) {
            // The default home lies under the user's home, and clearing the environment removes
            // the override that would point elsewhere.
            in.home = m_userHome + u"/.nelvar"_s;
            fx.processFacts.environment.clear();
        } else if (setup == u"locked"_s) {
            auto lock = Provision::GenerationInstall(m_home, QString()).acquireLock();
            QVERIFY(lock);
            // Moving the lock hands it to `held`, which then keeps it while performProvisionWork
            // tries to take the same one.
            held.emplace(std::move(*lock));
        } else if (setup == u"unhealthy"_s) {
            m_healthy = false;
        }
        QCOMPARE(performProvisionWork(in, fx), outcome);
        const QStringList entries = logEntries(m_log);
        if (logged.isEmpty())
            QVERIFY(entries.isEmpty());
        else
            QVERIFY2(!entries.isEmpty() && entries.last().startsWith(logged),
                     qPrintable(entries.join(u'|')));
        // A refused or undone install leaves no daemon behind.
        QVERIFY(!QFileInfo::exists(m_home + u"/bin/nelvar"_s));
    }

    void pairedDaemonMakesTheRelayRequired_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("tokenFile");
        QTest::addColumn<bool>("known");
        QTest::newRow("no token file") << std::optional<QByteArray>() << false;
        QTest::newRow("paired") << std::optional<QByteArray>("RELAY_URL=x\nDAEMON_TOKEN=abc\n")
                                << true;
        // The key alone does not count; the token after the equals sign must not be empty.
        QTest::newRow("empty token") << std::optional<QByteArray>("DAEMON_TOKEN=\n") << false;
        // A token file that cannot be read counts as known, so a paired daemon is not mistaken for
        // an unpaired one. The empty content is only a signal to the test to take the file's
        // permissions away.
        QTest::newRow("unreadable token file") << std::optional<QByteArray>("") << true;
    }

    void pairedDaemonMakesTheRelayRequired()
    {
        QFETCH(std::optional<QByteArray>, tokenFile);
        QFETCH(bool, known);
        // An empty optional writes no file at all, which differs from an optional holding empty
        // bytes.
        if (tokenFile) {
            const QString path = m_home + u"/daemon/.env"_s;
            writeFile(path, *tokenFile);
            if (tokenFile->isEmpty()) {
                // Root can read a file without any permissions, so the case cannot be set up there
                // and the row is skipped.
                if (::geteuid() == 0)
                    QSKIP("root reads every file");
                QFile::setPermissions(path, {});
            }
        }
        QCOMPARE(daemonTokenKnown(m_home), known);
    }
};

// None of these tests needs a display, so the main function without a GUI is enough.
QTEST_GUILESS_MAIN(DaemonProvisionWorkTest)
#include "DaemonProvisionWorkTest.moc"
