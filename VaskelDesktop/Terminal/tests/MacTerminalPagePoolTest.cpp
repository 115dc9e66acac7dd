#include "Terminal/MacTerminalPagePool.h"
#include "Terminal/MacTerminalCacheExpiry.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <chrono>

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
        QVERIFY(!pool.spare()->assetsAvailable);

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

QTEST_GUILESS_MAIN(MacTerminalPagePoolTest)
#include "MacTerminalPagePoolTest.moc"
