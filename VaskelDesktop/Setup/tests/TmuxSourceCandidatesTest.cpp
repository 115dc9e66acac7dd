/*
 * Table-driven checks of how tmux sources are listed for display, which one is recommended, and
 * how a source's name and session count are worded. Qt Test runs a slot ending in _data first,
 * then calls the slot of the same name once per row, where QFETCH reads the columns by name.
 * Candidate lists travel through the tables as short text: parse turns it into input and format
 * turns the result back, so a failed comparison prints readable lists.
 */
#include "Setup/TmuxSourceCandidates.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Candidates = QList<TmuxSourceCandidate>;

namespace {

/// "source:count" pairs, comma-separated; empty text is an empty list.
Candidates parse(const QString &text)
{
    Candidates result;
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        // Split at the last colon, because a source may hold colons itself: "named:work:2" gives
        // the source "named:work" and the count 2.
        const qsizetype colon = entry.lastIndexOf(u':');
        result.append({entry.left(colon), entry.mid(colon + 1).toLongLong()});
    }
    return result;
}

// The inverse of parse for well-formed text, order kept, so a row can compare a whole list as one
// string.
QString format(const Candidates &candidates)
{
    QStringList entries;
    for (const TmuxSourceCandidate &candidate : candidates)
        entries << candidate.source + u':' + QString::number(candidate.sessionCount);
    return entries.join(u',');
}

} // namespace

class TmuxSourceCandidatesTest : public QObject
{
    Q_OBJECT

private slots:
    void displayedAndRecommended_data();
    void displayedAndRecommended();
    void emptyListHasNoRecommendation();
    void displayName_data();
    void displayName();
    void sessionCountText_data();
    void sessionCountText();
};

// The rows pin two rules. A current source missing from the report is appended with count 0, and
// the highest count is recommended, ties going to the earlier entry. Only when the counts are all
// zero does vaskel beat list order: "default:3,vaskel:3" recommends default, "default:0,vaskel:0"
// recommends vaskel.
void TmuxSourceCandidatesTest::displayedAndRecommended_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("displayed");
    QTest::addColumn<QString>("recommended");
    QTest::newRow("nothing reported, current vaskel")
        << u""_s << u"vaskel"_s << u"vaskel:0"_s << u"vaskel"_s;
    QTest::newRow("tie goes to the earlier entry")
        << u"default:3,vaskel:3"_s << u"vaskel"_s << u"default:3,vaskel:3"_s << u"default"_s;
    QTest::newRow("greatest count wins") << u"vaskel:1,default:4,named:work:2"_s << u"vaskel"_s
                                         << u"vaskel:1,default:4,named:work:2"_s << u"default"_s;
    QTest::newRow("all zero, no vaskel: the first")
        << u"default:0,named:a:0"_s << u"default"_s << u"default:0,named:a:0"_s << u"default"_s;
    QTest::newRow("all zero: vaskel even when listed later")
        << u"default:0,vaskel:0"_s << u"default"_s << u"default:0,vaskel:0"_s << u"vaskel"_s;
    QTest::newRow("missing current appended, recommended when vaskel and all zero")
        << u"default:0"_s << u"vaskel"_s << u"default:0,vaskel:0"_s << u"vaskel"_s;
    QTest::newRow("missing current appended, not recommended over sessions")
        << u"default:2"_s << u"named:x"_s << u"default:2,named:x:0"_s << u"default"_s;
    QTest::newRow("current matched exactly, not by prefix")
        << u"named:ab:1"_s << u"named:a"_s << u"named:ab:1,named:a:0"_s << u"named:ab"_s;
}

void TmuxSourceCandidatesTest::displayedAndRecommended()
{
    QFETCH(QString, reported);
    QFETCH(QString, current);
    QFETCH(QString, displayed);
    QFETCH(QString, recommended);
    // The recommendation is taken from the displayed list, not the reported one, so an appended
    // current source can be recommended too.
    const Candidates shown = TmuxSourceCandidates::displayedCandidates(parse(reported), current);
    QCOMPARE(format(shown), displayed);
    QCOMPARE(TmuxSourceCandidates::recommendedTmuxSource(shown), recommended);
}

void TmuxSourceCandidatesTest::emptyListHasNoRecommendation()
{
    // The result is an optional, so having no candidate differs from a source with an empty name.
    QCOMPARE(TmuxSourceCandidates::recommendedTmuxSource({}), std::nullopt);
}

void TmuxSourceCandidatesTest::displayName_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("own server") << u"vaskel"_s << u"Nelvar"_s;
    QTest::newRow("user's default server") << u"default"_s << u"My own tmux"_s;
    QTest::newRow("named socket") << u"named:work"_s << u"work"_s;
    QTest::newRow("named with nothing after it") << u"named:"_s << QString();
    QTest::newRow("only the first prefix is stripped") << u"named:named:x"_s << u"named:x"_s;
    QTest::newRow("anything else as it stands") << u"Default"_s << u"Default"_s;
}

void TmuxSourceCandidatesTest::displayName()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QCOMPARE(TmuxSourceCandidates::displayName(source), name);
}

void TmuxSourceCandidatesTest::sessionCountText_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    // The counts are wrapped in qint64 because QTest checks each value against the column's
    // declared type, which a plain int would not match.
    QTest::newRow("one is singular") << qint64(1) << u"1 session"_s;
    QTest::newRow("zero is plural") << qint64(0) << u"0 sessions"_s;
    QTest::newRow("two is plural") << qint64(2) << u"2 sessions"_s;
    QTest::newRow("grouped in the locale") << qint64(12345) << u"12,345 sessions"_s;
    QTest::newRow("beyond 32 bits shows the 32-bit limit")
        << qint64(5'000'000'000) << u"2,147,483,647 sessions"_s;
}

void TmuxSourceCandidatesTest::sessionCountText()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    // The locale is passed in, so the grouping commas do not depend on the machine running the
    // test.
    QCOMPARE(TmuxSourceCandidates::sessionCountText(
                 count, QLocale(QLocale::English, QLocale::UnitedStates)),
             text);
}

QTEST_GUILESS_MAIN(TmuxSourceCandidatesTest)

#include "TmuxSourceCandidatesTest.moc"
