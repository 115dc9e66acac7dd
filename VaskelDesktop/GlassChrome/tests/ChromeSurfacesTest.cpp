/*
 * Checks by pixel what the chrome surfaces paint over a mid-grey host, in light and dark. A Host
 * carries the environment flags, lays fixed-size surfaces out in a row and grabs them as images.
 * The preferences and the wallpaper are process-wide singletons, so init() puts them back to a
 * known state and each test then changes what it needs before grabbing. Two tables end in a Seen
 * value, which the test turns into pixel checks; other tests compare two surfaces that must, or
 * must not, look the same.
 */
#include "GlassChrome/ChromeSurfaces.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;
using Role = WallpaperSurfaceTokens::LightSurfaceRole;
using Fill = SteamHeaderBandFill;

namespace {

// Must differ from the window colour in both appearances, or the checks could not tell a covered
// surface from a bare one.
const QColor kBehind(128, 128, 128);

QColor windowColor(bool dark)
{
    return BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
}

/// A mid-grey host, so what a surface leaves see-through shows as grey.
struct Host
{
    explicit Host(bool dark, bool reduceTransparency = false, bool continuousGlass = false)
    {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, kBehind);
        widget.setPalette(palette);
        // The flags sit on the host, not on the surfaces, which find them through their ancestors.
        // One Host therefore gives all its surfaces the same surroundings.
        GlassEnvironment::set(&widget, Env::dark, dark);
        GlassEnvironment::set(&widget, Env::reduceTransparency, reduceTransparency);
        GlassEnvironment::set(&widget, Env::continuousTerminalGlass, continuousGlass);
        new QHBoxLayout(&widget);
        widget.layout()->setContentsMargins(0, 0, 0, 0);
        widget.layout()->setSpacing(0);
    }

    template<typename W>
    W *add(W *surface)
    {
        // The fixed size is what makes (30, 20) the middle in centre(); change the two together.
        // Adding to the layout also hands the surface to the host widget, which deletes it.
        surface->setFixedSize(60, 40);
        widget.layout()->addWidget(surface);
        return surface;
    }

    QImage image(QWidget *surface)
    {
        // The host is never shown, so its layout has to be applied by hand before the grab. RGB32
        // drops the alpha channel, which leaves only colours to compare.
        widget.adjustSize();
        return surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QColor centre(QWidget *surface) { return image(surface).pixelColor(30, 20); }

    QWidget widget;
};

// translucent fixes no shade: it only says that the pixel is neither the window colour nor the
// bare grey.
enum class Seen { window, behind, translucent };

void saveShot(QWidget *widget, const QString &name)
{
    // Pictures are written only when the variable names a folder. The row "dark glass off" of the
    // rail test ends up as chrome-surfaces-rail-dark-glass-off.png.
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"chrome-surfaces-"_s + name + u".png"_s));
}

QImage picture()
{
    QImage image(64, 64, QImage::Format_RGB32);
    // One flat colour, so a result cannot depend on which part of the picture a surface shows.
    image.fill(QColor(0xD9, 0x4F, 0x8A));
    return image;
}

} // namespace

class ChromeSurfacesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void railAndSidebarBand_data();
    void railAndSidebarBand();
    void darkFrostReadsANegativeOpacityAsNone();
    void chromeBand_data();
    void chromeBand();
    void lightPageIsTheWindowColourAtAThird_data();
    void lightPageIsTheWindowColourAtAThird();
    void darkBandGlassIgnoresTheTint();
    void edgeHighlightIsOnePointAcrossTheBand_data();
    void edgeHighlightIsOnePointAcrossTheBand();
    void headerBandFillNames();
};

// Qt Test runs this before each test and also before each data row, so a row that turns glass off
// or removes the wallpaper does not affect the next one.
void ChromeSurfacesTest::init()
{
    auto &preferences = DesignPreferences::shared();
    preferences.setValue(DesignPreferences::kGlassEnabledKey, true);
    preferences.setValue(DesignPreferences::kSurfaceOpacityKey, QVariant());
    MacTerminalWallpaperSettings::shared().setImage(picture());
}

void ChromeSurfacesTest::railAndSidebarBand_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<QVariant>("surfaceOpacity");
    QTest::addColumn<Seen>("seen");

    // Each of these rows changes one condition from glass on with a wallpaper, which shows that
    // each alone is enough to bring back the opaque window colour.
    for (bool dark : {false, true}) {
        const QByteArray a = dark ? "dark" : "light";
        QTest::newRow(a + " reduce transparency") << dark << true << true << true << false << QVariant() << Seen::window;
        QTest::newRow(a + " glass off") << dark << false << false << true << false << QVariant() << Seen::window;
        QTest::newRow(a + " no wallpaper") << dark << true << false << false << false << QVariant() << Seen::window;
    }
    // In the dark the opacity preference sets the frost: 1 covers the grey fully, while 0 still
    // leaves the surface different from it. Over continuous glass the light rail paints nothing,
    // but the dark one still does.
    QTest::newRow("dark frost at 0") << true << true << false << true << false << QVariant(0.0) << Seen::translucent;
    QTest::newRow("dark frost at 1") << true << true << false << true << false << QVariant(1.0) << Seen::window;
    QTest::newRow("dark over continuous glass") << true << true << false << true << true << QVariant() << Seen::translucent;
    QTest::newRow("light continuous glass") << false << true << false << true << true << QVariant() << Seen::behind;
    QTest::newRow("light sidebar glass") << false << true << false << true << false << QVariant(0.5) << Seen::translucent;
}

