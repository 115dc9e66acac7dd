/*
 * Feeds raw task titles through normalizeTaskTitle and compares the cleaned text, one data row per
 * rule. normalize_data fills the table and Qt Test runs normalize once per row, fetching the
 * columns by name. A separate test covers cutting by scalar values, where the expected text is
 * built from repeated emoji.
 */
#include <TerminalViewerCore/TaskTitleNormalizer.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

class TaskTitleNormalizerTest : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        const auto row = [](const char *name, const QString &raw, const QString &title) {
            QTest::newRow(name) << raw << title;
        };
        // The rows up to the dispatch one put a single kind of prefix or trailing reference on an
        // otherwise plain title, so a failing row names the pattern that broke.
        row("heading", u"## Fix login page"_s, u"Fix login page"_s);
        row("numbered owner request", u"1. Owner requests: add dark mode"_s, u"add dark mode"_s);
        row("owner authorized with em dash", u"Owner authorized — ship the release"_s,
            u"ship the release"_s);
        row("owner request with full-width colon", u"owner request：rename tabs"_s,
            u"rename tabs"_s);
        row("bracketed issue", u"[#123] Fix crash on start"_s, u"Fix crash on start"_s);
        row("issue before a colon", u"issue #42: Broken build"_s, u"Broken build"_s);
        row("task hash", u"task: 1a2b3c4d Improve logs"_s, u"Improve logs"_s);
        row("parenthesised id", u"(id: 3f2a9c1b) tidy up"_s, u"tidy up"_s);
        row("trailing card", u"Improve logs (card-0123456789abcdef0123)"_s, u"Improve logs"_s);
        row("trailing short commit", u"Update README 1234567"_s, u"Update README"_s);
        row("trailing uuid", u"Sync labels 3F2A9C1B-0000-4000-8000-00000000ABCD"_s,
            u"Sync labels"_s);
        row("dispatch at the start", u"dispatch-0123456789abcdef0123 - Deploy"_s, u"Deploy"_s);
        // The trailing #13 goes, but the #12 that then stands before "and" stays, because it is
        // not at an end of the title.
        row("only the last of two references", u"Fix #12 and #13"_s, u"Fix #12 and"_s);
        row("reference inside is kept", u"Fix 0f9e8d7c6b5a regression"_s,
            u"Fix 0f9e8d7c6b5a regression"_s);
        // Eight hexadecimal letters count as a reference even without a digit, while the four of
        // "cafe" are kept.
        row("upper-case hexadecimal word", u"Deadbeef cafe"_s, u"cafe"_s);
        row("seven letters without a digit", u"abcdefg"_s, u"abcdefg"_s);
        row("short commit alone", u"abc1234"_s, QString());
        row("markdown rule", u"---"_s, QString());
        row("quote and bullet on the first of two lines", u"> * Quote bullet\nsecond line"_s,
            u"Quote bullet second line"_s);
        row("checkbox keeps its brackets", u"- [ ] write tests"_s, u"[ ] write tests"_s);
        row("references and separators only", u"#12 — : 1a2b3c4d"_s, QString());
        row("white space collapsed", u"  Ship\t\tthe \n  release  "_s, u"Ship the release"_s);
        row("punctuation only", u"-- ... --"_s, QString());
        // A cut title keeps 79 characters and adds the ellipsis, 80 in all; the next row shows
        // that exactly 80 pass uncut.
        row("one hundred letters", QString(100, u'a'), QString(79, u'a') + u"…"_s);
        row("eighty letters kept", QString(80, u'b'), QString(80, u'b'));
        // The input has 83 characters. Its first 79 end in the blank, which is dropped before the
        // ellipsis, leaving 78 letters plus the ellipsis.
        row("cut before a trailing blank", QString(78, u'c') + u" dddd"_s,
            QString(78, u'c') + u"…"_s);
    }
    void normalize()
    {
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QCOMPARE(normalizeTaskTitle(raw), title);
    }

    void cutsByScalarValues()
    {
        // Each emoji is one scalar value of two UTF-16 code units; the letter makes it readable.
        const QString emoji = u"\U0001F600"_s;
        // The input has 91 scalar values, and the cut keeps 79: the letter and 78 emoji. Counting
        // code units instead would keep far fewer emoji and could split a surrogate pair.
        QCOMPARE(normalizeTaskTitle(u"x"_s + emoji.repeated(90)),
                 u"x"_s + emoji.repeated(78) + u"…"_s);
    }
};

QTEST_GUILESS_MAIN(TaskTitleNormalizerTest)

#include "TaskTitleNormalizerTest.moc"
