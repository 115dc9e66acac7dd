/*
 * Checks how a daemon status snapshot is put together, from the parts up to the whole probe.
 * Table-driven tests feed runtime information, state files, status text and token files to the
 * separate functions and compare whole snapshots. The probe itself is a coroutine, so runProbe
 * turns an event loop until it ends or a deadline passes, first with injected dependencies and at
 * last against a real daemon started from the staged tool. That last test needs tmux and is
 * skipped without it.
 */
#include "Status/DaemonStatusProbe.h"

#include "StatusTestSupport.h"

#include <TestSupport/ShortSocketFolder.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

using ControlPlaneCore::ControlError;
using ControlPlaneCore::ControlResult;
using ControlPlaneCore::ControlRuntimeInfo;
using Snapshot = DaemonStatusSnapshot;
using OptionalSnapshot = std::optional<DaemonStatusSnapshot>;
using Facts = std::optional<BrivaneCore::DaemonHostFacts>;
using Info = std::optional<ControlRuntimeInfo>;

// Test data columns are stored by metatype. The macro has to stand at global scope, and the
// aliases give it and the tables short names for the optional types.
Q_DECLARE_METATYPE(DaemonStatusSnapshot)
Q_DECLARE_METATYPE(OptionalSnapshot)
Q_DECLARE_METATYPE(Facts)
Q_DECLARE_METATYPE(Info)
Q_DECLARE_METATYPE(DaemonTokenState)

using StatusTestSupport::writeScript;

namespace {

/// How the fake daemon answers the runtime-information request.
enum class Answer { Answered, Legacy, Unavailable, TimedOut };

} // namespace

// Placed between two unnamed namespaces because the macro cannot be used inside one, yet needs the
// enum to be declared first.
Q_DECLARE_METATYPE(Answer)

namespace {

// A fixed current time handed to makeSnapshot, so the age of a state file in these tests does not
// depend on the real clock.
constexpr double kNow = 1'700'000'000'000;

// Takes its parameters by value because they must live in the coroutine frame across the co_await.
// When the deadline passes first, runProbe returns while this may still be suspended: the shared
// result then stays valid to write to, and the guarded pointer to the loop becomes null.
QCoro::Task<> storeInto(QCoro::Task<OptionalSnapshot> task,
                        std::shared_ptr<std::optional<OptionalSnapshot>> out,
                        QPointer<QEventLoop> loop)
{
    *out = co_await task;
    if (loop)
        loop->quit();
}

/// Runs a probe to its end under a 10 s deadline; absent when it did not end in time.
std::optional<OptionalSnapshot> runProbe(QCoro::Task<OptionalSnapshot> task)
{
    // There are two layers of optional: the outer one is empty when the probe missed its deadline,
    // the inner one when the probe ended without a snapshot.
    auto out = std::make_shared<std::optional<OptionalSnapshot>>();
    QEventLoop loop;
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    const QCoro::Task<> runner = storeInto(std::move(task), out, QPointer<QEventLoop>(&loop));
    // A task that finished without suspending has already called quit, which has no effect on a
    // loop that is not yet running. Entering exec then would wait out the full 10 seconds.
    if (!out->has_value())
        loop.exec();
    return *out;
}

// Gives the daemon's own version and build separately from the host facts, so a test can make the
// two disagree and see which one wins.
ControlRuntimeInfo info(const QString &version, const QString &build, qint64 pid, Facts facts)
{
    ControlRuntimeInfo runtime;
    runtime.protocolVersion = {u"vaskel-control"_s, 1, 0};
    runtime.daemon = {version, build, pid};
    runtime.hostFacts = std::move(facts);
    return runtime;
}

BrivaneCore::DaemonHostFacts facts(std::optional<QString> version, std::optional<QString> build)
{
    BrivaneCore::DaemonHostFacts hostFacts;
    hostFacts.daemonVersion = std::move(version);
    hostFacts.buildSha = std::move(build);
    hostFacts.relayState = u"connected"_s;
    return hostFacts;
}

// Sets only these four fields. Grants, phone connection and host facts keep their defaults, so
// comparing against the result also checks that the probe left them unset.
Snapshot snapshot(bool running, std::optional<qint64> pid, bool paired, const QString &version)
{
    Snapshot expected;
    expected.isRunning = running;
    expected.pid = pid;
    expected.isPaired = paired;
    expected.version = version;
    return expected;
}


// Returns false on a failed open or a short write. It creates no folders, so callers make the
// parent folder first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The folder is a string literal supplied by the build and joined at compile time, so the tool has
// to be staged there before the real daemon test can run.
QString stagedTool()
{
    return QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel");
}

} // namespace

