#include "Crew/AgentsPageState.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneAgentKind;
using Layout = AgentsPageState::CreationFormLayoutClass;

class AgentsPageStateTest : public QObject
{
    Q_OBJECT

private slots:
    void startingValues()
    {
        const AgentsPageState state = AgentsPageState::initial(nullptr, u"/home/ana"_s);
        QCOMPARE(state.workerCount, 3);
        QCOMPARE(state.groupCount, 2);
        QCOMPARE(state.model, u"sonnet"_s);
        QCOMPARE(state.agentKind, PaneAgentKind::Claude);
        QCOMPARE(state.addCount, 1);
        QCOMPARE(state.addKind, u"claude"_s);
        QVERIFY(state.mixedPreset);
        QVERIFY(!state.useWorktree && !state.deleteBranch);
        QCOMPARE(state.creationShape, AgentsPageState::TeamCreationShape::Ordinary);
        QCOMPARE(state.standaloneAgentRoot, u"/home/ana"_s);
        QVERIFY(std::isinf(state.rosterContentWidth));
        QCOMPARE(state.agentKindOptions,
                 (QList<PaneAgentKind>{PaneAgentKind::Codex, PaneAgentKind::Agy,
                                       PaneAgentKind::Claude, PaneAgentKind::OpenCode,
                                       PaneAgentKind::DshTui, PaneAgentKind::Pi,
                                       PaneAgentKind::CodeBuddy, PaneAgentKind::Cursor}));
        // Claude comes first in the priority order, though it is not first in the list.
        QCOMPARE(state.managerAgentKind, PaneAgentKind::Claude);
        QCOMPARE(state.standaloneAgentKind, PaneAgentKind::Claude);
    }

    void managerModel_data()
    {
        QTest::addColumn<QString>("lastKind");
        QTest::addColumn<QString>("lastModel");
        QTest::addColumn<PaneAgentKind>("kind");
        QTest::addColumn<QString>("model");
        QTest::newRow("claude without a remembered model") << QString() << QString()
                                                           << PaneAgentKind::Claude << u"sonnet"_s;
        QTest::newRow("cursor") << u"cursor"_s << QString() << PaneAgentKind::Cursor << u"auto"_s;
        QTest::newRow("codex") << u"codex"_s << QString() << PaneAgentKind::Codex << u"default"_s;
        QTest::newRow("remembered choice of the kind") << QString() << u"opus"_s
                                                       << PaneAgentKind::Claude << u"opus"_s;
        QTest::newRow("remembered model no longer offered")
            << QString() << u"claude-2-removed"_s << PaneAgentKind::Claude << u"sonnet"_s;
        QTest::newRow("remembered kind not offered for teams")
            << u"gemini"_s << QString() << PaneAgentKind::Claude << u"sonnet"_s;
    }

    void managerModel()
    {
        QFETCH(QString, lastKind);
        QFETCH(QString, lastModel);
        QFETCH(PaneAgentKind, kind);
        QFETCH(QString, model);
        QTemporaryDir dir;
        DesktopIsolationCore::Defaults defaults(dir.filePath(u"d.ini"_s));
        if (!lastKind.isEmpty())
            defaults.setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey), lastKind);
        if (!lastModel.isEmpty())
            defaults.setValue(QString::fromLatin1(AgentsPageState::kLastManagerModelKeyPrefix) +
                                  TerminalViewerCore::rawValue(kind),
                              lastModel);
        const AgentsPageState state = AgentsPageState::initial(&defaults, u"/home/ana"_s);
        QCOMPARE(state.managerAgentKind, kind);
        QCOMPARE(state.managerModel, model);
    }

    void servedModelsFollowTheDefault()
    {
        ControlPlaneCore::ServedModelCatalog catalog;
        ControlPlaneCore::ServedModelCatalog::Kind codex;
        codex.models = {{u"gpt-5"_s, {}, u"GPT-5"_s}, {u"default"_s}, {u"old"_s}};
        codex.models[2].removed = true;
        catalog.kinds[u"codex"_s] = codex;
        const auto options = AgentModelOption::options(PaneAgentKind::Codex, catalog);
        QCOMPARE(options, (QList<AgentModelOption>{{u"default"_s, u"Default"_s},
                                                   {u"gpt-5"_s, u"GPT-5"_s}}));
    }

    void layoutClasses_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<Layout>("layout");
        QTest::newRow("640") << 640.0 << Layout::Wide;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << Layout::Wide;
        QTest::newRow("639.5") << 639.5 << Layout::Medium;
        QTest::newRow("520") << 520.0 << Layout::Medium;
        QTest::newRow("519.9") << 519.9 << Layout::Narrow;
        QTest::newRow("420") << 420.0 << Layout::Narrow;
        QTest::newRow("419") << 419.0 << Layout::Stacked;
        QTest::newRow("not a number") << std::nan("") << Layout::Stacked;
    }

    void layoutClasses()
    {
        QFETCH(double, width);
        QFETCH(Layout, layout);
        QCOMPARE(AgentsPageState::creationFormLayoutClass(width), layout);
    }
};

QTEST_GUILESS_MAIN(AgentsPageStateTest)
#include "AgentsPageStateTest.moc"
