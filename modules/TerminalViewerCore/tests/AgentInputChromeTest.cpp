/*
 * Checks that the input box an agent draws at the end of its screen is cut off and the output
 * above it survives. Small builders draw borders and prompt lines, and lines() joins them into a
 * screen. One table pairs such screens with the exact text that must remain; the other holds near
 * misses that must come back unchanged, down to their carriage returns. Several limits are pinned
 * from both sides, one row in each table, so a changed limit needs both rows changed.
 */
#include <TerminalViewerCore/AgentInputChrome.h>

#include <QStringList>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

namespace {

QString rule(int count, QChar c = u'─')
{
    return QString(count, c);
}

QString roundedTop()
{
    return u"╭"_s + rule(40) + u"╮"_s;
}

QString roundedBottom()
{
    return u"╰"_s + rule(40) + u"╯"_s;
}

// Three characters, 38 spaces and the closing side make 42, the width of roundedTop() and
// roundedBottom().
QString promptInBox()
{
    return u"│ >"_s + QString(38, u' ') + u"│"_s;
}

// An empty last entry makes the text end in a line feed; without it the last line stays open.
QString lines(const QStringList &list)
{
    return list.join(u'\n');
}

// This is one entry in lines() but two lines on the screen.
const QString kOutput = u"● Wrote 3 files\n  All tests pass"_s;

} // namespace

class AgentInputChromeTest : public QObject
{
    Q_OBJECT

private slots:
    void stripsTheBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The hint goes with the box. The final line feed of the screen is carried over to the
        // kept text, and the next row shows that none is added.
        QTest::newRow("rounded box, hint and blank line")
            << lines({kOutput, roundedTop(), promptInBox(), roundedBottom(), u"  ? for shortcuts"_s,
                      u""_s})
            << kOutput + u"\n"_s;
        QTest::newRow("no final line feed")
            << lines({kOutput, roundedTop(), promptInBox(), roundedBottom()}) << kOutput;
        QTest::newRow("two plain rules around a ❯ prompt")
            << lines({kOutput, rule(40), u"❯ "_s, rule(40), u"  ⏵⏵ accept edits on"_s, u""_s})
            << kOutput + u"\n"_s;
        QTest::newRow("typed text on side lines")
            << lines({kOutput, roundedTop(), u"│ > fix the build │"_s, u"│   and run tests │"_s,
                      roundedBottom(), u""_s})
            << kOutput + u"\n"_s;
        // A no-break space counts as blank too. The last line here is three spaces with no line
        // feed after it, so the result ends without one.
        QTest::newRow("blank lines inside and under the box")
            << lines({kOutput, roundedTop(), u""_s, promptInBox(), u" \t\u00A0"_s, roundedBottom(),
                      u""_s, u"   "_s})
            << kOutput;
        QTest::newRow("hint lines in any case")
            << lines({kOutput, rule(20), u"> "_s, rule(20), u"Esc To Interrupt"_s, u"12k TOKENS"_s})
            << kOutput;
        QTest::newRow("rule of twelve is a border")
            << lines({kOutput, rule(12), u"> "_s, rule(12)}) << kOutput;
        QTest::newRow("dashed rules and tees") << lines({kOutput, u"┬"_s + rule(12, u'┄') + u"┬"_s,
                                                         u"❯"_s, u"┴"_s + rule(12, u'╍') + u"┴"_s})
                                               << kOutput;
        QTest::newRow("box on the first line")
            << lines({roundedTop(), promptInBox(), roundedBottom(), u""_s}) << QString();
        QTest::newRow("carriage returns go from the kept part")
            << u"out\r\nmore\r\n"_s + roundedTop() + u"\r\n"_s + promptInBox() + u"\r\n"_s +
                   roundedBottom() + u"\r\n"_s
            << u"out\nmore\n"_s;
        // 398 side lines follow the prompt, which puts the last rule 400 lines below the first.
        // The row with 399 in the other table is one line too far and keeps everything.
        QTest::newRow("top border 400 lines above the last")
            << lines({kOutput, rule(40), u"> "_s}) +
                   QString(398, u'\n').replace(u"\n"_s, u"\n│"_s) + u"\n"_s + rule(40)
            << kOutput;
    }

    void stripsTheBox()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(AgentInputChrome::stripped(text), expected);
    }

    void keepsTextWithoutABox_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("plain output") << kOutput + u"\n$ "_s;
        QTest::newRow("only blank lines") << u"\n  \n\t\n"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("side lines without a prompt")
            << lines({kOutput, roundedTop(), u"│ some text │"_s, roundedBottom()});
        QTest::newRow("square corners")
            << lines({kOutput, u"┌"_s + rule(40) + u"┐"_s, u"│ > │"_s, u"└"_s + rule(40) + u"┘"_s});
        // One character short of the twelve that make a border.
        QTest::newRow("rule of eleven") << lines({kOutput, rule(11), u"> "_s, rule(11)});
        // Only blank lines and known hints may stand under the box. Other text there means the box
        // is not the end of the screen.
        QTest::newRow("progress line under the box")
            << lines({kOutput, roundedTop(), promptInBox(), roundedBottom(), u"Compiling 3/7"_s});
        QTest::newRow("tab inside the rule")
            << lines({kOutput, rule(20) + u"\t"_s + rule(20), u"> "_s, rule(40)});
        // The combining mark joins the ">" into a different visible character, so the line is no
        // prompt.
        QTest::newRow("prompt glyph with a combining mark")
            << lines({kOutput, rule(40), u">\u0338 "_s, rule(40)});
        QTest::newRow("no top border above the prompt") << lines({kOutput, u"> "_s, rule(40)});
        QTest::newRow("nothing above the bottom border") << lines({rule(40), u""_s});
        // Carriage returns are removed only when a box is stripped; text without one keeps them.
        QTest::newRow("carriage returns kept") << u"a\r\nb\rc\r\n"_s;
        QTest::newRow("top border 401 lines above the last")
            << lines({kOutput, rule(40), u"> "_s}) +
                   QString(399, u'\n').replace(u"\n"_s, u"\n│"_s) + u"\n"_s + rule(40);
    }

    void keepsTextWithoutABox()
    {
        QFETCH(QString, text);
        QCOMPARE(AgentInputChrome::stripped(text), text);
    }
};

QTEST_GUILESS_MAIN(AgentInputChromeTest)

#include "AgentInputChromeTest.moc"