class DaemonStatusProbeTest : public QObject
{
    Q_OBJECT

private:
    /// Holds data homes whose daemon and tmux listen on sockets.
    TestSupport::ShortSocketFolder m_dir;

private slots:
    // Version and build are chosen separately, host facts first. With daemon 1.0.0 (abc123), facts
    // holding only version 2.0.0 give "2.0.0 (abc123)", and facts holding only build f00d give
    // "1.0.0 (f00d)". Pairing follows the token state alone: a locked credential or a missing
    // keychain item still counts as paired, while an absent token or an unavailable store does
    // not.
    void snapshotFromRuntimeInfo_data()
    {
        QTest::addColumn<Info>("runtime");
        QTest::addColumn<DaemonTokenState>("token");
        QTest::addColumn<Snapshot>("expected");

        const auto withFacts = [](Snapshot s, Facts f) {
            s.hostFacts = std::move(f);
            return s;
        };
        const Facts versionOnly = facts(u"2.0.0"_s, std::nullopt);
        const Facts both = facts(u"2.0.0"_s, u"f00d"_s);
        const Facts buildOnly = facts(std::nullopt, u"f00d"_s);
        // Each streamed value must have exactly the type of its column, in column order, hence the
        // explicit Info and optional wrappers in these tables.
        QTest::addRow("host facts with a version but no build")
            << Info(info(u"1.0.0"_s, u"abc123"_s, 42, versionOnly)) << DaemonTokenState::Absent
            << withFacts(snapshot(true, 42, false, u"2.0.0 (abc123)"_s), versionOnly);
        QTest::addRow("host facts with version and build")
            << Info(info(u"1.0.0"_s, u"abc123"_s, 42, both)) << DaemonTokenState::Available
            << withFacts(snapshot(true, 42, true, u"2.0.0 (f00d)"_s), both);
        QTest::addRow("host facts with a build but no version")
            << Info(info(u"1.0.0"_s, u"abc123"_s, 42, buildOnly)) << DaemonTokenState::Absent
            << withFacts(snapshot(true, 42, false, u"1.0.0 (f00d)"_s), buildOnly);
        QTest::addRow("no host facts")
            << Info(info(u"1.0.0"_s, u"abc123"_s, 7, std::nullopt)) << DaemonTokenState::Absent
            << snapshot(true, 7, false, u"1.0.0 (abc123)"_s);
        QTest::addRow("unreachable, credential locked")
            << Info() << DaemonTokenState::Locked << snapshot(false, std::nullopt, true, {});
        QTest::addRow("unreachable, keychain item missing")
            << Info() << DaemonTokenState::MissingKeychainItem
            << snapshot(false, std::nullopt, true, {});
        QTest::addRow("unreachable, credential store unavailable")
            << Info() << DaemonTokenState::Unavailable << snapshot(false, std::nullopt, false, {});
    }

    void snapshotFromRuntimeInfo()
    {
        QFETCH(Info, runtime);
        QFETCH(DaemonTokenState, token);
        QFETCH(Snapshot, expected);
        // This folder is never created, so no state file can add to the snapshot and the result
        // depends on the row alone.
        QCOMPARE(DaemonStatusProbe::makeSnapshot(runtime, m_dir.filePath(u"empty"_s), token, kNow),
                 expected);
    }

