/*
 * Runs real shell scripts and child processes through ToolRunner and checks exit codes, captured
 * output, time limits, what reaches a tool on standard input and which calls are refused before a
 * start. A test writes its script with writeScript and passes the returned path as the tool; where
 * it must tell a refused call from one that ran, the script leaves a file behind. The tests share
 * one temporary directory, so they use file names of their own. The isolation context is global
 * state, which cleanup() resets between tests.
 */
#include "Status/ToolRunner.h"

#include "StatusTestSupport.h"

#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

using StatusTestSupport::writeScript;

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;


/// An isolated context for `home`, so the isolation gate refuses service installs.
Isolation::Context isolatedContext(const QString &home)
{
    // Both homes are the same directory, and label, state and socket paths are all filled in, so a
    // test can take away a single field and see what depends on it.
    Isolation::Context context;
    context.vaskelHome = home;
    context.accountHome = home;
    context.sealed = true;
    context.launchLabel = u"com.vaskel.daemon.test.000000000000"_s;
    context.stateDirectory = home + u"/state"_s;
    context.tmuxSocketDirectory = home + u"/tmux"_s;
    return context;
}

} // namespace

class ToolRunnerTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files of one test are still there for the next; the
    // directory is removed at the end.
    QTemporaryDir m_dir;

