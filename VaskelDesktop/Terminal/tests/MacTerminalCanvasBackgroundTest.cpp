/*
 * Checks how a terminal canvas paints its background: black while the wallpaper is off, otherwise
 * the picture or a blurred rendition of it, laid out over a shared root instead of over each
 * canvas. A generated picture goes into scratch settings, a fixture hands the settings, a blur
 * cache and a radius source to the canvases, and the tests then grab the widgets and compare
 * pixels. The pure helpers for the radius and the viewport are checked with plain tables. A
 * fixture has to outlive its canvases, because the radius source calls back into it.
 */
#include "Terminal/MacTerminalCanvasBackground.h"

#include "GlassChrome/DesignPreferences.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Storage = VaskelDesktop::MacTerminalWallpaperStorage;

namespace {

// Does nothing unless the environment variable names a folder, so a normal run leaves no pictures
// behind. A failed QVERIFY in here returns from this helper alone; the calling test is marked as
// failed but runs on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A picture whose every column and row differs: a horizontal hue sweep over a vertical ramp,
/// with a diagonal stripe that must run straight across canvases.
QImage sweep(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Integer division keeps the colour in range: the hue stays below 300, under the limit
            // of 359, and the value runs from 80 to at most 229. In a picture 400 wide, x = 200
            // gives hue 150.
            QColor colour =
                QColor::fromHsv(x * 300 / size.width(), 180, 80 + y * 150 / size.height());
            // The stripe covers x - y from -5 to 5, so up to 11 pixels in a row. A canvas that
            // started the picture anew at its own left edge would break the line.
            if (std::abs(x - y) < 6)
                colour = Qt::white;
            line[x] = colour.rgb();
        }
    }
    return image;
}

/// Settings and renditions of a scratch scope; the blur radius is the test's to set.
struct Fixture
{
    // The order of the members matters. They are built from top to bottom and later ones take
    // earlier ones: the settings need the scope, the preferences and the defaults. Destruction
    // runs backwards, so the temporary folder goes last.
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    DesignPreferences preferences{defaults};
    Storage::Scope scope{Storage::Scope::Kind::Isolated, folder.filePath(u"state"_s)};
    MacTerminalWallpaperSettings settings{scope, preferences, defaults, true};
    MacTerminalWallpaperSettings::BlurCache blurCache{std::chrono::seconds(60)};
    // A QVariant, because a stored radius may be absent or of another type. The default of 0 keeps
    // a test on the plain picture unless it asks for blur.
    QVariant radius = 0.0;

