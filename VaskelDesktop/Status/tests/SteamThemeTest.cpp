/*
 * Checks that theme colours resolve to their light or dark variant according to the window colour
 * of a palette, and that AppearanceWatcher reports when that appearance flips. Tokens are resolved
 * against an explicit palette, against a widget, or against a null widget, which falls back to the
 * application palette. That application palette is shared by the whole process, so tests that
 * change it rely on cleanup to put the light one back. The remaining tests cover hex parsing, the
 * easing curve, fonts and the inherited switch for surface animations.
 */
#include "Status/SteamTheme.h"
#include "Status/AppearanceWatcher.h"

#include <BrivaneUI/DesignTokens.h>

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Tokens = BrivaneUI::DesignTokens;

namespace {

// Starts from the current application palette and replaces only the window and placeholder
// colours; other roles keep whatever the application has at the time of the call.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    // Splits at half lightness: 0xEC is 236/255, about 0.93, hence light, while 0x1E is 30/255,
    // about 0.12, hence dark.
    const bool dark = window.lightnessF() < 0.5;
    // Gives the placeholder role a known colour for each appearance, which the secondary label row
    // below expects to get back.
    palette.setColor(QPalette::PlaceholderText, dark ? Qt::gray : Qt::darkGray);
    return palette;
}

QPalette lightPalette()
{
    return paletteWithWindow(QColor(0xEC, 0xEC, 0xEC));
}

QPalette darkPalette()
{
    return paletteWithWindow(QColor(0x1E, 0x1E, 0x1E));
}

using Token = const AdaptiveColor &(*)();

} // namespace

class SteamThemeTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after each test function and each data row, even a failed one, so a dark
    // application palette does not leak into the next test.
    void cleanup() { QApplication::setPalette(lightPalette()); }

    void pickVariantByAppearance()
    {
        // The dark variant comes before the light one in the arguments; swapping them would still
        // compile, as both are colours.
        QCOMPARE(dynamicAppearanceColor(Appearance::Dark, Qt::white, Qt::black), QColor(Qt::white));
        QCOMPARE(dynamicAppearanceColor(Appearance::Light, Qt::white, Qt::black),
                 QColor(Qt::black));
        QCOMPARE(dynamicAppearanceColor(std::nullopt, Qt::white, Qt::black), QColor(Qt::black));
        QCOMPARE(appearanceOf(darkPalette()), Appearance::Dark);
        QCOMPARE(appearanceOf(lightPalette()), Appearance::Light);
    }

    void tokensResolvePerAppearance_data()
    {
        // The column holds a function pointer instead of a colour, so a token is fetched and
        // resolved only when its row runs.
        QTest::addColumn<Token>("token");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");

        QTest::addRow("status ink") << Token(&SteamTheme::inkOk) << Tokens::StatusInk::ok.light
                                    << Tokens::StatusInk::ok.dark;
        QTest::addRow("secondary text takes the content ink when light")
            << Token(&SteamTheme::fgSecondary) << Tokens::DesktopContentInk::secondaryLight
            << Tokens::Palette::fgSecondary.dark;
        // Both expected values are light members of different tokens, so the dark result cannot be
        // derived from the token that supplies the light one.
        QTest::addRow("inverted fill uses two light members")
            << Token(&SteamTheme::invertedFill) << Tokens::Palette::fgPrimary.light
            << Tokens::Palette::bgElevated.light;
        QTest::addRow("elevated or sunken")
            << Token(&SteamTheme::elevatedOrSunken) << Tokens::Palette::bgElevated.light
            << Tokens::Palette::bgSunken.dark;
        QTest::addRow("cool window surface: dark from the surface table")
            << Token(&SteamTheme::windowSurfaceCool) << QColor(0xAA, 0xB7, 0xCC)
            << QColor(0x16, 0x1C, 0x29);
        QTest::addRow("card surface from both surface tables")
            << Token(&SteamTheme::cardSurface) << QColor(0xF5, 0xF8, 0xFC)
            << QColor(0x22, 0x2A, 0x3A);
        QTest::addRow("running is the system green when dark")
            << Token(&SteamTheme::running) << QColor(46, 139, 87) << QColor(48, 209, 88);
        QTest::addRow("black is not adaptive")
            << Token(&SteamTheme::black) << QColor(Qt::black) << QColor(Qt::black);
        // Both the base colour and the opacity change: black at 0.12 when light, white at 0.18
        // when dark.
        QTest::addRow("wash flips from black to white")
            << Token(&SteamTheme::wash2) << QColor::fromRgbF(0, 0, 0, 0.12f)
            << QColor::fromRgbF(1, 1, 1, 0.18f);
        QTest::addRow("contrast ink is light when dark")
            << Token(&SteamTheme::contrastInk) << Tokens::Palette::fgInverse.dark
            << Tokens::Palette::bgElevated.light;
        // fromRgbF takes components from 0 to 1, so the 8-bit values 19, 24 and 36 are divided by
        // 255.
        QTest::addRow("secondary contrast ink at 0.74")
            << Token(&SteamTheme::contrastInkSecondary)
            << QColor::fromRgbF(19 / 255.0f, 24 / 255.0f, 36 / 255.0f, 0.74f)
            << QColor::fromRgbF(1, 1, 1, 0.74f);
        QTest::addRow("adaptive hairline") << Token(&SteamTheme::adaptiveHairline)
                                           << Tokens::Palette::glassHairline.light
                                           << Tokens::Palette::glassHairline.dark;
        // The expected colours are the ones paletteWithWindow puts into PlaceholderText, not
        // constants of the theme.
        QTest::addRow("secondary label follows the palette itself")
            << Token(&SteamTheme::secondaryLabel) << QColor(Qt::darkGray) << QColor(Qt::gray);
    }

    void tokensResolvePerAppearance()
    {
        QFETCH(Token, token);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        QCOMPARE(token().resolved(lightPalette()), light);
        QCOMPARE(token().resolved(darkPalette()), dark);
    }

    void hexColourText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");

        QTest::addRow("with number sign") << u"#AAB7CC"_s << QColor(0xAA, 0xB7, 0xCC);
        QTest::addRow("without number sign") << u"0a0b0c"_s << QColor(0x0A, 0x0B, 0x0C);
        // Each pair of digits is read separately: "zz" gives 0 for green, while red and blue keep
        // 0xAA and 0xCC.
        QTest::addRow("bad pair counts as zero") << u"#AAzzCC"_s << QColor(0xAA, 0, 0xCC);
        // Missing pairs count as zero too, so "FF" alone fills red and leaves green and blue at 0.
        QTest::addRow("short text") << u"#FF"_s << QColor(0xFF, 0, 0);
    }

    void hexColourText()
    {
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QCOMPARE(SteamTheme::colorFromHex(text), color);
    }

    void followsApplicationPalette()
    {
        // Set before the watchers are made, so that both start from a known light state and the
        // first change is certain to be a flip.
        QApplication::setPalette(lightPalette());
        QWidget window;
        AppearanceWatcher watcher(&window);
        // Without a widget the watcher follows the application's own appearance.
        AppearanceWatcher application;
        QSignalSpy windowSpy(&watcher, &AppearanceWatcher::appearanceChanged);
        QSignalSpy applicationSpy(&application, &AppearanceWatcher::appearanceChanged);
        QCOMPARE(SteamTheme::fgPrimary().resolved(&window), Tokens::Palette::fgPrimary.light);

        QApplication::setPalette(darkPalette());
        // Palette changes reach widgets through events, so the count is polled while the event
        // loop runs, for up to one second.
        QTRY_COMPARE_WITH_TIMEOUT(windowSpy.count(), 1, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(applicationSpy.count(), 1, 1000);
        QCOMPARE(watcher.appearance(), Appearance::Dark);
        QCOMPARE(application.appearance(), Appearance::Dark);
        QCOMPARE(SteamTheme::fgPrimary().resolved(&window), Tokens::Palette::fgPrimary.dark);
        // The cast selects the widget overload; a null widget resolves against the application
        // palette, which is dark by now.
        QCOMPARE(SteamTheme::fgPrimary().resolved(static_cast<QWidget *>(nullptr)),
                 Tokens::Palette::fgPrimary.dark);

        // 0x30 is 48/255, about 0.19, so the palette differs but is still dark, and no signal may
        // follow.
        QApplication::setPalette(paletteWithWindow(QColor(0x30, 0x30, 0x30)));
        // Delivers pending palette events first; otherwise the unchanged count would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(windowSpy.count(), 1);

        QApplication::setPalette(lightPalette());
        QTRY_COMPARE_WITH_TIMEOUT(windowSpy.count(), 2, 1000);
        // The signal carries the new appearance as its first argument.
        QCOMPARE(windowSpy.last().first().value<Appearance>(), Appearance::Light);
    }

    void windowWithItsOwnDarkPalette()
    {
        QApplication::setPalette(lightPalette());
        QWidget window;
        QWidget child(&window);
        // Watches the child while the palette is set on its parent, so the change has to arrive
        // through palette inheritance.
        AppearanceWatcher watcher(&child);
        QSignalSpy spy(&watcher, &AppearanceWatcher::appearanceChanged);

        window.setPalette(darkPalette());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 1000);
        QCOMPARE(SteamTheme::borderSoft().resolved(&child), Tokens::Palette::borderSoft.dark);
        // The application palette was left light, so a lookup without a widget is unaffected by
        // the window's own dark palette.
        QCOMPARE(SteamTheme::borderSoft().resolved(static_cast<QWidget *>(nullptr)),
                 Tokens::Palette::borderSoft.light);
    }

    void madeOnEveryUseAndPlainConstants()
    {
        QCOMPARE(SteamTheme::progressAccent().resolved(darkPalette()), Tokens::Palette::accent.dark);
        QCOMPARE(SteamTheme::progressAccent().resolved(lightPalette()),
                 Tokens::Palette::accent.light);
        QCOMPARE(SteamTheme::progressAccentStrong().resolved(darkPalette()),
                 Tokens::Palette::accentStrong.dark);
        // The crossing: on accent fills the ink is dark when dark, while the contrast ink is
        // light when dark.
        for (const QPalette &palette : {lightPalette(), darkPalette()}) {
            const QColor foreground = SteamTheme::accentForeground().resolved(palette);
            const QColor contrast = SteamTheme::contrastInk().resolved(palette);
            // Exactly one of the two inks must be darker than half lightness; two dark or two
            // light ones fail.
            QVERIFY((foreground.lightnessF() < 0.5) != (contrast.lightnessF() < 0.5));
        }
        QCOMPARE(SteamTheme::accentForeground().resolved(darkPalette()),
                 Tokens::Palette::fgInverse.dark);
        QCOMPARE(SteamTheme::accentForeground().resolved(lightPalette()),
                 Tokens::Palette::bgElevated.light);
        const auto terminal = SteamTheme::desktopSurface(BrivaneUI::DesktopSurfaceRole::terminalChrome);
        QCOMPARE(terminal.resolved(darkPalette()), QColor(0x12, 0x16, 0x1F));
        // The terminal surface stays dark under the light palette as well: its largest component
        // there is 0x1F, or 31 of 255.
        QCOMPARE(terminal.resolved(lightPalette()), QColor(0x1F, 0x1B, 0x17));
        QCOMPARE(SteamTheme::brightInk(), QColor(255, 255, 255));
        QCOMPARE(SteamTheme::brightInkSecondary(), QColor::fromRgbF(1, 1, 1, 0.82f));
        QCOMPARE(SteamTheme::brightInkTertiary(), QColor::fromRgbF(1, 1, 1, 0.66f));
        // Compares addresses, not colours: repeated calls must return a reference to the same
        // object.
        QCOMPARE(&SteamTheme::contrastInk(), &SteamTheme::contrastInk());
        // No best match counts as light.
        QCOMPARE(dynamicAppearanceColor(std::nullopt, Tokens::Palette::accent.dark,
                                        Tokens::Palette::accent.light),
                 Tokens::Palette::accent.light);
    }

    void easeAndFonts()
    {
        const AnimationToken &ease = SteamTheme::ease();
        QCOMPARE(ease.duration, std::chrono::milliseconds(180));
        // The three samples describe an ease in and out: behind linear progress at 0.1, level with
        // it at 0.5 and ahead of it at 0.9.
        QCOMPARE(ease.curve.valueForProgress(0.5), 0.5);
        QVERIFY(ease.curve.valueForProgress(0.1) < 0.1);
        QVERIFY(ease.curve.valueForProgress(0.9) > 0.9);

        const QFont title = SteamTheme::title15().font();
        QCOMPARE(title.pointSizeF(), 15.0);
        QCOMPARE(title.weight(), QFont::DemiBold);
        // This font sets no weight of its own and keeps the application's, unlike the title above,
        // which asks for DemiBold.
        QCOMPARE(SteamTheme::display36().font().weight(), QApplication::font().weight());
        QCOMPARE(SteamTheme::readingMono11().design,
                 BrivaneUI::DesktopReadingFont::Design::Monospaced);
        // Same address, so the theme hands out the shared font object and not a copy.
        QCOMPARE(&SteamTheme::reading11(), &BrivaneUI::DesktopReadingFont::reading11());
    }

    void surfaceAnimationsInherit()
    {
        QObject root;
        QObject middle(&root);
        QObject leaf(&middle);
        // With nothing set on the object or its ancestors, animations count as enabled.
        QVERIFY(surfaceAnimationsEnabled(&leaf));

        setSurfaceAnimationsEnabled(&root, false);
        QVERIFY(!surfaceAnimationsEnabled(&leaf));
        // The nearest setting wins: leaf has none of its own, so it takes true from middle before
        // reaching root's false. Root itself is unchanged, since settings do not travel upwards.
        setSurfaceAnimationsEnabled(&middle, true);
        QVERIFY(surfaceAnimationsEnabled(&leaf));
        QVERIFY(!surfaceAnimationsEnabled(&root));
    }
};

// Creates a full QApplication, which the widgets, application palette and fonts used above depend
// on.
QTEST_MAIN(SteamThemeTest)
#include "SteamThemeTest.moc"