    void snapshotReadsTheFilesTellingWhetherTheDaemonAnswered()
    {
        const QString home = m_dir.filePath(u"files"_s);
        QVERIFY(QDir().mkpath(home + u"/daemon"_s));
        // QByteArray::number writes a double with six significant digits, here as 1.7e+12. That is
        // exact for this value, but a kNow with more digits would be rounded and the file's time
        // would no longer equal it.
        const QByteArray fresh = "{\"granted\": true, \"ts\": " + QByteArray::number(kNow) + "}";
        QVERIFY(writeFile(home + u"/daemon/automation.json"_s, fresh));
        QVERIFY(writeFile(home + u"/daemon/accessibility.json"_s, fresh));
        // The time here is 1, far older than kNow, and the test still expects the connection to be
        // reported.
        QVERIFY(writeFile(home + u"/daemon/ios-presence.json"_s,
                          "{\"connected\": true, \"ts\": 1, \"generation\": \"g\", "
                          "\"observed\": true}"));

        const Snapshot answered = DaemonStatusProbe::makeSnapshot(
            info(u"1"_s, u"b"_s, 1, std::nullopt), home, DaemonTokenState::Absent, kNow);
        QCOMPARE(answered.daemonAutomationGranted, std::optional(true));
        QCOMPARE(answered.daemonAccessibilityGranted, std::optional(true));
        QCOMPARE(answered.daemonIosConnected, std::optional(true));
        // No file was written for this grant, so it must stay unknown and not turn into a denial.
        QCOMPARE(answered.daemonFullDiskAccessGranted, std::nullopt);

        // A silent daemon's grant files are not believed.
        const Snapshot silent =
            DaemonStatusProbe::makeSnapshot(std::nullopt, home, DaemonTokenState::Absent, kNow);
        QCOMPARE(silent, snapshot(false, std::nullopt, false, {}));
    }

    void parsesStatusText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Snapshot>("expected");

