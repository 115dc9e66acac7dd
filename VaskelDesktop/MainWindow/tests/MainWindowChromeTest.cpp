/*
 * Tests the titlebar parts of the main window: the clip bounds of the foreground, the band across
 * the top and the corner strip over the launcher rail. The pure rules for bounds, rounding, fill
 * and colour are checked row by row from tables. The two widgets are then shown in a plain host,
 * given measured insets and grabbed as images to compare pixels. Both widgets round the inset to
 * whole points first and report a change only when the rounded value differs.
 */
#include "MainWindow/MainWindowChrome.h"
#include "MainWindow/SurfaceLauncherRail.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Band = MainWindowTitlebarChromeBand;

class MainWindowChromeTest : public QObject
{
    Q_OBJECT

private slots:
    // The bounds grow by the longer side to the left, right and bottom, and not at the top. For
    // the 300 by 100 rect at (10, 20) that is 300: left is 10 - 300 = -290, width 300 + 2 * 300 =
    // 900 and height 100 + 300 = 400.
    void foregroundIsCutAtTheTopOnly_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("path");
        QTest::newRow("wide") << QRectF(10, 20, 300, 100) << QRectF(-290, 20, 900, 400);
        QTest::newRow("tall") << QRectF(0, 0, 50, 200) << QRectF(-200, 0, 450, 400);
        QTest::newRow("square") << QRectF(5, 5, 40, 40) << QRectF(-35, 5, 120, 80);
        QTest::newRow("empty") << QRectF(3, 4, 0, 0) << QRectF(3, 4, 0, 0);
    }

    void foregroundIsCutAtTheTopOnly()
    {
        QFETCH(QRectF, rect);
        const QRectF path = MainWindowForegroundTopBounds::path(rect);
        QTEST(path, "path");
        // States the rule apart from the table's numbers: the top edge clips exactly, while the
        // other sides leave room for what is drawn outside the rect.
        QCOMPARE(path.top(), rect.top());
        QVERIFY(path.left() <= rect.left() && path.right() >= rect.right() &&
                path.bottom() >= rect.bottom());
    }

    // Halves move away from zero, so 2.5 gives 3 and -0.5 gives -1. A value that is not a number
    // gives 0 instead of an undefined integer conversion.
    void insetIsRoundedHalvesAwayFromZero_data()
    {
        QTest::addColumn<double>("inset");
        QTest::addColumn<int>("measured");
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("half") << 0.5 << 1;
        QTest::newRow("just under a half") << 27.49 << 27;
        QTest::newRow("two and a half") << 2.5 << 3;
        QTest::newRow("negative half") << -0.5 << -1;
        QTest::newRow("not finite") << std::numeric_limits<double>::quiet_NaN() << 0;
    }

    void insetIsRoundedHalvesAwayFromZero()
    {
        QFETCH(double, inset);
        QTEST(Band::measuredInset(inset), "measured");
    }

    // Without glass, or with transparency reduced, the fill is opaque in both appearances. Dark
    // glass has a fixed opacity of 0.46 and is the only case with material.
    void fillFollowsAppearanceGlassAndTransparency_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<bool>("frost");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("material");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("dark, no glass") << true << false << false << 0.7 << true << 1.0 << false;
        QTest::newRow("dark, glass") << true << true << false << 0.7 << true << 0.46 << true;
        QTest::newRow("dark, glass, reduced") << true << true << true << 0.7 << true << 1.0
                                              << false;
        QTest::newRow("light, no glass") << false << false << false << 0.7 << false << 1.0
                                         << false;
        // Light glass falls from 1.0 to 0.66 as transparency goes from 0 to 1, so 0.5 gives 1 -
        // 0.34 * 0.5 = 0.83.
        QTest::newRow("light, glass") << false << true << false << 0.5 << false << 0.83 << false;
        QTest::newRow("light, glass, opaque terminal")
            << false << true << false << 0.0 << false << 1.0 << false;
        // Transparency is limited to 1 before use, so 3.0 ends at the floor of 0.66.
        QTest::newRow("light, glass, clamped") << false << true << false << 3.0 << false << 0.66
                                               << false;
        // A value that is not finite is treated as 0.7, which leaves 0.3 of the range above the
        // floor: 0.66 + 0.34 * 0.3 = 0.762.
        QTest::newRow("light, glass, not finite")
            << false << true << false << nan << false << 0.66 + 0.34 * 0.3 << false;
        QTest::newRow("light, glass, reduced") << false << true << true << 0.5 << false << 1.0
                                               << false;
    }

    void fillFollowsAppearanceGlassAndTransparency()
    {
        QFETCH(bool, dark);
        QFETCH(bool, glass);
        QFETCH(bool, reduce);
        QFETCH(double, transparency);
        QFETCH(double, opacity);
        const Band::Fill fill = Band::fill(dark, glass, reduce, transparency);
        QTEST(fill.frost, "frost");
        QTEST(fill.material, "material");
        QCOMPARE(fill.topHighlight, dark);
        QVERIFY2(qAbs(fill.fillOpacity - opacity) < 1e-9, qPrintable(QString::number(fill.fillOpacity)));
        const QColor base = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
        // rgb() leaves the alpha out, so this compares the hue alone; the alpha is checked on its
        // own below.
        QCOMPARE(fill.color.rgb(), base.rgb());
        // Light glass shows through the colour itself; dark keeps the colour and sets the fill.
        QVERIFY(qAbs(fill.color.alphaF() - (dark ? base.alphaF() : opacity)) < 0.01);
    }

    /// The band shows only for a positive inset, exactly that tall, written only on a change.
    void bandFollowsTheMeasuredInset()
    {
        QWidget host;
        host.resize(400, 120);
        // A flat grey behind the band, so that any pixel the band paints can be told from the
        // host.
        host.setStyleSheet(u"background: #808080"_s);
        auto *band = new Band(&host);
        band->setAppearance(true, true, false, 0.7);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy changed(band, &Band::topSafeAreaChanged);
        QVERIFY(!band->isVisible());
        // 0.4 rounds to 0, the inset the band already has, so nothing is written and it stays
        // hidden.
        QVERIFY(!band->setMeasuredTopInset(0.4));
        QVERIFY(!band->isVisible());
        QVERIFY(band->setMeasuredTopInset(27.6));
        // The host has no layout, so the test sizes the band itself, after the inset is known.
        band->setGeometry(0, 0, host.width(), band->topSafeArea());
        QCOMPARE(band->topSafeArea(), 28);
        QVERIFY(band->isVisible());
        QVERIFY(band->testAttribute(Qt::WA_TransparentForMouseEvents));
        // 28.2 rounds to the 28 already stored, so no second signal is sent.
        QVERIFY(!band->setMeasuredTopInset(28.2));
        QCOMPARE(changed.size(), 1);
        const QImage drawn = host.grab().toImage();
        // Row 20 lies inside the 28-point band and row 60 on the bare host.
        QCOMPARE(drawn.pixelColor(200, 20) == drawn.pixelColor(200, 60), false);
        saveShot(&host, u"main-window-chrome-band-dark.png"_s);
        band->setAppearance(false, true, false, 0.5);
        QCOMPARE(band->currentFill(), Band::fill(false, true, false, 0.5));
        saveShot(&host, u"main-window-chrome-band-light-glass.png"_s);
        QVERIFY(band->setMeasuredTopInset(0));
        QVERIFY(!band->isVisible());
        // Two real changes in all: 0 to 28 and back to 0.
        QCOMPARE(changed.size(), 2);
    }

    // The corner is coloured only in the dark appearance with a wallpaper and without continuous
    // glass. A luminance above 0.55 gives the stronger tint; exactly 0.55 is treated like an
    // unknown one.
    void railCornerColourFollowsGlassWallpaperAndAppearance_data()
    {
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<std::optional<double>>("luminance");
        QTest::addColumn<double>("opacity"); // 0: clear
        // A typed empty optional, because the type streamed into a row must match its column and
        // std::nullopt has a type of its own.
        const std::optional<double> none;
        QTest::newRow("light") << false << true << false << 0.7 << std::optional(0.6) << 0.0;
        QTest::newRow("continuous glass") << true << true << true << 0.7 << std::optional(0.6)
                                          << 0.0;
        QTest::newRow("no glass wallpaper") << false << false << true << 0.7 << std::optional(0.6)
                                            << 0.0;
        QTest::newRow("bright wallpaper") << false << true << true << 0.7 << std::optional(0.6)
                                          << 0.63;
        QTest::newRow("luminance unknown") << false << true << true << 0.7 << none << 0.455;
        QTest::newRow("luminance at 0.55") << false << true << true << 0.7 << std::optional(0.55)
                                           << 0.455;
        // A fully opaque terminal over a bright wallpaper still stops at 0.92, so the corner is
        // never quite solid.
        QTest::newRow("opaque terminal, capped") << false << true << true << 0.0
                                                 << std::optional(0.9) << 0.92;
    }

    void railCornerColourFollowsGlassWallpaperAndAppearance()
    {
        QFETCH(bool, continuous);
        QFETCH(bool, wallpaper);
        QFETCH(bool, dark);
        QFETCH(double, transparency);
        QFETCH(std::optional<double>, luminance);
        QFETCH(double, opacity);
        const QColor color = SurfaceLauncherRailRules::titlebarCornerColor(
            continuous, wallpaper, dark, transparency, luminance);
        // For a clear corner only the alpha matters, so its other channels are not compared.
        if (opacity == 0) {
            QCOMPARE(color.alpha(), 0);
            return;
        }
        QCOMPARE(color.rgb(), BrivaneUI::DesignTokens::Palette::bgTerminal.dark.rgb());
        QVERIFY2(qAbs(color.alphaF() - opacity) < 0.005, qPrintable(QString::number(color.alphaF())));
    }

    /// The strip covers exactly the inset at the top of the space it backs, in its colour; the
    /// inset is written only when its whole-point value changes.
    void cornerOverlayDrawsTheStripAboveTheSafeArea()
    {
        QWidget host;
        host.resize(184, 160);
        host.setStyleSheet(u"background: #d0d0d0"_s);
        auto *overlay = new TitlebarCornerOverlayBackground(&host);
        overlay->setGeometry(host.rect());
        overlay->setColor(SurfaceLauncherRailRules::titlebarCornerColor(false, true, true, 0.7, 0.6));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QSignalSpy changed(overlay, &TitlebarCornerOverlayBackground::topSafeAreaChanged);
        // Grabs afresh on each call, so every check sees the overlay's current state.
        const auto drawn = [&] { return host.grab().toImage(); };
        // The host's own colour, taken while the inset is still 0 and the strip covers nothing.
        const QColor plain = drawn().pixelColor(90, 5);
        QVERIFY(overlay->setMeasuredTopInset(12.4));
        QCOMPARE(overlay->topSafeArea(), 12);
        // 12.4 gave 12 and 12.5 gives 13, so crossing the half is a change; 13.2 stays at 13 and
        // is not.
        QVERIFY(overlay->setMeasuredTopInset(12.5));
        QCOMPARE(overlay->topSafeArea(), 13);
        QVERIFY(!overlay->setMeasuredTopInset(13.2));
        QCOMPARE(changed.size(), 2);
        QImage image = drawn();
        QVERIFY(image.pixelColor(90, 5) != plain);
        // With an inset of 13 the strip fills rows 0 to 12. Row 12 is its last and row 13 already
        // shows the host.
        QCOMPARE(image.pixelColor(90, 12), image.pixelColor(90, 5));
        QCOMPARE(image.pixelColor(90, 13), plain);
        QCOMPARE(image.pixelColor(90, 100), plain);
        saveShot(&host, u"rail-titlebar-corner-strip.png"_s);
        QVERIFY(overlay->setMeasuredTopInset(0));
        QCOMPARE(drawn().pixelColor(90, 5), plain);
        // A clear colour draws nothing at any inset.
        overlay->setColor(Qt::transparent);
        // The inset is still stored and reported as changed; only the painting is left out.
        QVERIFY(overlay->setMeasuredTopInset(20));
        QCOMPARE(drawn().pixelColor(90, 5), plain);
    }

private:
    // Writes a picture for people to look at. It does so only when the environment names a folder,
    // so an ordinary run leaves no files behind.
    static void saveShot(QWidget *widget, const QString &name)
    {
        const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        // QVERIFY returns from this helper alone, so after a failed save the calling test is
        // marked failed but runs on.
        QVERIFY(widget->grab().save(QDir(folder).filePath(name)));
    }
};

// The tests show and grab real widgets, so they need a full application object and not the guiless
// main.
QTEST_MAIN(MainWindowChromeTest)
#include "MainWindowChromeTest.moc"
