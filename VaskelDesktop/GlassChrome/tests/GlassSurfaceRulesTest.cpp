/*
 * Pins down the numbers that the glass rules give for page backgrounds, card and container
 * backings, rails, blur and scrims. Most of the checks run from tables: Qt Test calls a slot
 * ending in _data first, then runs the slot of the same name once for each row, reading the
 * columns by name. The remaining slots call the rules directly with fixed inputs. Bad input such
 * as NaN, infinity or values outside the range is part of the contract, so a changed fallback or
 * clamp fails here just as a changed base opacity does. The cases are independent except for the
 * log check, which relies on what earlier calls left behind.
 */
#include "GlassChrome/GlassSurfaceRules.h"
#include "GlassChrome/SurfaceCompositionLog.h"
#include "SharedUI/WallpaperSurfaceTokens.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"

#include <QTest>

#include <limits>

using namespace VaskelDesktop;
using namespace VaskelDesktop::GlassSurfaceRules;
using Role = WallpaperSurfaceTokens::DesktopCardRole;
using Kind = PageBackground::Kind;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Absolute tolerance for values that come out of floating-point arithmetic, such as 1 - 0.7 *
// 0.28. A NaN on either side makes the comparison false, so a rule that lets NaN through fails the
// check.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}
} // namespace

class GlassSurfaceRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // A _data slot must keep the exact name of its test plus the suffix. If only one of the two is
    // renamed, the test runs without its rows and QFETCH finds no data.
    void pageBackgrounds_data();
    void pageBackgrounds();
    void pageMaterialOpacity_data();
    void pageMaterialOpacity();
    void blurRadius_data();
    void blurRadius();
    void backings_data();
    void backings();
    void stableGlassSize();
    void wallpaperFills();
    void railChromes_data();
    void railChromes();
    void readabilityStrength_data();
    void readabilityStrength();
    void chromePageAndLightRoles();
    void oneLogLinePerComposition();
};

void GlassSurfaceRulesTest::pageBackgrounds_data()
{
    // The order and type of the columns bind every row below. A streamed value must have exactly
    // the column's type, so whole numbers are written as 1.0 and not as 1.
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<double>("transparency");
    QTest::addColumn<std::optional<double>>("luminance");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("opacity");

    // A typed empty optional, because streaming std::nullopt itself would not match the column
    // type std::optional<double>.
    const std::optional<double> none;
    QTest::newRow("glass off") << false << false << true << true << 0.7 << none << Kind::opaque << 1.0;
    QTest::newRow("reduce transparency, wallpaper") << true << true << true << false << 0.7 << none
                                                    << Kind::opaque << 1.0;
    // The fill runs from opaque at transparency 0 down to a base at 1. With the dark base 0.72
    // that gives 1 - 0.7 * (1 - 0.72) = 0.804.
    QTest::newRow("dark page default") << true << false << false << true << 0.7 << none
                                       << Kind::tinted << 0.804;
    // Same formula with the light base 0.66: 1 - 0.7 * 0.34 = 0.762.
    QTest::newRow("light page default") << true << false << false << false << 0.7 << none
                                        << Kind::gradient << 0.762;
    // Over a wallpaper the expected values fit much lower bases: 0.2 in light gives 1 - 0.7 * 0.8
    // = 0.44, and 0.24 in dark gives 1 - 0.7 * 0.76 = 0.468.
    QTest::newRow("wallpaper tint light, no luminance") << true << false << true << false << 0.7
                                                        << none << Kind::frost << 0.44;
    QTest::newRow("wallpaper tint dark, no luminance") << true << false << true << true << 0.7
                                                       << none << Kind::frost << 0.468;
    // A wallpaper that clashes with the theme gets the denser fill of the plain page, 0.762
    // instead of 0.44, while the kind stays frost. In light mode the switch lies somewhere between
    // luminance 0.1 and 0.3.
    QTest::newRow("light, dark wallpaper 0.1") << true << false << true << false << 0.7
                                               << std::optional(0.1) << Kind::frost << 0.762;
    QTest::newRow("light, wallpaper 0.3") << true << false << true << false << 0.7
                                          << std::optional(0.3) << Kind::frost << 0.44;
    // The mirror case for dark mode: a bright wallpaper raises the fill from 0.468 to 0.804. The
    // switch lies above 0.5 and no higher than 0.6.
    QTest::newRow("dark, bright wallpaper 0.6") << true << false << true << true << 0.7
                                                << std::optional(0.6) << Kind::frost << 0.804;
    QTest::newRow("dark, wallpaper 0.5") << true << false << true << true << 0.7
                                         << std::optional(0.5) << Kind::frost << 0.468;
    // NaN must give the same 0.804 as the explicit 0.7 row, while the finite values below are
    // clamped to 0..1 instead of being replaced.
    QTest::newRow("NaN transparency is 0.7") << true << false << false << true << kNaN << none
                                             << Kind::tinted << 0.804;
    QTest::newRow("1.5 is 1: the dark base") << true << false << false << true << 1.5 << none
                                             << Kind::tinted << 0.72;
    QTest::newRow("1.5 is 1: the light base") << true << false << false << false << 1.5 << none
                                              << Kind::gradient << 0.66;
    // Clamped to 0, the fill becomes fully opaque but the kind stays tinted. Only glass off or
    // reduced transparency yields Kind::opaque in this table.
    QTest::newRow("-1 is 0: opaque") << true << false << false << true << -1.0 << none
                                     << Kind::tinted << 1.0;
}

