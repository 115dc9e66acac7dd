#include "Terminal/TerminalColorPalette.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using ColorMap = QMap<QString, QString>;

class TerminalColorPaletteTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesOnlyExactRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("ocean") << u"ocean"_s << true;
        QTest::newRow("terminalDark") << u"terminalDark"_s << true;
        QTest::newRow("capital O") << u"Ocean"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("unknown name") << u"solarized"_s << false;
    }
    void parsesOnlyExactRawValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, parsed);
        QCOMPARE(terminalColorPaletteFromName(text).has_value(), parsed);
    }

    void listsNinePalettesInOrderWithTheirSchemes()
    {
        const QStringList expected{u"automatic"_s, u"terminalDark"_s, u"terminalLight"_s,
                                   u"paper"_s,     u"warm"_s,         u"mist"_s,
                                   u"graphite"_s,  u"ocean"_s,        u"pine"_s};
        QStringList names;
        QStringList light;
        for (TerminalColorPalette palette : allTerminalColorPalettes()) {
            names << terminalColorPaletteName(palette);
            QCOMPARE(terminalColorPaletteFromName(names.last()), palette);
            if (intrinsicScheme(palette) == TerminalColorScheme::Light)
                light << names.last();
        }
        QCOMPARE(names, expected);
        QCOMPARE(light, (QStringList{u"terminalLight"_s, u"paper"_s, u"warm"_s, u"mist"_s}));
        QCOMPARE(intrinsicScheme(TerminalColorPalette::Automatic), std::nullopt);
        QCOMPARE(intrinsicScheme(TerminalColorPalette::Pine), TerminalColorScheme::Dark);
    }

    void readsThePaletteFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("oceanFg");
        QTest::newRow("later id replaces earlier")
            << R"([{"id":"ocean","fg":"#111111"},{"id":"pine"},{"id":"ocean","fg":"#222222"}])"_ba
            << QStringList{u"ocean"_s, u"pine"_s} << u"#222222"_s;
        QTest::newRow("object without id skipped, other keys kept")
            << R"([{"fg":"#333333"},{"id":"ocean","fg":"#444444","extra":"x"}])"_ba
            << QStringList{u"ocean"_s} << u"#444444"_s;
        QTest::newRow("malformed JSON") << "[{\"id\":"_ba << QStringList() << QString();
        QTest::newRow("not an array") << R"({"id":"ocean"})"_ba << QStringList() << QString();
        QTest::newRow("a value that is not a text")
            << R"([{"id":"pine"},{"id":"ocean","fg":1}])"_ba << QStringList() << QString();
        QTest::newRow("missing file") << QByteArray() << QStringList() << QString();
    }
    void readsThePaletteFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ids);
        QFETCH(QString, oceanFg);
        const TerminalPaletteTable table = parseTerminalPaletteFile(file);
        QStringList keys = table.keys();
        keys.sort();
        QCOMPARE(keys, ids);
        QCOMPARE(paletteFileColor(TerminalColorPalette::Ocean, u"fg"_s, table).value_or(QString()),
                 oceanFg);
        QCOMPARE(paletteFileColor(TerminalColorPalette::Graphite, u"fg"_s, table), std::nullopt);
    }

    void derivesTheAnsiThemeOfAFileEntry_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<ColorMap>("theme");
        QTest::newRow("fg and muted only")
            << R"([{"id":"ocean","fg":"#D0D0D0","bg":"#000010","muted":"#707070"}])"_ba
            << ColorMap{{u"black"_s, u"#707070"_s}, {u"brightBlack"_s, u"#707070"_s},
                        {u"white"_s, u"#D0D0D0"_s}, {u"brightWhite"_s, u"#D0D0D0"_s}};
        QTest::newRow("chromatic colours and their bright twins")
            << R"([{"id":"ocean","fg":"#D0D0D0","muted":"#707070","red":"#FF0000","cyan":"#00FFFF"}])"_ba
            << ColorMap{{u"black"_s, u"#707070"_s}, {u"brightBlack"_s, u"#707070"_s},
                        {u"white"_s, u"#D0D0D0"_s}, {u"brightWhite"_s, u"#D0D0D0"_s},
                        {u"red"_s, u"#FF0000"_s},   {u"brightRed"_s, u"#FF0000"_s},
                        {u"cyan"_s, u"#00FFFF"_s},  {u"brightCyan"_s, u"#00FFFF"_s}};
        QTest::newRow("no muted") << R"([{"id":"ocean","fg":"#D0D0D0","red":"#FF0000"}])"_ba
                                  << ColorMap();
        QTest::newRow("no entry") << R"([{"id":"pine","fg":"#D0D0D0","muted":"#707070"}])"_ba
                                  << ColorMap();
    }
    void derivesTheAnsiThemeOfAFileEntry()
    {
        QFETCH(QByteArray, file);
        QFETCH(ColorMap, theme);
        QCOMPARE(paletteFileAnsiTheme(TerminalColorPalette::Ocean, parseTerminalPaletteFile(file)),
                 theme);
    }

    void shipsTheThreeFilePalettes()
    {
        const TerminalPaletteTable &table = terminalPaletteFile();
        const QRegularExpression colour(u"^#[0-9A-Fa-f]{6}$"_s);
        for (auto palette : {TerminalColorPalette::Graphite, TerminalColorPalette::Ocean,
                             TerminalColorPalette::Pine}) {
            const ColorMap theme = paletteFileAnsiTheme(palette, table);
            QCOMPARE(theme.size(), 16);
            QVERIFY(paletteFileColor(palette, u"bg"_s, table).has_value());
            for (const QString &value : theme)
                QVERIFY2(colour.match(value).hasMatch(), qPrintable(value));
        }
    }

    void builtInPaletteAndHexTexts()
    {
        const TerminalAnsiPalette dark = TerminalAnsiPalette::builtIn(TerminalColorPalette::TerminalDark);
        QCOMPARE(TerminalAnsiPalette::builtIn(TerminalColorPalette::Automatic), dark);
        QCOMPARE(dark.cursor, dark.foreground);
        QCOMPARE(hexString(dark.selection), u"#264F78"_s);
        const ColorMap colors = dark.themeColors();
        QCOMPARE(colors.keys().size(), 16);
        QCOMPARE(colors.value(u"black"_s), u"#1B2230"_s);
        QCOMPARE(colors.value(u"yellow"_s), colors.value(u"brightYellow"_s));
        QCOMPARE(colors.value(u"brightWhite"_s), u"#FFFFFF"_s);
        QCOMPARE(terminalAnsiColorNames().at(8), u"brightBlack"_s);
        QCOMPARE(hexString(0x0A0B0C), u"#0A0B0C"_s);
        QCOMPARE(hexString(0xE6EDF3), u"#E6EDF3"_s);
    }
};

QTEST_GUILESS_MAIN(TerminalColorPaletteTest)
#include "TerminalColorPaletteTest.moc"
