/*
 * Tests the update path in three layers: the readers of the tool's text through data tables, the
 * checker with a coroutine in place of its catalog, and the installer against small shell scripts.
 * A fixture supplies the installer's hooks, so the tests decide the answers and count the
 * questions and relaunches. Asynchronous results are awaited on the event loop with a timeout. The
 * tables hold exact lines and messages, so a changed wording shows up as a failing row.
 */
#include "App/StartupPresentationGate.h"
#include "App/tests/RunEventLoop.h"
#include "Updates/InstallFlow.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QCoro/QCoroTimer>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// QtTest calls the private slots as tests and runs a slot once for each row its `_data` partner
// adds.
class InstallFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void showsUpdateIndicator_data();
    void showsUpdateIndicator();
    void checkerStartsChecking();
    void aCheckPublishesOnlyItsNewestOutcome();
    void theChannelIsStoredAndRecheckedOnlyWhenItChanges();
    void theFirstCheckWaitsForTheFirstWindow();
    void outputLinesNameStages_data();
    void outputLinesNameStages();
    void percentagesAreRead_data();
    void percentagesAreRead();
    void theToolsEndIsRead_data();
    void theToolsEndIsRead();
    void installEndsAsTheToolSays_data();
    void installEndsAsTheToolSays();
    void aHandOffWaitsForTheMarkerThenRelaunchesOnce();
    void aRelaunchOpensTheInstalledTree_data();
    void aRelaunchOpensTheInstalledTree();
};

namespace {

/// An installer whose tool is a shell script in a folder of its own; every hook is counted.
struct InstallerFixture
{
    // Declared first because the tool's path is built from it, and members are initialised in
    // declaration order.
    QTemporaryDir folder;
    // Just a path: no file is there until writeTool() runs, which is how the missing tool is
    // tested.
    QString tool = folder.filePath(u"vaskel"_s);
    bool permitted = true;
    bool confirmAnswer = true;
    int confirms = 0;
    int relaunches = 0;
    // Empty means the reopening was started; a text is the error the installer has to report.
    std::optional<QString> relaunchError;
    // Declared last, so it is destroyed first, while the folder and the values its hooks read
    // through `this` still exist. The hooks read them at call time, so a test may change them
    // after construction.
    UpdateInstaller installer{UpdateInstaller::Hooks{
        [this] {
            ++confirms;
            return confirmAnswer;
        },
        [this] { return tool; }, [this] { return QFile::exists(folder.filePath(u"marker"_s)); },
        [this] { return permitted; },
        [this] {
            ++relaunches;
            return relaunchError;
        }}};

