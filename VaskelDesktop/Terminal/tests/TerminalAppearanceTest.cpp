/*
 * Checks the map of colours and options handed to the terminal's web page, from palette lookup
 * through to the script text that carries it. The palette tests build a table from the shipped
 * file or from inline JSON, pass it through appearanceOf and compare the resulting maps. The later
 * tests feed scrim numbers, colour pairs and hex strings straight to the functions under test.
 * Slots ending in _data supply the rows for the slot of the same name, and no state passes from
 * one test to the next.
 */
#include "Terminal/TerminalAppearance.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using ColorMap = QMap<QString, QString>;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins the arguments that have nothing to do with colour: no wallpaper, transparency 0.7 and
// wallpaper opacity 0.476. Two maps built here can therefore differ through the palette or the
// table alone.
ColorMap appearanceOf(TerminalColorPalette palette, const TerminalPaletteTable &table)
{
    return transparentWebAppearance(palette, false, 0.7, 0.476, table);
}

} // namespace

class TerminalAppearanceTest : public QObject
{
    Q_OBJECT

private slots:
    void darkGlassObjectOfTheBuiltInPalette()
    {
        const ColorMap object = appearanceOf(TerminalColorPalette::TerminalDark, terminalPaletteFile());
        const ColorMap fixed{{u"background"_s, u"#000000"_s},   {u"uiBackground"_s, u"#000000"_s},
                             {u"foreground"_s, u"#E6EDF3"_s},   {u"uiForeground"_s, u"#E6EDF3"_s},
                             {u"dimForeground"_s, u"#BDC7D5"_s}, {u"cursor"_s, u"#E6EDF3"_s},
                             {u"cursorAccent"_s, u"#000000"_s}, {u"minimumContrastRatio"_s, u"4.5"_s},
                             {u"renderFilter"_s, u"none"_s},    {u"transparent"_s, u"true"_s},
                             {u"scrimOpacity"_s, u"0.3"_s},
                             {u"selectionBackground"_s, u"#264F78"_s}};
        for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
            QCOMPARE(object.value(it.key()), it.value());
        const ColorMap ansi =
            TerminalAnsiPalette::builtIn(TerminalColorPalette::TerminalDark).themeColors();
        for (auto it = ansi.cbegin(); it != ansi.cend(); ++it)
            QCOMPARE(object.value(it.key()), it.value());
        // A missing key reads as an empty string, so the loops catch wrong and absent entries but
        // not surplus ones. The size does that: 12 fixed keys plus 16 ANSI colours make 28.
        QCOMPARE(object.size(), fixed.size() + 16);
    }

    void palettesThatGiveTheDarkObject_data()
    {
        QTest::addColumn<TerminalColorPalette>("palette");
        QTest::addColumn<QByteArray>("file");
        const QByteArray shipped; // empty: the shipped file
        QTest::newRow("automatic") << TerminalColorPalette::Automatic << shipped;
        QTest::newRow("terminalLight") << TerminalColorPalette::TerminalLight << shipped;
        QTest::newRow("paper") << TerminalColorPalette::Paper << shipped;
        QTest::newRow("warm") << TerminalColorPalette::Warm << shipped;
        QTest::newRow("mist") << TerminalColorPalette::Mist << shipped;
        // The entry is complete, yet the dark object is still expected, so a file entry must not
        // bring its own colours to Paper.
        QTest::newRow("paper even with a file entry")
            << TerminalColorPalette::Paper
            << R"([{"id":"paper","fg":"#111111","bg":"#EEEEEE","muted":"#777777"}])"_ba;
        // An entry without bg must not be applied in part: although it names #FF0000, red has to
        // stay the dark palette's red.
        QTest::newRow("ocean entry without bg")
            << TerminalColorPalette::Ocean
            << R"([{"id":"ocean","fg":"#D0D0D0","muted":"#707070","red":"#FF0000"}])"_ba;
        QTest::newRow("ocean without entry") << TerminalColorPalette::Ocean << "[]"_ba;
        QTest::newRow("pine with a malformed file") << TerminalColorPalette::Pine << "[{"_ba;
    }
    void palettesThatGiveTheDarkObject()
    {
        QFETCH(TerminalColorPalette, palette);
        QFETCH(QByteArray, file);
        // Empty bytes select the shipped file, so the row that wants a table without entries has
        // to pass "[]", which is not empty and reaches the parser.
        const TerminalPaletteTable table =
            file.isEmpty() ? terminalPaletteFile() : parseTerminalPaletteFile(file);
        QCOMPARE(appearanceOf(palette, table),
                 appearanceOf(TerminalColorPalette::TerminalDark, table));
    }

