/*
 * Checks that calls made while an operation is running join that run and get its result, while a
 * later call starts a new one. `GatedOperation` holds a run open until the test lets it end, and
 * `counting` ends at once; both count how often they start. `deliverTo` awaits a caller's task and
 * stores the value and the resuming thread in a `Delivery`, which the test polls. The last test
 * repeats this with callers on three threads and checks that each resumes on its own.
 */
#include <DaemonProvisionCore/SingleFlight.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

using DaemonProvisionCore::SingleFlight;

namespace {

constexpr int kWaitMs = 5000;

/// Where `deliverTo` leaves a result; written on the caller's thread, read by the test.
struct Delivery
{
    QMutex mutex;
    std::optional<int> value;
    // Written in the same locked block as `value`, so once `get` has returned a value this can be
    // read without the lock.
    Qt::HANDLE thread = nullptr;

    std::optional<int> get()
    {
        const QMutexLocker lock(&mutex);
        return value;
    }
};

// Takes the task by value so that the coroutine frame owns it while suspended; the shared pointer
// likewise keeps the `Delivery` alive for a late result.
QCoro::Task<> deliverTo(QCoro::Task<int> task, std::shared_ptr<Delivery> into)
{
    const int value = co_await task;
    // Locked after the await, so the mutex is never held while the coroutine is suspended.
    const QMutexLocker lock(&into->mutex);
    into->value = value;
    into->thread = QThread::currentThreadId();
}

/// An operation that counts its runs and ends with `result` once the gate opens.
struct GatedOperation
{
    std::shared_ptr<QPromise<void>> gate = std::make_shared<QPromise<void>>();
    // Atomic because the operation may start on a caller's thread while the test reads the count
    // on its own.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    GatedOperation() { gate->start(); }

    SingleFlight<int>::Operation returning(int result) const
    {
        // The captures live in the closure, which must therefore last until the suspended
        // coroutine ends.
        return [gate = gate, runs = runs, result]() -> QCoro::Task<int> {
            ++*runs;
            const QFuture<void> opened = gate->future();
            co_await opened;
            co_return result;
        };
    }

    void open() const { gate->finish(); }
};

// An operation without a suspension point. Its distinct `result` shows which operation a caller
// was really served by.
SingleFlight<int>::Operation counting(std::shared_ptr<std::atomic<int>> runs, int result)
{
    return [runs, result]() -> QCoro::Task<int> {
        ++*runs;
        co_return result;
    };
}

} // namespace

class SingleFlightTest : public QObject
{
    Q_OBJECT

private slots:
    void threeCallersShareOneRun()
    {
        SingleFlight<int> flight;
        const GatedOperation first;
        const auto otherRuns = std::make_shared<std::atomic<int>>(0);
        const auto a = std::make_shared<Delivery>();
        const auto b = std::make_shared<Delivery>();
        const auto c = std::make_shared<Delivery>();

        const QCoro::Task<> ta = deliverTo(flight.run(first.returning(1)), a);
        const QCoro::Task<> tb = deliverTo(flight.run(counting(otherRuns, 2)), b);
        const QCoro::Task<> tc = deliverTo(flight.run(counting(otherRuns, 3)), c);
        // The gate is still closed, so the run is in progress and no caller can have a value yet.
        QVERIFY(flight.isRunning());
        QCOMPARE(a->get(), std::nullopt);

        first.open();
        QTRY_VERIFY_WITH_TIMEOUT(a->get() && b->get() && c->get(), kWaitMs);
        QCOMPARE(first.runs->load(), 1);
        QCOMPARE(otherRuns->load(), 0);
        QCOMPARE(a->get(), std::optional(1));
        QCOMPARE(b->get(), std::optional(1));
        QCOMPARE(c->get(), std::optional(1));
        // Checked without polling: the flight is already idle once all callers have their results.
        QVERIFY(!flight.isRunning());
    }

