/*
 * Checks the ANSI palettes, the mapping from SGR codes to colours, and the contrast adjustment of
 * true colours. Most tests are pairs: a slot ending in _data fills a table, and the slot of the
 * same name runs once per row. Palette entries are named in the tables by pointers to members, so
 * one test body serves every entry. The canvas luminances are pinned by their own test and then
 * reused to compute the contrast limits the true colour tests check.
 */
#include <AnsiCore/AnsiPalette.h>

#include <QTest>

#include <cmath>

using namespace AnsiCore;

namespace {

using Field = AnsiColor AnsiPalette::*;

// QColor stores RGB components in 16 bits, a step of about 1.5e-5. Rounding is off by at most half
// a step, about 7.6e-6, which this tolerance just admits.
constexpr double kTolerance = 1e-5;

QColor grey(double white)
{
    return QColor::fromRgbF(white, white, white);
}

// Alpha is compared exactly, because a fully opaque colour is stored without rounding.
bool near(const QColor &color, double red, double green, double blue)
{
    return std::abs(color.redF() - red) < kTolerance &&
           std::abs(color.greenF() - green) < kTolerance &&
           std::abs(color.blueF() - blue) < kTolerance && color.alphaF() == 1.0;
}

// Prints eight decimals, enough to show differences smaller than the tolerance when a comparison
// fails.
QString describe(const QColor &color)
{
    return QStringLiteral("(%1, %2, %3, alpha %4)")
        .arg(color.redF(), 0, 'f', 8)
        .arg(color.greenF(), 0, 'f', 8)
        .arg(color.blueF(), 0, 'f', 8)
        .arg(color.alphaF());
}

} // namespace

// Lets the two types serve as data columns. The macro specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(std::optional<Appearance>)

class AnsiPaletteTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a palette member, its colour on the dark canvas and its colour on the light
    // one. A changed palette value has to be changed here too.
    void palettesHoldTheirColours_data()
    {
        QTest::addColumn<Field>("field");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        const QColor white(Qt::white);
        QTest::newRow("black is a light grey on dark")
            << &AnsiPalette::black << grey(0.7) << grey(0.18);
        QTest::newRow("red") << &AnsiPalette::red << QColor::fromRgbF(1, 0.5, 0.5)
                             << QColor::fromRgbF(0.72, 0.11, 0.11);
        QTest::newRow("green") << &AnsiPalette::green << QColor::fromRgbF(0.45, 0.95, 0.45)
                               << QColor::fromRgbF(0.12, 0.5, 0.18);
        QTest::newRow("yellow") << &AnsiPalette::yellow << QColor::fromRgbF(0.95, 0.85, 0.45)
                                << QColor::fromRgbF(0.6, 0.44, 0);
        QTest::newRow("blue") << &AnsiPalette::blue << QColor::fromRgbF(0.6, 0.75, 1)
                              << QColor::fromRgbF(0.11, 0.37, 0.82);
        QTest::newRow("magenta") << &AnsiPalette::magenta << QColor::fromRgbF(0.95, 0.6, 1)
                                 << QColor::fromRgbF(0.66, 0.16, 0.6);
        QTest::newRow("cyan") << &AnsiPalette::cyan << QColor::fromRgbF(0.45, 0.95, 1)
                              << QColor::fromRgbF(0.07, 0.5, 0.54);
        // Names follow the SGR code, not the look: on a light canvas the whites are dark greys, at
        // 0.28 here and 0.16 for bright white.
        QTest::newRow("white is a dark grey on light")
            << &AnsiPalette::white << white << grey(0.28);
        QTest::newRow("bright black") << &AnsiPalette::brightBlack << grey(0.75) << grey(0.36);
        QTest::newRow("bright red") << &AnsiPalette::brightRed << QColor::fromRgbF(1, 0.55, 0.55)
                                    << QColor::fromRgbF(0.8, 0.16, 0.16);
        QTest::newRow("bright green")
            << &AnsiPalette::brightGreen << QColor::fromRgbF(0.55, 1, 0.55)
            << QColor::fromRgbF(0.16, 0.46, 0.2);
        QTest::newRow("bright yellow") << &AnsiPalette::brightYellow << QColor::fromRgbF(1, 1, 0.55)
                                       << QColor::fromRgbF(0.66, 0.48, 0);
        QTest::newRow("bright blue") << &AnsiPalette::brightBlue << QColor::fromRgbF(0.65, 0.8, 1)
                                     << QColor::fromRgbF(0.1, 0.42, 0.88);
        QTest::newRow("bright magenta")
            << &AnsiPalette::brightMagenta << QColor::fromRgbF(1, 0.65, 1)
            << QColor::fromRgbF(0.7, 0.18, 0.64);
        QTest::newRow("bright cyan") << &AnsiPalette::brightCyan << QColor::fromRgbF(0.6, 1, 1)
                                     << QColor::fromRgbF(0.06, 0.45, 0.49);
        QTest::newRow("bright white darker than white on light")
            << &AnsiPalette::brightWhite << white << grey(0.16);
        QTest::newRow("dim") << &AnsiPalette::dim << grey(0.55) << grey(0.36);
    }

    // Checks each entry three ways: fixed in the dark palette, fixed in the light one, and as an
    // adaptive colour that must resolve to the same two values.
    void palettesHoldTheirColours()
    {
        QFETCH(Field, field);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        QCOMPARE(AnsiPalette::dark().*field, AnsiColor::fixed(dark));
        QCOMPARE(AnsiPalette::light().*field, AnsiColor::fixed(light));
        const AnsiColor adaptive = AnsiPalette::adaptive().*field;
        QCOMPARE(adaptive.resolved(Appearance::Dark), dark);
        QCOMPARE(adaptive.resolved(Appearance::Light), light);
        // Without a known appearance the adaptive colour falls back to its light variant.
        QCOMPARE(adaptive.resolved(std::nullopt), light);
    }

    // Samples both foreground ranges, 30 to 37 and 90 to 97, including their ends, and the codes
    // just outside them.
    void colourCodes_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<Field>("field");
        QTest::newRow("30 is black") << qint64(30) << &AnsiPalette::black;
        QTest::newRow("31 is red") << qint64(31) << &AnsiPalette::red;
        QTest::newRow("34 is blue") << qint64(34) << &AnsiPalette::blue;
        QTest::newRow("37 is white") << qint64(37) << &AnsiPalette::white;
        QTest::newRow("90 is bright black") << qint64(90) << &AnsiPalette::brightBlack;
        QTest::newRow("93 is bright yellow") << qint64(93) << &AnsiPalette::brightYellow;
        QTest::newRow("97 is bright white") << qint64(97) << &AnsiPalette::brightWhite;
        // An empty Field is a null member pointer and stands for a code that has no colour.
        QTest::newRow("29 is nothing") << qint64(29) << Field{};
        QTest::newRow("38 is nothing") << qint64(38) << Field{};
        QTest::newRow("39 is nothing") << qint64(39) << Field{};
        QTest::newRow("40 background is nothing") << qint64(40) << Field{};
        QTest::newRow("89 is nothing") << qint64(89) << Field{};
        QTest::newRow("98 is nothing") << qint64(98) << Field{};
        // The value is 1099511627776, which does not fit in 32 bits; the column is qint64 for that
        // reason.
        QTest::newRow("a huge code is nothing") << (qint64(1) << 40) << Field{};
    }

    void colourCodes()
    {
        QFETCH(qint64, code);
        QFETCH(Field, field);
        // The light palette's colours are all distinct, so the field is identified exactly.
        const AnsiPalette palette = AnsiPalette::light();
        const std::optional<AnsiColor> color = palette.colorForCode(code);
        // Must return before the comparison below, as applying a null member pointer is undefined
        // behaviour.
        if (!field) {
            QVERIFY(!color);
            return;
        }
        QVERIFY(color);
        // The dark palette could not tell 37 from 97, since white and bright white are both pure
        // white there.
        QCOMPARE(*color, palette.*field);
    }

    void canvasLuminances()
    {
        // QCOMPARE compares doubles with a small relative tolerance, so the last digits need not
        // match bit for bit.
        QCOMPARE(darkCanvasLuminance(), 0.011746611358276456);
        QCOMPARE(lightCanvasLuminance(), 0.9346950799088632);
    }

    void relativeLuminance_data()
    {
        QTest::addColumn<double>("red");
        QTest::addColumn<double>("green");
        QTest::addColumn<double>("blue");
        QTest::addColumn<double>("expected");
        QTest::newRow("black") << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("white") << 1.0 << 1.0 << 1.0 << 1.0;
        // With one channel at full strength and the others at zero, the result is that channel's
        // weight alone. The three weights add up to 1.
        QTest::newRow("red weight") << 1.0 << 0.0 << 0.0 << 0.2126;
        QTest::newRow("green weight") << 0.0 << 1.0 << 0.0 << 0.7152;
        QTest::newRow("blue weight") << 0.0 << 0.0 << 1.0 << 0.0722;
        // For a grey the weights cancel out, so the luminance equals the linearised channel, here
        // about 0.00313. The next row does the same on the power curve: 0.5 gives about 0.214.
        QTest::newRow("linear segment at its end")
            << 0.04045 << 0.04045 << 0.04045 << 0.04045 / 12.92;
        QTest::newRow("curved segment") << 0.5 << 0.5 << 0.5 << std::pow(0.555 / 1.055, 2.4);
    }

    void relativeLuminance()
    {
        QFETCH(double, red);
        QFETCH(double, green);
        QFETCH(double, blue);
        QFETCH(double, expected);
        // The qualifier is needed because this slot has the same name as the function and hides it
        // inside the class.
        QVERIFY(std::abs(AnsiCore::relativeLuminance(red, green, blue) - expected) < 1e-12);
    }

    // Rows lie on both sides of the luminance floor, about 0.135, below which a colour is lifted.
    void darkCanvasTrueColour_data()
    {
        QTest::addColumn<QList<qint64>>("components");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("black is lifted to a grey")
            << QList<qint64>{0, 0, 0}
            << QList<double>{0.40338134765625, 0.40338134765625, 0.40338134765625};
        // Blue has a luminance of only 0.0722, so red and green rise equally until the floor is
        // reached, while blue stays at 1.
        QTest::newRow("pure blue is lightened")
            << QList<qint64>{0, 0, 255} << QList<double>{0.28912353515625, 0.28912353515625, 1.0};
        QTest::newRow("white stays")
            << QList<qint64>{255, 255, 255} << QList<double>{1.0, 1.0, 1.0};
        // Pure red has a luminance of 0.2126, already over the floor, and must come back
        // unchanged.
        QTest::newRow("red above the floor stays")
            << QList<qint64>{255, 0, 0} << QList<double>{1.0, 0.0, 0.0};
        // -5 becomes 0 and 300 becomes 255. The result is bright enough that no lifting hides the
        // clamped values.
        QTest::newRow("components are clamped")
            << QList<qint64>{-5, 300, 128} << QList<double>{0.0, 1.0, 128 / 255.0};
    }

    void darkCanvasTrueColour()
    {
        QFETCH(QList<qint64>, components);
        QFETCH(QList<double>, expected);
        const QColor color = darkCanvasTrueColor(components[0], components[1], components[2]);
        QVERIFY2(near(color, expected[0], expected[1], expected[2]), qPrintable(describe(color)));
        // A lifted colour just reaches 3:1 against the dark canvas.
        const double floor = (darkCanvasLuminance() + 0.05) * 3 - 0.05;
        // The dark canvas luminance of about 0.01175 gives (0.01175 + 0.05) * 3 - 0.05, about
        // 0.135. The margin of 1e-4 absorbs rounding in the stored components.
        QVERIFY(AnsiCore::relativeLuminance(color.redF(), color.greenF(), color.blueF()) >=
                floor - 1e-4);
    }

    void adaptiveTrueColour_data()
    {
        QTest::addColumn<QList<qint64>>("components");
        QTest::addColumn<QList<double>>("dark");
        QTest::addColumn<QList<double>>("light");
        // White has luminance 1, far over the light ceiling of about 0.169, so its light variant
        // is darkened to a grey. The dark variant keeps the input.
        QTest::newRow("white darkens on light only")
            << QList<qint64>{255, 255, 255} << QList<double>{1.0, 1.0, 1.0}
            << QList<double>{0.44769287109375, 0.44769287109375, 0.44769287109375};
        // At 0.0722 blue is under the ceiling and stays on light. Its dark variant is not lifted
        // either, unlike the result of darkCanvasTrueColor for the same input.
        QTest::newRow("blue under the ceiling stays")
            << QList<qint64>{0, 0, 255} << QList<double>{0.0, 0.0, 1.0}
            << QList<double>{0.0, 0.0, 1.0};
        // An empty light list means no exact light values are expected; the ceiling is still
        // checked for this row.
        QTest::newRow("components are clamped before darkening")
            << QList<qint64>{-5, 300, 128} << QList<double>{0.0, 1.0, 128 / 255.0}
            << QList<double>{};
    }

    void adaptiveTrueColour()
    {
        QFETCH(QList<qint64>, components);
        QFETCH(QList<double>, dark);
        QFETCH(QList<double>, light);
        const AnsiColor color = adaptiveTrueColor(components[0], components[1], components[2]);
        const QColor onDark = color.resolved(Appearance::Dark);
        QVERIFY2(near(onDark, dark[0], dark[1], dark[2]), qPrintable(describe(onDark)));
        const QColor onLight = color.resolved(Appearance::Light);
        QCOMPARE(color.resolved(std::nullopt), onLight);
        if (!light.isEmpty())
            QVERIFY2(near(onLight, light[0], light[1], light[2]), qPrintable(describe(onLight)));
        // Darkened colours keep their hue and stay at or under 4.5:1's ceiling.
        const double ceiling = (lightCanvasLuminance() + 0.05) / 4.5 - 0.05;
        // The ceiling works out as (0.9347 + 0.05) / 4.5 - 0.05, about 0.169. It is an upper
        // limit, as text on a light canvas gains contrast by getting darker.
        QVERIFY(AnsiCore::relativeLuminance(onLight.redF(), onLight.greenF(), onLight.blueF()) <=
                ceiling + 1e-4);
        // Two colours built separately from the same input must be equal. AttributedText depends
        // on this, as it shares styles and merges runs by comparing them.
        QCOMPARE(adaptiveTrueColor(components[0], components[1], components[2]), color);
        // Only the clamping row gets this check: out-of-range input must equal the input already
        // limited to 0, 255 and 128.
        if (components == QList<qint64>{-5, 300, 128})
            QCOMPARE(color, adaptiveTrueColor(0, 255, 128));
    }

    // Covers both appearances and the absent one, which has to choose light.
    void appearanceChoice_data()
    {
        QTest::addColumn<std::optional<Appearance>>("appearance");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark appearance gives dark") << std::optional(Appearance::Dark) << true;
        QTest::newRow("light appearance gives light") << std::optional(Appearance::Light) << false;
        QTest::newRow("no appearance gives light") << std::optional<Appearance>() << false;
    }

    void appearanceChoice()
    {
        QFETCH(std::optional<Appearance>, appearance);
        QFETCH(bool, dark);
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        // The dark choice is the second argument and the light one the third. Black and white
        // differ, so swapped arguments would fail in every row.
        QCOMPARE(resolvedColor(appearance, black, white), dark ? black : white);
    }
};

// Colours need no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(AnsiPaletteTest)
#include "AnsiPaletteTest.moc"