void GlassSurfaceRulesTest::pageBackgrounds()
{
    QFETCH(bool, glass);
    QFETCH(bool, reduce);
    QFETCH(bool, wallpaper);
    QFETCH(bool, dark);
    QFETCH(double, transparency);
    QFETCH(std::optional<double>, luminance);
    QFETCH(Kind, kind);
    QFETCH(double, opacity);

    // The initializer follows the member order of the input struct, not the column order:
    // wallpaper comes before glass, and reduce is last. Several neighbours are bools or doubles,
    // so a swapped pair would still compile.
    const PageBackground page =
        pageBackground({wallpaper, glass, transparency, 24, luminance, dark, reduce});
    QCOMPARE(page.kind, kind);
    QVERIFY2(near(page.fillOpacity, opacity), qPrintable(QString::number(page.fillOpacity)));
    // The two end colours are checked for the gradient only, as the table has no colour columns
    // for the other kinds.
    if (kind == Kind::gradient) {
        QCOMPARE(page.fill, QColor(0xF0, 0xF3, 0xFA));
        QCOMPARE(page.fillEnd, QColor(0xF5, 0xF8, 0xFC));
    }
    // The material is tied to frost alone, so tinted, gradient and opaque pages must all report
    // false.
    QCOMPARE(page.usesMaterial, kind == Kind::frost);
}

void GlassSurfaceRulesTest::pageMaterialOpacity_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("opacity");
    // Half strength at radius 5 and full strength at 24 agree with radius / 10 held within 0..1: 5
    // / 10 = 0.5, and 2.4 is cut to 1.
    QTest::newRow("5") << 5.0 << 0.5;
    QTest::newRow("negative") << -3.0 << 0.0;
    QTest::newRow("default 24") << 24.0 << 1.0;
    QTest::newRow("not finite") << kNaN << 1.0;
}

void GlassSurfaceRulesTest::pageMaterialOpacity()
{
    QFETCH(double, radius);
    QFETCH(double, opacity);
    // The qualifier is needed because the test slot has the same name, and inside the class the
    // unqualified name would find the slot.
    QCOMPARE(GlassSurfaceRules::pageMaterialOpacity(radius), opacity);
}

void GlassSurfaceRulesTest::blurRadius_data()
{
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("radius");
    QTest::newRow("250 draws with 100") << 250.0 << 100.0;
    QTest::newRow("-5 draws with 0") << -5.0 << 0.0;
    // Non-finite values fall back to 24 instead of being clamped. Infinity therefore draws with
    // 24, not with the upper limit 100 that a finite 250 gets.
    QTest::newRow("not a number draws with 24") << kNaN << 24.0;
    QTest::newRow("infinite draws with 24") << kInf << 24.0;
    QTest::newRow("in range") << 40.0 << 40.0;
}

void GlassSurfaceRulesTest::blurRadius()
{
    QFETCH(double, stored);
    QFETCH(double, radius);
    QCOMPARE(underlayBlurRadius(stored), radius);
}