    // The first line makes the file runnable as a program of its own, with `body` executed by sh.
    // A failed check leaves this helper and marks the running test as failed.
    void writeTool(const QByteArray &body, bool executable = true)
    {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the script and gives up the write handle; a system may refuse to execute
        // a file still open for writing.
        file.close();
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    bool running() const
    {
        return installer.state().kind == UpdateInstaller::State::Kind::installing;
    }
};

} // namespace

void InstallFlowTest::showsUpdateIndicator_data()
{
    QTest::addColumn<UpdateResult>("result");
    QTest::addColumn<bool>("shows");
    QTest::addRow("update available")
        << UpdateResult::updateAvailable(u"2.0"_s, 200, QUrl(u"https://example.com/a"_s)) << true;
    QTest::addRow("retryable failure") << UpdateResult::retryableFailure(u"later"_s) << true;
    QTest::addRow("up to date") << UpdateResult::upToDate(100) << false;
    QTest::addRow("plain failure") << UpdateResult::failed(u"broken"_s) << false;
    QTest::addRow("checking") << UpdateResult::checking() << false;
    QTest::addRow("pending restart") << UpdateResult::pendingRestart() << false;
}

void InstallFlowTest::showsUpdateIndicator()
{
    QFETCH(UpdateResult, result);
    // QTEST compares with the named column of the current row, so the expected value needs no
    // fetch.
    QTEST(InstallFlow::showsUpdateIndicator(result), "shows");
}

void InstallFlowTest::checkerStartsChecking()
{
    const UpdateChecker checker(nullptr);
    QCOMPARE(checker.result(), UpdateResult::checking());
    // Reading through the property as well covers the type's conversion to and from QVariant.
    QCOMPARE(checker.property("result").value<UpdateResult>(), UpdateResult::checking());
}

void InstallFlowTest::aCheckPublishesOnlyItsNewestOutcome()
{
    UpdateChecker checker(nullptr);
    int answered = 0;
    int finished = 0;
    const UpdateResult offered = UpdateResult::updateAvailable(u"2.0"_s, 200, QUrl(u"https://e/a"_s));
    checker.setCatalogSource([&]() -> QCoro::Task<UpdateChecker::Evaluation> {
        // Taken before the wait: both runs share `answered`, which would read 2 for either of them
        // afterwards.
        const int mine = ++answered;
        // The first check is slower than the second.
        co_await QCoro::sleepFor(std::chrono::milliseconds(mine == 1 ? 300 : 10));
        ++finished;
        co_return UpdateChecker::Evaluation{mine == 1 ? UpdateResult::failed(u"late"_s) : offered,
                                            mine != 1};
    });
    QSignalSpy results(&checker, &UpdateChecker::resultChanged);
    checker.check();
    // Started with no event loop turn in between, so the first check is still in its 300 ms wait.
    checker.check();
    // Waits for both answers. Stopping at the first result would end the test before the late one
    // had a chance to overwrite it.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 5000);
    QCOMPARE(checker.checksStarted(), 2);
    // The slower first answer came last and was dropped.
    QCOMPARE(checker.result(), offered);
    // The flag comes with its answer: true belongs to the offer, false to the dropped failure.
    QVERIFY(checker.allowsCatalogInstall());
    // A single signal for two checks: neither the dropped answer nor the start of a check
    // published anything.
    QCOMPARE(results.size(), 1);
}

void InstallFlowTest::theChannelIsStoredAndRecheckedOnlyWhenItChanges()
{
    QTemporaryDir dir;
    const auto defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"standard.ini"_s));
    const QString key = UpdateCheckerCore::UpdateChannelPreference::kDefaultsKey;
    // Stored before the checker exists, so that it starts out on Beta.
    defaults->setValue(key, u"beta"_s);
    UpdateChecker checker(defaults);
    QCOMPARE(checker.updateChannel(), UpdateChecker::Channel::Beta);
    int reads = 0;
    checker.setCatalogSource([&]() -> QCoro::Task<UpdateChecker::Evaluation> {
        ++reads;
        co_return UpdateChecker::Evaluation{UpdateResult::upToDate(1), true};
    });
    QSignalSpy changes(&checker, &UpdateChecker::updateChannelChanged);
    // With the key gone, any write by the next call would be visible. The checker keeps the
    // channel it has already read, so Beta still counts as unchanged.
    defaults->remove(key);
    // The same channel: nothing stored, published or checked.
    checker.setUpdateChannel(UpdateChecker::Channel::Beta, true);
    QVERIFY(!defaults->contains(key));
    QCOMPARE(changes.size(), 0);
    QCOMPARE(checker.checksStarted(), 0);
    // Another one: stored as its text, published, checked again when asked.
    checker.setUpdateChannel(UpdateChecker::Channel::Stable, false);
    QCOMPARE(defaults->value(key), QVariant(u"stable"_s));
    QCOMPARE(changes.size(), 1);
    // The second argument was false, so the new channel is stored and published without a check.
    QCOMPARE(checker.checksStarted(), 0);
    checker.setUpdateChannel(UpdateChecker::Channel::Beta, true);
    QCOMPARE(defaults->value(key), QVariant(u"beta"_s));
    QCOMPARE(changes.size(), 2);
    QTRY_COMPARE(reads, 1);
    QCOMPARE(checker.result(), UpdateResult::upToDate(1));
}