private slots:
    // Qt Test calls this after each test function and data row, also after a failed one, so a
    // context set by one test cannot make a later one refuse its commands.
    void cleanup() { Isolation::setContextForTesting(std::nullopt); }

    // The stages build on each other in the same two homes: an empty slot, then an earlier install
    // under the account, then a slot that is refused. Their order matters.
    void toolPathFollowsTheInstallSlot()
    {
        const QString home = m_dir.filePath(u"slot-home"_s);
        const QString user = m_dir.filePath(u"slot-user"_s);
        QVERIFY(QDir().mkpath(home + u"/bin"_s));
        // Neither place holds an executable yet, so the answer is the slot's own path although no
        // file is there.
        QCOMPARE(ToolRunner::daemonExecutablePath(home, user), home + u"/bin/nelvar"_s);

        // An earlier install under the account is used while the slot holds no file.
        QVERIFY(QDir().mkpath(user + u"/.plimsor/bin"_s));
        writeScript(user + u"/.plimsor/bin/plimsor"_s, "exit 0\n");
        QCOMPARE(ToolRunner::daemonExecutablePath(home, user), user + u"/.plimsor/bin/plimsor"_s);

        // A layout the slot refuses names a path that never exists.
        QVERIFY(QDir().mkpath(home + u"/bin/nelvar"_s));
        // A directory now stands where the executable belongs. The earlier install still exists,
        // yet it no longer serves as the fall-back.
        const QString refused = ToolRunner::daemonExecutablePath(home, user);
        QVERIFY(refused.endsWith(u"/bin/.refused-daemon-layout"_s));
        QVERIFY(!ToolRunner::runDaemonCommandBounded(refused, {u"panes"_s}, 1s).output);
        QVERIFY(ToolRunner::runDaemonCommand(refused, {u"panes"_s}).launchError);
    }

    void boundedRun_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<std::optional<QString>>("output");

        // 100000 bytes are more than a pipe usually holds (64 KiB on Linux). If the runner left
        // standard error unread, the tool would block there and not reach its echo.
        QTest::newRow("chatty standard error")
            << QByteArray("head -c 100000 /dev/zero | tr '\\0' x >&2\necho out\n") << 0
            << std::optional<QString>(u"out\n"_s);
        QTest::newRow("non-zero exit keeps its output")
            << QByteArray("echo partial\nexit 3\n") << 3 << std::optional<QString>(u"partial\n"_s);
        // The octal escapes print the bytes FF FE, which are not valid UTF-8. The result is an
        // empty string, not an empty optional, so the run still counts as one with output.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("printf '\\377\\376'\n") << 0 << std::optional<QString>(u""_s);
    }

    // The script file is written anew for each row. The 5 s are a ceiling that the short scripts
    // do not come near.
    void boundedRun()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, exitCode);
        QFETCH(std::optional<QString>, output);
        const QString tool = writeScript(m_dir.filePath(u"bounded"_s), body);
        const ToolRunner::BoundedResult result =
            ToolRunner::runDaemonCommandBounded(tool, {u"panes"_s, u"--json"_s}, 5s);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
    }

    // The script ignores TERM, so a polite stop has no effect and the runner has to force the end.
    // The sleep may also hold the output pipe open after its shell is gone, so waiting for the end
    // of output would break the limit. The bound of 3 s leaves room for a slow machine and is
    // still far below the 30 s sleep.
    void boundedRunStopsAToolThatNeverExits()
    {
        const QString tool = writeScript(m_dir.filePath(u"stuck"_s), "trap '' TERM\nsleep 30\n");
        QElapsedTimer timer;
        timer.start();
        const ToolRunner::BoundedResult result =
            ToolRunner::runDaemonCommandBounded(tool, {u"panes"_s}, 300ms);
        QVERIFY(!result.output);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // The script echoes its arguments, so standard output shows that they arrive in order. Exit
    // code 2 is an ordinary result: the launch error stays empty and both streams are kept apart.
    void waitedRunReturnsBothOutputs()
    {
        const QString tool =
            writeScript(m_dir.filePath(u"waited"_s), "echo \"$@\"\necho err >&2\nexit 2\n");
        const ToolRunner::DaemonCommandResult result =
            ToolRunner::runDaemonCommand(tool, {u"daemon"_s, u"status"_s});
        QCOMPARE(result, (ToolRunner::DaemonCommandResult{std::nullopt, 2, u"daemon status\n"_s,
                                                          u"err\n"_s}));
    }

    // The accepted size runs from 1 to 4096 bytes; the rows take the upper limit, one byte above
    // it and the empty token.
    void qrTokenTravelsOnStandardInputOnly_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<std::optional<QString>>("launchError");
        QTest::newRow("largest accepted") << qsizetype(4096) << std::optional<QString>();
        QTest::newRow("one byte too many")
            << qsizetype(4097) << std::optional<QString>(u"Invalid QR credential"_s);
        QTest::newRow("empty") << qsizetype(0)
                               << std::optional<QString>(u"Invalid QR credential"_s);
    }

    void qrTokenTravelsOnStandardInputOnly()
    {
        QFETCH(qsizetype, size);
        QFETCH(std::optional<QString>, launchError);
        const QString seen = m_dir.filePath(u"seen-%1"_s.arg(size));
        // The script first copies standard input to the file, then appends the variable and its
        // arguments. Its cat ends when standard input is closed, so the run also shows that the
        // runner closes it after the token.
        const QString tool = writeScript(
            m_dir.filePath(u"qr-%1"_s.arg(size)),
            "cat > '" + seen.toUtf8() + "'\necho \"env=${VASKEL_QR_DAEMON_TOKEN:-none} args=$*\" >> '" +
                seen.toUtf8() + "'\n");
        // Set in the test's own environment, which a child would normally inherit. The script must
        // still report none, so the runner has to take the variable out.
        qputenv("VASKEL_QR_DAEMON_TOKEN", "leaked");
        const QString token(size, u'q');
        const ToolRunner::DaemonCommandResult result = ToolRunner::runDaemonCommand(
            tool, ToolRunner::qrApplyArguments(u"wss://relay.example"_s), token);
        // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave
        // the variable set for later tests.
        qunsetenv("VASKEL_QR_DAEMON_TOKEN");
        QCOMPARE(result.launchError, launchError);
        // A refused token must stop the call before the tool starts; the script would have created
        // the file.
        if (launchError) {
            QCOMPARE(result.exitCode, -1);
            QVERIFY(!QFile::exists(seen));
            return;
        }
        QCOMPARE(result.exitCode, 0);
        QFile file(seen);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The token carries no newline, so the script's own line follows directly after it. The
        // arguments name the standard-input flag and hold no token.
        QCOMPARE(file.readAll(),
                 token.toUtf8() + "env=none args=daemon apply-qr-token --daemon-token-stdin "
                                  "--relay-url wss://relay.example --force\n");
    }

    void pairingInputTravelsOnStandardInputOnly_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<std::optional<QString>>("launchError");
        QTest::newRow("a code") << u"ABCD1234"_s << std::optional<QString>();
        QTest::newRow("empty") << QString() << std::optional<QString>(u"Invalid pairing input"_s);
        QTest::newRow("two lines")
            << u"ABCD\n1234"_s << std::optional<QString>(u"Invalid pairing input"_s);
    }

    void pairingInputTravelsOnStandardInputOnly()
    {
        QFETCH(QString, input);
        QFETCH(std::optional<QString>, launchError);
        // The script reads one line and prints it beside its arguments, which shows that the code
        // came by standard input and is absent from the command line. Its exit code 1 and error
        // line must come back as a normal result.
        const QString tool =
            writeScript(m_dir.filePath(u"pair"_s), "read -r code\necho \"code=$code args=$*\"\n"
                                                   "echo refused >&2\nexit 1\n");
        const ToolRunner::DaemonCommandResult result = ToolRunner::runDaemonCommandWithInput(
            tool, {u"daemon"_s, u"pair"_s, u"--code-stdin"_s}, input, 5s);
        if (launchError) {
            QCOMPARE(result, (ToolRunner::DaemonCommandResult{launchError, -1, {}, {}}));
            return;
        }
        QCOMPARE(result, (ToolRunner::DaemonCommandResult{
                             std::nullopt, 1, u"code=ABCD1234 args=daemon pair --code-stdin\n"_s,
                             u"refused\n"_s}));
    }

    void pairingRunIsStoppedAtItsTimeOut()
    {
        const QString pidFile = m_dir.filePath(u"stuck-pair.pid"_s);
        // The script records its process id, then exec puts sleep in the same process, so the id
        // stays valid and the ignored TERM stays in force.
        const QString tool =
            writeScript(m_dir.filePath(u"stuck-pair"_s),
                        "echo $$ > '" + pidFile.toUtf8() + "'\ntrap '' TERM\nexec sleep 30\n");
        QElapsedTimer timer;
        timer.start();
        const ToolRunner::DaemonCommandResult result = ToolRunner::runDaemonCommandWithInput(
            tool, {u"daemon"_s, u"pair"_s, u"--code-stdin"_s}, u"ABCD1234"_s, 300ms);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.exitCode, -1);
        // A run cut off at its limit reports through launchError too, with the limit in
        // milliseconds in the text.
        QCOMPARE(result.launchError, std::optional(u"timed out after 300 ms"_s));
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        // A killed process keeps its /proc entry until its parent has collected it, so a missing
        // entry shows that the runner did both.
        QVERIFY(!QFile::exists(u"/proc/"_s + QString::fromLatin1(pid.readAll().trimmed())));
    }

    // Tries the same install command through the waited, the bounded and the detached call. The
    // detached one returns nothing to compare, so the marker file that the script would create
    // stands in as evidence for it.
    void isolatedInstanceWithoutAServiceOfItsOwnRefusesServiceInstall()
    {
        const QString marker = m_dir.filePath(u"ran"_s);
        const QString tool =
            writeScript(m_dir.filePath(u"refused"_s), "touch '" + marker.toUtf8() + "'\n");
        // Without a scoped label its data home lies in a real product home: not its own.
        Isolation::Context context = isolatedContext(m_dir.filePath(u"iso"_s));
        context.launchLabel.reset();
        Isolation::setContextForTesting(std::optional(context));
        const QStringList install{u"daemon"_s, u"install-service"_s};
        QCOMPARE(ToolRunner::runDaemonCommand(tool, install).launchError,
                 u"refused: an isolated instance does not run `vaskel daemon install-service`"_s);
        QVERIFY(!ToolRunner::runDaemonCommandBounded(tool, install, 1s).output);
        ToolRunner::launchDaemonCommandDetached(tool, install);
        QVERIFY(!QFile::exists(marker));
    }

    void processAgeComesFromProc()
    {
        QProcess child;
        child.start(u"sleep"_s, {u"5"_s});
        QVERIFY(child.waitForStarted());
        const std::optional<double> age = ToolRunner::processElapsedSeconds(child.processId());
        QVERIFY(age);
        QVERIFY2(*age >= 0 && *age < 3, qPrintable(QString::number(*age)));
        child.kill();
        child.waitForFinished();
        // QProcess::processId() returns 0 once the child has finished, so this asks for the age of
        // process 0 and the next line for a negative id; both must give no value.
        QVERIFY(!ToolRunner::processElapsedSeconds(child.processId()));
        QVERIFY(!ToolRunner::processElapsedSeconds(-1));
    }
};

QTEST_GUILESS_MAIN(ToolRunnerTest)
#include "ToolRunnerTest.moc"
