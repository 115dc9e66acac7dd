/*
 * Tests the primitives that carry results between threads: a serial queue with a thread of its
 * own, a latch that lets only the first of several outcomes through, and a stream that links a
 * producer to one consumer. The tests use real threads, fix the order that matters with
 * `std::latch` or joins, and run the event loop in `QTRY_` macros where a resumption or a deletion
 * arrives through it. The coroutines `awaitLatch` and `drain` play the consumer and note values
 * and threads in shared records, which the tests then inspect.
 */
#include <ControlPlaneCore/AsyncStream.h>
#include <ControlPlaneCore/ControlQueue.h>
#include <ControlPlaneCore/ResumeOnce.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;

namespace {

constexpr auto kQueueLabel = "com.bremaldoun.vaskel-status.control-plane";

using Latch = ResumeOnce<ControlResult<int>>;

/// What a coroutine awaiting a latch saw; touched only on the awaiting thread.
struct Awaited
{
    // Gets one entry per resumption, so a second entry would reveal a latch that resumed its
    // waiter twice.
    QList<ControlResult<int>> values;
    QList<QThread *> threads;
};

// The pointers are taken by value so that the coroutine frame keeps latch and record alive.
// Callers discard the returned task: a QCoro task starts at once and runs on without its task
// object.
QCoro::Task<> awaitLatch(std::shared_ptr<Latch> latch, std::shared_ptr<Awaited> awaited)
{
    ControlResult<int> value = co_await latch->wait();
    awaited->values.append(std::move(value));
    awaited->threads.append(QThread::currentThread());
}

/// Everything a consumer read from a stream, until the first end and two reads after it.
struct Drained
{
    QList<int> values;
    std::vector<ControlError> failures;
    // Counts how often reading past the end gave the end again; `drain` tries twice, so 2 is the
    // expected result.
    int endsAfterTheEnd = 0;
    bool resumedElsewhere = false;
};

// Owns the stream for the whole run, as the parameter lives in the coroutine frame.
QCoro::Task<std::shared_ptr<Drained>> drain(AsyncStream<int> stream)
{
    auto drained = std::make_shared<Drained>();
    // Taken before the first suspension, so this is the thread that called `drain`; each later
    // resumption is compared with it.
    QThread *const consumer = QThread::currentThread();
    for (;;) {
        const QCoro::Task<std::optional<ControlResult<int>>> next = stream.next();
        const std::optional<ControlResult<int>> item = co_await next;
        drained->resumedElsewhere |= QThread::currentThread() != consumer;
        // An empty optional is the end of the stream, while an error inside it is an item like a
        // value. After an error the loop therefore reads on and expects the plain end to follow.
        if (!item)
            break;
        if (*item)
            drained->values.append(**item);
        else
            drained->failures.push_back(item->error());
    }
    // The end must be repeatable: a further read has to report it again instead of waiting for an
    // item that cannot come.
    for (int again = 0; again < 2; ++again) {
        const QCoro::Task<std::optional<ControlResult<int>>> next = stream.next();
        const std::optional<ControlResult<int>> item = co_await next;
        if (!item)
            ++drained->endsAfterTheEnd;
    }
    co_return drained;
}

/// Counts a stream's termination handler runs and where they happened.
struct TerminationLog
{
    // The handler may run on a producer thread, so it appends under this lock.
    std::mutex mutex;
    QList<Termination> kinds;
    QList<QThread *> threads;

    // The handler refers to this log by pointer, so the log has to outlive every call of it.
    std::function<void(Termination)> handler()
    {
        return [this](Termination kind) {
            const std::lock_guard lock(mutex);
            kinds.append(kind);
            threads.append(QThread::currentThread());
        };
    }
};

/// A stream item whose lifetime a test can watch.
struct Tracked
{
    // Once moved into a stream this is the item's only strong reference, so a weak pointer to it
    // expires exactly when the stream lets the item go.
    std::shared_ptr<int> token;
};

} // namespace

Q_DECLARE_METATYPE(ControlPlaneCore::ControlError)
Q_DECLARE_METATYPE(ControlPlaneCore::Termination)

class AsyncPrimitivesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void queueRunsWorkInOrderOnItsThread();
    void queueRunsDelayedWorkLater();
    void queueGoesAwayFromAnyThread_data();
    void queueGoesAwayFromAnyThread();

    void resumeOnceLetsOneOfRacingEndsThrough_data();
    void resumeOnceLetsOneOfRacingEndsThrough();
    void resumeOnceDropsLaterOutcomes();
    void resumeOnceResumesOnTheAwaitingThread();

    void streamDeliversInOrderThenItsEnd_data();
    void streamDeliversInOrderThenItsEnd();
    void streamTerminationHandlerRunsOnce_data();
    void streamTerminationHandlerRunsOnce();
    void streamCancelDropsItemsAndWakesTheConsumer();
};

// Qt Test calls this after every test function and data row. Deferred deletions are normally left
// to a running event loop, so they are requested here explicitly, for all objects of this thread.
void AsyncPrimitivesTest::cleanup()
{
    // Resumption anchors go with deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AsyncPrimitivesTest::queueRunsWorkInOrderOnItsThread()
{
    const auto queue = ControlQueue::create(QString::fromLatin1(kQueueLabel));
    QVERIFY(!queue->isCurrent());
    QList<int> order;
    QList<QThread *> threads;
    bool allCurrent = true;
    std::latch done(1);

    // The work refers to locals of this function, which stay alive because `done.wait()` blocks
    // until the last item has run. The lists are written only on the queue's thread and read here
    // after that wait, so they need no lock.
    for (int i = 0; i < 200; ++i)
        queue->post([&, i] {
            order.append(i);
            threads.append(QThread::currentThread());
            allCurrent &= queue->isCurrent();
            // Item 199 is posted last, so in a serial queue its run means that all the others are
            // finished.
            if (i == 199)
                done.count_down();
        });
    done.wait();

    QCOMPARE(order.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(order.at(i), i);
    QVERIFY(allCurrent);
    QVERIFY(threads.first() != QThread::currentThread());
    // The first thread occurs 200 times, so no item ran anywhere else.
    QCOMPARE(threads.count(threads.first()), 200);
    QCOMPARE(threads.first()->objectName(), queue->label());
    QCOMPARE(queue->context()->thread(), threads.first());
}

void AsyncPrimitivesTest::queueRunsDelayedWorkLater()
{
    const auto queue = ControlQueue::create(QString::fromLatin1(kQueueLabel));
    std::mutex mutex;
    QStringList ran;
    qint64 delayedAfter = -1;
    QElapsedTimer clock;
    clock.start();

    // Posted before the plain work on purpose: if the delay were ignored, "delayed" would come
    // first and the order check below would fail.
    queue->postAfter(60ms, [&] {
        const std::lock_guard lock(mutex);
        ran.append(u"delayed"_s);
        delayedAfter = clock.elapsed();
    });
    queue->post([&] {
        const std::lock_guard lock(mutex);
        ran.append(u"plain"_s);
    });

    // Each poll takes the lock, because the queue's thread may be appending at that moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::lock_guard lock(mutex);
            return ran.size() == 2;
        }(),
        2000);
    const std::lock_guard lock(mutex);
    QCOMPARE(ran, QStringList({u"plain"_s, u"delayed"_s}));
    // The clock was started before the work was posted, so a correct delay cannot measure less
    // than 60 ms. How late it ran is not checked here, as a busy machine may add any amount.
    QVERIFY2(delayedAfter >= 60, qPrintable(QString::number(delayedAfter)));
}

void AsyncPrimitivesTest::queueGoesAwayFromAnyThread_data()
{
    QTest::addColumn<bool>("onItsOwnThread");
    QTest::addRow("last reference dropped on another thread") << false;
    QTest::addRow("last reference dropped on the queue thread") << true;
}