void InstallFlowTest::theFirstCheckWaitsForTheFirstWindow()
{
    StartupPresentationGate gate;
    gate.raise();
    UpdateChecker checker(nullptr);
    int reads = 0;
    checker.setCatalogSource([&]() -> QCoro::Task<UpdateChecker::Evaluation> {
        ++reads;
        co_return UpdateChecker::Evaluation{UpdateResult::upToDate(7), true};
    });
    checker.startFirstCheck(gate);
    // Gives a check that ignored the gate the chance to start before the zero is asserted.
    QCoreApplication::processEvents();
    QCOMPARE(checker.checksStarted(), 0);
    QCOMPARE(checker.result(), UpdateResult::checking());
    // The presentation is committed once the loop goes idle after arming.
    gate.armCommitObserver();
    // A real event loop: only a loop about to block commits the presentation.
    QVERIFY(Testing::runEventLoopUntil([&] { return reads == 1; }, std::chrono::seconds(5)));
    QCOMPARE(checker.checksStarted(), 1);
    QCOMPARE(checker.result(), UpdateResult::upToDate(7));
}

void InstallFlowTest::outputLinesNameStages_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<InstallStage>>("stage");
    // QTest expects each cell in the column's exact type, hence a typed empty optional here and
    // stages wrapped in std::optional below.
    const std::optional<InstallStage> none;
    QTest::addRow("blank") << QString() << none;
    QTest::addRow("spaces") << u"   \t "_s << none;
    // Leading spaces and letter case do not matter when a line is matched to a stage.
    QTest::addRow("catalog, capitalised") << u"  CHECKING Releases Catalog…"_s
                                          << std::optional(InstallStage::checking);
    QTest::addRow("up to date") << u"Already up to date (2.4.0)"_s
                                << std::optional(InstallStage::upToDate);
    // The bare word names no stage; it takes something after it, as in the next row.
    QTest::addRow("downloading alone") << u"downloading"_s << none;
    QTest::addRow("downloading a file") << u"Downloading Nelvar-2.4.0.tar"_s
                                        << std::optional(InstallStage::downloading);
    // No known word here: the bracketed percentage is enough to make it a download.
    QTest::addRow("any percentage") << u"fetching parts (42%)"_s
                                    << std::optional(InstallStage::downloading);
    QTest::addRow("checksum") << u"SHA256 OK"_s << std::optional(InstallStage::verifying);
    QTest::addRow("quitting") << u"Quitting the running app"_s
                              << std::optional(InstallStage::installing);
    // The line also starts like an ordinary installing line, so the restart note has to win over
    // that prefix.
    QTest::addRow("installing with the restart note")
        << u"installing Nelvar 2.4.0 (daemon restarting \u2014 reconnect in ~5s)"_s
        << std::optional(InstallStage::restarting);
    // Lower case is accepted for the stage shown, while acknowledgedHandoff() rejects the same
    // text in theToolsEndIsRead_data().
    QTest::addRow("hand-off, lower case") << u"brivane_update_handoff=1"_s
                                          << std::optional(InstallStage::restarting);
    QTest::addRow("nothing known") << u"hello"_s << none;
}

void InstallFlowTest::outputLinesNameStages()
{
    QFETCH(QString, line);
    QTEST(InstallFlow::stage(line), "stage");
}

void InstallFlowTest::percentagesAreRead_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<double>>("fraction");
    const std::optional<double> none;
    QTest::addRow("42") << u"a (42%)"_s << std::optional(0.42);
    // Of two bracketed percentages the last one counts: 42.5 / 100 = 0.425, not 0.1.
    QTest::addRow("42.5") << u"(10%) then (42.5%)"_s << std::optional(0.425);
    // Values are clamped to the range 0 to 1: 150% would be 1.5 and becomes 1.0, and -3% below
    // becomes 0.0.
    QTest::addRow("above 100") << u"(150%)"_s << std::optional(1.0);
    QTest::addRow("negative") << u"(-3%)"_s << std::optional(0.0);
    // The number has to follow the bracket directly; a space is not skipped.
    QTest::addRow("space before") << u"( 42%)"_s << none;
    QTest::addRow("no bracket") << u"42%"_s << none;
    QTest::addRow("bracket after the percent") << u"42% (x"_s << none;
    QTest::addRow("letters") << u"(4a2%)"_s << none;
}

