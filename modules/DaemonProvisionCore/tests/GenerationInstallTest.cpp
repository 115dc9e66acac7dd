/*
 * Exercises the replacement of an installed daemon folder by a newly staged one, including
 * rollback and recovery after a crash. Each test seeds an old generation on disk, runs replace or
 * recover under the generation lock with scripted service steps, and then compares the files and
 * the order of the steps. Crashes are real: a forked child kills itself at a named step, and the
 * parent continues from what is left on disk. The stage folder, the pending record and the marker
 * file in each bin folder are the state that links an interrupted install to its later recovery.
 */
#include <DaemonProvisionCore/CompanionFiles.h>
#include <DaemonProvisionCore/GenerationInstall.h>
#include <DaemonProvisionCore/GenerationStaging.h>

#include "InstallTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace DaemonProvisionCore::DaemonProvision;
using namespace InstallTestSupport;

namespace {

/// Scripted service and install steps. Each records its name; the step named `killAt` ends
/// the process with SIGKILL instead, as a crash at that point would.
struct FakeSteps
{
    // Steps in the order they ran. The one that kills the process is never added, and the list of
    // a killed child is lost with it.
    QStringList calls;
    QString killAt;
    // The handshake answer is given without being recorded, so it doesn't show up in the expected
    // call lists; the health check does.
    bool handshake = true;
    bool healthy = true;
    // Writes the daemon binary alone, with no companions and no generation marker. Tests that need
    // a complete generation replace this function.
    std::function<InstallResult<void>(const QString &)> stage = [](const QString &bin) {
        writeFile(bin + u"/nelvar"_s, "new daemon");
        return InstallResult<void>();
    };

    // The kill comes before the append and before the step has any effect. SIGKILL can't be
    // caught, so no destructor or rollback code gets to run.
    void record(const QString &name)
    {
        if (name == killAt)
            ::kill(::getpid(), SIGKILL);
        calls << name;
    }

    // The inner lambda copies the name because the outer parameter is a reference that ends with
    // the call. Both keep a pointer to this object, which must outlive the returned steps.
    GenerationInstall::ServiceSteps service()
    {
        const auto step = [this](const QString &name) {
            return [this, name]() -> InstallResult<void> {
                record(name);
                return {};
            };
        };
        return {step(u"stop"_s), step(u"start"_s), step(u"resumeWatchdog"_s)};
    }

    // The members are filled by position: staging, service file text, handshake, health check,
    // service steps. Swapping the two that return bool would not be caught by their types alone.
    GenerationInstall::ReplaceSteps replace()
    {
        return {[this](const QString &bin) {
                    record(u"stage"_s);
                    return stage(bin);
                },
                []() -> InstallResult<QByteArray> { return QByteArray("[Service]\n"); },
                [this](const QString &) { return handshake; },
                [this] {
                    record(u"healthy"_s);
                    return healthy;
                },
                service()};
    }
};

} // namespace

class GenerationInstallTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString home() const { return m_dir.filePath(u"home"_s); }
    QString bin() const { return home() + u"/bin"_s; }
    // Sits next to bin under the same home, so both are on one file system, which an atomic
    // exchange of two folders requires. The staged files themselves are in its bin subfolder.
    QString stage() const { return home() + u"/.daemon-generation-stage"_s; }
    // While this file exists, an install counts as unfinished: replace refuses to start and
    // recover has work to do.
    QString pending() const { return home() + u"/.daemon-generation-pending"_s; }
    // Lies outside the home, so exchanging the bin folders leaves it alone and it has to be
    // restored or removed separately.
    QString plist() const { return m_dir.filePath(u"units/dev.nelvar.daemon.service"_s); }
    GenerationInstall install(GenerationInstall::Exchange exchange = {}) const
    {
        return GenerationInstall(home(), plist(), std::move(exchange));
    }

    /// `replace` under the generation lock, as the provisioning work calls it.
    InstallResult<void> replaceLocked(bool registered, bool watchdog, FakeSteps &steps,
                                      GenerationInstall::Exchange exchange = {}) const
    {
        const GenerationInstall generation = install(std::move(exchange));
        return generation.withLock(
            [&] { return generation.replace(registered, watchdog, steps.replace()); });
    }

    // Builds a new GenerationInstall each time, so recovery can depend on nothing but the disk.
    // The value is true when a pending install was undone and false when there was none.
    InstallResult<bool> recoverLocked(FakeSteps &steps) const
    {
        const GenerationInstall generation = install();
        return generation.withLock([&] { return generation.recover(steps.service()); });
    }

    /// Runs `body` in a child process and reports whether it died of SIGKILL.
    static bool killedInChild(const std::function<void()> &body)
    {
        // The child works on a copy of memory, so what it does to captured variables is invisible
        // here and just its changes on disk remain.
        const pid_t child = ::fork();
        // _exit skips destructors and exit handlers, so a child that survives can't delete the
        // temporary folder the parent still uses. It ends with status 0, which the caller sees as
        // false.
        if (child == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return false;
        // Death by another signal, such as an abort in the code under test, does not count as the
        // planned crash.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The common end state after a rollback, a recovery or a clean-up: old binary and old marker
    // in place, with neither record nor stage left. A failed check returns from this helper only,
    // so the calling test goes on, marked as failed.
    void verifyOldGenerationIdle()
    {
        QCOMPARE(readFile(bin() + u"/nelvar"_s), QByteArray("old daemon"));
        QCOMPARE(readFile(bin() + u"/.daemon-generation"_s), QByteArray("OLD-TOKEN"));
        QVERIFY(!QFileInfo::exists(pending()));
        QVERIFY(!QFileInfo::exists(stage()));
    }

private slots:
    // Removes the whole temporary folder, the service file included, and then seeds the old
    // generation again, so each data row starts from the same state.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        writeFile(bin() + u"/nelvar"_s, "old daemon");
        writeFile(bin() + u"/.daemon-generation"_s, "OLD-TOKEN");
    }

    void replaceInstallsAStagedGeneration_data()
    {
        QTest::addColumn<bool>("binExists");
        QTest::addColumn<bool>("hadPlist");
        QTest::addColumn<bool>("watchdog");
        // Service steps only; the test body adds the staging and health entries around them.
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("registered service with its watchdog")
            << true << true << true << QStringList{u"stop"_s, u"start"_s, u"resumeWatchdog"_s};
        // Stop is expected even though nothing was registered, and the watchdog is not resumed
        // because it was not registered before.
        QTest::newRow("first install writes the service file")
            << true << false << false << QStringList{u"stop"_s, u"start"_s};
        QTest::newRow("missing bin is created")
            << false << false << false << QStringList{u"stop"_s, u"start"_s};
    }

    void replaceInstallsAStagedGeneration()
    {
        QFETCH(bool, binExists);
        QFETCH(bool, hadPlist);
        QFETCH(bool, watchdog);
        QFETCH(QStringList, calls);

        const QString resources = m_dir.filePath(u"resources"_s);
        // Each companion gets its own content, so two files that were mixed up would no longer
        // match their sources.
        for (const QString &name : companionNames())
            writeFile(resources + u'/' + name, "bundled " + name.toUtf8());
        writeFile(m_dir.filePath(u"embedded"_s), "new daemon");
        if (!binExists)
            QVERIFY(QDir(bin()).removeRecursively());
        else
            writeFile(bin() + u"/unrelated.txt"_s, "kept");
        if (hadPlist)
            writeFile(plist(), "existing unit");

        FakeSteps steps;
        // Uses the real staging function here, with a handshake callback that always agrees, so
        // the installed folder can be checked as a whole.
        steps.stage = [&](const QString &stagedBin) {
            return stageDaemonGeneration(m_dir.filePath(u"embedded"_s), resources, stagedBin,
                                         u"nelvar"_s, [](const QString &) { return true; });
        };
        const InstallResult<void> result = replaceLocked(hadPlist, watchdog, steps);
        // error() may be read on a failed result only, hence the conditional around the message.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description));

        // The first two service steps come before the health check and the rest after it. The
        // first row gives stage, stop, start, healthy, resumeWatchdog, so the watchdog returns
        // only once the daemon is healthy.
        QCOMPARE(steps.calls, QStringList{u"stage"_s} + calls.mid(0, 2) +
                                  QStringList{u"healthy"_s} + calls.mid(2));
        QCOMPARE(readFile(bin() + u"/nelvar"_s), QByteArray("new daemon"));
        // The link was made in the stage folder but must lead to the daemon in the live folder
        // after the exchange.
        QCOMPARE(QFile::symLinkTarget(bin() + u"/vaskel"_s), bin() + u"/nelvar"_s);
        QVERIFY(generationCompanionsMatch(resources, bin()));
        // Accepts 36 uppercase hex digits and hyphens, which the seeded OLD-TOKEN does not
        // satisfy, so a fresh marker is proved.
        QVERIFY(QRegularExpression(u"^[0-9A-F-]{36}$"_s)
                    .match(QString::fromUtf8(readFile(bin() + u"/.daemon-generation"_s)))
                    .hasMatch());
        // The bin folder is exchanged as a whole, so files that don't belong to the daemon have to
        // be carried over. Without a previous bin the file is absent and reads as empty.
        QCOMPARE(readFile(bin() + u"/unrelated.txt"_s), QByteArray(binExists ? "kept" : ""));
        // An existing service file stays byte for byte; the generated text is used only where
        // there was none.
        QCOMPARE(readFile(plist()), QByteArray(hadPlist ? "existing unit" : "[Service]\n"));
        QVERIFY(!QFileInfo::exists(pending()));
        QVERIFY(!QFileInfo::exists(stage()));
    }

    // The names between @ signs stand for paths of the fixture and are filled in by the test body
    // before comparing.
    void replaceRefusesWithoutTouchingTheDaemon_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");

        QTest::newRow("pending record present")
            << u"pending"_s << u"Cannot recover daemon generation at @PENDING@"_s;
        QTest::newRow("bin is a link to a folder")
            << u"bin link"_s << u"Cannot recover daemon generation at @BIN@"_s;
        QTest::newRow("registered service without its service file")
            << u"no plist"_s << u"Cannot recover daemon generation at @PLIST@"_s;
        QTest::newRow("file system cannot exchange folders")
            << u"no exchange"_s
            << u"Cannot recover daemon generation at @BIN@: the file system cannot exchange "
               u"folders atomically (Invalid argument)"_s;
        QTest::newRow("staged handshake fails")
            << u"handshake"_s
            << u"The staged daemon handshake failed. The previous daemon stayed running."_s;
        QTest::newRow("staging fails")
            << u"staging"_s << u"write /staged: No space left on device"_s;
    }

    void replaceRefusesWithoutTouchingTheDaemon()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);

        bool registered = true;
        if (fault == u"pending"_s) {
            writeFile(pending(), "{}");
        } else if (fault == u"bin link"_s) {
            // The link takes the place of the real folder, so reading through bin still finds the
            // old daemon when the test checks it at the end.
            QVERIFY(QFile::rename(bin(), home() + u"/real-bin"_s));
            QVERIFY(QFile::link(home() + u"/real-bin"_s, bin()));
        }
        if (fault != u"no plist"_s)
            writeFile(plist(), "unit");
        FakeSteps steps;
        steps.handshake = fault != u"handshake"_s;
        // The staging error has to reach the caller unchanged, with its operation, path and system
        // message.
        if (fault == u"staging"_s) {
            steps.stage = [](const QString &) -> InstallResult<void> {
                return std::unexpected(InstallError::posix(ENOSPC, u"write"_s, u"/staged"_s));
            };
        }
        GenerationInstall::Exchange exchange;
        // An exchange reports failure by returning an errno value; EINVAL becomes the "Invalid
        // argument" in the expected text.
        if (fault == u"no exchange"_s)
            exchange = [](const QString &, const QString &) { return EINVAL; };

        const InstallResult<void> result = replaceLocked(registered, true, steps, exchange);
        QVERIFY(!result);
        QCOMPARE(result.error().description, QString(error)
                                                 .replace(u"@PENDING@"_s, pending())
                                                 .replace(u"@BIN@"_s, bin())
                                                 .replace(u"@PLIST@"_s, plist()));
        // Stopping the service is the point of no return. A refusal has to come earlier, so that
        // the running daemon is not interrupted.
        QVERIFY(!steps.calls.contains(u"stop"_s));
        QCOMPARE(readFile(bin() + u"/nelvar"_s), QByteArray("old daemon"));
        QVERIFY(!QFileInfo::exists(stage()));
        // A record found at the start belongs to another install and must be left as it was; a
        // refused install must not leave one of its own.
        QCOMPARE(QFileInfo::exists(pending()), fault == u"pending"_s);
        if (fault == u"pending"_s)
            QCOMPARE(readFile(pending()), QByteArray("{}"));
    }

    void failureAfterTheHandOffRollsBack_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("exchangeRefused");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("cause");

        // The first three calls are the attempt and the last three the rollback, which stops the
        // new daemon before the old one is started again.
        QTest::newRow("unhealthy daemon, service registered")
            << true << false << QStringList{u"stop"_s, u"start"_s, u"healthy"_s,
                                            u"stop"_s, u"start"_s, u"resumeWatchdog"_s}
            << u"New daemon did not pass its launch and worker health gate"_s;
        // No second start here, because no service was registered before. The watchdog is still
        // resumed, since the test passes it as registered.
        QTest::newRow("unhealthy daemon on a first install drops the service file")
            << false << false
            << QStringList{u"stop"_s, u"start"_s, u"healthy"_s, u"stop"_s, u"resumeWatchdog"_s}
            << u"New daemon did not pass its launch and worker health gate"_s;
        // The two stops are adjacent because the new daemon was never started: the attempt ends at
        // the exchange and the rollback begins with its own stop.
        QTest::newRow("exchange refused at the swap itself")
            << true << true << QStringList{u"stop"_s, u"stop"_s, u"start"_s, u"resumeWatchdog"_s}
            << u"Cannot recover daemon generation at @BIN@: the file system cannot exchange "
               u"folders atomically (Invalid cross-device link)"_s;
    }

    void failureAfterTheHandOffRollsBack()
    {
        QFETCH(bool, registered);
        QFETCH(bool, exchangeRefused);
        QFETCH(QStringList, calls);
        QFETCH(QString, cause);

        if (registered)
            writeFile(plist(), "unit");
        FakeSteps steps;
        steps.healthy = false;
        int exchanges = 0;
        // With refusal on, call 1 goes through and call 2, the swap, returns EXDEV, as would later
        // ones. With refusal off the counter is not touched and each call performs the real
        // exchange.
        GenerationInstall::Exchange exchange = [&](const QString &a, const QString &b) {
            // The first exchange is the probe before the hand-off.
            return exchangeRefused && ++exchanges > 1 ? EXDEV
                                                      : GenerationInstall::exchangeFolders(a, b);
        };

        const InstallResult<void> result = replaceLocked(registered, true, steps, exchange);
        QVERIFY(!result);
        cause.replace(u"@BIN@"_s, bin());
        // The outer error tells that the old daemon is back and repeats the cause, while the cause
        // itself stays available as the underlying error.
        QCOMPARE(result.error().description, u"Previous daemon generation restored: "_s + cause);
        QCOMPARE(result.error().code, int(GenerationInstall::FailureCase::RolledBack));
        QVERIFY(result.error().underlying);
        QCOMPARE(result.error().underlying->description, cause);
        // Drops the leading stage entry, which the table leaves out.
        QCOMPARE(steps.calls.mid(1), calls);
        verifyOldGenerationIdle();
        // A service file written by the failed install must be gone, and one that existed before
        // must still be there.
        QCOMPARE(QFileInfo::exists(plist()), registered);
    }

    void killedInstallIsRecovered_data()
    {
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("watchdog");
        QTest::addColumn<QByteArray>("liveAfterKill");
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<QStringList>("recoveryCalls");

        // No pending record exists yet at this point, so recovery reports false and calls no
        // service step, but it still clears the half-filled stage.
        QTest::newRow("while staging")
            << u"stage"_s << true << true << QByteArray("old daemon") << false << QStringList();
        // The record must reach the disk before the service is stopped; otherwise a crash here
        // would leave a stopped daemon that nothing starts again.
        QTest::newRow("after the pending record, before the swap")
            << u"stop"_s << true << true << QByteArray("old daemon") << true
            << QStringList{u"stop"_s, u"start"_s, u"resumeWatchdog"_s};
        // The live folder is already the new one. Recovery swaps it back and removes the new
        // service file, and stop is its single step since nothing was registered.
        QTest::newRow("right after the swap and the new service file")
            << u"start"_s << false << false << QByteArray("new daemon") << true
            << QStringList{u"stop"_s};
        QTest::newRow("at the health gate")
            << u"healthy"_s << true << false << QByteArray("new daemon") << true
            << QStringList{u"stop"_s, u"start"_s};
        // The record outlives the health check and is dropped only after the watchdog step, so a
        // crash this late still returns to the old generation.
        QTest::newRow("while resuming the watchdog")
            << u"resumeWatchdog"_s << true << true << QByteArray("new daemon") << true
            << QStringList{u"stop"_s, u"start"_s, u"resumeWatchdog"_s};
    }

    void killedInstallIsRecovered()
    {
        QFETCH(QString, killAt);
        QFETCH(bool, registered);
        QFETCH(bool, watchdog);
        QFETCH(QByteArray, liveAfterKill);
        QFETCH(bool, recovered);
        QFETCH(QStringList, recoveryCalls);

        if (registered)
            writeFile(plist(), "unit");
        QVERIFY(killedInChild([&] {
            FakeSteps steps;
            steps.killAt = killAt;
            // The result is dropped because the process is expected to die inside this call.
            static_cast<void>(replaceLocked(registered, watchdog, steps));
        }));
        QCOMPARE(readFile(bin() + u"/nelvar"_s), liveAfterKill);

        FakeSteps steps;
        // Recovery has to take the same lock the killed child held, so this also shows that the
        // lock ends with its process.
        const InstallResult<bool> result = recoverLocked(steps);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description));
        QCOMPARE(*result, recovered);
        QCOMPARE(steps.calls, recoveryCalls);
        verifyOldGenerationIdle();
        QCOMPARE(QFileInfo::exists(plist()), registered);
    }

    // Two crashes in a row: the first after the new folder went live, the second during recovery,
    // after the old one was swapped back. A third run must notice that the folders are already in
    // place and must not exchange them again.
    void recoveryKilledAfterSwappingBackIsFinishedLater()
    {
        writeFile(plist(), "unit");
        QVERIFY(killedInChild([&] {
            FakeSteps steps;
            steps.killAt = u"start"_s;
            static_cast<void>(replaceLocked(true, false, steps));
        }));
        QVERIFY(killedInChild([&] {
            FakeSteps steps;
            steps.killAt = u"start"_s;
            static_cast<void>(recoverLocked(steps));
        }));
        QCOMPARE(readFile(bin() + u"/nelvar"_s), QByteArray("old daemon"));

        FakeSteps steps;
        const InstallResult<bool> result = recoverLocked(steps);
        QVERIFY(result && *result);
        // The service steps are repeated in full, since the record can't tell how far the killed
        // recovery got with them.
        QCOMPARE(steps.calls, (QStringList{u"stop"_s, u"start"_s}));
        verifyOldGenerationIdle();
    }

    // A stage without a record means the live folder was never changed, so the stage is deleted
    // and the daemon is left running.
    void recoverWithoutRecordRemovesALeftoverStage()
    {
        writeFile(stage() + u"/bin/nelvar"_s, "half staged");
        FakeSteps steps;
        const InstallResult<bool> result = recoverLocked(steps);
        QVERIFY(result && !*result);
        QVERIFY(steps.calls.isEmpty());
        verifyOldGenerationIdle();
    }

    // The token tells which side the new generation is on, so exactly one marker may hold it. T on
    // both sides or on neither leaves the position open, and recovery must then change nothing.
    void inconsistentMarkersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("liveMarker");
        QTest::addColumn<QByteArray>("stagedMarker");

        QTest::newRow("both markers hold the token") << QByteArray("T") << QByteArray("T");
        QTest::newRow("neither marker holds the token") << QByteArray("OLD") << QByteArray("X");
    }

    void inconsistentMarkersAreRefused()
    {
        QFETCH(QByteArray, liveMarker);
        QFETCH(QByteArray, stagedMarker);

        // With hadPlist false, a rollback that went ahead would delete the service file. The last
        // check of this test therefore also proves that the refusal comes first.
        const QByteArray record =
            R"({"token":"T","hadPlist":false,"wasRegistered":true,"watchdogWasRegistered":true})";
        writeFile(pending(), record);
        writeFile(bin() + u"/.daemon-generation"_s, liveMarker);
        writeFile(stage() + u"/bin/.daemon-generation"_s, stagedMarker);
        writeFile(plist(), "unit");

        FakeSteps steps;
        const InstallResult<bool> result = recoverLocked(steps);
        QVERIFY(!result);
        QCOMPARE(result.error().description, u"Cannot recover daemon generation at "_s + pending());
        QVERIFY(steps.calls.isEmpty());
        QCOMPARE(readFile(pending()), record);
        QCOMPARE(readFile(bin() + u"/.daemon-generation"_s), liveMarker);
        QCOMPARE(readFile(stage() + u"/bin/.daemon-generation"_s), stagedMarker);
        QVERIFY(QFileInfo::exists(plist()));
    }

    void unreadableRecordIsReported_data()
    {
        QTest::addColumn<QByteArray>("record");

        QTest::newRow("not JSON") << QByteArray("{token");
        // Valid JSON, but without wasRegistered and watchdogWasRegistered; absent values are
        // reported instead of being replaced by defaults.
        QTest::newRow("a key missing") << QByteArray(R"({"token":"T","hadPlist":true})");
    }

    void unreadableRecordIsReported()
    {
        QFETCH(QByteArray, record);

        writeFile(pending(), record);
        FakeSteps steps;
        const InstallResult<bool> result = recoverLocked(steps);
        QVERIFY(!result);
        QCOMPARE(result.error().domain, InstallError::Domain::PendingRecord);
        // Compares the beginning only, because the parser's own detail follows the colon and
        // differs between rows.
        QVERIFY(result.error().description.startsWith(u"Unreadable daemon generation record at "_s +
                                                      pending() + u": "_s));
        QVERIFY(steps.calls.isEmpty());
        // The record stays on disk after the error, so the unfinished install is not forgotten.
        QVERIFY(QFileInfo::exists(pending()));
    }

    void lockIsExclusiveAndNeverWaits()
    {
        const GenerationInstall first = install();
        InstallResult<GenerationInstall::Lock> held = first.acquireLock();
        QVERIFY(held);
        // In Qt's permission flags 0x0077 covers the group and other bits, so the lock file must
        // be closed to everyone but its owner.
        QCOMPARE(QFileInfo(home() + u"/.daemon-generation-lock"_s).permissions() & 0x0077,
                 QFileDevice::Permissions());

        // Both instances live in one process, so the lock has to exclude a second holder there too
        // and not merely other processes.
        const InstallResult<int> blocked =
            install().withLock([]() -> InstallResult<int> { return 1; });
        QVERIFY(!blocked);
        QVERIFY(blocked.error().isPosix(EWOULDBLOCK));

        // Assigning an error destroys the Lock held in the result, which releases it; the next
        // withLock can then succeed and pass on the value of its body.
        held = std::unexpected(InstallError{});
        const InstallResult<int> ran = install().withLock([]() -> InstallResult<int> { return 7; });
        QCOMPARE(ran, InstallResult<int>(7));
    }
};

QTEST_GUILESS_MAIN(GenerationInstallTest)

#include "GenerationInstallTest.moc"