// Dropping the last reference must tear down the queue's context and its thread, whichever thread
// does it. The queue's own thread is the delicate case, since a thread cannot join itself.
void AsyncPrimitivesTest::queueGoesAwayFromAnyThread()
{
    QFETCH(bool, onItsOwnThread);
    auto queue = ControlQueue::create(QString::fromLatin1(kQueueLabel));
    std::atomic<bool> childDeleted = false;
    QThread *thread = nullptr;
    std::latch started(1);
    queue->post([&] {
        // As a child of the queue's context this object is deleted along with it, so its
        // `destroyed` signal shows that the context is gone.
        auto *child = new QObject(queue->context());
        QObject::connect(child, &QObject::destroyed, [&] { childDeleted = true; });
        thread = QThread::currentThread();
        started.count_down();
    });
    started.wait();
    // Turns null when the thread object is deleted, which makes that deletion observable.
    const QPointer<QThread> watchedThread(thread);

    std::latch released(1);
    if (onItsOwnThread) {
        // The work item holds a second reference and waits until this thread has given up its own.
        // Its `held.reset()` is then the last release and happens on the queue's thread.
        queue->post([&released, held = queue]() mutable {
            released.wait();
            held.reset();
        });
        // Must come before the `count_down`; the other way round, the work item could let go first
        // and the last reference would be dropped on this thread.
        queue.reset();
        released.count_down();
    } else {
        queue.reset();
        // Joined before the release returns.
        QVERIFY(childDeleted);
        QVERIFY(watchedThread.isNull());
    }

    // A queue released on its own thread finishes its teardown after the release, so this case has
    // to poll. In the other case both conditions already hold.
    QTRY_VERIFY_WITH_TIMEOUT(childDeleted, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(watchedThread.isNull(), 2000);
}

void AsyncPrimitivesTest::resumeOnceLetsOneOfRacingEndsThrough_data()
{
    QTest::addColumn<QString>("awaited");
    QTest::addRow("awaited before the race") << u"before"_s;
    QTest::addRow("awaited during the race") << u"during"_s;
    QTest::addRow("awaited after the race") << u"after"_s;
}

// A reply, a cancellation and a time-out resume the same latch at once. Exactly one may win, the
// waiter must be resumed once with that winner's outcome, and the on-resume handler must run once,
// whether the wait began before, during or after the race.
void AsyncPrimitivesTest::resumeOnceLetsOneOfRacingEndsThrough()
{
    QFETCH(QString, awaited);
    const auto queue = ControlQueue::create(QString::fromLatin1(kQueueLabel));
    enum Winner { None, Reply, Cancel, Timeout };

    // A single race proves little; repeating it with a fresh latch gives many interleavings a
    // chance.
    for (int iteration = 0; iteration < 300; ++iteration) {
        const auto latch = std::make_shared<Latch>();
        const auto seen = std::make_shared<Awaited>();
        std::atomic<int> onResumeRuns = 0;
        std::atomic<int> wins = 0;
        std::atomic<int> winner = None;
        latch->setOnResume([&] { ++onResumeRuns; });
        // Called only by a racer whose `resume` returned true, so `wins` counts the accepted
        // outcomes and `winner` tells which value the waiter must see.
        const auto won = [&](Winner who) {
            ++wins;
            winner = who;
        };
        std::stop_source stop;
        // A stop callback runs on the thread that requests the stop, so this `resume` is made by
        // the `cancel` thread below.
        const std::stop_callback onCancel(stop.get_token(), [&, latch] {
            if (latch->resume(std::unexpected(RequestCancelled{})))
                won(Cancel);
        });

        // The coroutine runs up to its `co_await` within this call, so the waiter is in place
        // before a racer exists.
        if (awaited == u"before"_s)
            awaitLatch(latch, seen);
        // Three racers meet here: the reply thread, the cancel thread and the queue's work. In the
        // "during" case this thread joins them, which makes 4. The count must match the number of
        // arrivals, or the iteration hangs.
        std::latch go(awaited == u"during"_s ? 4 : 3);
        // The queue's thread cannot be joined from here, so this latch reports that its racer is
        // finished.
        std::latch timeoutRan(1);
        std::thread reply([&] {
            go.arrive_and_wait();
            if (latch->resume(7))
                won(Reply);
        });
        std::thread cancel([&] {
            go.arrive_and_wait();
            stop.request_stop();
        });
        queue->post([&] {
            go.arrive_and_wait();
            if (latch->resume(std::unexpected(ControlPlaneError::timeout(u"ping"_s))))
                won(Timeout);
            // Comes after `won`, so the winner is settled once this is counted down. The wait for
            // it also keeps the locals alive for as long as the work uses them.
            timeoutRan.count_down();
        });
        if (awaited == u"during"_s) {
            go.arrive_and_wait();
            awaitLatch(latch, seen);
        }
        reply.join();
        cancel.join();
        timeoutRan.wait();
        if (awaited == u"after"_s)
            awaitLatch(latch, seen);

        // A waiter that had to suspend is resumed through this thread's event loop, which the
        // macro keeps running while it polls.
        QTRY_COMPARE_WITH_TIMEOUT(seen->values.size(), 1, 2000);
        // A second resumption would have been posted by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen->values.size(), 1);
        QCOMPARE(wins.load(), 1);
        QCOMPARE(onResumeRuns.load(), 1);
        QCOMPARE(seen->threads.first(), QThread::currentThread());
        const ControlResult<int> &value = seen->values.first();
        // The value must be the winner's own, so that an outcome that lost the race cannot leak
        // through to the waiter.
        switch (winner.load()) {
        case Reply:
            QCOMPARE(value, ControlResult<int>(7));
            break;
        case Cancel:
            QCOMPARE(value, ControlResult<int>(std::unexpected(RequestCancelled{})));
            break;
        case Timeout:
            QCOMPARE(value,
                     ControlResult<int>(std::unexpected(ControlPlaneError::timeout(u"ping"_s))));
            break;
        default:
            QFAIL("nobody won");
        }
    }
}

void AsyncPrimitivesTest::resumeOnceDropsLaterOutcomes()
{
    const auto latch = std::make_shared<Latch>();
    QVERIFY(latch->resume(1));
    QVERIFY(!latch->resume(2));
    QVERIFY(latch->isResumed());
    int lateOnResume = 0;
    // A handler set after the latch was resumed runs immediately, within this call, so registering
    // late misses nothing.
    latch->setOnResume([&] { ++lateOnResume; });
    QCOMPARE(lateOnResume, 1);

    const auto seen = std::make_shared<Awaited>();
    awaitLatch(latch, seen);

    // Resumed before the await: it completes without waiting for the event loop.
    QCOMPARE(seen->values, QList<ControlResult<int>>{1});
}

void AsyncPrimitivesTest::resumeOnceResumesOnTheAwaitingThread()
{
    const auto queue = ControlQueue::create(QString::fromLatin1(kQueueLabel));
    const auto latch = std::make_shared<Latch>();
    const auto seen = std::make_shared<Awaited>();
    std::latch awaiting(1);
    // Starts the coroutine on the queue's thread, which makes that the awaiting thread. The latch
    // ensures that it is already waiting when this thread resumes it.
    queue->post([&] {
        awaitLatch(latch, seen);
        awaiting.count_down();
    });
    awaiting.wait();

    QVERIFY(latch->resume(3));

    bool done = false;
    QThread *awaitingThread = nullptr;
    // `seen` belongs to the queue's thread, so each poll posts a read there and waits for it
    // instead of looking at the record from here.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::latch read(1);
            queue->post([&] {
                done = !seen->values.isEmpty();
                if (done)
                    awaitingThread = seen->threads.first();
                read.count_down();
            });
            read.wait();
            return done;
        }(),
        2000);
    QVERIFY(awaitingThread != QThread::currentThread());
    QCOMPARE(awaitingThread, queue->context()->thread());
}

