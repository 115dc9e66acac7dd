// The Agents page without a daemon: the roster is published to its manager directly. Sidebar
// requests for another machine are dropped, an add-agents request waits for its team, and an
// unchanged roster is not built again.
#include "Agents/CreationEntryPresenter.h"
#include "Agents/AgentsRowPieces.h"
#include "Agents/CrewControlView.h"
#include "Agents/WorktreeMemberSheets.h"

#include "Crew/CrewRosterHeader.h"
#include "GlassChrome/GlassButton.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalFocusBus.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

class RecordingPresenter : public CreationEntryPresenter
{
public:
    QList<bool> opened;
    void openTeamCreation(CrewControlView &, bool guided) override { opened.append(guided); }
    QWidget *headerControls(CrewControlView &) override { return nullptr; }
};

CrewInfo teamOf(const QString &id, int workers)
{
    CrewInfo crew;
    crew.crewId = id;
    crew.project = id;
    crew.managerPaneId = u"%1"_s;
    crew.managerKind = u"codex"_s;
    for (int i = 0; i < workers; ++i) {
        CrewMember member;
        member.paneId = u"%"_s + QString::number(i + 2);
        member.role = u"worker"_s;
        crew.members.append(member);
    }
    return crew;
}

} // namespace

class CrewControlViewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ActiveMachineStore m_machines;
    MainWindowRouter m_router;
    TerminalFocusBus m_focus;
    RecordingPresenter m_presenter;

    std::unique_ptr<CrewControlView> makePage()
    {
        CrewControlManager::Dependencies deps{
            .client = ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s),
                                                           std::nullopt, std::chrono::seconds(1)),
            .dataHome = m_dir.path(),
            .environment = {},
            .defaults =
                // A store of its own: a roster another page saved would be shown at once.
                std::make_shared<DesktopIsolationCore::Defaults>(
                    m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ini"_s)),
            .scope = [this] {
                CrewRosterScope scope;
                scope.dataHome = m_dir.path();
                scope.tmuxSource = u"vaskel"_s;
                scope.machine = m_machines.target();
                return scope;
            },
        };
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        auto page = std::make_unique<CrewControlView>(std::move(services));
        page->setCreationEntryPresenter(&m_presenter);
        return page;
    }

