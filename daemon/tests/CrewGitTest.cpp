/*
 * Feeds a table of typed branch names to the daemon's slug normalizer and compares each result
 * with the expected slug. Qt Test calls the data function first, then the test once per row. A
 * refused name yields no value, which the test turns into an empty string, so an empty slug column
 * means refusal.
 */
#include <CrewGit.h>

#include <QTest>

using namespace Qt::StringLiterals;

/// The branch slug the daemon takes for a member's worktree.
class CrewGitTest : public QObject
{
    Q_OBJECT

private slots:
    void normalizesBranchSlugs_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("slug");
        QTest::newRow("plain") << u"feature-1"_s << u"feature-1"_s;
        QTest::newRow("prefix and spaces dropped") << u"  crew/feature-1 \n"_s << u"feature-1"_s;
        QTest::newRow("only the prefix") << u"crew/"_s << QString();
        // Dropping one prefix leaves "crew/x", which is refused; dropping prefixes repeatedly
        // would wrongly give "x".
        QTest::newRow("prefix dropped once") << u"crew/crew/x"_s << QString();
        QTest::newRow("64 characters") << QString(64, u'a') << QString(64, u'a');
        // With the row above this pins the length limit: a name one character too long is refused,
        // not cut to 64.
        QTest::newRow("65 characters") << QString(65, u'a') << QString();
        QTest::newRow("leading digit") << u"1x"_s << u"1x"_s;
        QTest::newRow("leading hyphen") << u"-x"_s << QString();
        QTest::newRow("leading dot") << u".x"_s << QString();
        QTest::newRow("leading low line") << u"_x"_s << QString();
        QTest::newRow("one dot inside") << u"v1.2"_s << u"v1.2"_s;
        QTest::newRow("two dots") << u"v1..2"_s << QString();
        QTest::newRow("ends in a dot") << u"x."_s << QString();
        QTest::newRow("ends in .lock") << u"x.lock"_s << QString();
        QTest::newRow("a space inside") << u"a b"_s << QString();
        QTest::newRow("an accented letter") << u"caf\u00e9"_s << QString();
        QTest::newRow("shell text") << u"$(touch x)"_s << QString();
    }

    void normalizesBranchSlugs()
    {
        QFETCH(QString, typed);
        QFETCH(QString, slug);
        QCOMPARE(Daemon::CrewGit::normalizedBranchSlug(typed).value_or(QString()), slug);
    }
};

QTEST_GUILESS_MAIN(CrewGitTest)
#include "CrewGitTest.moc"