        // Takes a pointer to member, so one helper can set whichever grant field a row needs on a
        // copy of the base snapshot.
        const auto with = [](Snapshot s, auto field, std::optional<bool> value) {
            s.*field = value;
            return s;
        };
        const Snapshot empty;
        QTest::addRow("empty text") << QString() << empty;
        Snapshot full = snapshot(true, 4242, true, u"3.1.0 (deadbeef)"_s);
        full.daemonAutomationGranted = true;
        full.daemonAccessibilityGranted = false;
        full.daemonFullDiskAccessGranted = true;
        full.daemonIosConnected = false;
        QTest::addRow("every key")
            << u"launchd loaded : yes\npid : 4242\npaired : yes\nversion : 3.1.0 (deadbeef)\n"
               "automation : granted\naccessibility : denied\nfull disk access : granted\n"
               "ios connected : no\n"_s
            << full;
        QTest::addRow("spaces and tabs around key and value")
            << u"\t launchd loaded \t :  yes\t\n  pid : \t12 "_s << snapshot(true, 12, false, {});
        QTest::addRow("loaded without a pid is not running") << u"launchd loaded : yes"_s << empty;
        // The pid is kept even though the job is not loaded; running needs both a loaded job and a
        // valid pid.
        QTest::addRow("pid without loaded is not running")
            << u"launchd loaded : no\npid : 99"_s << snapshot(false, 99, false, {});
        QTest::addRow("pid with letters")
            << u"launchd loaded : yes\npid : 12ab"_s << snapshot(false, std::nullopt, false, {});
        // Lines are split at the newline and only spaces and tabs are trimmed, so the value stays
        // "yes" plus a carriage return and matches nothing.
        QTest::addRow("carriage return spoils the value")
            << u"launchd loaded : yes\r\npid : 12\r\npaired : yes\r\n"_s
            << snapshot(false, std::nullopt, false, {});
        // A later bad pid clears an earlier good one: 1 followed by x leaves no pid. Grants
        // differ, as the row with an unknown word after "granted" shows, where the earlier answer
        // stays.
        QTest::addRow("later line overrides")
            << u"automation : granted\nautomation : denied\npid : 1\npid : x"_s
            << with(empty, &Snapshot::daemonAutomationGranted, false);
        QTest::addRow("other grant words leave the state unknown")
            << u"accessibility : maybe\nios connected : perhaps"_s << empty;
        QTest::addRow("other grant word keeps an earlier answer")
            << u"accessibility : granted\naccessibility : unknown"_s
            << with(empty, &Snapshot::daemonAccessibilityGranted, true);
        // The separator is a colon with a space on each side. A line must split into exactly two
        // parts, so "version : 1.0 : beta" is dropped whole and not cut short.
        QTest::addRow("separator inside the value gives three parts")
            << u"version : 1.0 : beta"_s << empty;
        QTest::addRow("bare colon is no separator") << u"version:1.0\npid:5"_s << empty;
        QTest::addRow("keys are case-sensitive")
            << u"Launchd Loaded : yes\nPID : 5\nPaired : yes"_s << empty;
        QTest::addRow("unknown key") << u"relay : connected"_s << empty;
    }

    void parsesStatusText()
    {
        QFETCH(QString, text);
        QFETCH(Snapshot, expected);
        QCOMPARE(DaemonStatusProbe::parseDaemonStatus(text), expected);
    }

    // The status tool is a fallback for one case, a daemon that answers but does not know the
    // runtime request. A missing socket or a time-out already means not running, so the tool must
    // not be started. When the fallback gives no text the probe has no snapshot at all, which
    // differs from a snapshot saying the daemon is stopped.
    void probeChoosesItsSource_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<std::optional<QString>>("legacyText");
        QTest::addColumn<bool>("legacyRuns");
        QTest::addColumn<OptionalSnapshot>("expected");

        QTest::addRow("runtime information")
            << Answer::Answered << std::optional<QString>() << false
            << OptionalSnapshot(snapshot(true, 77, true, u"1.2.3 (cafe)"_s));
        QTest::addRow("old daemon: status text")
            << Answer::Legacy << std::optional(u"launchd loaded : yes\npid : 5\npaired : no"_s)
            << true << OptionalSnapshot(snapshot(true, 5, false, {}));
        QTest::addRow("old daemon, tool gave nothing")
            << Answer::Legacy << std::optional<QString>() << true << OptionalSnapshot();
        QTest::addRow("socket missing: not running")
            << Answer::Unavailable << std::optional<QString>() << false
            << OptionalSnapshot(snapshot(false, std::nullopt, true, {}));
        QTest::addRow("time-out: not running")
            << Answer::TimedOut << std::optional<QString>() << false
            << OptionalSnapshot(snapshot(false, std::nullopt, true, {}));
    }

    void probeChoosesItsSource()
    {
        QFETCH(Answer, answer);
        QFETCH(std::optional<QString>, legacyText);
        QFETCH(bool, legacyRuns);
        QFETCH(OptionalSnapshot, expected);

        auto legacyPaths = std::make_shared<QStringList>();
        DaemonStatusProbe::Dependencies dependencies;
        // A lambda coroutine reads its captures through the closure, which must therefore still
        // exist when answer is read. This one has no co_await and runs straight to its co_return.
        dependencies.runtimeInfo = [answer]() -> QCoro::Task<ControlResult<ControlRuntimeInfo>> {
            using namespace ControlPlaneCore;
            switch (answer) {
            case Answer::Answered:
                co_return info(u"1.2.3"_s, u"cafe"_s, 77, std::nullopt);
            case Answer::Legacy:
                co_return std::unexpected(ControlError(ControlRuntimeInfoError{}));
            case Answer::Unavailable:
                co_return std::unexpected(ControlError(DaemonUnavailable{u"no socket"_s, false}));
            // Leaves the switch for the time-out error below, which also gives the coroutine a
            // return on every path.
            case Answer::TimedOut:
                break;
            }
            co_return std::unexpected(ControlError(
                ControlPlaneError{ControlPlaneError::Kind::Timeout, u"runtime-info"_s}));
        };
        // Locked counts as paired, so rows that do not use the status text expect paired to be
        // true. The old-daemon row expects false, which shows that there the text decides.
        dependencies.tokenState = [](const QString &) { return DaemonTokenState::Locked; };
        dependencies.legacyStatus = [legacyPaths, legacyText](const QString &path) {
            legacyPaths->append(path); // on the worker; read only after the probe ended
            return legacyText;
        };

        const std::optional<OptionalSnapshot> result =
            runProbe(DaemonStatusProbe::probeDaemonStatus(u"/opt/tool"_s, m_dir.filePath(u"none"_s),
                                                          dependencies));
        // Must come before legacyPaths is read: after a missed deadline the worker could still be
        // appending to the list.
        QVERIFY2(result, "the probe did not end");
        QCOMPARE(*result, expected);
        // Checks that the tool was run once with the path unchanged, or not at all.
        QCOMPARE(*legacyPaths, legacyRuns ? QStringList{u"/opt/tool"_s} : QStringList{});
    }

    void legacyCommandIsBounded_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<std::optional<QString>>("expected");

        // The script exits without output unless it is called with "daemon status", so this row
        // also checks the arguments. Exit status 4 does not discard the text.
        QTest::addRow("text and a failing exit status")
            << QByteArray("[ \"$1 $2\" = \"daemon status\" ] || exit 9\n"
                          "printf 'pid : 3\\n'; exit 4\n")
            << std::optional(u"pid : 3\n"_s);
        // One mebibyte is more than a pipe normally holds. If standard error were not read, the
        // script would block before it reached its printf.
        QTest::addRow("chatty standard error is drained")
            << QByteArray("head -c 1048576 /dev/zero >&2; printf 'paired : yes'\n")
            << std::optional(u"paired : yes"_s);
        // 20000 lines of 12 bytes make 240000 bytes, so the output has to be read while the tool
        // is still writing.
        QTest::addRow("large standard output")
            << QByteArray("i=0; while [ $i -lt 20000 ]; do echo 'version : x'; i=$((i+1)); "
                          "done\n")
            << std::optional(u"version : x\n"_s.repeated(20000));
        // The text printed before the hang is dropped, since a tool that was stopped may have
        // given only part of its answer. exec replaces the shell with sleep, so stopping the
        // process leaves no child holding the pipe open.
        QTest::addRow("hung tool is stopped")
            << QByteArray("printf 'pid : 1\\n'; exec sleep 30\n") << std::optional<QString>();
        QTest::addRow("killed by a signal")
            << QByteArray("kill -9 $$\n") << std::optional<QString>();
    }

    void legacyCommandIsBounded()
    {
        QFETCH(QByteArray, script);
        QFETCH(std::optional<QString>, expected);
        // The file is named after the row, for example hung-tool-is-stopped, so each row runs its
        // own script.
        const QString tool = writeScript(
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')),
            script);
        QVERIFY(!tool.isEmpty());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(DaemonStatusProbe::runLegacyStatusCommand(tool, 500ms), expected);
        // The limit is far above the 500 ms allowed to the tool, to tolerate a slow machine, yet
        // far below the 30 s sleep of the hung script.
        QVERIFY2(clock.elapsed() < 5000, "the run was not bounded");
    }

    void legacyCommandWithoutATool()
    {
        QCOMPARE(DaemonStatusProbe::runLegacyStatusCommand(m_dir.filePath(u"missing"_s)),
                 std::nullopt);
    }

    // The token may follow other settings in the file, and a key with an empty value counts the
    // same as no file.
    void tokenStateFromTheDaemonFile_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("content");
        QTest::addColumn<DaemonTokenState>("expected");

        QTest::addRow("no file") << std::optional<QByteArray>() << DaemonTokenState::Absent;
        QTest::addRow("token line") << std::optional<QByteArray>("OTHER=1\nDAEMON_TOKEN=abc\n")
                                    << DaemonTokenState::Available;
        QTest::addRow("empty token")
            << std::optional<QByteArray>("DAEMON_TOKEN=\n") << DaemonTokenState::Absent;
    }

    void tokenStateFromTheDaemonFile()
    {
        QFETCH(std::optional<QByteArray>, content);
        QFETCH(DaemonTokenState, expected);
        // Hashing the row name gives each row its own folder. The daemon folder is made even for
        // the row without a file, so only the file itself is missing there.
        const QString home = m_dir.filePath(
            u"token-"_s + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag()))));
        QVERIFY(QDir().mkpath(home + u"/daemon"_s));
        if (content)
            QVERIFY(writeFile(home + u"/daemon/.env"_s, *content));
        QCOMPARE(daemonTokenStateFromFile(home), expected);
    }

    void probesTheRealDaemon()
    {
        if (QStandardPaths::findExecutable(u"tmux"_s).isEmpty())
            QSKIP("tmux is not installed");
        const QString home = m_dir.filePath(u"nelvar"_s);
        QVERIFY(QDir().mkpath(home));
        const QByteArray previousHome = qgetenv("NELVAR_HOME");
        // Set before the daemon starts, because a child process takes its environment at launch.
        // The stop and status commands run later inherit the same home.
        qputenv("NELVAR_HOME", home.toUtf8());
        qunsetenv("CONTROL_TOKEN");
        const auto restore = qScopeGuard([&] { qputenv("NELVAR_HOME", previousHome); });

        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(stagedTool(), {u"daemon"_s, u"start"_s});
        // Guards run in reverse order, so the processes are ended before the environment is put
        // back, also when a check returns early. The tmux server is a process of its own and
        // survives the kill; naming its socket ends the one in this home and leaves a user's own
        // server alone.
        const auto reap = qScopeGuard([&] {
            if (daemon.state() != QProcess::NotRunning) {
                daemon.kill();
                daemon.waitForFinished(5000);
            }
            QProcess tmux;
            tmux.setStandardOutputFile(QProcess::nullDevice());
            tmux.setStandardErrorFile(QProcess::nullDevice());
            tmux.start(u"tmux"_s, {u"-S"_s, home + u"/tmux/vaskel.sock"_s, u"kill-server"_s});
            tmux.waitForFinished(5000);
        });
        QByteArray output;
        // Each readAll empties the buffer, so the output is gathered across polls; otherwise the
        // awaited words could be split between two reads. The wait also ends when the daemon exits
        // early, and the next check then fails with what it printed.
        QTRY_VERIFY2_WITH_TIMEOUT((output += daemon.readAll()).contains("listening on") ||
                                      daemon.state() == QProcess::NotRunning,
                                  output.constData(), 10000);
        QVERIFY2(daemon.state() == QProcess::Running, output.constData());

        const std::optional<OptionalSnapshot> running =
            runProbe(DaemonStatusProbe::probeDaemonStatus(stagedTool(), home));
        QVERIFY2(running && *running, "the probe gave no snapshot");
        const Snapshot &up = **running;
        QVERIFY(up.isRunning);
        // Equality holds only because the started process is itself the daemon and does not hand
        // over to a background child.
        QCOMPARE(up.pid, std::optional<qint64>(daemon.processId()));
        // The real version and build vary, so only the form "version (build)" is checked.
        QVERIFY2(up.version.endsWith(u')') && up.version.contains(u" ("_s), qPrintable(up.version));
        QVERIFY(!up.isPaired);
        // The daemon writes its grant files as it starts.
        QCOMPARE(up.daemonAutomationGranted, std::optional(true));
        QCOMPARE(up.daemonAccessibilityGranted, std::optional(true));

        // The real tool's status command runs through the bounded runner too.
        const std::optional<QString> status =
            DaemonStatusProbe::runLegacyStatusCommand(stagedTool());
        QVERIFY2(status && status->contains(u"daemon running"_s),
                 qPrintable(status.value_or(u"no output"_s)));

        QCOMPARE(QProcess::execute(stagedTool(), {u"daemon"_s, u"stop"_s}), 0);
        // The stop command can return before the daemon has exited. Polling also runs the event
        // loop, through which QProcess learns of the exit.
        QTRY_COMPARE_WITH_TIMEOUT(daemon.state(), QProcess::NotRunning, 10000);

        const std::optional<OptionalSnapshot> stopped =
            runProbe(DaemonStatusProbe::probeDaemonStatus(stagedTool(), home));
        QVERIFY2(stopped && *stopped, "the probe gave no snapshot");
        // Even if the grant files are still on disk, a stopped daemon must yield no grants from
        // them.
        QCOMPARE(**stopped, snapshot(false, std::nullopt, false, {}));
    }
};

QTEST_GUILESS_MAIN(DaemonStatusProbeTest)
#include "DaemonStatusProbeTest.moc"