// The failure column is ignored when `fails` is false; its default value only fills the row.
void AsyncPrimitivesTest::streamDeliversInOrderThenItsEnd_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<ControlError>("failure");
    QTest::addRow("finished normally") << false << ControlError();
    QTest::addRow("finished with a failure")
        << true << ControlError(DaemonUnavailable{u"gone"_s, true});
}

void AsyncPrimitivesTest::streamDeliversInOrderThenItsEnd()
{
    QFETCH(bool, fails);
    QFETCH(ControlError, failure);
    auto [stream, continuation] = AsyncStream<int>::make();
    constexpr int kCount = 5000;

    // The consumer waits while the producer runs on another thread.
    const auto drained = std::make_shared<Delivery<std::shared_ptr<Drained>>>();
    // Started before the producer exists, so the first read finds the stream empty and has to
    // wait.
    const QCoro::Task<> consumer = deliverTo(drain(std::move(stream)), drained);
    std::thread producer([&, continuation = continuation] {
        for (int i = 0; i < kCount; ++i)
            continuation->yield(i);
        continuation->finish(fails ? std::optional(failure) : std::nullopt);
        // Must be dropped because the stream has already ended; otherwise 5001 values would
        // arrive, or a read after the end would return -1.
        continuation->yield(-1);
    });
    producer.join();
    QTRY_VERIFY_WITH_TIMEOUT(drained->done, 10000);

    const Drained &result = **drained->value;
    QCOMPARE(result.values.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(result.values.at(i), i);
    QCOMPARE(result.failures,
             fails ? std::vector<ControlError>{failure} : std::vector<ControlError>());
    QCOMPARE(result.endsAfterTheEnd, 2);
    QVERIFY(!result.resumedElsewhere);
}

// A producer's failure counts as `Finished`, just like a normal finish; `Cancelled` is kept for
// the consumer's two ways of leaving. The last column says on which thread the handler has to run.
void AsyncPrimitivesTest::streamTerminationHandlerRunsOnce_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<Termination>("kind");
    QTest::addColumn<bool>("onProducerThread");
    QTest::addRow("producer finishes") << u"finish"_s << Termination::Finished << true;
    QTest::addRow("producer fails") << u"fail"_s << Termination::Finished << true;
    QTest::addRow("consumer cancels") << u"cancel"_s << Termination::Cancelled << false;
    QTest::addRow("consumer drops the stream") << u"drop"_s << Termination::Cancelled << false;
}