void InstallFlowTest::percentagesAreRead()
{
    QFETCH(QString, line);
    QFETCH(std::optional<double>, fraction);
    const std::optional<double> read = InstallProgress::parsePercent(line);
    // Comparing presence first means that `*read` below is reached with a value in it.
    QCOMPARE(read.has_value(), fraction.has_value());
    if (fraction)
        QVERIFY(qAbs(*read - *fraction) < 1e-9);
}

void InstallFlowTest::theToolsEndIsRead_data()
{
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("handoff");
    QTest::addColumn<QString>("message");
    // Both spellings of a full disk, in whatever letter case these rows use, give this one message
    // in place of the tool's own text.
    const QString full = InstallWatchdog::outOfSpaceMessage();
    QTest::addRow("ENOSPC") << 1 << QString() << u"write: ENOSPC"_s << false << full;
    QTest::addRow("no space, capitals") << 1 << QString() << u"NO SPACE LEFT ON DEVICE"_s << false
                                        << full;
    // Error output comes first, each part is trimmed, and a newline joins them: "A" and " B \n"
    // give "A\nB".
    QTest::addRow("error then output") << 1 << u" B \n"_s << u"A"_s << false << u"A\nB"_s;
    // Output of nothing but spaces counts as none, so the message falls back to the exit code.
    QTest::addRow("blank, exit 3") << 3 << u" "_s << QString() << false
                                   << u"Update failed (exit 3)"_s;
    QTest::addRow("blank, exit -1") << -1 << QString() << QString() << false
                                    << u"Update failed (exit -1)"_s;
    // The marker may stand among other lines and have spaces around it. The message column is the
    // joined output regardless of the hand-off.
    QTest::addRow("hand-off among lines") << 0 << u"x\n  BRIVANE_UPDATE_HANDOFF=1  \ny"_s
                                          << QString() << true << u"x\n  BRIVANE_UPDATE_HANDOFF=1  \ny"_s;
    QTest::addRow("hand-off in lower case") << 0 << u"brivane_update_handoff=1"_s << QString()
                                            << false << u"brivane_update_handoff=1"_s;
    // A non-zero exit cancels the hand-off even though the marker was printed.
    QTest::addRow("hand-off, exit 2") << 2 << u"BRIVANE_UPDATE_HANDOFF=1"_s << QString() << false
                                      << u"BRIVANE_UPDATE_HANDOFF=1"_s;
    // The restart note counts as a hand-off without the marker line, but the dash must be the long
    // one, as the next row shows.
    QTest::addRow("installing with the note")
        << 0 << u"installing 2.4 (daemon restarting \u2014 reconnect in ~5s)"_s << QString() << true
        << u"installing 2.4 (daemon restarting \u2014 reconnect in ~5s)"_s;
    QTest::addRow("note with a plain hyphen")
        << 0 << u"installing 2.4 (daemon restarting - reconnect in ~5s)"_s << QString() << false
        << u"installing 2.4 (daemon restarting - reconnect in ~5s)"_s;
}

void InstallFlowTest::theToolsEndIsRead()
{
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTEST(InstallWatchdog::acknowledgedHandoff(exit, out), "handoff");
    QTEST(InstallWatchdog::failureMessage(out, err, exit), "message");
}

