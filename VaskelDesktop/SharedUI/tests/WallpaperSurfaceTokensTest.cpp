/*
 * Checks the wallpaper opacity and contrast functions against fixed expected numbers. The
 * table-driven tests come in pairs: a slot ending in _data fills the rows, then Qt Test runs the
 * slot of the same name once per row, which reads the columns back with QFETCH. Column names and
 * types must therefore agree in both halves. Computed opacities go through matches(), and a
 * mismatch prints the actual number to 12 digits. The last test has no table and checks fixed
 * colours and identities.
 */
#include "SharedUI/WallpaperSurfaceTokens.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace VaskelDesktop;
namespace Tokens = WallpaperSurfaceTokens;
using Role = Tokens::LightSurfaceRole;

// Columns of a test table are stored through Qt's meta-type system, so the optional type is
// declared to it here. The macro specialises a Qt template and has to stay at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// 2 to the power -40, about 9.1e-13, is the exact result expected from the searches for the darker
// wallpapers. It lies far below the 5e-6 tolerance, so rows using it ask for an exact match;
// otherwise a plain 0 would pass too.
const double kNone = std::ldexp(1.0, -40);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/// Within 5e-6 of the expected value, or exactly it when `exact`.
bool matches(double actual, double expected, bool exact)
{
    // The tolerance is half a unit in the fifth decimal, which suits expected values rounded to
    // five places such as 0.12079. A NaN result fails in both branches, because every comparison
    // with NaN is false.
    return exact ? actual == expected : std::abs(actual - expected) < 5e-6;
}

} // namespace

class WallpaperSurfaceTokensTest : public QObject
{
    Q_OBJECT

private slots:
    void searches_data();
    void searches();
    void scrimOpacity_data();
    void scrimOpacity();
    void pageOpacity_data();
    void pageOpacity();
    void lightSurfaceOpacity_data();
    void lightSurfaceOpacity();
    void steamFillAndColours();
};

void WallpaperSurfaceTokensTest::searches_data()
{
    QTest::addColumn<int>("search");
    QTest::addColumn<double>("luminance");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("exact");
    // The order matters: searches() tests the stored number against 0 and 1 and treats anything
    // else as the tint mix.
    enum { contrast, whiteText, tintMix };
    QTest::newRow("contrast, black wallpaper") << int(contrast) << 0.0 << kNone << true;
    QTest::newRow("contrast, 0.1") << int(contrast) << 0.1 << kNone << true;
    QTest::newRow("contrast, negative") << int(contrast) << -0.4 << kNone << true;
    // An undefined luminance must end at the same tiny value as a black wallpaper and must not
    // carry NaN into the result.
    QTest::newRow("contrast, undefined") << int(contrast) << kNaN << kNone << true;
    QTest::newRow("contrast, 0.25") << int(contrast) << 0.25 << 0.12079 << false;
    QTest::newRow("contrast, 0.5") << int(contrast) << 0.5 << 0.55202 << false;
    QTest::newRow("contrast, white") << int(contrast) << 1.0 << 0.77386 << false;
    // The expected value comes from the function itself at luminance 1, so the match can be exact.
    // The row before it ties that value to 0.77386.
    QTest::newRow("contrast, above 1 is 1") << int(contrast) << 3.0 << Tokens::contrastScrim(1)
                                            << true;
    QTest::newRow("white text, 0.5") << int(whiteText) << 0.5 << 0.07763 << false;
    QTest::newRow("white text, white") << int(whiteText) << 1.0 << 0.56480 << false;
    // White text still gets the tiny value at 0.3, while the contrast search already asks for
    // 0.12079 at 0.25, so the two searches start to rise at different luminances.
    QTest::newRow("white text, 0.3") << int(whiteText) << 0.3 << kNone << true;
    QTest::newRow("white text, 0.1") << int(whiteText) << 0.1 << kNone << true;
    QTest::newRow("tint mix, 0.5") << int(tintMix) << 0.5 << 0.40864 << false;
    QTest::newRow("tint mix, white") << int(tintMix) << 1.0 << 0.57794 << false;
}

