/*
 * Drives ProvisionDriver through its readiness check, its autostart retries and its provisioning
 * run without a real daemon. Rig replaces the driver's ping, status poll, sleep, reload, trust
 * check and work with scripted callbacks, and the tests compare the outcome with the call counts
 * and with the entries in the provisioning log. A readiness check pings first, provisions if there
 * is no answer, pings again, and then either waits for the socket of a running daemon or tries to
 * reload a stopped one. Other tests cover concurrent callers, a driver destroyed in mid-wait, the
 * thread of the trust check, smoke mode and isolated instances.
 */
#include "Status/ProvisionDriver.h"
#include "Status/ProvisionLog.h"

#include "StatusTestSupport.h"

#include <DaemonProvisionCore/DaemonTrust.h>
#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonReadinessOutcome;
using DaemonProvisionCore::DaemonProvision::Failure;
using StatusTestSupport::await;
using StatusTestSupport::logEntries;

Q_DECLARE_METATYPE(DaemonProvisionCore::DaemonProvision::Failure)

namespace {

/// A driver whose ping, poll, sleep, reload and work are scripted.
struct Rig
{
    // The callbacks installed in the constructor hold the address of the Rig, so it has to stay
    // where it was built.
    ProvisionDriver driver;
    int pings = 0;
    /// The ping that answers first (1-based); 0 never answers.
    int answersFrom = 0;
    int polls = 0;
    /// What the status poll reports.
    bool runningAfterPoll = false;
    // Handed to the driver by each poll. It is left empty in these tests, which gives the socket
    // wait its budget of ten retries.
    std::optional<qint64> pid;
    int reloads = 0;
    QList<std::chrono::milliseconds> sleeps;
    // The work callback holds its own reference to this counter and so never touches the Rig;
    // being atomic, it can be raised from another thread.
    std::shared_ptr<std::atomic<int>> works = std::make_shared<std::atomic<int>>(0);
    bool trusted = true;

    // Sets the daemon state before anything is awaited, so runningBefore is what the driver
    // believes at its first ping.
    explicit Rig(ProvisionWorkOutcome outcome, bool runningBefore = false)
    {
        driver.setDaemonState(runningBefore, std::nullopt);
        driver.setPing([this]() -> QCoro::Task<bool> {
            ++pings;
            // With answersFrom at 4, pings 1 to 3 fail and every later one succeeds.
            co_return answersFrom != 0 && pings >= answersFrom;
        });
        driver.setStatusPoll([this]() -> QCoro::Task<> {
            ++polls;
            // A poll returns no value; its finding reaches the driver through the daemon state, so
            // the callback must set it before it finishes.
            driver.setDaemonState(runningAfterPoll, pid);
            co_return;
        });
        driver.setSleep([this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            // Returns immediately, so waits that would add up to many seconds cost nothing and are
            // checked by their recorded lengths.
            sleeps << duration;
            co_return;
        });
        driver.setReload([this] { ++reloads; });
        driver.setTrustCheck([this] { return trusted; });
        const auto counter = works;
        driver.setWork([counter, outcome] {
            ++*counter;
            return outcome;
        });
    }
};

const ProvisionWorkOutcome kProvisioned = ProvisionWorkOutcome::provisioned(false, false, {});

} // namespace

class ProvisionDriverTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;