void GlassSurfaceRulesTest::backings_data()
{
    QTest::addColumn<bool>("container");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("teamGlass");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("controlled");
    QTest::addColumn<double>("surfaceOpacity");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("material");

    const int content = int(Role::content);
    const int reading = int(Role::reading);
    const int solid = int(Role::solid);
    // Container rows carry 0 as a placeholder role, since containerBacking takes no role.
    QTest::newRow("container nested") << true << 0 << false << true << true << false << 0.0 << 0.12 << false;
    QTest::newRow("container over backdrop") << true << 0 << false << false << false << true << 0.0 << 0.05 << false;
    // Only surfaces that are neither nested nor over the backdrop use a material of their own, and
    // they take the same 0.66 and 0.72 bases as the plain page.
    QTest::newRow("container elsewhere light") << true << 0 << false << false << false << false << 0.0 << 0.66 << true;
    QTest::newRow("container elsewhere dark") << true << 0 << false << true << false << false << 0.0 << 0.72 << true;
    // Both flags are set here to fix the precedence: nested gives 0.12, where the backdrop rule
    // alone would give 0.28.
    QTest::newRow("content nested wins over backdrop") << false << content << false << false << true << true << 0.0 << 0.12 << false;
    QTest::newRow("content over backdrop light") << false << content << false << false << false << true << 0.0 << 0.28 << false;
    QTest::newRow("content over backdrop dark") << false << content << false << true << false << true << 0.0 << 0.16 << false;
    QTest::newRow("reading nested dark") << false << reading << false << true << true << false << 0.0 << 0.25 << false;
    QTest::newRow("reading over backdrop dark") << false << reading << false << true << false << true << 0.0 << 0.38 << false;
    QTest::newRow("reading elsewhere light") << false << reading << false << false << false << false << 0.0 << 0.66 << true;
    // The role is reading, which would give 0.38 in this placement. Team glass overrides it with
    // the content value 0.16.
    QTest::newRow("team glass takes the content rule") << false << reading << true << true << false << true << 0.0 << 0.16 << false;
    QTest::newRow("solid is opaque with glass") << false << solid << false << true << false << false << 0.0 << 1.0 << false;
    // Surface opacity closes part of the gap between the base and opaque: 0.28 + 0.5 * (1 - 0.28)
    // = 0.64. A value of 1.4 is cut to 1 and gives 1.0, and NaN counts as 0, leaving 0.28.
    QTest::newRow("surface opacity 0.5 from 0.28") << false << content << false << false << false << true << 0.5 << 0.64 << false;
    QTest::newRow("surface opacity above 1") << false << content << false << false << false << true << 1.4 << 1.0 << false;
    QTest::newRow("surface opacity NaN") << false << content << false << false << false << true << kNaN << 0.28 << false;
}

void GlassSurfaceRulesTest::backings()
{
    QFETCH(bool, container);
    QFETCH(int, role);
    QFETCH(bool, teamGlass);
    QFETCH(bool, dark);
    QFETCH(bool, nested);
    QFETCH(bool, controlled);
    QFETCH(double, surfaceOpacity);
    QFETCH(double, opacity);
    QFETCH(bool, material);

    // Not const, because the static rendering check below reuses the same placement with one field
    // changed.
    Placement at{true, false, dark, surfaceOpacity, nested, controlled, false};
    const Backing glass = container ? containerBacking(at) : cardBacking(at, Role(role), teamGlass);
    QVERIFY2(near(glass.fillOpacity, opacity), qPrintable(QString::number(glass.fillOpacity)));
    QCOMPARE(glass.material, material);
    // The highlight belongs to team glass cards alone. A container never shows it, whatever the
    // teamGlass column says.
    QCOMPARE(glass.topHighlight, !container && teamGlass);

    // Static rendering keeps the opacities and drops the material.
    at.staticRender = true;
    const Backing still = container ? containerBacking(at) : cardBacking(at, Role(role), teamGlass);
    QVERIFY(near(still.fillOpacity, opacity));
    QVERIFY(!still.material);

    // Glass off, or transparency reduced: opaque, no material, no highlight.
    for (const auto &[enabled, reduce] : {std::pair(false, false), std::pair(true, true)}) {
        // Each pair breaks one condition only, glass off or transparency reduced, so either
        // setting must be enough by itself to give an opaque backing. The row's surface opacity,
        // even NaN, must not matter.
        const Placement off{enabled, reduce, dark, surfaceOpacity, nested, controlled, false};
        const Backing opaque = container ? containerBacking(off) : cardBacking(off, Role(role), teamGlass);
        QCOMPARE(opaque.fillOpacity, 1.0);
        QVERIFY(!opaque.material);
        QVERIFY(!opaque.topHighlight);
    }
}

