/*
 * Checks the order and the refusals of a clean daemon restart, the lookup of a process's
 * executable, and the acceptance of a rendered restart script. The restart tests drive
 * `cleanRestart` through `RestartRun`, which answers service-manager calls from a script and
 * records process ids and waits, so no real service is touched. The executable lookup is tested on
 * real child processes started from copies of `/bin/sleep`. The last test feeds canned command
 * results to the script renderer and checks both the arguments and the verdict.
 */
#include <DaemonProvisionCore/CleanRestart.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace Provision = DaemonProvisionCore::DaemonProvision;
using HostPlatform::ServiceControl::Result;
using HostPlatform::ServiceControl::ScriptedServiceControl;
using Provision::CleanRestartResult;

namespace {

const QString kDaemon = u"/h/.nelvar/bin/vaskel"_s;

// One restart with its collaborators faked. The defaults describe a process that is the expected
// daemon and can be terminated, so a test changes only what it is about. The callbacks capture
// `this`, so the object must stay in place while `restart` runs.
struct RestartRun
{
    ScriptedServiceControl launchd;
    std::optional<QString> executable = kDaemon;
    bool terminates = true;
    QList<qint64> terminated;
    QList<qint64> looked;
    // Counts the pauses instead of sleeping, which keeps the polling tests instant.
    int waits = 0;

    CleanRestartResult restart()
    {
        // The user id 501 shows up again as the domain "gui/501" in the recorded calls.
        return Provision::cleanRestart(
            501, u"/u/d.service"_s, kDaemon,
            [this](const QStringList &arguments) { return launchd.answer(arguments); },
            [this](qint64 pid) {
                looked << pid;
                return executable;
            },
            [this](qint64 pid) {
                terminated << pid;
                return terminates;
            },
            [this] { ++waits; });
    }
};

} // namespace

class CleanRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void restart_data()
    {
        QTest::addColumn<QList<Result>>("prints");
        QTest::addColumn<std::optional<QString>>("executable");
        QTest::addColumn<bool>("terminates");
        QTest::addColumn<int>("bootstrapStatus");
        QTest::addColumn<CleanRestartResult>("expected");
        QTest::addColumn<QStringList>("verbs");

        const Result running{0, u"pid = 77\n"_s};
        // A non-zero status with no text: the job is not registered and there is no process id to
        // read.
        const Result gone{113, {}};
        // The first print finds the process id. After the bootout, prints repeat until the job is
        // gone, and one more precedes the bootstrap; the last scripted answer, `gone`, has to hold
        // for the print beyond the three listed.
        const QStringList full{u"print"_s, u"bootout"_s, u"print"_s, u"print"_s, u"print"_s,
                               u"bootstrap"_s};
        QTest::newRow("the daemon is stopped and started again")
            << QList<Result>{running, running, gone} << std::optional(kDaemon) << true << 0
            << CleanRestartResult::restarted() << full;
        // The check comes before any change: a single print is seen, with no termination and no
        // bootout.
        QTest::newRow("a foreign process is refused and left alone")
            << QList<Result>{running} << std::optional(u"/usr/bin/python3"_s) << true << 0
            << CleanRestartResult::failed(
                   u"launchd reported PID 77, but it was not the expected daemon executable"_s)
            << QStringList{u"print"_s};
        // Paths are compared as text without normalising, so even an equivalent spelling is
        // refused.
        QTest::newRow("a trailing slash is another path")
            << QList<Result>{running} << std::optional(kDaemon + u'/') << true << 0
            << CleanRestartResult::failed(
                   u"launchd reported PID 77, but it was not the expected daemon executable"_s)
            << QStringList{u"print"_s};
        QTest::newRow("a process without a readable executable is refused")
            << QList<Result>{running} << std::optional<QString>() << true << 0
            << CleanRestartResult::failed(
                   u"launchd reported PID 77, but it was not the expected daemon executable"_s)
            << QStringList{u"print"_s};
        // The job is booted out only after the process was terminated, so a failure here leaves
        // the registration as it was.
        QTest::newRow("termination fails")
            << QList<Result>{running} << std::optional(kDaemon) << false << 0
            << CleanRestartResult::failed(
                   u"could not terminate the existing daemon process (PID 77)"_s)
            << QStringList{u"print"_s};
        // Without a process id there is nothing to identify or terminate, but the bootout is still
        // sent. The bootstrap's status 5 then ends up in the message.
        QTest::newRow("no job: the bootstrap decides")
            << QList<Result>{gone} << std::optional(kDaemon) << true << 5
            << CleanRestartResult::failed(u"launchctl bootstrap failed (exit 5)"_s)
            << QStringList{u"print"_s, u"bootout"_s, u"print"_s, u"print"_s, u"bootstrap"_s};
    }

    void restart()
    {
        QFETCH(QList<Result>, prints);
        QFETCH(std::optional<QString>, executable);
        QFETCH(bool, terminates);
        QFETCH(int, bootstrapStatus);
        QFETCH(CleanRestartResult, expected);
        QFETCH(QStringList, verbs);

        RestartRun run;
        run.launchd.script(u"print"_s, prints);
        run.launchd.script(u"bootout"_s, {{0, {}}});
        run.launchd.script(u"bootstrap"_s, {{bootstrapStatus, {}}});
        run.executable = executable;
        run.terminates = terminates;
        QCOMPARE(run.restart(), expected);
        QStringList seen;
        // Keeps just the verb of each call, so the table can state the order without repeating the
        // arguments.
        for (const QStringList &call : run.launchd.calls())
            seen << call.first();
        QCOMPARE(seen, verbs);
        // Termination is expected just when the first print reports a process and its path
        // matches. This includes the row where terminating fails, because the attempt is recorded
        // before its result is returned.
        const bool identified = executable == kDaemon && prints.first().status == 0;
        QCOMPARE(run.terminated, identified ? QList<qint64>{77} : QList<qint64>{});
        if (expected.isRestarted()) {
            // `value(0)` yields an empty list when no such call was made, so the comparison fails
            // instead of reading out of range.
            QCOMPARE(run.launchd.calls(u"bootstrap"_s).value(0),
                     (QStringList{u"bootstrap"_s, u"gui/501"_s, u"/u/d.service"_s}));
            QCOMPARE(run.launchd.calls(u"bootout"_s).value(0).value(1),
                     u"gui/501/"_s + Provision::launchLabel());
        }
    }

    void aJobThatStaysIsNotBootstrapped()
    {
        RestartRun run;
        // The first print finds no process, so the restart goes straight on to the removal; every
        // later print says the job is still registered.
        run.launchd.script(u"print"_s, {{113, {}}, {0, {}}});
        QCOMPARE(run.restart(), CleanRestartResult::failed(
                                    u"launchd did not finish removing the old daemon job"_s));
        // The wait is bounded: after 20 pauses the restart gives up, and it must not bootstrap
        // over a job that is still there.
        QCOMPARE(run.waits, 20);
        QVERIFY(run.launchd.calls(u"bootstrap"_s).isEmpty());
    }

    void processExecutableFollowsAReplacedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(u"vaskel"_s);
        QVERIFY(QFile::copy(u"/bin/sleep"_s, copy));
        QProcess process;
        process.start(copy, {u"30"_s});
        QVERIFY(process.waitForStarted());
        // A failing `QVERIFY` returns from the function, so the guard is what ends the 30 s child
        // on each path. Declared after `process` and `dir`, it runs before either is destroyed.
        const auto stop = qScopeGuard([&] {
            process.kill();
            process.waitForFinished();
        });
        QCOMPARE(Provision::processExecutable(process.processId()), std::optional(copy));

        // Replaced the way a generation install swaps it: the running process keeps the old
        // inode, which no longer has a name.
        QVERIFY(QFile::copy(u"/bin/sleep"_s, copy + u".new"_s));
        // `QFile::rename` does not overwrite an existing file, so the old one has to go first. On
        // Linux the link `/proc/<pid>/exe` then reads as the path with " (deleted)" appended,
        // while the lookup must still return the plain path.
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::rename(copy + u".new"_s, copy));
        QCOMPARE(Provision::processExecutable(process.processId()), std::optional(copy));
    }

    void aFileNamedDeletedIsNotStripped()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Here " (deleted)" is part of a real file name, so the suffix alone does not prove that
        // the file was removed, and the path has to come back whole.
        const QString odd = dir.filePath(u"vaskel (deleted)"_s);
        QVERIFY(QFile::copy(u"/bin/sleep"_s, odd));
        QProcess process;
        process.start(odd, {u"30"_s});
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&] {
            process.kill();
            process.waitForFinished();
        });
        QCOMPARE(Provision::processExecutable(process.processId()), std::optional(odd));
    }

    void noProcessHasNoExecutable()
    {
        QCOMPARE(Provision::processExecutable(0), std::nullopt);
        // 2^40 does not fit a 32-bit process id; cut to 32 bits it would become 0, so it must give
        // nothing rather than another process's path.
        QCOMPARE(Provision::processExecutable(qint64(1) << 40), std::nullopt);
    }

    void restartTransactionNeedsItsMarker_data()
    {
        QTest::addColumn<Result>("rendered");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("marked script")
            << Result{0, u"#!/bin/sh\n# vaskel daemon restart transaction\n"_s} << true;
        QTest::newRow("no marker") << Result{0, u"#!/bin/sh\n"_s} << false;
        // The marker is present but the status is 1: a script is accepted only when the command
        // succeeded and the marker is there.
        QTest::newRow("failed") << Result{1, u"# vaskel daemon restart transaction\n"_s} << false;
        QTest::newRow("empty") << Result{0, {}} << false;
    }

    void restartTransactionNeedsItsMarker()
    {
        QFETCH(Result, rendered);
        QFETCH(bool, accepted);
        QStringList seen;
        const auto script = Provision::renderRestartTransaction(
            u"/r"_s, u"/new"_s, u"/old"_s, [&](const QString &exe, const QStringList &arguments) {
                // Joins the executable and its arguments into one list, so a single comparison
                // also shows that the new path goes to `--daemon-bin` and the old one to
                // `--previous-bin`.
                seen = QStringList{exe} + arguments;
                return rendered;
            });
        QCOMPARE(seen, (QStringList{u"/r"_s, u"daemon"_s, u"restart-transaction"_s,
                                    u"--daemon-bin"_s, u"/new"_s, u"--previous-bin"_s,
                                    u"/old"_s}));
        // An accepted script is returned unchanged, including its final line break.
        QCOMPARE(script, accepted ? std::optional(rendered.output) : std::nullopt);
    }
};

QTEST_GUILESS_MAIN(CleanRestartTest)

#include "CleanRestartTest.moc"
