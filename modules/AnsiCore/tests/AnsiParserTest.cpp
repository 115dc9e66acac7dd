/*
 * Checks that escape sequences are taken out of terminal text and that the codes inside them turn
 * into the expected weights, colours and links. Inputs spell the escape character as ESC, pass
 * through esc() and then AnsiParser, and small helpers flatten the resulting AttributedText into
 * string lists that compare in one step. Each `_data` slot fills columns that the slot of the same
 * base name fetches, so column names and types must agree on both sides. Several tests send one
 * input through more than one entry point to show that the visible text agrees.
 */
#include <AnsiCore/AnsiParser.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;
using namespace AnsiCore;

namespace {

const QString kEsc = u"\x1B"_s;
// Passed as the default colour throughout, so a run that reports it has no colour code in force.
const QColor kDefault(0x12, 0x34, 0x56);

/// The pattern the scanner stands in for, as the platform regular expression would run it.
const QRegularExpression &escapePattern()
{
    // The first branch takes ESC [ with digits and semicolons up to one letter; the second takes
    // ESC ] with a body free of BEL and ESC, ended by BEL or ESC backslash. Anything else, such as
    // a `?` among the parameters, fails to match and stays in the text. Being a local static, the
    // pattern is built once.
    static const QRegularExpression pattern(
        u"\\x1B(?:\\[[0-9;]*[A-Za-z]|\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\))"_s);
    return pattern;
}

QString esc(QString text)
{
    // Spelling the character out avoids `\x1B` swallowing a following hex digit in a literal. The
    // replacement is case-sensitive and hits every capital "ESC", so visible test text must not
    // contain that word.
    return text.replace(u"ESC"_s, kEsc);
}

QString weightName(const QFont &font)
{
    switch (font.weight()) {
    case QFont::Normal:
        return u"regular"_s;
    case QFont::Medium:
        return u"medium"_s;
    case QFont::Bold:
        return u"bold"_s;
    // An unexpected weight comes out as its number, so a failed comparison shows what was really
    // set.
    default:
        return QString::number(font.weight());
    }
}

/// Each run as "text|weight|colour", colours by name under the dark appearance.
QStringList describe(const AttributedText &text)
{
    // A run holds an index into styles(), not a style of its own. Runs are reported as they are
    // stored, so the expected lists also pin where neighbouring text shares one run.
    QStringList runs;
    for (const TextRun &run : text.runs()) {
        const TextStyle &style = text.styles().at(run.style);
        runs << text.text().mid(run.start, run.length) + u'|' + weightName(style.font) + u'|' +
                    style.foreground.resolved(Appearance::Dark).name();
    }
    return runs;
}

// Resolves under the same appearance as describe(), so that expected and actual colour names are
// comparable.
QString named(const AnsiColor &color)
{
    return color.resolved(Appearance::Dark).name();
}

/// The linked stretches of the text, with their address.
QStringList links(const AttributedText &text)
{
    // One entry per linked run: an address split over two runs would show up as two entries.
    QStringList result;
    for (const TextRun &run : text.runs()) {
        const TextStyle &style = text.styles().at(run.style);
        if (style.link)
            result << text.text().mid(run.start, run.length) + u" -> "_s + style.link->toString();
    }
    return result;
}

} // namespace

