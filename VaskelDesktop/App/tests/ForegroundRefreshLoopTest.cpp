#include "App/ForegroundRefreshLoop.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr auto kInterval = 60ms;
/// A coarse timer may fire up to 5% early, and the end of a run is read on whole milliseconds
/// just after the loop has started its wait.
constexpr qint64 kShortestPauseMs = 55;
constexpr int kTimeoutMs = 2000;

} // namespace

/// A refresh whose runs the test ends by hand.
class Refresh : public QObject
{
    Q_OBJECT

public:
    int starts = 0;
    int finishes = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    QList<qint64> startTimes;
    QElapsedTimer clock;

    Refresh() { clock.start(); }
    /// Lets the runs still waiting finish, so their coroutines end with the test (a signal
    /// resumes its awaiter through a queued call).
    ~Refresh() override
    {
        emit release();
        QCoreApplication::sendPostedEvents();
    }

    ForegroundRefreshLoop::Action action()
    {
        return [this]() -> QCoro::Task<> {
            ++starts;
            startTimes << clock.elapsed();
            mostInFlight = std::max(mostInFlight, ++inFlight);
            emit started();
            co_await qCoro(this, &Refresh::release);
            --inFlight;
            ++finishes;
        };
    }

signals:
    void started();
    void release();
};

class ForegroundRefreshLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void runsAtOnceThenAnIntervalAfterEachRun()
    {
        Refresh refresh;
        Refresh ignored;
        ForegroundRefreshLoop loop(kInterval);
        QCOMPARE(loop.interval(), kInterval);
        QVERIFY(!loop.isRunning());

        loop.setActive(true, refresh.action());
        loop.setActive(true, ignored.action());
        QVERIFY(loop.isRunning());
        QCOMPARE(refresh.starts, 1);
        QCOMPARE(ignored.starts, 0);

        for (int run = 1; run <= 2; ++run) {
            QSignalSpy started(&refresh, &Refresh::started);
            emit refresh.release();
            const qint64 finishedAt = refresh.clock.elapsed();
            QVERIFY(started.wait(kTimeoutMs));
            QVERIFY2(refresh.startTimes.last() - finishedAt >= kShortestPauseMs,
                     qPrintable(QString::number(refresh.startTimes.last() - finishedAt)));
        }
        QCOMPARE(refresh.starts, 3);
        QCOMPARE(refresh.mostInFlight, 1);
        QCOMPARE(ignored.starts, 0);
    }

    void stoppedLoopEndsAfterTheRunInProgress()
    {
        Refresh refresh;
        ForegroundRefreshLoop loop(kInterval);
        loop.setActive(true, refresh.action());
        loop.setActive(false);
        QVERIFY(!loop.isRunning());

        QSignalSpy started(&refresh, &Refresh::started);
        emit refresh.release();
        QTRY_COMPARE_WITH_TIMEOUT(refresh.finishes, 1, kTimeoutMs);
        QVERIFY(!started.wait(int(3 * kInterval.count())));

        // Activating again runs the action at once.
        loop.setActive(true, refresh.action());
        QCOMPARE(refresh.starts, 2);
        emit refresh.release();
        QVERIFY(started.wait(kTimeoutMs));
        QCOMPARE(refresh.starts, 3);
    }

    void destroyingTheLoopStopsIt()
    {
        Refresh refresh;
        auto loop = std::make_unique<ForegroundRefreshLoop>(kInterval);
        loop->setActive(true, refresh.action());
        loop.reset();

        QSignalSpy started(&refresh, &Refresh::started);
        emit refresh.release();
        QTRY_COMPARE_WITH_TIMEOUT(refresh.finishes, 1, kTimeoutMs);
        QVERIFY(!started.wait(int(3 * kInterval.count())));
    }
};

QTEST_GUILESS_MAIN(ForegroundRefreshLoopTest)

#include "ForegroundRefreshLoopTest.moc"