private slots:
    void init()
    {
        m_presenter.opened.clear();
        m_machines.setTarget(MachineTarget::thisMac());
    }

    void dropsRequestsForAnotherMachine()
    {
        auto page = makePage();
        page->setPendingSidebarRequest(
            CrewSidebarRequest{CrewSidebarRequest::Kind::create, {}, MachineTarget::remote(4, u"B"_s)});
        QTRY_VERIFY_WITH_TIMEOUT(!page->pendingSidebarRequest(), 2000);
        QVERIFY(m_presenter.opened.isEmpty());
        page->setPendingSidebarRequest(
            CrewSidebarRequest{CrewSidebarRequest::Kind::create, {}, std::nullopt});
        QTRY_VERIFY_WITH_TIMEOUT(!page->pendingSidebarRequest(), 2000);
        QVERIFY(m_presenter.opened.isEmpty());
        page->setPendingSidebarRequest(
            CrewSidebarRequest{CrewSidebarRequest::Kind::create, {}, MachineTarget::thisMac()});
        QTRY_COMPARE_WITH_TIMEOUT(m_presenter.opened, QList<bool>{true}, 2000);
    }

    void addAgentsWaitsForItsTeam()
    {
        auto page = makePage();
        page->setPendingSidebarRequest(CrewSidebarRequest{CrewSidebarRequest::Kind::addAgents,
                                                          u"fresh"_s, MachineTarget::thisMac()});
        QTest::qWait(0);
        page->manager().publishRoster({teamOf(u"other"_s, 1)});
        QTRY_VERIFY_WITH_TIMEOUT(page->pendingSidebarRequest(), 2000);
        QVERIFY(!page->openDialog());
        page->manager().publishRoster({teamOf(u"other"_s, 1), teamOf(u"fresh"_s, 10)});
        QTRY_VERIFY_WITH_TIMEOUT(page->openDialog(), 2000);
        QVERIFY(!page->pendingSidebarRequest());
        QCOMPARE(page->openDialog()->objectName(), u"crew-add-member-sheet"_s);
        QCOMPARE(page->state().pendingAdd->crewId, u"fresh"_s);
        QCOMPARE(page->state().branchSlug, u"member-11"_s);
        // Ten workers leave room for one more: only 1 is offered.
        auto *sheet = qobject_cast<WorktreeMemberAddSheet *>(page->openDialog());
        QVERIFY(sheet);
        QCOMPARE(sheet->values().countOptions, QList<int>{1});
    }

    /// A team that names no kind takes the page's creatable kinds and remembered manager kind.
    void addKindComesFromTheCreatableKinds()
    {
        auto page = makePage();
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ini"_s));
        CrewControlView::AddKindSource source;
        source.creatableKinds = [] {
            return QList{TerminalViewerCore::PaneAgentKind::OpenCode,
                         TerminalViewerCore::PaneAgentKind::Pi};
        };
        source.defaults = defaults;
        page->setAddKindSource(source);
        CrewInfo team = teamOf(u"plain"_s, 1);
        team.managerKind.reset();
        page->beginAddAgents(team);
        QCOMPARE(page->state().addKind, u"opencode"_s);
        defaults->setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey), u"pi"_s);
        page->beginAddAgents(team);
        QCOMPARE(page->state().addKind, u"pi"_s);
        page->beginAddAgents(teamOf(u"codex"_s, 1));
        QCOMPARE(page->state().addKind, u"codex"_s);
    }

    void aFullTeamOpensNoForm()
    {
        auto page = makePage();
        page->beginAddAgents(teamOf(u"full"_s, 11));
        QVERIFY(!page->openDialog());
        QCOMPARE(page->manager().actionMessage(),
                 LanguageManager::localized("macos.crew.worker_cap_reached"));
    }

    /// Every symbol a team card asks for has artwork, so none is drawn as a blank gap: the
    /// card of a team whose manager is down (recover button) and the entries of its menu.
    void everySymbolOfATeamCardIsDrawn()
    {
        auto page = makePage();
        page->resize(900, 700);
        CrewInfo down = teamOf(u"down"_s, 1);
        down.managerState = u"exited"_s;
        down.members.first().state = u"working"_s;
        page->manager().publishRoster({down});
        page->renderNow();
        QVERIFY(page->findChild<QWidget *>(u"recover-manager-down"_s));

        QStringList used;
        for (const auto *button : page->findChildren<GlassButton *>())
            used << button->symbol();
        for (const auto *view : page->findChildren<AgentsSymbolView *>())
            used << view->symbol();
        for (const auto *menu : page->findChildren<TeamActionMenu *>()) {
            used << menu->triggerSystemImage();
            for (const TeamActionMenu::Item &item : menu->items())
                used << item.systemImage;
        }
        used.removeAll(QString());
        used.removeDuplicates();
        for (const QString &symbol : {u"arrow.clockwise"_s, u"pencil"_s, u"stop.circle"_s,
                                      u"trash"_s, u"plus"_s, u"ellipsis"_s})
            QVERIFY2(used.contains(symbol), qPrintable(symbol));
        QStringList missing;
        for (const QString &symbol : std::as_const(used)) {
            if (!SharedIcon::contains(symbol))
                missing << symbol;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));

        const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            page->grab().save(QDir(folder).filePath(u"crew-control-card-symbols.png"_s));
        }
    }

    void anUnchangedRosterIsNotBuiltAgain()
    {
        auto page = makePage();
        page->resize(900, 700);
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 3)});
        page->renderNow();
        const int builds = page->rosterBuildCount();
        QVERIFY(builds >= 1);
        QVERIFY(page->findChild<QWidget *>(u"crew-member-row-%1"_s));
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 3)});
        page->renderNow();
        QCOMPARE(page->rosterBuildCount(), builds);
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 4)});
        page->renderNow();
        QCOMPARE(page->rosterBuildCount(), builds + 1);
    }
};

QTEST_MAIN(CrewControlViewTest)
#include "CrewControlViewTest.moc"
