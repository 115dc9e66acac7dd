#include "Crew/CrewRosterPresentation.h"

#include "SharedUI/LanguageManager.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::CrewRosterPresentation;
using TerminalViewerCore::PaneAgentKind;

namespace {

CrewMember worker(const QString &pane, std::optional<QString> kind,
                  std::optional<QString> specialization = std::nullopt)
{
    CrewMember m;
    m.paneId = pane;
    m.role = u"worker"_s;
    m.agentKind = kind;
    m.specialization = specialization;
    return m;
}

} // namespace

class CrewRosterPresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void meaningful_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("trimmed") << u"  fix it\n"_s << u"fix it"_s;
        QTest::newRow("unknown in capitals") << u" UNKNOWN "_s << QString();
        QTest::newRow("em dash") << u"\u2014"_s << QString();
        QTest::newRow("manager status line") << u"MGR %3 idle"_s << QString();
        QTest::newRow("synthetic") << u"<synthetic>"_s << QString();
    }

    void meaningful()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(meaningfulText(text).value_or(QString()), shown);
    }

    void taskLine_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("line");
        QTest::newRow("packet title") << u"[TASK PACKET]\nfrom: mgr\n# Task:  Ship it \nbody"_s
                                      << u"Ship it"_s;
        QTest::newRow("one-line dispatch packet") << u"[TASK PACKET] dispatch-12"_s << QString();
        QTest::newRow("one-line packet") << u"[TASK PACKET]  review docs "_s << u"review docs"_s;
        QTest::newRow("blank title stops the search")
            << u"[TASK PACKET] rest\n# Task:   \n# Task: later"_s << QString();
        QTest::newRow("indented title is not one")
            << u"[TASK PACKET] rest\n  # Task: nope"_s << u"rest"_s;
        QTest::newRow("plain text") << u"\n  first line \nsecond"_s << u"first line"_s;
    }

    void taskLine()
    {
        QFETCH(QString, task);
        QFETCH(QString, line);
        QCOMPARE(taskSummary(task).value_or(QString()), line);
    }

    void memberTitles()
    {
        CrewMember member = worker(u"%1"_s, std::nullopt);
        QCOMPARE(memberLabel(member, 0),
                 LanguageManager::localized("macos.agent.worker_index").arg(u"1"_s));
        member.task = u"write tests"_s;
        QCOMPARE(memberLabel(member, 0), u"write tests"_s);
        member.name = u"  Ada "_s;
        QCOMPARE(memberLabel(member, 0), u"Ada"_s);
        CrewMember shell = worker(u"%2"_s, std::nullopt);
        shell.role = u"shell"_s;
        shell.processName = u"-"_s;
        QCOMPARE(memberLabel(shell, 3), LanguageManager::localized("macos.agents.shell_label"));
        shell.processName = u"htop"_s;
        QCOMPARE(memberLabel(shell, 3), u"htop"_s);
    }

    void composition()
    {
        CrewInfo team;
        team.managerKind = u"claude"_s;
        team.members = {worker(u"%2"_s, u"codex"_s, u"review"_s),
                        worker(u"%3"_s, u"codex"_s, u"docs"_s),
                        worker(u"%4"_s, u"claude"_s), worker(u"%5"_s, std::nullopt)};
        QCOMPARE(kindCounts(team.members),
                 (QList<KindCount>{{PaneAgentKind::Codex, 2}, {PaneAgentKind::Claude, 1}}));
        const QString manager = u"Claude Code "_s +
                                LanguageManager::localized("macos.agents.manager_suffix");
        QCOMPARE(compositionSummary(team),
                 manager + u" \u00b7 2 Codex \u00b7 1 Claude \u00b7 docs: 1 \u00b7 review: 1"_s);
        team.isAgentGroup = true;
        QCOMPARE(compositionSummary(team),
                 u"2 Codex \u00b7 1 Claude \u00b7 docs: 1 \u00b7 review: 1"_s);
        QCOMPARE(compositionSummary(CrewInfo{}), QString());
    }

    void compact_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("runs of blanks") << std::optional<QString>(u" gpt \t 5\n mini "_s)
                                        << u"gpt 5 mini"_s;
        QTest::newRow("dash") << std::optional<QString>(u"-"_s) << u"fallback"_s;
        QTest::newRow("blank") << std::optional<QString>(u"  "_s) << u"fallback"_s;
        QTest::newRow("absent") << std::optional<QString>() << u"fallback"_s;
    }

    void compact()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, shown);
        QCOMPARE(compactText(text, u"fallback"_s), shown);
    }
};

QTEST_GUILESS_MAIN(CrewRosterPresentationTest)
#include "CrewRosterPresentationTest.moc"