void ChromeSurfacesTest::railAndSidebarBand()
{
    QFETCH(bool, dark);
    QFETCH(bool, glass);
    QFETCH(bool, reduce);
    QFETCH(bool, wallpaper);
    QFETCH(bool, continuous);
    QFETCH(QVariant, surfaceOpacity);
    QFETCH(Seen, seen);

    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, glass);
    DesignPreferences::shared().setValue(DesignPreferences::kSurfaceOpacityKey, surfaceOpacity);
    // init() has installed a picture, so a row without a wallpaper must take it out again. The
    // band is told through its first argument as well; the rail takes none.
    if (!wallpaper)
        MacTerminalWallpaperSettings::shared().setImage({});
    Host host(dark, reduce, continuous);
    auto *rail = host.add(new RailChromeSurface);
    auto *band = host.add(new SteamHeaderBand(wallpaper, false, Fill::sidebar));

    const QColor pixel = host.centre(rail);
    switch (seen) {
    case Seen::window:
        QCOMPARE(pixel, windowColor(dark));
        break;
    case Seen::behind:
        QCOMPARE(pixel, kBehind);
        break;
    case Seen::translucent:
        QVERIFY(pixel != windowColor(dark));
        QVERIFY(pixel != kBehind);
        break;
    }
    // A sidebar's header band is drawn exactly as the rail.
    QCOMPARE(host.image(band), host.image(rail));
    saveShot(&host.widget, u"rail-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

void ChromeSurfacesTest::darkFrostReadsANegativeOpacityAsNone()
{
    Host host(true);
    auto *rail = host.add(new RailChromeSurface);
    DesignPreferences::shared().setValue(DesignPreferences::kSurfaceOpacityKey, 0.0);
    const QImage atZero = host.image(rail);
    DesignPreferences::shared().setValue(DesignPreferences::kSurfaceOpacityKey, -3.0);
    QCOMPARE(host.image(rail), atZero);
    // Without this last check, a rail that ignored the preference altogether would pass the
    // comparison above.
    DesignPreferences::shared().setValue(DesignPreferences::kSurfaceOpacityKey, 0.5);
    QVERIFY(host.image(rail) != atZero);
}

void ChromeSurfacesTest::chromeBand_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("onWallpaper");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<Seen>("seen");

    // Light and dark share one expectation per case. Over continuous glass the chrome band leaves
    // the grey bare even in the dark, where the rail of the earlier table stays translucent.
    for (bool dark : {false, true}) {
        const QByteArray a = dark ? "dark" : "light";
        QTest::newRow(a + " off the wallpaper") << dark << false << false << false << Seen::window;
        QTest::newRow(a + " over continuous glass") << dark << true << true << false << Seen::behind;
        QTest::newRow(a + " on the wallpaper") << dark << true << false << false << Seen::translucent;
        QTest::newRow(a + " reduce transparency") << dark << true << false << true << Seen::window;
    }
}

