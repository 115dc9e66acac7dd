/*
 * Checks that the latch has one holder at a time, whether it is taken by hand with `begin` and
 * `end` or by a coroutine handed to `resume`. `Work` builds that coroutine and keeps it suspended
 * on a promise, so a test can look at the latch mid-run and then call `open`. The QTRY macros turn
 * the event loop while they poll, which lets suspended work continue.
 */
#include <DaemonProvisionCore/RegistrationLatch.h>

#include <QCoro/QCoroFuture>

#include <QFuture>
#include <QPromise>
#include <QTest>

#include <memory>

using DaemonProvisionCore::RegistrationLatch;

namespace {

constexpr int kWaitMs = 5000;

/// Work that records whether it ran and what the latch said meanwhile, then waits for `gate`.
struct Work
{
    std::shared_ptr<QPromise<void>> gate = std::make_shared<QPromise<void>>();
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    std::shared_ptr<bool> heldDuringRun = std::make_shared<bool>(false);
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);

    Work() { gate->start(); }

    std::function<QCoro::Task<>()> on(RegistrationLatch &latch) const
    {
        // A coroutine lambda reads its captures from the closure, so the closure has to outlive
        // the suspended run.
        return [gate = gate, runs = runs, held = heldDuringRun, finished = finished,
                &latch]() -> QCoro::Task<> {
            ++*runs;
            const QFuture<void> opened = gate->future();
            co_await opened;
            *held = latch.isInFlight();
            *finished = true;
        };
    }

    void open() const { gate->finish(); }
};

} // namespace

class RegistrationLatchTest : public QObject
{
    Q_OBJECT

private slots:
    void beginTakesAFreeLatchOnly()
    {
        RegistrationLatch latch;
        QVERIFY(!latch.isInFlight());
        QVERIFY(latch.begin());
        QVERIFY(!latch.begin());
        QVERIFY(latch.isInFlight());
        latch.end();
        QVERIFY(!latch.isInFlight());
        QVERIFY(latch.begin());
    }

    void resumeHoldsTheLatchThroughItsWork()
    {
        RegistrationLatch latch;
        const Work work;
        const QCoro::Task<> running = latch.resume(work.on(latch));
        // The work has already run up to its gate when `resume` returns, with no event loop turn
        // in between.
        QCOMPARE(*work.runs, 1);
        QVERIFY(latch.isInFlight());
        QVERIFY(!latch.begin());

        work.open();
        QTRY_VERIFY_WITH_TIMEOUT(*work.finished, kWaitMs);
        QVERIFY(*work.heldDuringRun);
        // `finished` is set inside the work, before `resume` can release the latch, so the release
        // is polled separately.
        QTRY_VERIFY_WITH_TIMEOUT(!latch.isInFlight(), kWaitMs);
    }

    void resumeSkipsWhileTheLatchIsHeld()
    {
        RegistrationLatch latch;
        QVERIFY(latch.begin());
        const Work work;
        const QCoro::Task<> skipped = latch.resume(work.on(latch));
        QVERIFY(skipped.isReady());
        QCOMPARE(*work.runs, 0);
        // A skipped resume must not release a latch that someone else took.
        QVERIFY(latch.isInFlight());
    }

    void endDuringResumeLetsASecondResumeRun()
    {
        RegistrationLatch latch;
        const Work first;
        const Work second;
        const QCoro::Task<> one = latch.resume(first.on(latch));
        // Frees the latch while the first work is still suspended, so the second starts beside it
        // instead of being skipped.
        latch.end();
        const QCoro::Task<> two = latch.resume(second.on(latch));
        QCOMPARE(*first.runs, 1);
        QCOMPARE(*second.runs, 1);

        first.open();
        second.open();
        QTRY_VERIFY_WITH_TIMEOUT(*first.finished && *second.finished, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!latch.isInFlight(), kWaitMs);
    }

    void sharedIsOneInstance()
    {
        QCOMPARE(&RegistrationLatch::shared(), &RegistrationLatch::shared());
    }
};

QTEST_GUILESS_MAIN(RegistrationLatchTest)

#include "RegistrationLatchTest.moc"