private slots:
    // Qt Test calls this before every test and every table row. Each run gets a log folder with a
    // new number, so entries can be counted from zero, and the environment variable must be set
    // before the driver writes its first one.
    void init()
    {
        static int run = 0;
        const QString logs = m_dir.filePath(QString::number(++run));
        m_log = logs + u"/daemon-provision.log"_s;
        qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(logs));
    }

    // An answer to the very first ping ends the check: no work is run and the log stays empty.
    void answeringDaemonNeedsNothing()
    {
        Rig rig(kProvisioned);
        rig.answersFrom = 1;
        QCOMPARE(await(rig.driver.pingDaemon()), DaemonReadinessOutcome::ready);
        QCOMPARE(rig.pings, 1);
        QCOMPARE(rig.works->load(), 0);
        QVERIFY(logEntries(m_log).isEmpty());
    }

    void readiness_data()
    {
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<int>("answersFrom");
        QTest::addColumn<bool>("runningAfterPoll");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<DaemonReadinessOutcome>("outcome");
        QTest::addColumn<int>("pings");
        QTest::addColumn<int>("polls");
        QTest::addColumn<int>("reloads");

        // Without a pid the budget is ten retries: eleven pings after the first two.
        QTest::newRow("running daemon whose socket never answers")
            << true << 0 << true << true << DaemonReadinessOutcome::timedOut << 13 << 0 << 0;
        // The ping right after provisioning succeeds, so neither the state nor the trust check
        // matters any more.
        QTest::newRow("running daemon answers after provisioning")
            << true << 2 << true << true << DaemonReadinessOutcome::ready << 2 << 0 << 0;
        // Pings 1 and 2 fail, one poll finds the daemon running, and the socket wait sends ping 3,
        // which fails, and ping 4, which is answered.
        QTest::newRow("started daemon answers in the socket wait")
            << false << 4 << true << true << DaemonReadinessOutcome::ready << 4 << 1 << 0;
        // The poll finds no daemon and the trust check says no, so the driver stops there instead
        // of reloading the tool.
        QTest::newRow("untrusted tool is not reloaded")
            << false << 0 << false << false << DaemonReadinessOutcome::notRunning << 2 << 1 << 0;
        // One poll follows provisioning and one more follows each of the three reloads, which
        // makes four. The socket is not pinged again, as no poll reports a running daemon.
        QTest::newRow("daemon that never comes up")
            << false << 0 << false << true << DaemonReadinessOutcome::notRunning << 2 << 4 << 3;
    }

    void readiness()
    {
        QFETCH(bool, runningBefore);
        QFETCH(int, answersFrom);
        QFETCH(bool, runningAfterPoll);
        QFETCH(bool, trusted);
        QFETCH(DaemonReadinessOutcome, outcome);
        QFETCH(int, pings);
        QFETCH(int, polls);
        QFETCH(int, reloads);
        Rig rig(kProvisioned, runningBefore);
        rig.answersFrom = answersFrom;
        rig.runningAfterPoll = runningAfterPoll;
        rig.trusted = trusted;
        QCOMPARE(await(rig.driver.pingDaemon()), outcome);
        // Provisioning runs exactly once in every row, however often the pings, polls and reloads
        // are repeated.
        QCOMPARE(rig.works->load(), 1);
        QCOMPARE(rig.pings, pings);
        QCOMPARE(rig.polls, polls);
        QCOMPARE(rig.reloads, reloads);
        if (reloads == 3)
            QCOMPARE(rig.sleeps, (QList<std::chrono::milliseconds>{4s, 6s, 6s}));
        const QStringList entries = logEntries(m_log);
        // The log records the provisioning run and not the readiness result, so a timeout leaves
        // the same two entries as a success.
        QCOMPARE(entries, (QStringList{u"phase=provision.begin"_s, u"phase=provision.end"_s}));
    }

    // Two checks fail in the same way. Both are written to the log, but the signal that brings the
    // failure before the user is emitted once.
    void presentableFailureIsOfferedOnce()
    {
        Rig rig(ProvisionWorkOutcome::fail(Failure::ReplacementFailed));
        // Created before the first check, since a spy misses signals sent earlier.
        QSignalSpy presented(&rig.driver, &ProvisionDriver::provisionFailurePresented);
        QCOMPARE(await(rig.driver.pingDaemon()), DaemonReadinessOutcome::notRunning);
        QCOMPARE(await(rig.driver.pingDaemon()), DaemonReadinessOutcome::notRunning);
        QCOMPARE(rig.driver.daemonProvisionFailure(), Failure::ReplacementFailed);
        QCOMPARE(presented.size(), 1);
        const QString failureLine = u"failure=replacementFailed reason=Nelvar could not install or "
                                    "verify its signed daemon."_s;
        QCOMPARE(logEntries(m_log).count(failureLine), 2);
    }

    // A failure meant for the log alone must also remove one that is already on show, without
    // presenting anything new.
    void diagnosticFailureClearsTheShownOne()
    {
        Rig rig(ProvisionWorkOutcome::fail(Failure::SidecarSyncFailed));
        // Reported ahead of the spy, so whatever this call emits is not counted below.
        rig.driver.reportProvisionFailure(Failure::ReplacementRolledBack);
        QSignalSpy presented(&rig.driver, &ProvisionDriver::provisionFailurePresented);
        // Must be announced before the call that logs it. Qt Test also fails the test if the
        // message never comes, so this checks that it was written.
        QTest::ignoreMessage(QtInfoMsg, "provisionDaemonIfNeeded: sidecarSyncFailed logged "
                                        "without user remediation UI.");
        QCOMPARE(await(rig.driver.pingDaemon()), DaemonReadinessOutcome::notRunning);
        QVERIFY(!rig.driver.daemonProvisionFailure());
        QCOMPARE(presented.size(), 0);
        QVERIFY(logEntries(m_log).last().startsWith(
            u"failure=sidecarSyncFailed disposition=nonBlockingDiagnostic reason="_s));
    }

    // Apart from the failure itself, a rollback leaves a text that can still be read from the
    // driver after the check has ended.
    void rolledBackUpgradeLeavesANotice()
    {
        Rig rig(ProvisionWorkOutcome::fail(Failure::ReplacementRolledBack));
        QCOMPARE(await(rig.driver.pingDaemon()), DaemonReadinessOutcome::notRunning);
        QCOMPARE(rig.driver.daemonUpgradeNotice(),
                 u"Nelvar restored the previous daemon and its support tools after an "
                 "interrupted or unhealthy upgrade."_s);
    }

    // Three checks overlap and must share one provisioning run, while each caller still gets its
    // own answer.
    void concurrentCallersShareOneRun()
    {
        Rig rig(kProvisioned, true);
        // The ping counter is shared: the first three pings fail whichever caller sends them, and
        // those after them succeed.
        rig.answersFrom = 4;
        auto results = std::make_shared<QList<DaemonReadinessOutcome>>();
        // The task and the list are taken by value, so they live in the coroutine's frame until
        // the result has been appended.
        const auto collect =
            [](QCoro::Task<DaemonReadinessOutcome> task,
               std::shared_ptr<QList<DaemonReadinessOutcome>> into) -> QCoro::Task<> {
            into->append(co_await task);
        };
        // The three calls follow one another without a return to the event loop, so the later ones
        // come while the first is unfinished. Naming the tasks keeps them alive during the wait.
        const QCoro::Task<> a = collect(rig.driver.pingDaemon(), results);
        const QCoro::Task<> b = collect(rig.driver.pingDaemon(), results);
        const QCoro::Task<> c = collect(rig.driver.pingDaemon(), results);
        QTRY_COMPARE_WITH_TIMEOUT(results->size(), 3, 5000);
        QCOMPARE(rig.works->load(), 1);
        QCOMPARE(results->count(DaemonReadinessOutcome::ready), 3);
    }

    // heldPing is the ping during which the driver is destroyed. Ping 1 is the opening one, ping 2
    // follows provisioning, and ping 3 is the first of the socket wait, which needs a daemon that
    // counts as running.
    void driverGoneWhileWaiting_data()
    {
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<int>("heldPing");

        QTest::newRow("during the first ping") << false << 1;
        QTest::newRow("during the ping after provisioning") << true << 2;
        QTest::newRow("during the socket wait") << true << 3;
    }

    // Destroys the driver while its own coroutine is suspended, then lets the coroutine go on. It
    // must finish with notRunning instead of hanging or using the dead driver.
    void driverGoneWhileWaiting()
    {
        QFETCH(bool, runningBefore);
        QFETCH(int, heldPing);
        auto driver = std::make_unique<ProvisionDriver>();
        driver->setDaemonState(runningBefore, std::nullopt);
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        auto pings = std::make_shared<int>(0);
        // Nothing here refers to the driver, which goes while its ping is held.
        driver->setPing([gate, pings, heldPing]() -> QCoro::Task<bool> {
            if (++*pings == heldPing) {
                // This copy of the future belongs to the coroutine's frame. Once the gate opens
                // the callback reads none of its captures, as these may have gone together with
                // the driver.
                const QFuture<void> opened = gate->future();
                co_await opened;
            }
            co_return false;
        });
        driver->setStatusPoll([]() -> QCoro::Task<> { co_return; });
        driver->setSleep([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        driver->setReload([] {});
        driver->setTrustCheck([] { return true; });
        driver->setWork([] { return kProvisioned; });

        auto outcome = std::make_shared<std::optional<DaemonReadinessOutcome>>();
        const QCoro::Task<> task =
            StatusTestSupport::storeInto(driver->pingDaemon(), outcome, nullptr);
        // Waits until the driver has reached the chosen ping; destroying it sooner would test
        // another point of the sequence.
        QTRY_COMPARE_WITH_TIMEOUT(*pings, heldPing, 5000);
        // The order matters: the driver goes first and the gate opens second, so the coroutine
        // resumes without a driver.
        driver.reset();
        gate->finish();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), 5000);
        // The first asterisk goes through the shared pointer and the second through the optional,
        // which was checked just above.
        QCOMPARE(**outcome, DaemonReadinessOutcome::notRunning);
    }

    // An untrusted tool is never reloaded and leaves a failure behind. A trusted one whose daemon
    // stays down uses up three reloads and leaves none.
    void autostartRetries_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("reloads");
        QTest::addColumn<std::optional<Failure>>("failure");
        QTest::newRow("daemon never comes up") << true << 3 << std::optional<Failure>();
        QTest::newRow("untrusted tool is reported")
            << false << 0 << std::optional<Failure>(Failure::ReplacementFailed);
    }

    void autostartRetries()
    {
        QFETCH(bool, trusted);
        QFETCH(int, reloads);
        QFETCH(std::optional<Failure>, failure);
        Rig rig(kProvisioned);
        rig.trusted = trusted;
        // Retrying gives no value, so this wrapper returns a fixed one for await. The comparison
        // below shows just that the retries came to an end; the counters tell what they did.
        const auto chain = [&rig]() -> QCoro::Task<DaemonReadinessOutcome> {
            const QCoro::Task<> retries = rig.driver.retryAutostart();
            co_await retries;
            co_return DaemonReadinessOutcome::notRunning;
        };
        QCOMPARE(await(chain()), DaemonReadinessOutcome::notRunning);
        QCOMPARE(rig.reloads, reloads);
        // Here each reload has its one poll. Unlike the readiness check, there is no poll before
        // the first reload.
        QCOMPARE(rig.polls, reloads);
        if (reloads == 3)
            QCOMPARE(rig.sleeps, (QList<std::chrono::milliseconds>{4s, 6s, 6s}));
        QCOMPARE(rig.driver.daemonProvisionFailure(), failure);
    }

    // Both ways to the trust check are covered, since each has to keep it off the main thread.
    void trustCheckKeepsTheEventLoopTurning_data()
    {
        QTest::addColumn<bool>("autostart");
        QTest::newRow("readiness after a reload poll") << false;
        QTest::newRow("autostart retry") << true;
    }

    /// The trust check hashes the whole daemon executable (about 52 MB): it runs on a worker
    /// thread while the main event loop goes on turning.
    void trustCheckKeepsTheEventLoopTurning()
    {
        QFETCH(bool, autostart);
        QFile daemon(m_dir.filePath(u"vaskel-large"_s));
        // Gives the hash enough bytes to take noticeably longer than the 2 ms interval of the
        // timer below.
        QVERIFY(daemon.open(QIODevice::WriteOnly) && daemon.resize(52 * 1024 * 1024));
        daemon.close();

        // Raised by the timer on the main thread and read by the trust check on another one, hence
        // atomic.
        std::atomic<int> ticks = 0;
        QTimer checker;
        QObject::connect(&checker, &QTimer::timeout, &checker, [&ticks] { ++ticks; });
        checker.start(2);

        Rig rig(kProvisioned);
        std::atomic<QThread *> ranOn = nullptr;
        // Starts at -1, so a check that never ran can be told from one during which the timer did
        // not fire, which would leave 0.
        std::atomic<int> ticksWhileHashing = -1;
        // Replaces the scripted check of the Rig. The ticks are read before and after the hashing,
        // so the difference counts how often the main loop ran its timer meanwhile.
        rig.driver.setTrustCheck([&] {
            ranOn = QThread::currentThread();
            const int before = ticks;
            const bool trusted = DaemonProvisionCore::DaemonProvision::hasTrustedReleaseSignature(
                daemon.fileName(), QString(64, u'0'));
            ticksWhileHashing = ticks - before;
            return trusted;
        });
        // Brings both paths to the same result type so that one await serves them; the retry path
        // has no outcome of its own and returns a fixed one.
        const auto chain = [&rig, autostart]() -> QCoro::Task<DaemonReadinessOutcome> {
            if (!autostart) {
                const QCoro::Task<DaemonReadinessOutcome> readiness = rig.driver.pingDaemon();
                co_return co_await readiness;
            }
            const QCoro::Task<> retries = rig.driver.retryAutostart();
            co_await retries;
            co_return DaemonReadinessOutcome::notRunning;
        };
        QCOMPARE(await(chain()), DaemonReadinessOutcome::notRunning);
        QVERIFY(ranOn.load());
        // Compared with the thread of the test itself, which is also the one that runs the event
        // loop.
        QVERIFY(ranOn.load() != QThread::currentThread());
        QVERIFY2(ticksWhileHashing > 0, qPrintable(QString::number(ticksWhileHashing)));
        QCOMPARE(rig.reloads, 0);
    }

    // With the smoke variable set, the check ends in notRunning without any work and leaves a
    // single log entry.
    void smokeModeNeverProvisions()
    {
        Rig rig(kProvisioned);
        qputenv(ProvisionLog::kSmokeVariable, "1");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"skipped in explicit staged-build"_s));
        const std::optional<DaemonReadinessOutcome> outcome = await(rig.driver.pingDaemon());
        // Cleared before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the variable set for the tests that follow.
        qunsetenv(ProvisionLog::kSmokeVariable);
        QCOMPARE(outcome, DaemonReadinessOutcome::notRunning);
        QCOMPARE(rig.works->load(), 0);
        QCOMPARE(logEntries(m_log).size(), 1);
        QVERIFY(logEntries(m_log).first().startsWith(u"event=buildSmokeProvisioningSkipped"_s) ||
                logEntries(m_log).first().startsWith(u"failure=redirectedHomeRefused"_s));
    }

    void isolatedInstanceProvisionsOnlyItsOwnService_data()
    {
        QTest::addColumn<bool>("scopedLabel");
        QTest::addColumn<int>("works");
        QTest::newRow("scoped label: its own daemon is provisioned") << true << 1;
        QTest::newRow("no scoped label: nothing is provisioned") << false << 0;
    }

    // Installs an isolated context for one provisioning call. With a launch label of its own the
    // instance may run the work; without one it must not.
    void isolatedInstanceProvisionsOnlyItsOwnService()
    {
        QFETCH(bool, scopedLabel);
        QFETCH(int, works);
        namespace Isolation = DesktopIsolationCore::DesktopIsolation;
        Isolation::Context context;
        context.vaskelHome = m_dir.filePath(u"iso/.nelvar"_s);
        context.accountHome = m_dir.filePath(u"iso"_s);
        context.sealed = true;
        context.stateDirectory = context.vaskelHome + u"/desktop-isolated"_s;
        // The label is derived from both home folders, so it belongs to this instance and not to
        // the ordinary service.
        if (scopedLabel)
            context.launchLabel =
                Isolation::scopedLaunchLabel(context.vaskelHome, context.accountHome);
        Isolation::setContextForTesting(std::optional<Isolation::Context>(context));
        Rig rig(kProvisioned);
        const std::optional<bool> provisioned = await(rig.driver.provisionShared());
        // The context applies to the whole process, so it is taken away before the first
        // comparison that could end the test early.
        Isolation::setContextForTesting(std::nullopt);
        QCOMPARE(rig.works->load(), works);
        // For the row without a label just the absence of work is checked, and the returned value
        // is left open.
        if (scopedLabel)
            QCOMPARE(provisioned, true);
    }

    // The data folder and the user's home are kept apart: a custom data folder changes
    // NELVAR_HOME, while HOME still names the real home. PATH needs to contain /usr/bin but may
    // hold more.
    void postProvisionCommandsActOnThisDataHome()
    {
        const auto environment =
            ProvisionDriver::postProvisionEnvironment(u"/home/u"_s, u"/data/custom-home"_s);
        QCOMPARE(environment.value(u"NELVAR_HOME"_s), u"/data/custom-home"_s);
        QCOMPARE(environment.value(u"HOME"_s), u"/home/u"_s);
        QVERIFY(environment.value(u"PATH"_s).contains(u"/usr/bin"_s));
    }
};

// Supplies the event loop that the timers, the worker results and the waiting macros above depend
// on, without a GUI.
QTEST_GUILESS_MAIN(ProvisionDriverTest)
#include "ProvisionDriverTest.moc"