void WallpaperSurfaceTokensTest::searches()
{
    QFETCH(int, search);
    QFETCH(double, luminance);
    QFETCH(double, expected);
    QFETCH(bool, exact);
    const double actual = search == 0   ? Tokens::contrastScrim(luminance)
                          : search == 1 ? Tokens::whiteTextScrim(luminance)
                                        : Tokens::readableTintMix(luminance);
    // QCOMPARE would compare doubles with Qt's own much tighter relative tolerance, hence the
    // check through matches() with a hand-made message.
    QVERIFY2(matches(actual, expected, exact), qPrintable(QString::number(actual, 'g', 12)));
}

void WallpaperSurfaceTokensTest::scrimOpacity_data()
{
    QTest::addColumn<std::optional<double>>("luminance");
    QTest::addColumn<double>("transparency");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("exact");
    // The 0.55 in this table is the base opacity that scrimOpacity() passes in. Without a
    // luminance it must come back untouched, even at transparency 0.3.
    QTest::newRow("no luminance is the base") << std::optional<double>() << 0.3 << 0.55 << true;
    // For a white wallpaper the contrast search gives 0.77386, yet the result is expected to stay
    // at the base of 0.55 for every transparency tried.
    for (const double t : {0.0, 0.5, 1.0})
        QTest::addRow("white wallpaper, transparency %g", t) << std::optional(1.0) << t << 0.55
                                                             << false;
    QTest::newRow("0.5, opaque") << std::optional(0.5) << 0.0 << 0.55 << false;
    QTest::newRow("0.5, transparent") << std::optional(0.5) << 1.0 << 0.32816 << false;
    // Exactly 0 is expected here, not the tiny value the searches give for black, so the scrim
    // disappears completely.
    QTest::newRow("black wallpaper, transparent") << std::optional(0.0) << 1.0 << 0.0 << true;
    // The expected number is that of the row with luminance 0.5 and transparency 1, which shows
    // what NaN is taken for.
    QTest::newRow("undefined transparency counts as 1") << std::optional(0.5) << kNaN << 0.32816
                                                        << false;
}

void WallpaperSurfaceTokensTest::scrimOpacity()
{
    QFETCH(std::optional<double>, luminance);
    QFETCH(double, transparency);
    QFETCH(double, expected);
    QFETCH(bool, exact);
    const double actual = Tokens::scrimOpacity(luminance, 0.55, transparency);
    QVERIFY2(matches(actual, expected, exact), qPrintable(QString::number(actual, 'g', 12)));
}

void WallpaperSurfaceTokensTest::pageOpacity_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<std::optional<double>>("luminance");
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("expected");
    // A dark page rises from 0.24 to 0.72 only when the luminance is above 0.55. The next row pins
    // the boundary itself to the lower value.
    QTest::newRow("dark over a bright wallpaper") << true << std::optional(0.6) << 0.0 << 0.72;
    QTest::newRow("dark at exactly 0.55 keeps the token") << true << std::optional(0.55) << 0.0
                                                          << 0.24;
    // The light page mirrors this: it rises from 0.2 to 0.66 only below a luminance of 0.25, and
    // the boundary again keeps the lower value.
    QTest::newRow("light over a dark wallpaper") << false << std::optional(0.2) << 0.0 << 0.66;
    QTest::newRow("light at exactly 0.25 keeps the token") << false << std::optional(0.25) << 0.0
                                                           << 0.2;
    QTest::newRow("no wallpaper") << true << std::optional<double>() << 0.0 << 0.24;
    QTest::newRow("full weight, dark") << true << std::optional(0.6) << 1.0 << 1.0;
    QTest::newRow("full weight, light") << false << std::optional<double>() << 1.0 << 1.0;
    // Infinity is not clamped to full weight, which would give 1.0; it is dropped and leaves 0.2.
    QTest::newRow("infinite weight counts as 0") << false << std::optional<double>() << kInf << 0.2;
    // The weight moves the opacity towards 1: 0.2 + 0.5 * (1 - 0.2) = 0.6.
    QTest::newRow("half weight") << false << std::optional<double>() << 0.5 << 0.6;
}

