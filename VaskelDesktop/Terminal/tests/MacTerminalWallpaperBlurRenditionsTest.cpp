#include "Terminal/MacTerminalWallpaperBlurRenditions.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using BlurCache = MacTerminalWallpaperSettings::BlurCache;

namespace {

QImage picture(QSize size, QColor colour = QColor(30, 120, 200))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

/// A renderer that fills the asked size and can be held until released.
struct HeldRenderer
{
    // Shared pointers let the test and the copies of the lambda use the same semaphore and
    // counter, and keep both alive for as long as a render may still touch them.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    BlurCache::Renderer renderer() const
    {
        return [gate = gate, calls = calls](const QImage &, QSize size, double) {
            // Counted before the gate, so a test can see that a render has begun while it is still
            // held.
            ++*calls;
            gate->acquire();
            // Source and radius are ignored; the red fill has the asked size, which is what lets a
            // test check the size the cache requested.
            return picture(size, Qt::red);
        };
    }
};

} // namespace

class MacTerminalWallpaperBlurRenditionsTest : public QObject
{
    Q_OBJECT

private slots:
    // The bucket is the source's longer side after it is scaled to cover the target, in device
    // pixels and in steps of 32. For 1000 × 500 over 800 × 800 the cover factor is max(0.8, 1.6) =
    // 1.6, so scale 2 gives 1000 × 1.6 × 2 = 3200 and scale 1 gives 1600. The pixel radius is the
    // point radius in quarter steps times the scale.
    void keys_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<double>("radius");
        QTest::addColumn<QSizeF>("target");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<double>("pixelRadius");
        QTest::addColumn<double>("bucket");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QSizeF wide(1000, 500);
        const QSizeF square(800, 800);
        QTest::newRow("radius 0.1 gives the source") << wide << 0.1 << square << 2.0 << false << 0.0 << 0.0;
        QTest::newRow("negative radius gives the source") << wide << -3.0 << square << 2.0 << false << 0.0 << 0.0;
        // Just above the cut-off of 0.1 the radius becomes 0.25 points, and 0.25 × 2 = 0.5 pixels.
        QTest::newRow("radius 0.11 is a quarter point") << wide << 0.11 << square << 2.0 << true << 0.5 << 3200.0;
        QTest::newRow("radius 150 counts as 100") << wide << 150.0 << square << 2.0 << true << 200.0 << 3200.0;
        QTest::newRow("radius NaN counts as 24") << wide << nan << square << 2.0 << true << 48.0 << 3200.0;
        QTest::newRow("quarter-point steps") << wide << 10.13 << square << 1.0 << true << 10.25 << 1600.0;
        // The cover factor is 0.5, so the longer side is 50 pixels, which lands on 64.
        QTest::newRow("bucket rounds to 32") << QSizeF(100, 100) << 8.0 << QSizeF(50, 50) << 1.0 << true << 8.0 << 64.0;
        QTest::newRow("tiny target uses bucket 32") << QSizeF(100, 100) << 8.0 << QSizeF(10, 10) << 1.0 << true << 8.0 << 32.0;
        QTest::newRow("empty target") << wide << 8.0 << QSizeF(0, 10) << 1.0 << false << 0.0 << 0.0;
        QTest::newRow("empty source") << QSizeF(0, 0) << 8.0 << square << 1.0 << false << 0.0 << 0.0;
    }
    void keys()
    {
        QFETCH(QSizeF, source);
        QFETCH(double, radius);
        QFETCH(QSizeF, target);
        QFETCH(double, scale);
        QFETCH(bool, keyed);
        QFETCH(double, pixelRadius);
        QFETCH(double, bucket);
        const std::optional<BlurCache::Key> key = BlurCache::keyFor(source, radius, target, scale);
        QCOMPARE(key.has_value(), keyed);
        // The rows without a key carry zeros as fillers, which are not compared.
        if (key) {
            QCOMPARE(key->pixelRadius, pixelRadius);
            QCOMPARE(key->targetPixelBucket, bucket);
        }
    }

    // Follows one picture through a miss, a hit, a second radius and a purge. The held renderer
    // keeps the first render unfinished while the same request is repeated, and each release()
    // lets one render through.
    void rendersOnceAndAnswersAtOnce()
    {
        HeldRenderer held;
        BlurCache cache(60s, held.renderer());
        QSignalSpy rendered(&cache, &BlurCache::renderVersionChanged);
        const QImage source = picture({1000, 500});
        // The miss answers with the source; the same key again starts nothing more.
        QCOMPARE(cache.image(source, 10, {800, 800}, 2).cacheKey(), source.cacheKey());
        QCOMPARE(cache.image(source, 10, {800, 800}, 2).cacheKey(), source.cacheKey());
        QCOMPARE(cache.rendersStarted(), 1);
        held.gate->release();
        // wait() runs the event loop and succeeds on a signal emitted during the wait, so the
        // result must be installed after this call starts.
        QVERIFY(rendered.wait(5000));
        QCOMPARE(cache.renderVersion(), 1);
        // 1000 × 1.6 × 2 = 3200, capped at 2048 pixels, laid out at the source's size.
        const QImage rendition = cache.image(source, 10, {800, 800}, 2);
        // The cap keeps the 2:1 shape, so 2048 wide gives 1024 high. The device pixel ratio is
        // then 2048 / 1000 = 2.048, which is how the layout size stays 1000 × 500.
        QCOMPARE(rendition.size(), QSize(2048, 1024));
        QCOMPARE(rendition.deviceIndependentSize(), QSizeF(1000, 500));
        QCOMPARE(cache.rendersStarted(), 1);

        // Another radius shows the newest rendition until its own arrives.
        QCOMPARE(cache.image(source, 20, {800, 800}, 2).cacheKey(), rendition.cacheKey());
        held.gate->release();
        QVERIFY(rendered.wait(5000));

        // After a purge the source comes back and a render starts again.
        cache.purge();
        QCOMPARE(cache.image(source, 10, {800, 800}, 2).cacheKey(), source.cacheKey());
        // Three renders in all: radius 10, radius 20, and radius 10 again because the purge
        // dropped the earlier result.
        QCOMPARE(cache.rendersStarted(), 3);
        held.gate->release();
        QVERIFY(rendered.wait(5000));
    }

    void keepsTheThreeLatestUsed()
    {
        BlurCache cache(60s, [](const QImage &, QSize size, double) { return picture(size); });
        QSignalSpy rendered(&cache, &BlurCache::renderVersionChanged);
        const QImage source = picture({100, 100});
        const auto keyOf = [](double radius) {
            // The dereference needs a key to exist, which holds here because the sizes are not
            // empty and the radii used are above 0.1.
            return *BlurCache::keyFor({100, 100}, radius, {100, 100}, 1);
        };
        for (const double radius : {2.0, 4.0, 6.0}) {
            cache.image(source, radius, {100, 100}, 1);
            // Waiting inside the loop finishes one render before the next is asked for, which
            // fixes the order of use as 2, 4, 6.
            QVERIFY(rendered.wait(5000));
        }
        cache.image(source, 2, {100, 100}, 1); // a hit protects the oldest
        // After the hit the order of use is 4, 6, 2. Adding 8 makes four, so 4 is evicted and 6,
        // 2, 8 remain.
        cache.image(source, 8, {100, 100}, 1);
        QVERIFY(rendered.wait(5000));
        QVERIFY(cache.hasRendition(keyOf(2)));
        QVERIFY(!cache.hasRendition(keyOf(4)));
        QVERIFY(cache.hasRendition(keyOf(6)));
        QVERIFY(cache.hasRendition(keyOf(8)));
    }

    void renderOfAReplacedPictureIsDropped()
    {
        HeldRenderer held;
        BlurCache cache(60s, held.renderer());
        const QImage first = picture({200, 100});
        cache.image(first, 10, {200, 200}, 1);
        // The first render must be inside the renderer before the picture changes; otherwise this
        // would not cover a result that arrives too late.
        QTRY_COMPARE_WITH_TIMEOUT(held.calls->load(), 1, 5000);
        const QImage second = picture({200, 100}, Qt::green);
        QCOMPARE(cache.image(second, 10, {200, 200}, 1).cacheKey(), second.cacheKey());
        // One permit for the held render and one for the render of the second picture.
        held.gate->release(2);
        QSignalSpy rendered(&cache, &BlurCache::renderVersionChanged);
        // One thread renders in order: the first result is handled (and dropped) before the
        // second is installed.
        QVERIFY(rendered.wait(5000));
        // Both renders ran, yet the version rose once, so the dropped result did not count as a
        // new version.
        QCOMPARE(held.calls->load(), 2);
        QCOMPARE(cache.renderVersion(), 1);
    }

    void idleCacheIsDropped()
    {
        BlurCache cache(50ms, [](const QImage &, QSize size, double) { return picture(size); });
        QSignalSpy rendered(&cache, &BlurCache::renderVersionChanged);
        const QImage source = picture({100, 100});
        cache.image(source, 4, {100, 100}, 1);
        QVERIFY(rendered.wait(5000));
        const BlurCache::Key key = *BlurCache::keyFor({100, 100}, 4, {100, 100}, 1);
        QVERIFY(cache.hasRendition(key));
        // The macro keeps the event loop running while it polls, which gives the 50 ms idle
        // timeout the chance to take effect.
        QTRY_VERIFY_WITH_TIMEOUT(!cache.hasRendition(key), 5000);
    }

    void gaussianBlurKeepsEdgesAndSoftensSteps()
    {
        const QImage flat = picture({64, 40});
        const QImage blurredFlat = BlurCache::gaussianBlur(flat, {64, 40}, 6);
        QCOMPARE(blurredFlat.size(), QSize(64, 40));
        // Edges repeat outward: a flat picture stays flat to its border.
        QCOMPARE(blurredFlat.pixel(0, 0), flat.pixel(0, 0));
        QCOMPARE(blurredFlat.pixel(63, 39), flat.pixel(0, 0));

        // Columns 0 to 31 are black and 32 to 63 white, with identical rows, so just the
        // horizontal blur changes anything.
        QImage step(64, 8, QImage::Format_ARGB32_Premultiplied);
        for (int x = 0; x < 64; ++x) {
            for (int y = 0; y < 8; ++y)
                step.setPixel(x, y, x < 32 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
        // The edge lies at 31.5, so pixels 30 and 33 are 1.5 away on either side. An ideal
        // Gaussian gives about 79 and 176 for sigma 3, and about 120 and 135 for sigma 20. The
        // wide bounds leave room for an approximation but reject an unblurred step, which would
        // read 0 and 255.
        for (const double sigma : {3.0, 20.0}) {
            const QImage soft = BlurCache::gaussianBlur(step, {64, 8}, sigma);
            const int left = qRed(soft.pixel(30, 4));
            const int right = qRed(soft.pixel(33, 4));
            QVERIFY2(left > 20 && left < 128 && right > 128 && right < 235,
                     qPrintable(u"%1 %2"_s.arg(left).arg(right)));
        }
    }
};

QTEST_GUILESS_MAIN(MacTerminalWallpaperBlurRenditionsTest)
#include "MacTerminalWallpaperBlurRenditionsTest.moc"
