/*
 * Checks the colours and opacities of the desktop surfaces: parsing hex colours, looking up each
 * role in the light and dark palettes, and turning a stored setting into the opacity of a glass
 * surface. A stored value is first reduced to a number from 0 to 1, and a role then blends from
 * its own lowest opacity toward 1 by that amount. Apart from the palette and raw value checks, the
 * tests run over rows of data, many of them for input that is missing, out of range or not finite.
 */
#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after.
class DesktopSurfaceRoleTest : public QObject
{
    Q_OBJECT

private slots:
    void hexParsing_data();
    void hexParsing();
    void everyRoleHasBothEntries();
    void rawValues();
    void storedOpacity_data();
    void storedOpacity();
    void roleGlassOpacity_data();
    void roleGlassOpacity();
    void blend_data();
    void blend();
};

void DesktopSurfaceRoleTest::hexParsing_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");

    QTest::newRow("with the hash") << u"#F0F3FA"_s << 240 << 243 << 250;
    QTest::newRow("without the hash") << u"F0F3FA"_s << 240 << 243 << 250;
    QTest::newRow("lower-case digits") << u"#f0f3fa"_s << 240 << 243 << 250;
    // Missing pairs count as 0, so only red is set: 0x12 is 18.
    QTest::newRow("only two digits") << u"#12"_s << 18 << 0 << 0;
    QTest::newRow("empty") << QString() << 0 << 0 << 0;
    // Each pair is read on its own: the bad red pair gives 0, while the blue pair 10 still gives
    // 16.
    QTest::newRow("red pair not hexadecimal") << u"#GG0010"_s << 0 << 0 << 16;
    QTest::newRow("characters after the sixth ignored") << u"#0102039999"_s << 1 << 2 << 3;
}

void DesktopSurfaceRoleTest::hexParsing()
{
    QFETCH(QString, hex);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    // The parentheses around the braced value stop the macro from splitting it at its commas.
    QCOMPARE(DesktopSRGB::fromHex(hex), (DesktopSRGB{r, g, b}));
}

void DesktopSurfaceRoleTest::everyRoleHasBothEntries()
{
    // Equal sizes, together with the loop finding each light role in the dark palette, mean that
    // both palettes cover the same roles.
    QCOMPARE(lightPalette().size(), 5);
    QCOMPARE(darkPalette().size(), 5);
    for (auto role : lightPalette().keys()) {
        QVERIFY(darkPalette().contains(role));
        QVERIFY(desktopSurfaceLight(role).has_value());
    }
    QCOMPARE(desktopSurface(DesktopSurfaceRole::window, false), QColor(0xF0, 0xF3, 0xFA));
    QCOMPARE(desktopSurface(DesktopSurfaceRole::window, true), QColor(0x16, 0x1C, 0x29));
    QCOMPARE(desktopSurface(DesktopSurfaceRole::terminalChrome, false), QColor(0x1F, 0x1B, 0x17));
    // The light backdrop has a colour of its own, while the dark one equals the dark window
    // surface.
    QCOMPARE(desktopBackdrop(false), QColor(0xAA, 0xB7, 0xCC));
    QCOMPARE(desktopBackdrop(true), QColor(0x16, 0x1C, 0x29));
}

void DesktopSurfaceRoleTest::rawValues()
{
    QCOMPARE(rawValue(DesktopSurfaceRole::terminalChrome), u"terminalChrome"_s);
    QCOMPARE(desktopSurfaceRole(u"card"_s), DesktopSurfaceRole::card);
    // Raw values match by exact case, and an unknown or empty name gives no role instead of a
    // default.
    QCOMPARE(desktopSurfaceRole(u"Card"_s), std::nullopt);
    QCOMPARE(desktopSurfaceRole(QString()), std::nullopt);
}