class AnsiParserTest : public QObject
{
    Q_OBJECT

private slots:
    // `stripped` is the expected result of stripAnsi, which keeps carriage returns; `plain` is
    // that of plainText, which drops them.
    void stripping_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("colour around a word") << esc(u"ESC[31mredESC[0m"_s) << u"red"_s << u"red"_s;
        // The lone return between b and c vanishes in the plain form without becoming a line
        // break, giving "a\nbc".
        QTest::newRow("carriage return stays when stripping")
            << esc(u"ESC[1ma\r\nb\rcESC[m"_s) << u"a\r\nb\rc"_s << u"a\nbc"_s;
        QTest::newRow("window title ended by BEL")
            << esc(u"ESC]0;title\x07x"_s) << u"x"_s << u"x"_s;
        // The command occurs twice, once with the address and once empty to close it; both go, and
        // the label between them stays.
        QTest::newRow("hyperlink command ended by ESC backslash")
            << esc(u"ESC]8;;https://example.com/ESC\\linkESC]8;;ESC\\"_s) << u"link"_s << u"link"_s;
        QTest::newRow("cursor and erase sequences")
            << esc(u"ESC[2KESC[1;1HESC[Ax"_s) << u"x"_s << u"x"_s;
        // `?` is neither a digit nor a semicolon, so nothing matches and even the escape character
        // is kept.
        QTest::newRow("private marker stays")
            << esc(u"ESC[?25lx"_s) << esc(u"ESC[?25lx"_s) << esc(u"ESC[?25lx"_s);
        QTest::newRow("non-letter final stays")
            << esc(u"ESC[3~x"_s) << esc(u"ESC[3~x"_s) << esc(u"ESC[3~x"_s);
        QTest::newRow("lone escape at the end stays")
            << esc(u"xESC"_s) << esc(u"xESC"_s) << esc(u"xESC"_s);
        QTest::newRow("escape before another character stays")
            << esc(u"ESC(Bx"_s) << esc(u"ESC(Bx"_s) << esc(u"ESC(Bx"_s);
        QTest::newRow("unterminated command stays")
            << esc(u"ESC]0;title"_s) << esc(u"ESC]0;title"_s) << esc(u"ESC]0;title"_s);
        // The body may not contain an escape, and the one found here is followed by x instead of a
        // backslash. The BEL further on therefore no longer ends the command.
        QTest::newRow("escape inside a command keeps it")
            << esc(u"ESC]0;tiESCxtle\x07"_s) << esc(u"ESC]0;tiESCxtle\x07"_s)
            << esc(u"ESC]0;tiESCxtle\x07"_s);
        // The return breaks the parameter list for stripAnsi, so the text stays whole. plainText
        // drops returns first, which joins the pieces to ESC[31m and lets it match.
        QTest::newRow("carriage return inside a sequence is removed before matching")
            << esc(u"ESC[3\r1mx"_s) << esc(u"ESC[3\r1mx"_s) << u"x"_s;
        // A command body accepts a return like any other character, so here both forms lose the
        // whole command.
        QTest::newRow("carriage return inside a command")
            << esc(u"ESC]0;a\rb\x07x"_s) << u"x"_s << u"x"_s;
        // The return separates ESC from its backslash, so the terminator exists only once returns
        // have been removed.
        QTest::newRow("carriage return inside a command's terminator")
            << esc(u"ESC]0;tESC\r\\x"_s) << esc(u"ESC]0;tESC\r\\x"_s) << u"x"_s;
        QTest::newRow("text outside ASCII survives")
            << esc(u"ESC[32m✓ déjà 🎉ESC[0m"_s) << u"✓ déjà 🎉"_s << u"✓ déjà 🎉"_s;
    }

    void stripping()
    {
        QFETCH(QString, input);
        QFETCH(QString, stripped);
        QFETCH(QString, plain);
        QCOMPARE(AnsiParser::stripAnsi(input), stripped);
        QCOMPARE(AnsiParser::plainText(input), plain);
        // The renderer has to yield the same characters as plainText, since styling must not
        // change the text.
        const AttributedText rendered = AnsiParser::nsAttributedString(
            input, 12, AnsiColor::fixed(kDefault), AnsiPalette::dark(), true);
        QCOMPARE(rendered.text(), plain);
    }

    // The alphabet repeats the escape and the brackets so that complete and nearly complete
    // sequences turn up often among the noise.
    void scannerMatchesThePatternOnRandomText()
    {
        // Random text over the characters the pattern cares about, with a fixed seed.
        const QString alphabet = esc(u"ESCESCESC[[]];;0123456789mAz?~\x07\\x\r é"_s);
        QRandomGenerator random(20261219);
        for (int sample = 0; sample < 5000; ++sample) {
            QString text;
            // Lengths run from 0 to 39, so empty text is covered too.
            const int length = random.bounded(40);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(alphabet.size()));
            QString expected = text;
            // The pattern is applied in one pass over the original text. A sequence that forms
            // only when its inner part is removed must stay: ESC[ESC[m1m becomes ESC[1m and is not
            // matched again.
            expected.remove(escapePattern());
            QCOMPARE(AnsiParser::stripAnsi(text), expected);
            QString plain = text;
            // Returns have to go before the pattern runs; the other order would leave sequences
            // that a return had split.
            plain.remove(u'\r').remove(escapePattern());
            QCOMPARE(AnsiParser::plainText(text), plain);
            QCOMPARE(AnsiParser::nsAttributedString(text, 12, AnsiColor::fixed(kDefault),
                                                    AnsiPalette::dark(), true)
                         .text(),
                     plain);
        }
    }

    // Bold is expected as medium weight on this path, whereas attributedString gives real bold.
    // Expected colours come from the dark palette, which is also the one handed to the parser.
    void canvasStyling_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("runs");
        const AnsiPalette dark = AnsiPalette::dark();
        const QString none = kDefault.name();
        const QString red = named(dark.red);
        const QString dim = named(dark.dim);
        QTest::newRow("plain text in the default colour")
            << u"abc"_s << QStringList{u"abc|regular|"_s + none};
        QTest::newRow("basic colour") << esc(u"ESC[31mX"_s) << QStringList{u"X|regular|"_s + red};
        QTest::newRow("bright colour")
            << esc(u"ESC[96mX"_s) << QStringList{u"X|regular|"_s + named(dark.brightCyan)};
        QTest::newRow("bold red, then 22 keeps the red")
            << esc(u"ESC[1;31mXESC[22mY"_s)
            << QStringList{u"X|medium|"_s + red, u"Y|regular|"_s + red};
        QTest::newRow("empty parameters reset")
            << esc(u"ESC[1;31mXESC[mY"_s)
            << QStringList{u"X|medium|"_s + red, u"Y|regular|"_s + none};
        QTest::newRow("empty field is dropped")
            << esc(u"ESC[;1mX"_s) << QStringList{u"X|medium|"_s + none};
        QTest::newRow("39 drops the colour only")
            << esc(u"ESC[1;31mXESC[39mY"_s)
            << QStringList{u"X|medium|"_s + red, u"Y|medium|"_s + none};
        // Green is remembered while dim hides it. A and B therefore look alike and form one run,
        // and 22 brings the green out for C.
        QTest::newRow("dim wins over later colours until 22")
            << esc(u"ESC[2mAESC[32mBESC[22mC"_s)
            << QStringList{u"AB|regular|"_s + dim, u"C|regular|"_s + named(dark.green)};
        QTest::newRow("dim wins in the same sequence, 0 ends it")
            << esc(u"ESC[2;31mAESC[0mB"_s)
            << QStringList{u"A|regular|"_s + dim, u"B|regular|"_s + none};
        // 38;5 takes the index with it and leaves the current red alone, so A and B stay one run.
        QTest::newRow("256-colour index is skipped")
            << esc(u"ESC[31mAESC[38;5;196mB"_s) << QStringList{u"AB|regular|"_s + red};
        QTest::newRow("256-colour form cut short at the end")
            << esc(u"ESC[31mAESC[38;5mB"_s) << QStringList{u"AB|regular|"_s + red};
        // The expected value comes from darkCanvasTrueColor itself, so this row pins that the
        // parser applies it, not which colour it returns.
        QTest::newRow("true colour is lifted on the dark canvas")
            << esc(u"ESC[38;2;0;0;0mX"_s)
            << QStringList{u"X|regular|"_s + darkCanvasTrueColor(0, 0, 0).name()};
        // 999 is limited to 255, giving #ff0000.
        QTest::newRow("true colour components are clamped")
            << esc(u"ESC[38;2;999;0;0mX"_s) << QStringList{u"X|regular|#ff0000"_s};
        // The components must be consumed with the 48. Read as separate codes, the 1 would set
        // medium weight and the 2 would set dim.
        QTest::newRow("background true colour changes nothing")
            << esc(u"ESC[48;2;1;2;3mX"_s) << QStringList{u"X|regular|"_s + none};
        // With the third component absent, 38 is passed over and the 2 after it is taken as dim;
        // 10 and 20 then change nothing.
        QTest::newRow("true colour with four codes reads them one by one")
            << esc(u"ESC[38;2;10;20mX"_s) << QStringList{u"X|regular|"_s + dim};
        QTest::newRow("italic, underline, inverse and background show nothing")
            << esc(u"ESC[31mAESC[3mBESC[4mCESC[7mDESC[41mEESC[49mF"_s)
            << QStringList{u"ABCDEF|regular|"_s + red};
        // The first field is about 1e20, above the 64-bit limit of about 1.8e19. It is dropped on
        // its own and the 31 beside it still applies.
        QTest::newRow("a field past 64 bits is dropped")
            << esc(u"ESC[99999999999999999999;31mX"_s) << QStringList{u"X|regular|"_s + red};
        // Once the field is dropped no code is left, and the sequence acts like ESC[m.
        QTest::newRow("only overflowing fields reset")
            << esc(u"ESC[31mAESC[99999999999999999999mB"_s)
            << QStringList{u"A|regular|"_s + red, u"B|regular|"_s + none};
        // The literal is split after `\x07` because a B directly behind it would be read as
        // another hex digit.
        QTest::newRow("other sequences have no effect") << esc(u"ESC[31mAESC[2KESC]0;t\x07"
                                                               "B"_s)
                                                        << QStringList{u"AB|regular|"_s + red};
        // The sequence left in place is ordinary text, so it takes the red set before it.
        QTest::newRow("unmatched sequence stays as text")
            << esc(u"ESC[31mESC[?25lX"_s) << QStringList{esc(u"ESC[?25lX|regular|"_s) + red};
        QTest::newRow("line endings are normalised")
            << esc(u"ESC[31ma\r\nb\r"_s) << QStringList{u"a\nb|regular|"_s + red};
        QTest::newRow("style outlives a line break")
            << esc(u"ESC[1ma\nb"_s) << QStringList{u"a\nb|medium|"_s + none};
        // Empty input gives no run at all, not one run of length zero.
        QTest::newRow("empty input") << QString() << QStringList{};
    }

    void canvasStyling()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, runs);
        const AttributedText text = AnsiParser::nsAttributedString(
            input, 12, AnsiColor::fixed(kDefault), AnsiPalette::dark(), true);
        QCOMPARE(describe(text), runs);
        // This path never marks links or underlines, even for the row that contains code 4.
        for (const TextStyle &style : text.styles()) {
            QVERIFY(!style.link);
            QVERIFY(!style.underline);
        }
    }

    // The palette argument decides the colours even though the last argument asks for the dark
    // canvas.
    void canvasUsesThePaletteArgument()
    {
        const AnsiPalette light = AnsiPalette::light();
        const AttributedText text = AnsiParser::nsAttributedString(
            esc(u"ESC[31mAESC[2mB"_s), 12, AnsiColor::fixed(kDefault), light, true);
        QCOMPARE(describe(text), (QStringList{u"A|regular|"_s + named(light.red),
                                              u"B|regular|"_s + named(light.dim)}));
    }

    // Input and palette are the same in both calls; the last argument alone decides whether true
    // colour becomes a fixed colour or one that follows the appearance.
    void trueColourFollowsTheCanvas()
    {
        const QString input = esc(u"ESC[38;2;255;255;255mX"_s);
        const AttributedText onDark = AnsiParser::nsAttributedString(
            input, 12, AnsiColor::fixed(kDefault), AnsiPalette::adaptive(), true);
        QCOMPARE(onDark.styleAt(0)->foreground,
                 AnsiColor::fixed(darkCanvasTrueColor(255, 255, 255)));
        const AttributedText adaptive = AnsiParser::nsAttributedString(
            input, 12, AnsiColor::fixed(kDefault), AnsiPalette::adaptive(), false);
        QCOMPARE(adaptive.styleAt(0)->foreground, adaptiveTrueColor(255, 255, 255));
        QVERIFY(adaptive.styleAt(0)->foreground.followsAppearance());
    }

    void generalViewPalette_data()
    {
        QTest::addColumn<bool>("onDarkCanvas");
        QTest::newRow("dark canvas uses the dark palette") << true;
        QTest::newRow("otherwise the adaptive palette") << false;
    }

    // In 22;2 the order matters: 22 ends bold, then 2 switches dim on. Reversed, 22 would end the
    // dim as well. Positions 0, 1 and 2 are the letters A, B and C.
    void generalViewPalette()
    {
        QFETCH(bool, onDarkCanvas);
        const AnsiPalette expected = onDarkCanvas ? AnsiPalette::dark() : AnsiPalette::adaptive();
        const AttributedText text =
            AnsiParser::attributedString(esc(u"ESC[1;34mAESC[22;2mBESC[0mC"_s), 13,
                                         AnsiColor::fixed(kDefault), false, onDarkCanvas);
        QCOMPARE(text.text(), u"ABC"_s);
        QCOMPARE(text.styleAt(0)->foreground, expected.blue);
        QCOMPARE(text.styleAt(0)->font.weight(), QFont::Bold);
        QCOMPARE(text.styleAt(0)->font.pointSizeF(), 13.0);
        QCOMPARE(text.styleAt(1)->foreground, expected.dim);
        // The expected font is built without a symbols fallback, so this also requires that
        // attributedString added none.
        QCOMPARE(text.styleAt(1)->font, AnsiParser::canvasFont(13, QFont::Normal, std::nullopt));
        QCOMPARE(text.styleAt(2)->foreground, AnsiColor::fixed(kDefault));
    }

    void webLinks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("https address")
            << u"see https://example.com/a?b=1 now"_s
            << QStringList{u"https://example.com/a?b=1 -> https://example.com/a?b=1"_s};
        // The target has its scheme and host in lower case while its path and the visible text
        // keep their capitals.
        QTest::newRow("scheme in capitals")
            << u"HTTPS://Example.com/X"_s
            << QStringList{u"HTTPS://Example.com/X -> https://example.com/X"_s};
        QTest::newRow("http address before a full stop")
            << u"go to http://example.com."_s
            << QStringList{u"http://example.com -> http://example.com"_s};
        QTest::newRow("address without scheme")
            << u"www.example.com or example.com/x"_s << QStringList{};
        QTest::newRow("other schemes")
            << u"ftp://example.com mailto:a@example.com"_s << QStringList{};
        QTest::newRow("scheme without a host") << u"https:// and http://"_s << QStringList{};
        // An address must not begin in the middle of a word.
        QTest::newRow("scheme glued to a word") << u"xhttps://example.com"_s << QStringList{};
        QTest::newRow("coloured address")
            << esc(u"ESC[34mopen ESC[1mhttps://a.example/cESC[0m!"_s)
            << QStringList{u"https://a.example/c -> https://a.example/c"_s};
        // The address is found across the removed sequence. The link colour replaces the red on
        // the second part, so both parts share a style and come out as one run.
        QTest::newRow("address across a colour change is one link")
            << esc(u"https://a.example/ESC[31mpath end"_s)
            << QStringList{u"https://a.example/path -> https://a.example/path"_s};
        // The closing bracket after (b) has its opener inside the address and stays; the last one
        // was opened before the address and is left out.
        QTest::newRow("parentheses it opened are kept")
            << u"(https://en.example.org/wiki/A_(b))"_s
            << QStringList{
                   u"https://en.example.org/wiki/A_(b) -> https://en.example.org/wiki/A_(b)"_s};
        QTest::newRow("box drawing ends an address")
            << u"│https://a.example/x│"_s
            << QStringList{u"https://a.example/x -> https://a.example/x"_s};
        QTest::newRow("two addresses") << u"http://a.example https://b.example"_s
                                       << QStringList{u"http://a.example -> http://a.example"_s,
                                                      u"https://b.example -> https://b.example"_s};
        // The command is removed whole, target included, so the label remains as unlinked text.
        QTest::newRow("hyperlink command target is not shown")
            << esc(u"ESC]8;;https://hidden.example/ESC\\labelESC]8;;ESC\\"_s) << QStringList{};
    }

    void webLinks()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, links);
        const AttributedText text =
            AnsiParser::attributedString(input, 12, AnsiColor::fixed(kDefault), true, true);
        // The leading `::` is needed because the fetched variable `links` hides the helper of the
        // same name.
        QCOMPARE(::links(text), links);
        for (const TextStyle &style : text.styles()) {
            // Underline and link go together in both directions: neither may occur without the
            // other.
            QCOMPARE(style.underline, style.link.has_value());
            if (style.link)
                QCOMPARE(style.foreground, AnsiParser::linkAccentColor());
        }
        QCOMPARE(text.text(), AnsiParser::plainText(input));
        // The fourth argument switches link detection off; the canvas path below has no such
        // switch and must not link either.
        const AttributedText without =
            AnsiParser::attributedString(input, 12, AnsiColor::fixed(kDefault), false, true);
        QCOMPARE(::links(without), QStringList{});
        const AttributedText canvas = AnsiParser::nsAttributedString(
            input, 12, AnsiColor::fixed(kDefault), AnsiPalette::dark(), true);
        QCOMPARE(::links(canvas), QStringList{});
    }

    void linkKeepsTheStyleAroundIt()
    {
        const AttributedText text = AnsiParser::attributedString(
            esc(u"ESC[1;31mx https://a.example y"_s), 12, AnsiColor::fixed(kDefault), true, true);
        // The runs are "x ", the address and " y". Position 2 is the first letter of the address:
        // it keeps the bold but trades red for the link colour, and the red returns after it.
        QCOMPARE(text.runs().size(), 3);
        QCOMPARE(text.styleAt(0)->foreground, AnsiPalette::dark().red);
        QCOMPARE(text.styleAt(2)->font.weight(), QFont::Bold);
        QCOMPARE(text.styleAt(2)->foreground, AnsiParser::linkAccentColor());
        QCOMPARE(text.styleAt(text.text().size() - 1)->foreground, AnsiPalette::dark().red);
    }

    void linksOutsideTheTextAreSkipped()
    {
        AttributedText text =
            AnsiParser::attributedString(u"short"_s, 12, AnsiColor::fixed(kDefault), false, true);
        // The address begins at offset 6, past the end of the five-character text. It must be
        // skipped without extending the text.
        AnsiParser::applyLinks(text, u"short https://a.example"_s, AnsiParser::linkAccentColor());
        QCOMPARE(::links(text), QStringList{});
        QCOMPARE(text.text(), u"short"_s);
    }

    void rendersIntoATextDocument()
    {
        const AttributedText text = AnsiParser::attributedString(
            esc(u"ESC[31mred https://a.example"_s), 12, AnsiColor::fixed(kDefault), true, false);
        // One AttributedText serves both appearances; its adaptive colours are resolved only at
        // insertion.
        for (const auto appearance : {Appearance::Dark, Appearance::Light}) {
            QTextDocument document;
            QTextCursor cursor(&document);
            text.insertInto(cursor, appearance);
            QCOMPARE(document.toPlainText(), u"red https://a.example"_s);
            QTextCursor probe(&document);
            // charFormat() describes the character before the cursor, so position 1 reads the
            // first letter, and position 8 below reads the fourth letter of the address, which
            // starts at offset 4.
            probe.setPosition(1);
            QCOMPARE(probe.charFormat().foreground().color(),
                     AnsiPalette::adaptive().red.resolved(appearance));
            QVERIFY(!probe.charFormat().isAnchor());
            probe.setPosition(8);
            QVERIFY(probe.charFormat().isAnchor());
            QCOMPARE(probe.charFormat().anchorHref(), u"https://a.example"_s);
            QVERIFY(probe.charFormat().fontUnderline());
        }
    }
};

QTEST_MAIN(AnsiParserTest)
#include "AnsiParserTest.moc"