    void attach(TerminalCanvasBackground &canvas)
    {
        canvas.setSources(&settings, &blurCache);
        // The lambda reads the member at the time of the call, so it must not outlive the fixture.
        canvas.setBlurRadiusSource([this] { return radius; });
        canvas.setWallpaperActive(true);
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in `_data` fills the table for
// the slot of the same name, which then runs once per row and reads the columns with QFETCH.
class MacTerminalCanvasBackgroundTest : public QObject
{
    Q_OBJECT

private slots:
    // Two kinds of bad value are told apart: finite numbers out of range are pulled to the nearest
    // bound, 0 or 100, while an absent, non-numeric or infinite value falls back to 24. Infinity
    // therefore does not end up at the cap.
    void blurRadius_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("radius");
        QTest::newRow("absent") << QVariant() << 24.0;
        QTest::newRow("in range") << QVariant(12.5) << 12.5;
        QTest::newRow("above the cap") << QVariant(150.0) << 100.0;
        QTest::newRow("negative") << QVariant(-5.0) << 0.0;
        QTest::newRow("not a number") << QVariant(u"soft"_s) << 24.0;
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 24.0;
    }
    void blurRadius()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, radius);
        QCOMPARE(TerminalCanvasBackground::clampedBlurRadius(stored), radius);
    }

    void viewport_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("inset");
        QTest::addColumn<bool>("extendsTop");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("topInset");
        // 1200.5 becomes 1201, where rounding halves to even would give 1200; 799.4 goes down to
        // 799.
        QTest::newRow("rounded halves away from zero")
            << 1200.5 << 799.4 << 0.0 << false << QSize(1201, 799) << 0;
        QTest::newRow("inset ignored without extendsTop")
            << 800.0 << 600.0 << 28.0 << false << QSize(800, 600) << 0;
        // The inset is rounded like the sides, 27.6 to 28, and the height stays 600: the inset is
        // reported beside the size and not added to it.
        QTest::newRow("inset kept with extendsTop")
            << 800.0 << 600.0 << 27.6 << true << QSize(800, 600) << 28;
    }
    void viewport()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, inset);
        QFETCH(bool, extendsTop);
        QFETCH(QSize, size);
        QFETCH(int, topInset);
        QCOMPARE(TerminalWallpaperRoot::measured(width, height, inset, extendsTop),
                 (TerminalWallpaperViewport{size, topInset}));
    }

    // The canvas gets its sources but setWallpaperActive is not called. A stored picture and a
    // light palette are both present, so the test shows that neither of them changes the black.
    void blackWithoutWallpaper()
    {
        Fixture fixture;
        fixture.settings.setImage(sweep({400, 300}));
        TerminalCanvasBackground canvas;
        canvas.resize(320, 200);
        canvas.setSources(&fixture.settings, &fixture.blurCache);
        canvas.setColorPalette(TerminalColorPalette::TerminalLight);
        const QImage drawn = canvas.grab().toImage();
        QCOMPARE(drawn.pixelColor(10, 10), QColor(Qt::black));
        QCOMPARE(drawn.pixelColor(300, 190), QColor(Qt::black));
        QVERIFY(canvas.drawnImage().isNull());
        saveScreenshot(&canvas, u"terminal-canvas-black"_s);
    }

    void transparentWhenActiveWithoutPicture()
    {
        Fixture fixture;
        TerminalCanvasBackground canvas;
        canvas.resize(100, 80);
        fixture.attach(canvas);
        QImage drawn(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before the alpha can mean
        // anything.
        drawn.fill(Qt::transparent);
        // Empty render flags leave out the widget's window background, which the default flags
        // would paint and which would hide the transparency under test.
        canvas.render(&drawn, {}, {}, QWidget::RenderFlags());
        QCOMPARE(qAlpha(drawn.pixel(50, 40)), 0);
    }

    // The rows sit on both sides of the threshold: 0.1 is above zero and still counts as no blur,
    // while 8 starts a render.
    void blurThreshold_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("plain");
        QTest::newRow("0.1 draws the plain picture") << 0.1 << true;
        QTest::newRow("0 draws the plain picture") << 0.0 << true;
        QTest::newRow("8 asks for a rendition") << 8.0 << false;
    }
    void blurThreshold()
    {
        QFETCH(double, radius);
        QFETCH(bool, plain);
        Fixture fixture;
        const QImage picture = sweep({400, 300});
        fixture.settings.setImage(picture);
        fixture.radius = radius;
        TerminalCanvasBackground canvas;
        canvas.resize(200, 150);
        fixture.attach(canvas);
        (void)canvas.drawnImage();
        // The drawnImage call above is made for its side effect, the request for a rendition. The
        // start is counted by the time it returns; the finished render is waited for below, since
        // it arrives later.
        QCOMPARE(fixture.blurCache.rendersStarted() == 0, plain);
        if (!plain)
            QTRY_COMPARE(fixture.blurCache.renderVersion(), 1);
    }

    void targetFollowsTheRoot()
    {
        QWidget root;
        root.resize(800, 800);
        auto *wallpaperRoot = new TerminalWallpaperRoot(&root, true, true);
        wallpaperRoot->setTopInset(28);
        auto *canvas = new TerminalCanvasBackground(&root);
        canvas->setGeometry(300, 120, 200, 100);
        QCOMPARE(wallpaperRoot->viewport(), (TerminalWallpaperViewport{QSize(800, 800), 28}));
        // The target is in the canvas's own coordinates. A canvas at (300, 120) sees the root's
        // left edge at -300 and the top, with its inset of 28, at -148; the height is 800 + 28 =
        // 828.
        QCOMPARE(canvas->wallpaperTarget(), QRectF(-300, -(28 + 120), 800, 828));

        QWidget off;
        off.resize(800, 800);
        new TerminalWallpaperRoot(&off, false);
        auto *own = new TerminalCanvasBackground(&off);
        own->setGeometry(300, 120, 200, 100);
        // This root was built with false, so the canvas falls back to its own rectangle and its
        // position of (300, 120) plays no part.
        QCOMPARE(own->wallpaperTarget(), QRectF(0, 0, 200, 100));
    }

    void twoCanvasesShowOnePicture()
    {
        Fixture fixture;
        fixture.settings.setImage(sweep({1200, 800}));
        QWidget root;
        root.resize(960, 480);
        new TerminalWallpaperRoot(&root);
        auto *layout = new QHBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *left = new TerminalCanvasBackground(&root);
        auto *right = new TerminalCanvasBackground(&root);
        layout->addWidget(left);
        layout->addWidget(right);
        fixture.attach(*left);
        fixture.attach(*right);
        root.show();
        // The layout has to be applied before the widths and pixels are read. Two canvases share
        // 960 pixels without margins or spacing, which gives 480 each.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QCOMPARE(left->width(), 480);

        // The seam: the last column of the left canvas and the first of the right one are
        // neighbours in one picture, as in a single canvas covering the whole root.
        const QImage whole = root.grab().toImage();
        // The reference canvas has the size of the root, so its picture is laid out over the same
        // 960 by 480 area and can be compared pixel by pixel.
        TerminalCanvasBackground single;
        single.resize(root.size());
        fixture.attach(single);
        const QImage reference = single.grab().toImage();
        for (const int y : {20, 240, 460}) {
            // Columns 479 and 480 touch the seam, 470 and 490 lie a little to either side. A
            // difference of 2 per channel is allowed for scaling and rounding.
            for (const int x : {470, 479, 480, 490}) {
                const QColor a = whole.pixelColor(x, y);
                const QColor b = reference.pixelColor(x, y);
                QVERIFY2(std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                             std::abs(a.blue() - b.blue()) <= 2,
                         qPrintable(u"at %1,%2"_s.arg(x).arg(y)));
            }
        }
        saveScreenshot(&root, u"terminal-canvas-continuous-wallpaper"_s);

        // A gap between them: the right canvas still shows the part of the picture under it.
        layout->setSpacing(24);
        // A changed spacing is applied later by the event loop, hence the polling. With 24 between
        // them each canvas is (960 - 24) / 2 = 468 wide, and the right one moves from 480 to 492.
        QTRY_VERIFY(right->x() > 480);
        const QImage gapped = root.grab().toImage();
        // The reference stays valid after the move because the picture belongs to the root: the
        // same root column must show the same colour, wherever the canvas begins.
        const QColor under = reference.pixelColor(right->x() + 5, 240);
        const QColor shown = gapped.pixelColor(right->x() + 5, 240);
        QVERIFY(std::abs(under.red() - shown.red()) <= 2);
        QVERIFY(std::abs(under.blue() - shown.blue()) <= 2);
        saveScreenshot(&root, u"terminal-canvas-two-canvases"_s);
    }

    void blurredRenditionArrives()
    {
        Fixture fixture;
        fixture.settings.setImage(sweep({1200, 800}));
        // Set before the canvases are attached and shown, so that their first paint already asks
        // for the blurred picture.
        fixture.radius = 24.0;
        QWidget root;
        root.resize(720, 360);
        new TerminalWallpaperRoot(&root);
        auto *layout = new QHBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto *left = new TerminalCanvasBackground(&root);
        auto *right = new TerminalCanvasBackground(&root);
        layout->addWidget(left);
        layout->addWidget(right);
        fixture.attach(*left);
        fixture.attach(*right);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        (void)root.grab();
        // The grab above forces both canvases to paint, and the render then finishes in its own
        // time, so the test polls for the version instead of checking it once.
        QTRY_VERIFY(fixture.blurCache.renderVersion() >= 1);
        // Both canvases share the one root-sized rendition.
        QCOMPARE(fixture.blurCache.rendersStarted(), 1);
        saveScreenshot(&root, u"terminal-canvas-blurred-wallpaper"_s);
    }
};

// QTEST_MAIN sets up the full application object that widgets need. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MacTerminalCanvasBackgroundTest)
#include "MacTerminalCanvasBackgroundTest.moc"