void DesktopSurfaceRoleTest::storedOpacity_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");

    QTest::newRow("missing key") << QVariant() << 0.0;
    QTest::newRow("in range") << QVariant(0.4) << 0.4;
    QTest::newRow("above one") << QVariant(1.5) << 1.0;
    QTest::newRow("negative") << QVariant(-0.2) << 0.0;
    QTest::newRow("not a number") << QVariant(kNaN) << 0.0;
    // Infinity is treated as no number and gives 0; it is not clamped to 1 as 1.5 is.
    QTest::newRow("infinite") << QVariant(kInf) << 0.0;
    // A settings file may hand a number back as text, so text that parses as a number is accepted.
    QTest::newRow("number read back as text") << QVariant(u"0.25"_s) << 0.25;
    QTest::newRow("text") << QVariant(u"opaque"_s) << 0.0;
}

void DesktopSurfaceRoleTest::storedOpacity()
{
    QFETCH(QVariant, stored);
    QFETCH(double, expected);
    QCOMPARE(storedSurfaceOpacity(stored), expected);
}

void DesktopSurfaceRoleTest::roleGlassOpacity_data()
{
    QTest::addColumn<DesktopSurfaceRole>("role");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<double>("surfaceOpacity");
    QTest::addColumn<double>("expected");

    // A floor of 0.72 moved halfway to 1 gives 0.72 + 0.28 * 0.5 = 0.86.
    QTest::newRow("window dark at 0.5") << DesktopSurfaceRole::window << true << 0.5 << 0.86;
    QTest::newRow("window light at 0") << DesktopSurfaceRole::window << false << 0.0 << 0.66;
    QTest::newRow("terminal chrome at 0") << DesktopSurfaceRole::terminalChrome << true << 0.0
                                          << 0.55;
    QTest::newRow("any role at 1") << DesktopSurfaceRole::card << false << 1.0 << 1.0;
    QTest::newRow("any role above 1") << DesktopSurfaceRole::sidebar << true << 3.0 << 1.0;
    QTest::newRow("negative counts as 0") << DesktopSurfaceRole::card << true << -1.0 << 0.72;
    QTest::newRow("not finite counts as 0") << DesktopSurfaceRole::card << false << kNaN << 0.66;
}

void DesktopSurfaceRoleTest::roleGlassOpacity()
{
    QFETCH(DesktopSurfaceRole, role);
    QFETCH(bool, dark);
    QFETCH(double, surfaceOpacity);
    QFETCH(double, expected);
    // qFuzzyCompare() is relative and unsuited to comparing with 0, which works here because no
    // expected opacity is 0.
    QVERIFY(qFuzzyCompare(glassOpacity(role, dark, surfaceOpacity), expected));
}

void DesktopSurfaceRoleTest::blend_data()
{
    QTest::addColumn<double>("toward");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("expected");

    // 0.46 + (1 - 0.46) * 0.5 = 0.73.
    QTest::newRow("halfway from 0.46") << 1.0 << 0.46 << 0.5 << 0.73;
    QTest::newRow("floor above 1") << 1.0 << 1.4 << 0.5 << 1.0;
    QTest::newRow("non-finite amount gives the floor") << 1.0 << 0.28 << kNaN << 0.28;
    QTest::newRow("negative amount gives the floor") << 1.0 << 0.28 << -2.0 << 0.28;
    QTest::newRow("amount above 1 reaches the target") << 1.0 << 0.28 << 7.0 << 1.0;
    // The blend never goes below the floor, even at full amount toward a lower target.
    QTest::newRow("target below the floor stays at the floor") << 0.1 << 0.5 << 1.0 << 0.5;
}

void DesktopSurfaceRoleTest::blend()
{
    QFETCH(double, toward);
    QFETCH(double, from);
    QFETCH(double, amount);
    QFETCH(double, expected);
    QVERIFY(qFuzzyCompare(blendOpacity(toward, from, amount), expected));
}

QTEST_GUILESS_MAIN(DesktopSurfaceRoleTest)

#include "DesktopSurfaceRoleTest.moc"