void AsyncPrimitivesTest::streamTerminationHandlerRunsOnce()
{
    QFETCH(QString, end);
    QFETCH(Termination, kind);
    QFETCH(bool, onProducerThread);
    auto made = AsyncStream<int>::make();
    // Held by pointer so that the "drop" row can destroy the stream in the middle of the test.
    auto stream = std::make_unique<AsyncStream<int>>(std::move(made.first));
    const auto continuation = made.second;
    TerminationLog log;
    continuation->onTermination(log.handler());
    // Leaves one unread item in the stream, so it ends while something is still buffered.
    continuation->yield(1);
    QThread *producerThread = nullptr;

    const auto endOnce = [&] {
        if (end == u"cancel"_s)
            stream->cancel();
        else if (end == u"drop"_s)
            stream.reset();
    };
    if (onProducerThread) {
        std::thread producer([&] {
            producerThread = QThread::currentThread();
            if (end == u"fail"_s)
                continuation->finish(ConnectionError{u"reset"_s});
            else
                continuation->finish();
        });
        producer.join();
    } else {
        endOnce();
    }
    QVERIFY(continuation->isTerminated());

    // Every later end is a no-op for the handler.
    continuation->finish();
    // A second end, even one with an error, must neither call the handler again nor change the
    // recorded kind, which the late handler below reads back.
    continuation->finish(ConnectionError{u"late"_s});
    if (stream)
        stream->cancel();
    stream.reset();

    // Comparing with a list of one element checks the kind and the single run together.
    QCOMPARE(log.kinds, QList<Termination>{kind});
    QCOMPARE(log.threads.first(), onProducerThread ? producerThread : QThread::currentThread());

    TerminationLog late;
    // A handler registered after the end still learns of it: it runs at once, on the registering
    // thread, with the kind of the first end.
    continuation->onTermination(late.handler());
    QCOMPARE(late.kinds, QList<Termination>{kind});
    QCOMPARE(late.threads, QList<QThread *>{QThread::currentThread()});
}

void AsyncPrimitivesTest::streamCancelDropsItemsAndWakesTheConsumer()
{
    auto [stream, continuation] = AsyncStream<Tracked>::make();
    QList<std::weak_ptr<int>> items;
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_shared<int>(i);
        items.append(item);
        continuation->yield(Tracked{std::move(item)});
    }

    stream.cancel();

    // Holds right after `cancel()`, with no event loop run in between: unread items are released
    // by the cancel itself.
    for (const std::weak_ptr<int> &item : std::as_const(items))
        QVERIFY(item.expired());
    auto late = std::make_shared<int>(9);
    const std::weak_ptr<int> lateItem = late;
    continuation->yield(Tracked{std::move(late)});
    QVERIFY(lateItem.expired());
    // The outer optional says that the read finished in time, the inner one is the stream's
    // answer. Reading a cancelled stream must give the end at once.
    const auto afterCancel = finishWithin(stream.next());
    QVERIFY(afterCancel.has_value());
    QVERIFY(!afterCancel->has_value());

    // A consumer already waiting is woken by a cancel from another thread.
    auto other = AsyncStream<Tracked>::make();
    AsyncStream<Tracked> &waited = other.first;
    using Next = std::optional<ControlResult<Tracked>>;
    const auto result = std::make_shared<Delivery<Next>>();
    const QCoro::Task<> consumer = deliverTo(waited.next(), result);
    // The consumer must really be waiting here, or the wake-up checked below would prove nothing.
    QVERIFY(!result->done);
    std::thread canceller([&waited] { waited.cancel(); });
    canceller.join();
    QTRY_VERIFY_WITH_TIMEOUT(result->done, 2000);
    // The woken consumer gets the normal end, not an error: a cancel is not reported as a failure.
    QVERIFY(!result->value->has_value());
    QVERIFY(other.second->isTerminated());
}

QTEST_GUILESS_MAIN(AsyncPrimitivesTest)

#include "AsyncPrimitivesTest.moc"