    // With fg, bg and muted but no ANSI colours in the entry, the page keeps the dark foreground
    // and black background instead of #D0D0D0 and #000010. The muted #707070 does come through, as
    // black.
    void filePaletteWithOnlyTheBaseColours()
    {
        const QByteArray file = R"([{"id":"ocean","fg":"#D0D0D0","bg":"#000010","muted":"#707070"}])"_ba;
        const TerminalPaletteTable table = parseTerminalPaletteFile(file);
        const ColorMap object = appearanceOf(TerminalColorPalette::Ocean, table);
        QVERIFY(!object.contains(u"selectionBackground"_s));
        QStringList ansiKeys;
        for (const QString &name : terminalAnsiColorNames()) {
            if (object.contains(name))
                ansiKeys << name;
        }
        // The keys were gathered in the order terminalAnsiColorNames() gives, so the expected list
        // has to follow that order too.
        QCOMPARE(ansiKeys, (QStringList{u"black"_s, u"white"_s, u"brightBlack"_s,
                                        u"brightWhite"_s}));
        QCOMPARE(object.value(u"black"_s), u"#707070"_s);
        QCOMPARE(object.value(u"foreground"_s), u"#E6EDF3"_s);
        QCOMPARE(object.value(u"background"_s), u"#000000"_s);
    }

    void scrimOpacity_data()
    {
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<double>("wallpaperOpacity");
        QTest::addColumn<QString>("scrim");
        // Without a wallpaper the scrim is what transparency leaves over: 1 - 0.7 = 0.3. The
        // wallpaper opacity in the row has no effect.
        QTest::newRow("defaults, no wallpaper") << false << 0.7 << 0.476 << u"0.3"_s;
        QTest::newRow("defaults, wallpaper") << true << 0.7 << 0.476 << u"0.476"_s;
        QTest::newRow("wallpaper opacity below 0.4 counts as 0.4") << true << 0.7 << 0.2 << u"0.4"_s;
        QTest::newRow("opaque") << false << 0.0 << 0.476 << u"1.0"_s;
        QTest::newRow("fully transparent") << false << 1.0 << 0.476 << u"0.0"_s;
        // Not a number falls back to 0.7, giving the same 0.3 as the first row, whereas 3.0 in the
        // next row is clamped to 1 and gives 0.0.
        QTest::newRow("transparency not a number") << false << kNaN << 0.476 << u"0.3"_s;
        QTest::newRow("transparency above 1 clamped") << false << 3.0 << 0.476 << u"0.0"_s;
        QTest::newRow("wallpaper opacity not a number") << true << 0.7 << kNaN << u"0.476"_s;
        // The value is 6/7 at six places. It agrees with 1 - (1 - 0.8) * 0.5 / 0.7, and the same
        // expression returns the opacity itself when transparency is 0.7, as in the default
        // wallpaper row.
        QTest::newRow("rounded to six places") << true << 0.5 << 0.8 << u"0.857143"_s;
    }
    void scrimOpacity()
    {
        QFETCH(bool, wallpaper);
        QFETCH(double, transparency);
        QFETCH(double, wallpaperOpacity);
        QFETCH(QString, scrim);
        const ColorMap object = transparentWebAppearance(TerminalColorPalette::Automatic, wallpaper,
                                                         transparency, wallpaperOpacity);
        QCOMPARE(object.value(u"scrimOpacity"_s), scrim);
    }

