/*
 * Checks when the cache expiry calls its trim callback: after a quiet interval since the last
 * touch, or at once under memory pressure. The timer cases use short real intervals and wait in
 * the event loop, while the pressure cases trigger a fake source directly.
 */
#include "Terminal/MacTerminalCacheExpiry.h"

#include <HostPlatform/MemoryPressure.h>

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

/// Memory pressure on demand.
class FakePressure : public HostPlatform::MemoryPressure
{
public:
    bool isAvailable() const override { return true; }
    // Makes the base class's report() callable from a test.
    void press() { report(); }
};

} // namespace

class MacTerminalCacheExpiryTest : public QObject
{
    Q_OBJECT

private slots:
    void touchesMoveTheDeadline()
    {
        FakePressure pressure;
        int trims = 0;
        QElapsedTimer clock;
        qint64 trimmedAt = 0;
        MacTerminalCacheExpiry expiry(150ms, [&] { ++trims; trimmedAt = clock.elapsed(); },
                                      &pressure);
        clock.start();
        expiry.touch();
        // Waits while processing events, so the first timer keeps running and is moved before its
        // 150 ms are up.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 100, 1000);
        expiry.touch(); // at about 100 ms: the trim moves to about 250 ms
        QTRY_COMPARE_WITH_TIMEOUT(trims, 1, 2000);
        // A deadline left unmoved would trim at about 150 ms. The bound sits 10 ms under the
        // expected 250 to tolerate timer inaccuracy.
        QVERIFY2(trimmedAt >= 240, qPrintable(QString::number(trimmedAt)));
        QVERIFY(!expiry.isArmed());

        // After a trim the next touch arms a new timer.
        expiry.touch();
        QVERIFY(expiry.isArmed());
        QTRY_COMPARE_WITH_TIMEOUT(trims, 2, 2000);
    }

    void cancelledExpiryNeverTrims()
    {
        FakePressure pressure;
        int trims = 0;
        MacTerminalCacheExpiry expiry(30ms, [&] { ++trims; }, &pressure);
        expiry.touch();
        expiry.cancel();
        QVERIFY(!expiry.isArmed());
        // A second expiry armed later than the first trims; the cancelled one stays quiet.
        int others = 0;
        MacTerminalCacheExpiry later(60ms, [&] { ++others; }, &pressure);
        later.touch();
        QTRY_COMPARE_WITH_TIMEOUT(others, 1, 2000);
        QCOMPARE(trims, 0);
    }

    void memoryPressureTrimsAtOnce_data()
    {
        QTest::addColumn<bool>("armed");
        QTest::newRow("while idle") << false;
        QTest::newRow("while armed") << true;
    }
    void memoryPressureTrimsAtOnce()
    {
        QFETCH(bool, armed);
        FakePressure pressure;
        int trims = 0;
        // Ten seconds is far longer than the test runs, so a trim can only come from the pressure
        // report.
        MacTerminalCacheExpiry expiry(10s, [&] { ++trims; }, &pressure);
        if (armed)
            expiry.touch();
        pressure.press();
        // No event loop runs after the report, so the callback has to be called synchronously,
        // even with no timer armed.
        QCOMPARE(trims, 1);
        QVERIFY(!expiry.isArmed());
    }
};

QTEST_GUILESS_MAIN(MacTerminalCacheExpiryTest)
#include "MacTerminalCacheExpiryTest.moc"