void WallpaperSurfaceTokensTest::pageOpacity()
{
    QFETCH(bool, dark);
    QFETCH(std::optional<double>, luminance);
    QFETCH(double, weight);
    QFETCH(double, expected);
    const double actual = Tokens::pageOpacity(dark, luminance, weight);
    QVERIFY2(matches(actual, expected, false), qPrintable(QString::number(actual, 'g', 12)));
}

void WallpaperSurfaceTokensTest::lightSurfaceOpacity_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<std::optional<double>>("luminance");
    QTest::addColumn<double>("transparency");
    QTest::addColumn<double>("expected");
    const std::optional<double> some(0.9);
    QTest::newRow("page without a wallpaper") << Role::page << std::optional<double>() << 0.0 << 0.3;
    QTest::newRow("page, transparent") << Role::page << some << 1.0 << 0.3;
    // Transparency has no effect without a luminance: the band keeps its opaque 0.79 although
    // transparency is 1.
    QTest::newRow("band without a luminance") << Role::sidebarBand << std::optional<double>() << 1.0
                                              << 0.79;
    QTest::newRow("band, opaque") << Role::sidebarBand << some << 0.0 << 0.79;
    QTest::newRow("band, transparent") << Role::sidebarBand << some << 1.0 << 0.565;
    // Halfway between the two ends: 0.79 - 0.5 * (0.79 - 0.565) = 0.6775.
    QTest::newRow("band, half") << Role::sidebarBand << some << 0.5 << 0.6775;
    QTest::newRow("band, undefined counts as 1") << Role::sidebarBand << some << kNaN << 0.565;
    // An optional holding 0.0 is not an empty one, so a luminance of zero must not be mistaken for
    // a missing wallpaper.
    QTest::newRow("chrome, opaque, a black wallpaper counts")
        << Role::sidebarChrome << std::optional(0.0) << 0.0 << 0.72;
}

void WallpaperSurfaceTokensTest::lightSurfaceOpacity()
{
    QFETCH(Role, role);
    QFETCH(std::optional<double>, luminance);
    QFETCH(double, transparency);
    QFETCH(double, expected);
    const double actual = Tokens::lightSurfaceOpacity(role, luminance, transparency);
    QVERIFY2(matches(actual, expected, false), qPrintable(QString::number(actual, 'g', 12)));
}

// QColor equality also compares the colour model, so the scrimmed colour is converted with toRgb()
// before it is compared with an RGB constant. The last two checks allow the tolerance because they
// compare computed floating-point values with 1.
void WallpaperSurfaceTokensTest::steamFillAndColours()
{
    QCOMPARE(Tokens::steamFill(), QColor(13, 17, 28));
    // Black at full strength leaves black, whatever the colour.
    QCOMPARE(Tokens::scrimContrast(1, 200, 100, 50), Tokens::scrimContrast(0, 0, 0, 0));
    // A full tint mix is the base tint itself.
    QCOMPARE(Tokens::scrimmedWallpaperColor(0.7, 1).toRgb(), QColor(10, 14, 20));
    QVERIFY(matches(Tokens::relativeLuminance(255, 255, 255), 1, false));
    QVERIFY(matches(Tokens::whiteTextContrast(0, 1), 1, false));
}

// This main creates only a core application, so the test needs no display; QColor is a plain value
// and works without one.
QTEST_GUILESS_MAIN(WallpaperSurfaceTokensTest)

#include "WallpaperSurfaceTokensTest.moc"