    void aCallAfterTheResultStartsANewRun()
    {
        SingleFlight<int> flight;
        const auto runs = std::make_shared<std::atomic<int>>(0);
        const auto first = std::make_shared<Delivery>();
        const auto second = std::make_shared<Delivery>();

        const QCoro::Task<> t1 = deliverTo(flight.run(counting(runs, 1)), first);
        // The first run must be over before the next call, which would otherwise join it and
        // receive 1.
        QTRY_VERIFY_WITH_TIMEOUT(first->get(), kWaitMs);
        const QCoro::Task<> t2 = deliverTo(flight.run(counting(runs, 2)), second);
        QTRY_VERIFY_WITH_TIMEOUT(second->get(), kWaitMs);

        QCOMPARE(runs->load(), 2);
        QCOMPARE(first->get(), std::optional(1));
        QCOMPARE(second->get(), std::optional(2));
    }

    void droppingTheStartingCallerDoesNotStopTheRun()
    {
        SingleFlight<int> flight;
        const GatedOperation operation;
        const auto joined = std::make_shared<Delivery>();
        {
            // The starting task is destroyed at the closing brace while the operation waits at its
            // gate, so the run cannot depend on that caller's task.
            const QCoro::Task<int> starter = flight.run(operation.returning(7));
        }
        const QCoro::Task<> tj = deliverTo(flight.run(operation.returning(8)), joined);

        operation.open();
        // The joined caller gets 7 from the run already started; its own operation, which would
        // give 8, never runs.
        QTRY_COMPARE_WITH_TIMEOUT(joined->get(), std::optional(7), kWaitMs);
        QCOMPARE(operation.runs->load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!flight.isRunning(), kWaitMs);
    }

    void callersOnThreeThreadsShareOneRun()
    {
        SingleFlight<int> flight;
        const GatedOperation operation;
        QThread threads[3];
        QObject contexts[3];
        std::shared_ptr<Delivery> deliveries[3];
        // Each caller's task lives on its own thread until that thread's loop ends.
        std::optional<QCoro::Task<>> tasks[3];
        for (int i = 0; i < 3; ++i) {
            deliveries[i] = std::make_shared<Delivery>();
            // Moved before any call is made, so that functions invoked on a context execute on its
            // thread.
            contexts[i].moveToThread(&threads[i]);
            threads[i].start();
        }
        // The blocking call lets the callers in one at a time, starting with 0. That fixes the
        // shared result at 10 + 0 = 10, and it keeps the captured references valid while the
        // lambda runs.
        for (int i = 0; i < 3; ++i) {
            QMetaObject::invokeMethod(
                &contexts[i],
                [&, i] {
                    tasks[i].emplace(
                        deliverTo(flight.run(operation.returning(10 + i)), deliveries[i]));
                },
                Qt::BlockingQueuedConnection);
        }
        QCOMPARE(operation.runs->load(), 1);

        operation.open();
        QTRY_VERIFY_WITH_TIMEOUT(
            deliveries[0]->get() && deliveries[1]->get() && deliveries[2]->get(), kWaitMs);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(deliveries[i]->get(), std::optional(10));
            // Sharing a run must not move a caller: each coroutine continues on the thread it
            // awaited from, not on the one that opened the gate.
            QCOMPARE(deliveries[i]->thread, threadIdOf(threads[i]));
        }
        for (int i = 0; i < 3; ++i) {
            // The task is destroyed on the thread that created it, and before `quit`, because a
            // queued call needs a running event loop there.
            QMetaObject::invokeMethod(
                &contexts[i], [&, i] { tasks[i].reset(); }, Qt::BlockingQueuedConnection);
            threads[i].quit();
            QVERIFY(threads[i].wait(kWaitMs));
        }
        QCOMPARE(operation.runs->load(), 1);
        QVERIFY(!flight.isRunning());
    }

private:
    // A thread's id can be read just from inside it, so a probe object runs a small function
    // there. The thread's event loop must still be running, or the blocking call would not return.
    static Qt::HANDLE threadIdOf(QThread &thread)
    {
        Qt::HANDLE id = nullptr;
        QObject probe;
        probe.moveToThread(&thread);
        QMetaObject::invokeMethod(
            &probe, [&id] { id = QThread::currentThreadId(); }, Qt::BlockingQueuedConnection);
        probe.moveToThread(nullptr);
        return id;
    }
};

QTEST_GUILESS_MAIN(SingleFlightTest)

#include "SingleFlightTest.moc"
