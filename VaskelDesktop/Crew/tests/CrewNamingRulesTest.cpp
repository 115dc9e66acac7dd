#include "Crew/CrewNamingRules.h"
#include "SharedUI/LanguageManager.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::CrewNamingRules;
using BrivaneCore::CrewDirectoryError;

class CrewNamingRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void windowNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("key");
        const std::optional<QString> length = u"window.name.length_error"_s;
        const std::optional<QString> characters = u"window.name.characters_error"_s;
        QTest::newRow("three spaces") << u"   "_s << length;
        QTest::newRow("exactly 40") << QString(40, u'a') << std::optional<QString>();
        QTest::newRow("41") << QString(41, u'a') << length;
        QTest::newRow("spaces around do not count")
            << u"  "_s + QString(40, u'a') + u"  "_s << std::optional<QString>();
        QTest::newRow("colon") << u"a:b"_s << characters;
        QTest::newRow("full stop") << u"v1.2"_s << characters;
        QTest::newRow("per cent") << u"100%"_s << characters;
        QTest::newRow("shell text") << u"$(touch marker)"_s << characters;
        QTest::newRow("trailing tab, trimmed away yet refused") << u"shop\t"_s << characters;
        QTest::newRow("line break inside") << u"shop\nrm"_s << characters;
        QTest::newRow("too long with a refused character") << QString(41, u'.') << length;
        QTest::newRow("Chinese letters") << u"商店团队"_s << std::optional<QString>();
        QTest::newRow("accented letters") << u"Équipe café"_s << std::optional<QString>();
        QTest::newRow("40 accented clusters")
            << QString(40, u'e').replace(u"e"_s, u"e\u0301"_s) << std::optional<QString>();
    }

    void windowNames()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, key);
        QCOMPARE(validateWindowName(name), key);
    }

    void branchSlugs_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("slug");
        const std::optional<QString> none;
        QTest::newRow("crew prefix removed") << u" crew/feature-1 "_s
                                             << std::optional<QString>(u"feature-1"_s);
        QTest::newRow("prefix only") << u"crew/"_s << none;
        QTest::newRow("prefix removed once")
            << u"crew/crew/x"_s << none; // "crew/x" holds a slash
        QTest::newRow("64") << QString(64, u'a') << std::optional<QString>(QString(64, u'a'));
        QTest::newRow("65") << QString(65, u'a') << none;
        QTest::newRow("leading hyphen") << u"-x"_s << none;
        QTest::newRow("leading full stop") << u".x"_s << none;
        QTest::newRow("leading low line") << u"_x"_s << none;
        QTest::newRow("leading digit") << u"1x"_s << std::optional<QString>(u"1x"_s);
        QTest::newRow("ends in .lock") << u"x.lock"_s << none;
        QTest::newRow("ends in a full stop") << u"x."_s << none;
        QTest::newRow("two full stops") << u"a..b"_s << none;
        QTest::newRow("one full stop inside") << u"v1.2"_s << std::optional<QString>(u"v1.2"_s);
        QTest::newRow("space") << u"a b"_s << none;
        QTest::newRow("slash") << u"a/b"_s << none;
        QTest::newRow("accented letter") << u"café"_s << none;
        QTest::newRow("shell text") << u"$(touch marker)"_s << none;
    }

    void branchSlugs()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, slug);
        QCOMPARE(normalizedBranchSlug(typed), slug);
    }

    void worktreeErrors_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::newRow("in use") << u"refused: worktree-branch-in-use"_s
                                << std::optional<QString>(u"macos.agents.branch_duplicate"_s);
        QTest::newRow("exists") << u"worktree-branch-exists"_s
                                << std::optional<QString>(u"macos.agents.branch_exists"_s);
        QTest::newRow("invalid") << u"worktree-invalid-branch: x"_s
                                 << std::optional<QString>(u"macos.agents.branch_invalid"_s);
        QTest::newRow("in use wins over invalid")
            << u"worktree-invalid-branch worktree-branch-in-use"_s
            << std::optional<QString>(u"macos.agents.branch_duplicate"_s);
        QTest::newRow("anything else") << u"not a git work tree"_s << std::optional<QString>();
    }

    void worktreeErrors()
    {
        QFETCH(QString, failure);
        QFETCH(std::optional<QString>, key);
        QCOMPARE(worktreeErrorKey(failure), key);
    }

    void directoryMessages()
    {
        const QString missing = directoryErrorMessage(CrewDirectoryError::directoryNotFound(u"/w/shop"_s));
        QVERIFY2(missing.contains(u"/w/shop"_s), qPrintable(missing));
        QVERIFY(!missing.contains(u"%1"_s));
        QCOMPARE(directoryErrorMessage(CrewDirectoryError::invalidDirectoryPath()),
                 LanguageManager::localized("crew.create.dir_error.invalid_path"));
        QCOMPARE(directoryErrorMessage(CrewDirectoryError::notADirectory()),
                 LanguageManager::localized("crew.create.dir_error.not_a_directory"));
        QVERIFY(directoryErrorMessage(CrewDirectoryError::notADirectory()) !=
                u"crew.create.dir_error.not_a_directory"_s);
    }

    void charactersAsShown()
    {
        const QString accented = QString(50, u'e').replace(u"e"_s, u"e\u0301"_s);
        QCOMPARE(characterCount(accented), 50);
        QCOMPARE(leftCharacters(accented, 40), accented.left(80));
        QCOMPARE(leftCharacters(u"short"_s, 40), u"short"_s);
    }
};

QTEST_GUILESS_MAIN(CrewNamingRulesTest)
#include "CrewNamingRulesTest.moc"