void ChromeSurfacesTest::chromeBand()
{
    QFETCH(bool, dark);
    QFETCH(bool, onWallpaper);
    QFETCH(bool, continuous);
    QFETCH(bool, reduce);
    QFETCH(Seen, seen);

    Host host(dark, reduce, continuous);
    auto *band = host.add(new SteamHeaderBand(onWallpaper, false, Fill::chrome));
    const QColor pixel = host.centre(band);
    switch (seen) {
    case Seen::window:
        QCOMPARE(pixel, windowColor(dark));
        break;
    case Seen::behind:
        QCOMPARE(pixel, kBehind);
        break;
    case Seen::translucent: {
        // The sidebar-band glass: the light sidebar glass of the rail in the light, the band
        // glass over the material in the dark.
        auto *surface = host.add(new WallpaperAdaptiveSurface(
            {Qt::red, 1, 0, true, Role::sidebarBand, 0}));
        // The comparison surface gets a strong red tint, so a match also shows that the sidebar
        // band role does not let the tint through.
        QCOMPARE(pixel, host.centre(surface));
        QVERIFY(pixel != windowColor(dark));
        QVERIFY(pixel != kBehind);
        if (!dark) {
            auto *rail = host.add(new RailChromeSurface);
            QCOMPARE(pixel, host.centre(rail));
        }
        break;
    }
    }
    saveShot(&host.widget, u"band-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

// Tint, transparency and luminance all vary while the expected colour stays the same, so none of
// them may influence the light page. The NaN row makes sure that a transparency that is no number
// does no harm to the result.
void ChromeSurfacesTest::lightPageIsTheWindowColourAtAThird_data()
{
    QTest::addColumn<QColor>("tint");
    QTest::addColumn<double>("transparency");
    QTest::addColumn<bool>("luminanceKnown");
    QTest::newRow("clear, no luminance") << QColor(Qt::red) << 1.0 << false;
    QTest::newRow("opaque, luminance") << QColor(Qt::blue) << 0.0 << true;
    QTest::newRow("not finite") << QColor(Qt::green) << qQNaN() << true;
}

void ChromeSurfacesTest::lightPageIsTheWindowColourAtAThird()
{
    QFETCH(QColor, tint);
    QFETCH(double, transparency);
    QFETCH(bool, luminanceKnown);
    Host host(false);
    if (luminanceKnown)
        GlassEnvironment::set(&host.widget, Env::wallpaperLuminance, 0.8);
    auto *surface = host.add(new WallpaperAdaptiveSurface({tint, 0.9, 8, true, Role::page, transparency}));
    QCOMPARE(surface->treatment(), AdaptiveTreatment::lightPage);
    const QColor pixel = host.centre(surface);
    const QColor window = windowColor(false);
    // Thirty percent window colour over seventy percent grey. A window channel of 250 over 128
    // gives 75 + 89.6 = 164.6; the tolerance of 1.5 allows for rounding to whole channel values.
    const auto mix = [](int over, int under) { return 0.3 * over + 0.7 * under; };
    QVERIFY(std::abs(pixel.red() - mix(window.red(), kBehind.red())) <= 1.5);
    QVERIFY(std::abs(pixel.green() - mix(window.green(), kBehind.green())) <= 1.5);
    QVERIFY(std::abs(pixel.blue() - mix(window.blue(), kBehind.blue())) <= 1.5);
    // Clipped to its corners: the corner pixel is what lies behind.
    QCOMPARE(host.image(surface).pixelColor(0, 0), kBehind);
}

void ChromeSurfacesTest::darkBandGlassIgnoresTheTint()
{
    Host host(true);
    auto *red = host.add(new WallpaperAdaptiveSurface({Qt::red, 1, 0, false, Role::sidebarBand, 0}));
    auto *blue = host.add(new WallpaperAdaptiveSurface({Qt::blue, 0.2, 0, true, Role::sidebarBand, 1}));
    // The control case: the page role in the same dark host does take its tint, so the equality of
    // red and blue comes from the band role and not from tints being ignored everywhere.
    auto *tinted = host.add(new WallpaperAdaptiveSurface({Qt::red, 1, 0, false, Role::page, 0}));
    QCOMPARE(host.image(red), host.image(blue));
    QCOMPARE(host.centre(tinted), QColor(Qt::red)); // the dark tinted glass takes its tint
    QVERIFY(host.centre(red) != QColor(Qt::red));
}

void ChromeSurfacesTest::edgeHighlightIsOnePointAcrossTheBand_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<Fill>("fill");
    QTest::newRow("light chrome") << false << Fill::chrome;
    QTest::newRow("dark chrome") << true << Fill::chrome;
    QTest::newRow("dark sidebar") << true << Fill::sidebar;
}

void ChromeSurfacesTest::edgeHighlightIsOnePointAcrossTheBand()
{
    QFETCH(bool, dark);
    QFETCH(Fill, fill);
    Host host(dark);
    auto *plain = host.add(new SteamHeaderBand(false, false, fill));
    auto *edged = host.add(new SteamHeaderBand(false, true, fill));
    const QImage without = host.image(plain);
    const QImage with = host.image(edged);
    // The left end, the middle and the right end of the top row (0, 30 and 59) must all change, so
    // the line has to reach across the band.
    for (int x : {0, 30, with.width() - 1})
        QVERIFY2(with.pixelColor(x, 0) != without.pixelColor(x, 0), qPrintable(QString::number(x)));
    // Everything from the second row down must be identical, which limits the highlight to a
    // height of one pixel.
    QCOMPARE(with.copy(0, 1, with.width(), with.height() - 1),
             without.copy(0, 1, without.width(), without.height() - 1));
}

void ChromeSurfacesTest::headerBandFillNames()
{
    QCOMPARE(steamHeaderBandFill(u"chrome"), Fill::chrome);
    QCOMPARE(steamHeaderBandFill(u"sidebar"), Fill::sidebar);
    // Names match by exact case, and an unknown one yields no fill instead of falling back to a
    // default.
    QCOMPARE(steamHeaderBandFill(u"Sidebar"), std::nullopt);
    QCOMPARE(steamHeaderBandFill(u""), std::nullopt);
}

QTEST_MAIN(ChromeSurfacesTest)

#include "ChromeSurfacesTest.moc"