void GlassSurfaceRulesTest::stableGlassSize()
{
    // An empty previous size accepts the first measurement, rounded to whole pixels. The later
    // calls all start from this 100 x 41, since glass is never reassigned.
    QSize glass = stabilizedGlassSize({}, {100.4, 40.6});
    QCOMPARE(glass, QSize(100, 41));
    // Sub-pixel jitter rounds back to the same size, so the glass does not change. At 100.6 the
    // width crosses the half pixel and becomes 101.
    QCOMPARE(stabilizedGlassSize(glass, {100.3, 40.9}), QSize(100, 41));
    QCOMPARE(stabilizedGlassSize(glass, {100.6, 40.6}), QSize(101, 41));
    // One unusable side, whether zero, NaN or infinite, rejects the whole measurement and keeps
    // the previous size. The valid width of 120 is not taken over on its own.
    QCOMPARE(stabilizedGlassSize(glass, {0, 40}), glass);
    QCOMPARE(stabilizedGlassSize(glass, {kNaN, 40}), glass);
    QCOMPARE(stabilizedGlassSize(glass, {120, kInf}), glass);
    QCOMPARE(stabilizedGlassSize(glass, {0.3, 40}), glass); // rounds to 0
    // With no previous size to keep, an unusable measurement leaves the result invalid, not 0 x 0.
    QCOMPARE(stabilizedGlassSize({}, {0, 0}), QSize());
}

void GlassSurfaceRulesTest::wallpaperFills()
{
    QVERIFY(near(darkWallpaperFillOpacity(std::nullopt, 0), 0.62));
    QVERIFY(near(darkWallpaperFillOpacity(std::nullopt, 1), 0.55));
    // Halfway between the two ends above: 0.62 - 0.5 * (0.62 - 0.55) = 0.585. Luminance 1.0 gives
    // the same ends as an unknown luminance.
    QVERIFY(near(darkWallpaperFillOpacity(1.0, 0.5), 0.585));
    // A NaN amount counts as 1, not as 0, so it ends at 0.55.
    QVERIFY(near(darkWallpaperFillOpacity(std::nullopt, kNaN), 0.55));
    // A darker wallpaper needs less scrim, so its floor is lower.
    QVERIFY(darkWallpaperFillOpacity(0.0, 1) < 0.55);
}

void GlassSurfaceRulesTest::railChromes_data()
{
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<double>("surfaceOpacity");
    QTest::addColumn<RailChrome::Kind>("kind");
    QTest::addColumn<double>("opacity");

    using K = RailChrome::Kind;
    QTest::newRow("reduce transparency") << true << true << true << true << false << 0.0 << K::opaque << 1.0;
    QTest::newRow("no wallpaper") << true << false << false << true << false << 0.0 << K::opaque << 1.0;
    // The dark rail starts at 0.46 and the surface opacity fills the rest up to 1: 0.46 + 1.0 *
    // 0.54 = 1.0. A negative value is held at 0 and stays at 0.46.
    QTest::newRow("dark frost at 0") << true << false << true << true << false << 0.0 << K::frost << 0.46;
    QTest::newRow("dark frost at 1") << true << false << true << true << false << 1.0 << K::frost << 1.0;
    QTest::newRow("dark frost at negative") << true << false << true << true << false << -1.0 << K::frost << 0.46;
    // In light mode a continuous rail draws no fill of its own. Otherwise it gets the sidebar
    // glass at 0.64.
    QTest::newRow("light continuous glass") << true << false << true << false << true << 0.0 << K::none << 0.0;
    QTest::newRow("light sidebar glass") << true << false << true << false << false << 0.0 << K::lightSidebarGlass << 0.64;
}

