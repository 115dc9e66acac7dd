/*
 * Shows glass frames on a mid-grey host widget, grabs what was painted and compares single pixels
 * with expected colours. Each check builds a `Host`, which sets the environment, adopts the frame
 * and shows the window, and then samples through `at`. Glass is switched off before every test, so
 * a frame paints a plain colour unless a `looks` row switches it on. The size test needs no glass
 * effect, and the colour tests change preference, theme, transparency or luminance and watch the
 * result.
 */
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/StableSteamGlass.h"

#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;

namespace {

// A sampled pixel of exactly this colour means the frame painted nothing there.
const QColor kBehind(128, 128, 128);

QColor windowColor(bool dark)
{
    return BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
}

/// A mid-grey host holding one frame at a fixed size.
struct Host
{
    // Adopts `glass`: reparenting hands it to `widget`, which deletes it. The frame covers 120 by
    // 60 of a 200 by 100 host, so grey stays visible to its right and below it.
    Host(StableGlassFrame *glass, bool dark) : frame(glass)
    {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, kBehind);
        widget.setPalette(palette);
        GlassEnvironment::set(&widget, Env::dark, dark);
        frame->setParent(&widget);
        (new QVBoxLayout(frame))->addWidget(new QLabel(u"stable glass"_s));
        widget.resize(200, 100);
        frame->setGeometry(0, 0, 120, 60);
        widget.show();
        ready = QTest::qWaitForWindowExposed(&widget);
    }

    // RGB32 has no alpha, so a sampled pixel compares equal to an opaque `QColor`. Each call
    // renders the widget anew and so sees the current state.
    QImage image() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QColor at(int x, int y) { return image().pixelColor(x, y); }

    QWidget widget;
    StableGlassFrame *frame;
    bool ready = false;
};

// True when `seen` is `over` blended onto `under`, channel by channel. With 255 over 128 at
// opacity 0.55 the blend is 140.25 + 57.6 = 197.85, so 197 to 199 pass; the slack of 1.5 absorbs
// rounding.
bool near(const QColor &seen, const QColor &over, double opacity, const QColor &under)
{
    const auto mix = [&](int a, int b) { return opacity * a + (1 - opacity) * b; };
    return std::abs(seen.red() - mix(over.red(), under.red())) <= 1.5
           && std::abs(seen.green() - mix(over.green(), under.green())) <= 1.5
           && std::abs(seen.blue() - mix(over.blue(), under.blue())) <= 1.5;
}

// Writes a PNG for people to look at, and does nothing unless the environment variable names a
// folder.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"stable-glass-"_s + name + u".png"_s));
}

} // namespace

class StableSteamGlassTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void glassFollowsWholePointSizesFromTheTopLeft();
    void looks_data();
    void looks();
    void darkWallpaperFillFollowsTheTransparency();
};

// Qt Test runs this before each test function and each data row, so glass enabled by one `looks`
// row cannot leak into the next test.
void StableSteamGlassTest::init()
{
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, false);
}

void StableSteamGlassTest::glassFollowsWholePointSizesFromTheTopLeft()
{
    Host host(new StableSteamGlass(windowColor(false), 0.8, 0), false);
    QVERIFY(host.ready);
    QCOMPARE(host.frame->glassSize(), QSize(120, 60));
    // Resizes are counted from here, since showing the host may already have caused some.
    const int resizes = host.frame->glassResizes();

    // A divider dragged by fractions of a point, and measures that are no size: the glass keeps
    // its size.
    for (QSizeF measured : {QSizeF(120.4, 59.6), QSizeF(119.6, 60.4), QSizeF(120.3, 60.2),
                            QSizeF(qInf(), 20), QSizeF(0.3, 20), QSizeF(-5, 60)})
        host.frame->measure(measured);
    // 119.6 by 60.4 rounds to 120 by 60, the size already held. An infinite, negative or
    // rounded-to-zero side must be ignored, not collapse the glass.
    QCOMPARE(host.frame->glassSize(), QSize(120, 60));
    QCOMPARE(host.frame->glassResizes(), resizes);

    host.frame->measure(QSizeF(80.4, 30.6));
    // 80.4 rounds down to 80 and 30.6 up to 31, in a single resize. Column 79 and row 30 are
    // therefore the last painted ones, and column 80 and row 31 already show the host.
    QCOMPARE(host.frame->glassSize(), QSize(80, 31));
    QCOMPARE(host.frame->glassResizes(), resizes + 1);
    // Framed to the accepted size at the top-left corner; the rest of the frame is see-through.
    // (Sampled away from the label's text.)
    QCOMPARE(host.at(79, 2), windowColor(false));
    QCOMPARE(host.at(5, 30), windowColor(false));
    QCOMPARE(host.at(80, 2), kBehind);
    QCOMPARE(host.at(5, 31), kBehind);
    QCOMPARE(host.at(110, 55), kBehind);
}

void StableSteamGlassTest::looks_data()
{
    QTest::addColumn<bool>("onWallpaper");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("glass");
    for (bool dark : {false, true}) {
        const QByteArray a = dark ? "dark" : "light";
        QTest::newRow(a + " glass off") << false << dark << false;
        QTest::newRow(a + " glass on") << false << dark << true;
        QTest::newRow(a + " on the wallpaper") << true << dark << true;
    }
}

void StableSteamGlassTest::looks()
{
    QFETCH(bool, onWallpaper);
    QFETCH(bool, dark);
    QFETCH(bool, glass);
    // Set before the frame is made, so it starts out with the row's preference.
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, glass);
    StableGlassFrame *frame = onWallpaper
                                  ? static_cast<StableGlassFrame *>(new StableSteamGlassOnWallpaper(12, 0.5))
                                  : new StableSteamGlass(windowColor(dark), 0.8, 12);
    Host host(frame, dark);
    // Halfway across the 120 wide frame but near its top edge, to stay clear of the label's text.
    const QColor centre = host.at(60, 4);
    if (!glass)
        QCOMPARE(centre, windowColor(dark));
    else if (onWallpaper && !dark)
        QVERIFY(near(centre, windowColor(false), 0.55, kBehind));
    else
        QVERIFY(centre != windowColor(dark) && centre != kBehind);
    // Rounded corners: the corner pixel is what lies behind.
    QCOMPARE(host.at(0, 0), kBehind);
    // The row "dark glass on" is saved as stable-glass-dark-glass-on.png.
    saveShot(&host.widget, QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

void StableSteamGlassTest::darkWallpaperFillFollowsTheTransparency()
{
    // Every sample gets a fresh dark host. The luminance is set after the window is shown, so the
    // frame also has to pick up a later change of its environment.
    const auto centre = [](double transparency, QVariant luminance) {
        Host host(new StableSteamGlassOnWallpaper(0, transparency), true);
        GlassEnvironment::set(&host.widget, Env::wallpaperLuminance, luminance);
        return host.at(60, 4);
    };
    // Unknown luminance is luminance 1; an opaque wallpaper thickens the fill toward 0.62.
    QCOMPARE(centre(1, QVariant()), centre(1, 1.0));
    // A transparency that is not a number must give the same fill as 1.
    QCOMPARE(centre(qQNaN(), QVariant()), centre(1, QVariant()));
    QVERIFY(centre(0, QVariant()) != centre(1, QVariant()));
    // At full transparency the luminance alone has to change the fill.
    QVERIFY(centre(1, 0.0) != centre(1, 1.0));
}

QTEST_MAIN(StableSteamGlassTest)

#include "StableSteamGlassTest.moc"
