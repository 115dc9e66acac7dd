#include "Terminal/MacTerminalPagePool.h"
#include "Terminal/MacTerminalCacheExpiry.h"
#include "Terminal/TerminalPageWebView.h"

#include "WebEngineTestMain.h"

#include <DesktopIsolationCore/Environment.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr std::chrono::milliseconds kDelay = 120ms;
constexpr int kWaitMs = 3000;

} // namespace

class MacTerminalPagePoolTest : public QObject
{
    Q_OBJECT

private slots:
    // First: the page it makes starts this process's web engine.
    void prewarmStartsTheWebEngineWhileAnotherThreadReadsTheEnvironment()
    {
        // Start-up threads (provisioning) read the environment while start-up prewarms the
        // pool; the web engine sets variables as its first page is made.
        QVERIFY(!DesktopIsolationCore::processEnvironmentFrozen());
        std::atomic<bool> reading = true;
        std::atomic<int> reads = 0;
        std::thread reader([&] {
            while (reading.load()) {
                if (!DesktopIsolationCore::processEnvironment().isEmpty())
                    ++reads;
            }
        });
        MacTerminalPagePool pool; // the application's idle delay: the spare stays meanwhile
        pool.prewarm();
        QVERIFY(pool.spare());
        const QPointer<PreparedTerminalPageBridge> bridge = bridgeOf(*pool.spare());
        QVERIFY(pool.spare()->assetsAvailable && bridge);
        // The page loads in the pool and keeps its "pageLoaded" for the surface to come.
        const bool finished = QTest::qWaitFor(
            [&bridge] { return bridge && bridge->keptPageLoaded().has_value(); }, kWaitMs * 5);
        reading = false;
        reader.join();
        QVERIFY(finished);
        QVERIFY(reads.load() > 0);
        // The snapshot was taken before the engine started and readers use it from then on.
        QVERIFY(DesktopIsolationCore::processEnvironmentFrozen());
        QVERIFY(pool.expiry().isArmed());
    }

    void spareIsDroppedOnceIdle_data()
    {
        QTest::addColumn<int>("touchAgainAfterMs"); // negative: no second touch

        QTest::newRow("prepared once") << -1;
        QTest::newRow("touched again while waiting") << int(kDelay.count() / 2);
    }

    void spareIsDroppedOnceIdle()
    {
        QFETCH(int, touchAgainAfterMs);

        MacTerminalPagePool pool(kDelay);
        QVERIFY(!pool.spare());
        pool.setSpare(makeTerminalWebView());
        QVERIFY(pool.spare());
        QVERIFY(pool.spare()->webView);

        QElapsedTimer clock;
        clock.start();
        pool.expiry().touch();
        qint64 lastTouchMs = 0;
        if (touchAgainAfterMs >= 0) {
            QTimer::singleShot(touchAgainAfterMs, this, [&] {
                pool.expiry().touch();
                lastTouchMs = clock.elapsed();
            });
        }

        QTRY_VERIFY_WITH_TIMEOUT(!pool.spare(), kWaitMs);
        const qint64 droppedMs = clock.elapsed();
        QVERIFY2(droppedMs >= lastTouchMs + kDelay.count(),
                 qPrintable(QString::number(droppedMs) + u" ms after a touch at "_s +
                            QString::number(lastTouchMs) + u" ms"_s));
        QVERIFY(!pool.expiry().isArmed());
    }

    void takeEmptiesThePoolAndStopsTheExpiry()
    {
        MacTerminalPagePool pool(kDelay);
        pool.prewarm();
        QVERIFY(pool.spare());
        QVERIFY(pool.expiry().isArmed());
        QWidget *const spareView = pool.spare()->webView.get();
        pool.prewarm(); // a spare is held: nothing new
        QCOMPARE(pool.spare()->webView.get(), spareView);

        MacTerminalPagePool::Prepared taken = pool.take();
        QCOMPARE(taken.webView.get(), spareView);
        QVERIFY(taken.bridge);
        QVERIFY(!pool.spare());
        QVERIFY(!pool.expiry().isArmed());

        // Nothing held: a page is made on the spot.
        MacTerminalPagePool::Prepared fresh = pool.take();
        QVERIFY(fresh.webView);
        QVERIFY(fresh.webView.get() != spareView);
        QVERIFY(!pool.spare());
    }

    void refillMakesOneSpareOnALaterTurn()
    {
        MacTerminalPagePool pool(kDelay);
        pool.scheduleRefill();
        pool.scheduleRefill();
        QVERIFY(!pool.spare()); // not inside the call that asked for it
        QVERIFY(pool.refillPending());
        QTRY_VERIFY_WITH_TIMEOUT(pool.spare().has_value(), kWaitMs);
        QVERIFY(!pool.refillPending());
        QVERIFY(pool.expiry().isArmed());
        QWidget *const spareView = pool.spare()->webView.get();

        pool.scheduleRefill(); // a spare is held when it runs: kept as it is
        QTRY_VERIFY_WITH_TIMEOUT(!pool.refillPending(), kWaitMs);
        QCOMPARE(pool.spare()->webView.get(), spareView);
    }

    void droppedSpareGoesWithItsPage()
    {
        MacTerminalPagePool pool(kDelay);
        pool.prewarm();
        QPointer<PreparedTerminalPageBridge> bridge = bridgeOf(*pool.spare());
        QPointer<QWebEnginePage> page = captureViewOf(*pool.spare())->page();
        auto *terminalPage = qobject_cast<TerminalWebPage *>(page.data());
        QVERIFY(terminalPage);
        QSignalSpy destroyed(page.data(), &QObject::destroyed);

        QTRY_VERIFY_WITH_TIMEOUT(!pool.spare(), kWaitMs);
        // The view went with the spare, and its page with it.
        QVERIFY(destroyed.count() == 1 || destroyed.wait(kWaitMs));
        QVERIFY(!bridge);
    }

    void cancelledExpiryNeverTrims()
    {
        int cancelledTrims = 0;
        int liveTrims = 0;
        MacTerminalCacheExpiry cancelled(kDelay, [&] { ++cancelledTrims; });
        MacTerminalCacheExpiry live(kDelay, [&] { ++liveTrims; });

        cancelled.touch();
        cancelled.cancel();
        live.touch(); // due no earlier than the cancelled one would have been

        QTRY_COMPARE_WITH_TIMEOUT(liveTrims, 1, kWaitMs);
        QCOMPARE(cancelledTrims, 0);
        QVERIFY(!cancelled.isArmed());
        QVERIFY(!live.isArmed());
    }
};

WEBENGINE_TEST_MAIN(MacTerminalPagePoolTest)
#include "MacTerminalPagePoolTest.moc"