void InstallFlowTest::installEndsAsTheToolSays_data()
{
    using Kind = UpdateInstaller::State::Kind;
    QTest::addColumn<QByteArray>("tool"); // empty: no tool at all
    QTest::addColumn<bool>("permitted");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("confirms");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // "%1": the tool's path
    QTest::addRow("up to date") << QByteArray("echo 'Already up to date'") << true << true << 1
                                << int(Kind::upToDate) << QString();
    // Exit 0 is not enough for success: output that is neither recognised as up to date nor a
    // hand-off ends as a failure with that output as its text.
    QTest::addRow("up to date in other letters")
        << QByteArray("echo 'UP TO DATE'") << true << true << 1 << int(Kind::failed)
        << u"UP TO DATE"_s;
    QTest::addRow("disk full") << QByteArray("echo 'write: No space left on device' >&2; exit 1")
                               << true << true << 1 << int(Kind::failed)
                               << InstallWatchdog::outOfSpaceMessage();
    QTest::addRow("silent success") << QByteArray("exit 0") << true << true << 1
                                    << int(Kind::failed) << u"Update failed (exit 0)"_s;
    // Declining goes back to idle, not to a failure.
    QTest::addRow("answered Later") << QByteArray("exit 0") << true << false << 1 << int(Kind::idle)
                                    << QString();
    // No question is counted, so the permission is looked at before the user is asked.
    QTest::addRow("isolated instance") << QByteArray("exit 0") << false << true << 0
                                       << int(Kind::failed)
                                       << u"Updates are disabled: this is an isolated instance."_s;
    // One question is counted here: the missing tool is noticed after the answer. The path differs
    // for each fixture, so the row holds a placeholder.
    QTest::addRow("no tool") << QByteArray() << true << true << 1 << int(Kind::failed)
                             << u"vaskel binary not executable at %1\nReinstall the app to recover."_s;
}

void InstallFlowTest::installEndsAsTheToolSays()
{
    QFETCH(QByteArray, tool);
    QFETCH(bool, permitted);
    QFETCH(bool, confirm);
    QFETCH(QString, text);
    InstallerFixture fixture;
    fixture.permitted = permitted;
    fixture.confirmAnswer = confirm;
    if (!tool.isEmpty())
        fixture.writeTool(tool);
    fixture.installer.install(false);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.running(), 10000);
    QTEST(fixture.confirms, "confirms");
    QTEST(int(fixture.installer.state().kind), "kind");
    // arg() is applied just to the text with a placeholder; QString warns when there is none to
    // replace.
    QCOMPARE(fixture.installer.state().text, text.contains(u"%1"_s) ? text.arg(fixture.tool) : text);
    // Only `idle` starts an install: once ended, a second call asks nothing.
    const int asked = fixture.confirms;
    fixture.installer.install(false);
    // The "answered Later" row is back in idle, where the second call may ask again, so it is left
    // out of this comparison.
    if (fixture.installer.state().kind != UpdateInstaller::State::Kind::idle)
        QCOMPARE(fixture.confirms, asked);
    // A tool started by the second call must end before reset(), which would leave it running.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.running(), 10000);
    fixture.installer.reset();
    QCOMPARE(fixture.installer.state(), UpdateInstaller::State::idle());
    QCOMPARE(fixture.installer.stage(), InstallStage::idle);
}