void GlassSurfaceRulesTest::railChromes()
{
    QFETCH(bool, glass);
    QFETCH(bool, reduce);
    QFETCH(bool, wallpaper);
    QFETCH(bool, dark);
    QFETCH(bool, continuous);
    QFETCH(double, surfaceOpacity);
    QFETCH(RailChrome::Kind, kind);
    QFETCH(double, opacity);

    const RailChrome rail = railChrome(glass, reduce, wallpaper, dark, continuous, surfaceOpacity);
    QCOMPARE(rail.kind, kind);
    QVERIFY(near(rail.fillOpacity, opacity));
}

void GlassSurfaceRulesTest::readabilityStrength_data()
{
    QTest::addColumn<double>("opacity");
    QTest::addColumn<double>("strength");
    QTest::newRow("not finite counts as 0.7") << kNaN << 0.875;
    QTest::newRow("below 0") << -0.1 << 1.6;
    // The line through 0.4 and 0.7 falls by 1.25 per unit, so at 0 it would reach 1.25 + 0.4 *
    // 1.25 = 1.75. The cap cuts that to 1.6.
    QTest::newRow("0 capped at 1.6") << 0.0 << 1.6;
    QTest::newRow("0.4") << 0.4 << 1.25;
    QTest::newRow("0.7") << 0.7 << 0.875;
    // Past 0.7 the slope is steeper. This row is the midpoint between 0.7 and 1: (0.875 + 0.28) /
    // 2 = 0.5775.
    QTest::newRow("0.85") << 0.85 << 0.5775;
    QTest::newRow("1") << 1.0 << 0.28;
    QTest::newRow("above 1") << 3.0 << 0.28;
}

void GlassSurfaceRulesTest::readabilityStrength()
{
    QFETCH(double, opacity);
    QFETCH(double, strength);
    QVERIFY2(near(readabilityScrimStrength(opacity), strength),
             qPrintable(QString::number(readabilityScrimStrength(opacity))));
}

void GlassSurfaceRulesTest::chromePageAndLightRoles()
{
    using WallpaperSurfaceTokens::LightSurfaceRole;
    // Here a NaN amount counts as 0 and the base stays at 0.2.
    const auto light = WallpaperSurfaceTokens::chromePageOpacity(false, std::nullopt, kNaN);
    QCOMPARE(light.base, 0.2);
    QCOMPARE(light.amount, 0.0);
    QVERIFY(near(WallpaperSurfaceTokens::lightSurfaceOpacity(LightSurfaceRole::page, 0.5, 0.2), 0.3));
    QVERIFY(near(WallpaperSurfaceTokens::lightSurfaceOpacity(LightSurfaceRole::sidebarBand, std::nullopt, 0.5), 0.79));
    QVERIFY(near(WallpaperSurfaceTokens::lightSurfaceOpacity(LightSurfaceRole::sidebarChrome, 0.5, 0), 0.72));
    // NaN is not treated as 0 for this role: the line above gives 0.72 for 0, and NaN must give
    // 0.565.
    QVERIFY(near(WallpaperSurfaceTokens::lightSurfaceOpacity(LightSurfaceRole::sidebarChrome, 0.5, kNaN), 0.565));
    // The second condition sets the effective tolerance of 0.001, so a result of 0.7745 would pass
    // as well.
    QVERIFY(near(WallpaperSurfaceTokens::contrastScrim(1), 0.7739) || std::abs(WallpaperSurfaceTokens::contrastScrim(1) - 0.7739) < 1e-3);
}

void GlassSurfaceRulesTest::oneLogLinePerComposition()
{
    // The return value tells whether a line was written. The log remembers compositions between
    // calls, so this must be the first use of the name in the process, and the order of these
    // calls matters.
    QCOMPARE(logWallpaperSurface(QStringLiteral("rules-test"), true, false), true);
    QCOMPARE(logWallpaperSurface(QStringLiteral("rules-test"), true, false), false);
    // Changing a single flag makes a new composition, which is logged again under the same name.
    QCOMPARE(logWallpaperSurface(QStringLiteral("rules-test"), true, true), true);
    // The key has no separator, so only the exact triple repeats.
    QCOMPARE(logWallpaperSurface(QStringLiteral("rules-testtrue"), false, true), true);
}

// No GUI application is needed, as QColor and QSize are plain values and nothing is drawn.
QTEST_GUILESS_MAIN(GlassSurfaceRulesTest)

#include "GlassSurfaceRulesTest.moc"
