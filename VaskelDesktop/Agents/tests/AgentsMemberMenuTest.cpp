// The member menu of each kind of row, on a roster published to the page's manager: which
// entries a manager, a worker and an agent group's member get, and the removal sheet a worker
// without a name opens.
#include "Agents/CrewControlView.h"
#include "Agents/WorktreeMemberSheets.h"

#include "Crew/CrewRosterPresentation.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalFocusBus.h"
#include "PageTestDependencies.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Sets only the pane, role, member id and state. A test that needs a process name or a branch adds
// it afterwards, and the removal test for a nameless worker relies on no name being given here.
CrewMember workerOf(const QString &pane, const std::optional<QString> &memberId,
                    const std::optional<QString> &state = std::nullopt)
{
    CrewMember member;
    member.paneId = pane;
    member.role = u"worker"_s;
    member.memberId = memberId;
    member.state = state;
    return member;
}

/// The menu's entries in order: object names, "roles" for the role submenu, "restart",
/// "process" for the disabled process caption; separators left out.
QStringList entriesOf(QMenu *menu)
{
    QStringList entries;
    // The restart entry is recognised by its text, so the text is looked up through the same
    // localization as the menu's.
    const QString restart = LanguageManager::localized("macos.agent.restart");
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // The order of these checks matters. A submenu is taken first, whatever its text, and a
        // disabled entry counts as the process caption only when it has no object name; a disabled
        // entry with a name is still listed by that name. An enabled entry without a name gives an
        // empty string, which makes the comparison with the expected list fail.
        if (action->menu())
            entries << u"roles"_s;
        else if (action->text() == restart)
            entries << u"restart"_s;
        else if (!action->isEnabled() && action->objectName().isEmpty())
            entries << u"process"_s;
        else
            entries << action->objectName();
    }
    return entries;
}

} // namespace

// Each test builds a fresh page on stores that all tests share, publishes a roster straight to the
// page's manager and then reads the menus the page has made for its rows.
class AgentsMemberMenuTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ActiveMachineStore m_machines;
    MainWindowRouter m_router;
    TerminalFocusBus m_focus;

    // Nothing in these tests listens on none.sock, so the rosters they look at come from
    // publishRoster alone.
    std::unique_ptr<CrewControlView> makePage()
    {
        CrewControlManager::Dependencies deps =
            pageTestDependencies(m_dir, m_machines, m_dir.filePath(u"none.sock"_s),
                                 std::chrono::seconds(1));
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        return std::make_unique<CrewControlView>(std::move(services));
    }