void InstallFlowTest::aHandOffWaitsForTheMarkerThenRelaunchesOnce()
{
    InstallerFixture fixture;
    // The script stops at two gates so that the test can look at each stage: it downloads until
    // "$0.go" exists, then announces the hand-off and waits for "$0.marker". `$0` is the script's
    // path. The last command creates "marker" in the same folder, a different file from the gate
    // and the one the fixture's hook looks for. The long dash is written as its UTF-8 bytes.
    fixture.writeTool("echo 'Checking releases catalog'\n"
                      "echo 'Downloading Nelvar 2.4.0 (42%)'\n"
                      "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                      "echo 'installing Nelvar 2.4.0 (daemon restarting \xe2\x80\x94 reconnect in ~5s)'\n"
                      "echo '  BRIVANE_UPDATE_HANDOFF=1 '\n"
                      "while [ ! -e \"$0.marker\" ]; do sleep 0.05; done\n"
                      "touch \"$(dirname \"$0\")/marker\"");
    fixture.installer.install(true);
    QCOMPARE(fixture.confirms, 0);
    QVERIFY(fixture.running());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.installer.stage(), InstallStage::downloading, 10000);
    QCOMPARE(fixture.installer.progressFraction(), std::optional(0.42));
    QCOMPARE(fixture.installer.state().text, u"Downloading Nelvar 2.4.0 (42%)"_s);
    // Opening for writing creates the file, and its existence is all the script waits for.
    QVERIFY(QFile(fixture.tool + u".go"_s).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.installer.stage(), InstallStage::restarting, 10000);
    // The hand-off line is never shown as progress.
    QVERIFY(!fixture.installer.state().text.contains(u"HANDOFF"_s));
    QVERIFY(fixture.installer.state().text.startsWith(u"installing"_s));
    // The 42% belonged to the download and must not linger in later stages.
    QVERIFY(!fixture.installer.progressFraction());
    // The tool writes the marker as it ends; the wait after the hand-off finds it.
    QVERIFY(QFile(fixture.tool + u".marker"_s).open(QIODevice::WriteOnly));
    // Four polls of 3000 ms allow 12 seconds, enough for the script to finish and for a poll that
    // has just missed the marker to come round again.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.installer.state().kind,
                              UpdateInstaller::State::Kind::pendingRestart,
                              int(UpdateInstaller::kMarkerPollInterval.count()) * 4);
    // The stage stays the same while the state moves on to pendingRestart, so a view shows no
    // jump.
    QCOMPARE(fixture.installer.stage(), InstallStage::restarting);
    // The automatic relaunch waits 1500 ms, so none has happened yet; the 5000 ms below cover that
    // delay.
    QCOMPARE(fixture.relaunches, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.relaunches, 1, 5000);
    // A failed reopening is reported; a relaunch outside a pending restart does nothing.
    fixture.relaunchError = u"no shell"_s;
    // The counting hook does not quit the process, so the restart is still pending and a second
    // relaunch is accepted.
    fixture.installer.relaunchAfterUpdate();
    QCOMPARE(fixture.relaunches, 2);
    QCOMPARE(fixture.installer.state().text, u"Could not restart Nelvar: no shell"_s);
    fixture.installer.relaunchAfterUpdate();
    QCOMPARE(fixture.relaunches, 2);
}

void InstallFlowTest::aRelaunchOpensTheInstalledTree_data()
{
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QString>("program");

    const QString installed = u"/data/app/current/bin/vaskel-desktop"_s;
    const QString running = u"/opt/nelvar/bin/vaskel-desktop"_s;
    // The installed path is "/data" followed by "app/current" and the program's place in the tree.
    // With both programs executable, the installed one is preferred.
    QTest::newRow("updater made a tree current") << QStringList{installed, running} << installed;
    QTest::newRow("no installed tree") << QStringList{running} << running;
    // The running program is the fallback even when it is not reported as executable.
    QTest::newRow("neither found: the running program") << QStringList{} << running;
}

void InstallFlowTest::aRelaunchOpensTheInstalledTree()
{
    QFETCH(QStringList, executables);
    QFETCH(QString, program);
    QStringList asked;
    const auto isExecutable = [&](const QString &path) {
        asked.append(path);
        return executables.contains(path);
    };
    QCOMPARE(UpdateInstaller::relaunchProgram(u"/data"_s, u"/opt/nelvar/bin/vaskel-desktop"_s,
                                              isExecutable),
             program);
    // The installed tree is asked about first in every row, including those where it is absent.
    QCOMPARE(asked.first(), u"/data/app/current/bin/vaskel-desktop"_s);
}

// Runs with a QCoreApplication, so no display is needed, while timers and processes still have an
// event loop.
QTEST_GUILESS_MAIN(InstallFlowTest)

#include "InstallFlowTest.moc"