    void contrastHelpers_data()
    {
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("newForeground");
        QTest::addColumn<QString>("newBackground");
        QTest::newRow("readable pair kept") << u"#E6EDF3"_s << u"#000000"_s << u"#E6EDF3"_s
                                            << u"#000000"_s;
        QTest::newRow("dark on black takes the design's text colour")
            << u"#101010"_s << u"#000000"_s << u"#EDF1F8"_s << u"#000000"_s;
        QTest::newRow("light on white takes the design's light text colour")
            << u"#F0F0F0"_s << u"#FFFFFF"_s << u"#1F2433"_s << u"#FFFFFF"_s;
        // By the WCAG formula even white on #BBBBBB reaches only about 1.9 to 1, so lightening the
        // text would not be enough. Both colours are replaced, and white on #1F2433 gives about 15
        // to 1.
        QTest::newRow("no foreground reads: the background gives way")
            << u"#BABABA"_s << u"#BBBBBB"_s << u"#FFFFFF"_s << u"#1F2433"_s;
        // The unreadable string is measured as black, so the text colour matches the #000000 row,
        // but the string itself is handed back unchanged.
        QTest::newRow("malformed background counts as black")
            << u"#101010"_s << u"blue"_s << u"#EDF1F8"_s << u"blue"_s;
    }
    void contrastHelpers()
    {
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        QFETCH(QString, newForeground);
        QFETCH(QString, newBackground);
        QCOMPARE(ensureContrast(foreground, background), std::pair(newForeground, newBackground));
    }

    void luminance_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<double>("luminance");
        QTest::newRow("white") << u"#FFFFFF"_s << 1.0;
        QTest::newRow("lower case white") << u"#ffffff"_s << 1.0;
        QTest::newRow("black") << u"#000000"_s << 0.0;
        // Seven characters long, like a valid colour, so a check of the length alone would let it
        // through.
        QTest::newRow("no number sign") << u"FFFFFF0"_s << 0.0;
        QTest::newRow("short") << u"#FFF"_s << 0.0;
        QTest::newRow("not hexadecimal") << u"#FFFFFG"_s << 0.0;
        // Number parsers commonly accept a leading plus, so the digits have to be checked one by
        // one for this to be refused.
        QTest::newRow("sign inside") << u"#+FFFFF"_s << 0.0;
    }
    void luminance()
    {
        QFETCH(QString, hex);
        QFETCH(double, luminance);
        // The comparison of doubles is relative, which leaves no tolerance around zero: the
        // malformed rows must return exactly 0.
        QCOMPARE(relativeLuminance(hex), luminance);
    }

    void scriptCarriesSortedCompactJson()
    {
        const QString script =
            terminalAppearanceScript(TerminalColorPalette::Ocean, true, 0.7, 0.476);
        const QString prefix = u"window.__termSetAppearance && window.__termSetAppearance("_s;
        QVERIFY(script.startsWith(prefix));
        QVERIFY(script.endsWith(u");"_s));
        // Cuts out the argument between the prefix and the closing ");", whose two characters are
        // the 2 subtracted here.
        const QString json = script.mid(prefix.size(), script.size() - prefix.size() - 2);
        QVERIFY(!json.contains(u' '));
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        QCOMPARE(object.value(u"scrimOpacity"_s).toString(), u"0.476"_s);
        QStringList keys;
        // Key order has to be read from the raw text, because QJsonObject sorts its keys and would
        // hide a wrong order.
        const QRegularExpression key(u"\"([A-Za-z]+)\":"_s);
        for (auto it = key.globalMatch(json); it.hasNext();)
            keys << it.next().captured(1);
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);
        // Equal counts show that the pattern found every key and that none is written twice, since
        // parsing folds duplicates into one.
        QCOMPARE(keys.size(), object.size());
        // The system's scheme does not enter the script.
        QCOMPARE(terminalAppearanceScript(false, TerminalColorPalette::Ocean, true, 0.7, 0.476),
                 script);
    }
};

// Starts a core application without a GUI, so what is tested here has to work without windows or
// fonts.
QTEST_GUILESS_MAIN(TerminalAppearanceTest)
#include "TerminalAppearanceTest.moc"