private slots:
    // Qt Test runs this before every test function and every data row, so the remote target that
    // some tests set does not leak into the next one.
    void init() { m_machines.setTarget(MachineTarget::thisMac()); }

    void entriesPerRow_data()
    {
        QTest::addColumn<CrewInfo>("crew");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QStringList>("entries");

        // One team serves all the team rows; each row picks its member by pane id. The manager is
        // found through managerPaneId and is not in the member list.
        CrewInfo team;
        team.crewId = u"shop"_s;
        team.project = u"shop"_s;
        team.managerPaneId = u"%1"_s;
        team.managerKind = u"codex"_s;
        team.members = {workerOf(u"%2"_s, u"m-2"_s), workerOf(u"%3"_s, std::nullopt),
                        workerOf(u"%4"_s, u"m-4"_s, u"Exited"_s)};
        CrewMember exited = workerOf(u"%5"_s, u"m-5"_s, u"exited"_s);
        // The blanks around the name are deliberate: entriesPerRow expects the caption to say
        // "node" without them.
        exited.processName = u"  node "_s;
        team.members.append(exited);
        // The plain worker's menu, in the order it is shown; entriesPerRow compares whole lists,
        // so a moved entry fails just like a missing one.
        const QStringList worker{u"roles"_s, u"open_terminal"_s, u"stop_current_task"_s,
                                 u"remove_member"_s};
        QTest::newRow("worker with a member id") << team << u"%2"_s << worker;
        QTest::newRow("worker without a member id: no roles")
            << team << u"%3"_s
            << QStringList{u"open_terminal"_s, u"stop_current_task"_s, u"remove_member"_s};
        // The state word is matched exactly here: "Exited" gets the same menu as a worker without
        // a state, and only "exited" in the next row brings the restart entry.
        QTest::newRow("Exited in capitals: no restart") << team << u"%4"_s << worker;
        QTest::newRow("exited: restart with its process")
            << team << u"%5"_s
            << QStringList{u"roles"_s, u"restart"_s, u"process"_s, u"open_terminal"_s,
                           u"stop_current_task"_s, u"remove_member"_s};
        QTest::newRow("manager: no roles, no removal")
            << team << u"%1"_s << QStringList{u"open_terminal"_s, u"stop_current_task"_s};

        // An agent group has no manager pane, and its members get no role, stop or removal entries
        // even though they carry member ids.
        CrewInfo group;
        group.crewId = u"group:@7"_s;
        group.project = u"solo"_s;
        group.isAgentGroup = true;
        group.members = {workerOf(u"%8"_s, u"m-8"_s), workerOf(u"%9"_s, u"m-9"_s, u"exited"_s)};
        QTest::newRow("standalone agent: only open") << group << u"%8"_s
                                                     << QStringList{u"open_terminal"_s};
        // Exiting adds only the restart entry to the group member's short menu. No process name is
        // set on this member, and no process caption is expected.
        QTest::newRow("standalone agent that exited")
            << group << u"%9"_s << QStringList{u"restart"_s, u"open_terminal"_s};
    }
    void entriesPerRow()
    {
        QFETCH(CrewInfo, crew);
        QFETCH(QString, pane);
        QFETCH(QStringList, entries);
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        page->manager().publishRoster({crew});
        // A published roster is not necessarily on screen yet, so each poll renders the page first
        // and then looks for the row's button. The extra parentheses keep the comma expression a
        // single macro argument.
        QTRY_VERIFY_WITH_TIMEOUT((page->renderNow(), page->findChild<QToolButton *>(
                                                         u"member-menu-"_s + pane)),
                                 2000);
        // The button and its popup have separate object names, both ending in the pane id: for %2
        // they are member-menu-%2 and member-menu-popup-%2.
        auto *menu = page->findChild<QMenu *>(u"member-menu-popup-"_s + pane);
        QVERIFY(menu);
        QCOMPARE(entriesOf(menu), entries);
        // entriesOf reduces the caption to "process", so its real text is checked here, for the
        // one row that has it.
        if (entries.contains(u"process"_s)) {
            const QString caption =
                LanguageManager::localized("macos.agent.current_process").arg(u"node"_s);
            const QList<QAction *> actions = menu->actions();
            QVERIFY(std::any_of(actions.begin(), actions.end(),
                                [&](QAction *action) { return action->text() == caption; }));
        }
    }

    /// On another machine than this one the role submenu is not offered.
    void noRolesForAnotherMachine()
    {
        // Set before the page is built and the roster published, so the menu is made for the
        // remote target from the start.
        m_machines.setTarget(MachineTarget::remote(42, u"Studio"_s));
        CrewInfo team;
        team.crewId = u"shop"_s;
        team.project = u"shop"_s;
        team.managerPaneId = u"%1"_s;
        team.members = {workerOf(u"%2"_s, u"m-2"_s)};
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        page->manager().publishRoster({team});
        QTRY_VERIFY_WITH_TIMEOUT(
            (page->renderNow(), page->findChild<QMenu *>(u"member-menu-popup-%2"_s)), 2000);
        // A worker with a member id does get the role submenu on This Mac, as the table above
        // shows, so its absence here comes from the target. The other entries are not checked.
        QVERIFY(!entriesOf(page->findChild<QMenu *>(u"member-menu-popup-%2"_s))
                     .contains(u"roles"_s));
    }

    void removingANamelessWorkerNamesItsRow()
    {
        CrewInfo team;
        team.crewId = u"shop"_s;
        team.project = u"shop"_s;
        team.managerPaneId = u"%1"_s;
        team.members = {workerOf(u"%2"_s, u"m-2"_s)};
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        page->manager().publishRoster({team});
        QTRY_VERIFY_WITH_TIMEOUT(
            (page->renderNow(), page->findChild<QMenu *>(u"member-menu-popup-%2"_s)), 2000);
        QMenu *menu = page->findChild<QMenu *>(u"member-menu-popup-%2"_s);
        // Triggers the action directly, without opening the popup. If the menu had no such entry,
        // no dialog would open and the check on `sheet` would fail.
        for (QAction *action : menu->actions()) {
            if (action->objectName() == u"remove_member"_s)
                action->trigger();
        }
        auto *sheet = qobject_cast<WorktreeMemberRemovalSheet *>(page->openDialog());
        QVERIFY(sheet);
        // The expected title comes from the same label function, with index 0 because the worker
        // is the first member. It must not be empty, or a sheet that names nobody would pass the
        // comparison as well.
        const QString title = CrewRosterPresentation::memberLabel(team.members.first(), 0);
        QVERIFY(!title.isEmpty());
        QCOMPARE(sheet->findChild<QLabel *>(u"dialog-title"_s)->text(),
                 LanguageManager::localized("macos.agents.remove_member_title").arg(title));
        // Opening the sheet leaves the branch deletion off; the user has to choose it.
        QVERIFY(!page->state().deleteBranch);
    }

    /// On another machine Remove member leaves the member in place and says why.
    void removalOnAnotherMachineRemovesNothing()
    {
        m_machines.setTarget(MachineTarget::remote(42, u"Studio"_s));
        CrewInfo team;
        team.crewId = u"shop"_s;
        team.project = u"shop"_s;
        team.managerPaneId = u"%1"_s;
        CrewMember worker = workerOf(u"%2"_s, u"m-2"_s);
        // The sheet offers the delete-branch choice only for a member that has a branch, and this
        // test clicks that choice.
        worker.branch = u"crew/x"_s;
        team.members = {worker};
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        page->manager().publishRoster({team});
        QTRY_VERIFY_WITH_TIMEOUT(
            (page->renderNow(), page->findChild<QMenu *>(u"member-menu-popup-%2"_s)), 2000);
        for (QAction *action : page->findChild<QMenu *>(u"member-menu-popup-%2"_s)->actions()) {
            if (action->objectName() == u"remove_member"_s)
                action->trigger();
        }
        auto *sheet = qobject_cast<WorktreeMemberRemovalSheet *>(page->openDialog());
        QVERIFY(sheet);
        // Turns the branch deletion on before confirming, so the test covers the request that
        // would remove the most.
        sheet->findChild<QAbstractButton *>(u"crew-remove-delete-branch"_s)->click();
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"dialog-remove"_s), Qt::LeftButton);
        QTRY_VERIFY(!page->openDialog());
        // The first part of the message is localized and the rest is fixed text that carries the
        // machine's name, so a change to either shows up here.
        QCOMPARE(page->manager().actionMessage().value_or(QString()),
                 LanguageManager::localized("macos.agents.remove_member") +
                     u" isn't available yet for a remote machine (Studio) \u2014 switch to it "
                     u"directly, or select This Mac."_s);
        // The member is still listed and no mutation is running, which shows that the removal was
        // turned down and is not merely waiting for an answer.
        QCOMPARE(page->manager().crews().first().members.size(), 1);
        QVERIFY(!page->manager().mutationInFlight());
    }
};

QTEST_MAIN(AgentsMemberMenuTest)
#include "AgentsMemberMenuTest.moc"
