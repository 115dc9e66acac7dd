// The Agents page without a daemon: the roster is published to its manager directly. Sidebar
// requests for another machine are dropped, an add-agents request waits for its team, a team
// just made opens its card, the search field and counts line, the layout probes, and an
// unchanged roster is not built again; a member row's chips show their text or are not shown.
#include "Agents/CrewControlView.h"
#include "Agents/AgentsApplicationPage.h"
#include "Agents/AgentsCreationEntries.h"
#include "Agents/AgentsPageRules.h"
#include "Agents/AgentsRowPieces.h"
#include "Agents/CreationController.h"
#include "Agents/CreationEntryPresenter.h"
#include "Agents/WorktreeMemberSheets.h"

#include "CodingAgents/AgentEnablementStore.h"
#include "Crew/CrewLayoutProbe.h"
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/SurfaceSymbol.h"

#include "Crew/CrewRosterHeader.h"
#include "GlassChrome/GlassButton.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "Machines/MyMacsStore.h"
#include "Account/AccountSession.h"
#include "GlassChrome/StatusBanner.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalFocusBus.h"
#include "PageTestDependencies.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Stands in for the real creation entries. It opens nothing and only notes the guided flag of each
// request, so a test can count how often a team form was asked for and tell the plain form from
// the guided starter.
class RecordingPresenter : public CreationEntryPresenter
{
public:
    QList<bool> opened;
    void openTeamCreation(CrewControlView &, bool guided) override { opened.append(guided); }
    // Gives the page no header widget. The test that looks for the create control therefore builds
    // its page with makePage(false) and installs AgentsCreationEntries instead.
    QWidget *headerControls(CrewControlView &) override { return nullptr; }
};

// Builds a roster entry whose id is also its project name. teamOf("a", 3) has manager %1 and
// workers %2, %3 and %4. Pane ids start again for each team, so two teams made here share them,
// and a lookup by pane id alone does not tell which team a row belongs to.
CrewInfo teamOf(const QString &id, int workers)
{
    CrewInfo crew;
    crew.crewId = id;
    crew.project = id;
    // The text is a pane id as it stands, not a placeholder: arg() must not be called on it.
    crew.managerPaneId = u"%1"_s;
    // Since the team names a kind, an add-agents form for it starts with codex. The tests of the
    // fallback kinds reset this field first.
    crew.managerKind = u"codex"_s;
    for (int i = 0; i < workers; ++i) {
        CrewMember member;
        // The manager holds %1, so workers count from %2: i = 0 gives %2, and a team of ten ends
        // at %11.
        member.paneId = u"%"_s + QString::number(i + 2);
        member.role = u"worker"_s;
        crew.members.append(member);
    }
    return crew;
}

// Saves a picture for a person to look at, and only when the environment variable names a folder.
// The results of making the folder and of saving are not checked, so a picture that cannot be
// written does not fail a test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"agents-page-"_s + name + u".png"_s));
}

/// Empty when `label` is hidden, or shows its whole text or a cut of it that ends in "…" and fits
/// where it is drawn; else what is wrong with it.
QString unreadable(const AgentsElidingLabel &label)
{
    // isHidden() is true only for a label that was itself hidden. One that is merely inside a
    // window not yet shown goes on to the checks below.
    if (label.isHidden())
        return {};
    const QString shown = label.shownText();
    const QString name = label.objectName() + u" \""_s + shown + u"\" "_s;
    if (label.width() < label.minimumReadableWidth())
        return name + u"narrower than a letter"_s;
    // The drawn text is measured against the contents rectangle, so the label's margins do not
    // count as room for text.
    if (label.fontMetrics().horizontalAdvance(shown) > label.contentsRect().width())
        return name + u"does not fit"_s;
    if (shown == label.text())
        return {};
    // For "frontend-reviewer" shown as "front…", chopped(1) leaves "front", which must begin the
    // full text. The length check is needed for a lone "…": chopped, it is empty, and every text
    // starts with an empty string, so it would pass as a cut.
    if (shown.size() < 2 || !shown.endsWith(u'…') || !label.text().startsWith(shown.chopped(1)))
        return name + u"is no cut of "_s + label.text();
    return {};
}

} // namespace

// Each test makes its own page, publishes a roster to the page's manager, calls renderNow() and
// then finds widgets by object name. The stores, the focus bus and the presenter are shared by all
// tests and lent to the page as plain pointers, so a page must not outlive them; as a local of its
// test it is gone before init() replaces the router.
class CrewControlViewTest : public QObject
{
    Q_OBJECT

private:
    // Holds the settings files and the socket path the tests use, and is removed together with the
    // test object. No test creates the socket none.sock in it.
    QTemporaryDir m_dir;
    ActiveMachineStore m_machines;
    // Made anew for each test, so a sidebar request left pending by one cannot reach the next. It
    // keeps a pointer to m_machines, which is declared earlier and therefore destroyed later.
    std::unique_ptr<MainWindowRouter> m_router;
    TerminalFocusBus m_focus;
    RecordingPresenter m_presenter;
    // Null except in the machine switcher test, which points this and m_account at its own locals.
    // init() clears both, so the next page is not given objects that no longer exist.
    MyMacsStore *m_macs = nullptr;
    AccountSession *m_account = nullptr;

    // Builds a page with no daemon behind it: the socket path leads to nothing and the timeout is
    // one second, so teams reach the page through publishRoster(). Pass false when the test
    // installs AgentsCreationEntries, so that the recording presenter does not take its place.
    std::unique_ptr<CrewControlView> makePage(bool withPresenter = true)
    {
        CrewControlManager::Dependencies deps =
            pageTestDependencies(m_dir, m_machines, m_dir.filePath(u"none.sock"_s),
                                 std::chrono::seconds(1));
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = m_router.get();
        services.focusBus = &m_focus;
        services.macs = m_macs;
        if (m_account)
            services.account = m_account;
        // The page takes over the manager with the moved services. The machines, router, focus bus
        // and account objects stay owned by the test.
        auto page = std::make_unique<CrewControlView>(std::move(services));
        if (withPresenter)
            page->setCreationEntryPresenter(&m_presenter);
        return page;
    }

    /// The ids of the page's own probes (pieces from elsewhere carry probes of their own).
    static QStringList pageProbes(CrewControlView &page)
    {
        QStringList ids;
        for (auto *probe : page.findChildren<CrewLayoutProbe *>()) {
            // The prefix "layout-probe-" is 13 characters long, so "layout-probe-row-a" yields
            // "row-a". A change of the prefix needs a change of the number.
            if (probe->objectName().startsWith(u"layout-probe-"_s))
                ids.append(probe->objectName().mid(13));
        }
        return ids;
    }

    // Renders first, so a change made just before the call is already in the cards. A card that
    // does not exist counts as not expanded, as does one without the property; a test that must
    // tell these apart has to look for the card itself.
    static bool expanded(CrewControlView &page, const QString &crewId)
    {
        page.renderNow();
        auto *card = page.findChild<QWidget *>(u"crew-card-"_s + crewId);
        return card && card->property("expanded").toBool();
    }

private slots:
    // Qt Test runs this before every test function and again before each data row, so no row sees
    // openings, a remote machine or a pending request left by the row before it.
    void init()
    {
        m_presenter.opened.clear();
        m_macs = nullptr;
        m_account = nullptr;
        m_machines.setTarget(MachineTarget::thisMac());
        m_router = std::make_unique<MainWindowRouter>(nullptr, &m_machines);
    }

    // A form may open only for a request made while the page's own machine was the target. The
    // second column is the number of openings the presenter should have noted.
    void dropsRequestsForAnotherMachine_data()
    {
        QTest::addColumn<int>("madeFor"); // 0 this machine, 1 another one, 2 none
        QTest::addColumn<int>("opened");
        QTest::newRow("made here") << 0 << 1;
        QTest::newRow("made for B, delivered here") << 1 << 0;
        QTest::newRow("made for no machine") << 2 << 0;
    }

    /// Every symbol the page draws has a drawing in the symbol set: a missing one leaves an
    /// empty gap (a team card's chevron, the Create button's plus) or a stand-in letter.
    void everySymbolThePageDrawsExists_data()
    {
        // The names are listed by hand, so a symbol newly drawn by the page has to be added here.
        // everySymbolOfATeamCardIsDrawn() differs in that it collects the names from built
        // widgets.
        QTest::addColumn<QString>("symbol");
        for (const char *name :
             {"chevron.down", "chevron.right", "circle.fill", "exclamationmark.circle",
              "exclamationmark.triangle", "info.circle", "person.3", "plus.circle.fill",
              "stop.circle", "wifi.exclamationmark", "arrow.clockwise", "desktopcomputer",
              "server.rack", "xmark"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Asks the symbol set whether it knows the name and builds no page, so it shows that a drawing
    // exists, not that some widget uses it.
    void everySymbolThePageDrawsExists()
    {
        QFETCH(QString, symbol);
        QVERIFY(SharedIcon::contains(symbol));
    }

    /// The header's machine switcher, there only with a store of the account's machines:
    /// choosing Studio in its menu switches the page's machine once the list confirms it; a
    /// Studio gone from the account meanwhile leaves a notice whose close button takes it away.
    void headerMachineSwitcherSwitchesThePage()
    {
        // init() left m_macs null, so this page has no list of machines and must have no switcher
        // either. The page is destroyed at the end of the statement.
        QVERIFY(!makePage()->machineSwitcher());
        const auto record = [](qint64 id, const QString &name) {
            RelayClientCore::RelayDaemon daemon;
            daemon.id = id;
            daemon.machineName = name;
            daemon.connected = true;
            return daemon;
        };
        // What the account answers at the moment. The store's fetch function refers to this
        // variable, so assigning to it changes the next answer. The record named "here" matches
        // the name given to the store for this machine, which makes Studio, id 4, the other one.
        QList<RelayClientCore::RelayDaemon> listed{record(1, u"here"_s), record(4, u"Studio"_s)};
        MyMacsStore macs(
            [&]() -> QCoro::Task<std::expected<QList<RelayClientCore::RelayDaemon>, QString>> {
                const QList<RelayClientCore::RelayDaemon> answer = listed;
                co_return answer;
            },
            {u"here"_s});
        // The store and the account are declared before the page, so the page, which points at
        // both, is destroyed first.
        AccountSession account;
        account.markSignedIn(7);
        m_macs = &macs;
        m_account = &account;
        // The store and the account have to be set by now, because makePage() hands them over
        // while building the page.
        auto page = makePage();
        QVERIFY(page->machineSwitcher() && page->machineSwitcher()->isHidden()); // nothing listed yet
        page->resize(900, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        GlobalMachineSwitcherControl *control = page->machineSwitcher();
        QVERIFY(control);
        // Shown, the page fetched the list: another machine is on it.
        QTRY_VERIFY_WITH_TIMEOUT(control->isVisible(), 2000);
        auto *reload = page->findChild<GlassButton *>(u"crew-control-reload"_s);
        // The switcher must end left of the reload button. The check is retried because the header
        // is laid out again once the switcher appears. The positions are relative to a parent, so
        // they compare only while both controls share one.
        QTRY_VERIFY_WITH_TIMEOUT(control->geometry().right() < reload->geometry().left(), 2000);
        saveShot(page.get(), u"machine-switcher"_s);

        // The list that takes effect between the opening of the menu and the click. For the first
        // choice it equals the present one, so nothing changes; for the second, Studio is missing
        // from it.
        QList<RelayClientCore::RelayDaemon> next = listed;
        // Opens the menu, lets it take up the fetched list, then clicks the entry. The action is
        // looked up after the posted calls have run, because the menu may have been filled again
        // by then.
        const auto choose = [&](const QString &entry) {
            QTest::mouseClick(control, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return control->menu() && control->menu()->isVisible(); }));
            // The menu follows the list the opening asked for before it is clicked.
            QCoreApplication::sendPostedEvents(control, QEvent::MetaCall);
            QMenu *menu = control->menu();
            auto *action = menu->findChild<QAction *>(entry);
            QVERIFY(action);
            // The answer is swapped while the menu still offers Studio. Swapped earlier, the list
            // fetched on opening would already lack the entry and there would be nothing to
            // choose.
            if (entry == u"machine-switcher-pick-4"_s)
                listed = next;
            const QPoint at = menu->actionGeometry(action).center();
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        };
        choose(u"machine-switcher-pick-4"_s);
        // The target changes only after the list has been fetched again and still holds Studio, so
        // this has to wait rather than compare at once.
        QTRY_COMPARE_WITH_TIMEOUT(m_machines.target(), MachineTarget::remote(4, u"Studio"_s), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(control->text(), u"Studio"_s, 2000);
        QVERIFY(!page->findChild<StatusBanner *>(u"machine-switcher-notice"_s));

        // Studio leaves the account between the menu's opening and the choice.
        next = {record(1, u"here"_s)};
        choose(u"machine-switcher-pick-4"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_machines.switcherNotice(),
                                  std::optional(ActiveMachineStore::SwitcherNotice::MacRemoved), 2000);
        // The first choice had made Studio the target. Its removal therefore has to bring the page
        // back to this Mac, not merely leave the target alone.
        QCOMPARE(m_machines.target(), MachineTarget::thisMac());
        StatusBanner *notice = nullptr;
        // The banner is looked up again at each try, since it exists only after the page has taken
        // up the store's notice. The assignment leaves the found banner in the variable for the
        // checks below.
        QTRY_VERIFY_WITH_TIMEOUT(
            (notice = page->findChild<StatusBanner *>(u"machine-switcher-notice"_s)) &&
                notice->isVisible(),
            2000);
        QCOMPARE(notice->messageLabel()->text(),
                 LanguageManager::localized("macos.machine_switcher_menu.mac_removed"));
        QCOMPARE(notice->dismissButton()->accessibleName(), LanguageManager::localized("crew.close"));
        page->renderNow();
        saveShot(page.get(), u"machine-switcher-notice"_s);
        QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
        // Closing works in two steps: the store drops its notice, then the page takes the banner
        // away. Each is waited for, so a failure tells which step did not happen.
        QTRY_VERIFY_WITH_TIMEOUT(!m_machines.switcherNotice(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->findChild<StatusBanner *>(u"machine-switcher-notice"_s), 2000);
    }

    void dropsRequestsForAnotherMachine()
    {
        QFETCH(int, madeFor);
        auto page = makePage();
        // Setting the pending action directly skips requestCrewSidebarAction(), so the request
        // carries no machine.
        if (madeFor == 2) {
            m_router->setPendingCrewSidebarAction(MainWindowRouter::CreateTeam{});
        } else {
            // The target is B only while the request is made and is back on this Mac before the
            // wait below runs the event loop. The page thus gets, on this Mac, a request made for
            // machine 4.
            if (madeFor == 1)
                m_machines.setTarget(MachineTarget::remote(4, u"B"_s));
            m_router->requestCrewSidebarAction(MainWindowRouter::CreateTeam{});
            m_machines.setTarget(MachineTarget::thisMac());
        }
        // A request is cleared whether it is carried out or dropped. Its disappearance shows that
        // the page has dealt with it, and only then does the number of openings mean anything.
        QTRY_VERIFY_WITH_TIMEOUT(!m_router->pendingCrewSidebarAction(), 2000);
        QTEST(int(m_presenter.opened.size()), "opened");
        // The sidebar's request opens the team form itself, never the guided starter.
        QVERIFY(!m_presenter.opened.contains(true));
    }

    // The request names a team the first roster lacks. It has to stay pending with no dialog
    // through that roster, and be used up by the one that brings the team.
    void addAgentsWaitsForItsTeam()
    {
        auto page = makePage();
        m_router->requestCrewSidebarAction(MainWindowRouter::AddAgents{u"fresh"_s});
        // Runs the events already posted, so the page can see the request before any roster
        // arrives.
        QTest::qWait(0);
        page->manager().publishRoster({teamOf(u"other"_s, 1)});
        QTRY_VERIFY_WITH_TIMEOUT(m_router->pendingCrewSidebarAction(), 2000);
        QVERIFY(!page->openDialog());
        page->manager().publishRoster({teamOf(u"other"_s, 1), teamOf(u"fresh"_s, 10)});
        QTRY_VERIFY_WITH_TIMEOUT(page->openDialog(), 2000);
        QVERIFY(!m_router->pendingCrewSidebarAction());
        // Of the two teams "other" comes first and would be open by default, so an open "fresh"
        // card shows that the request selected its team.
        QVERIFY(expanded(*page, u"fresh"_s));
        QCOMPARE(page->openDialog()->objectName(), u"crew-add-member-sheet"_s);
        QCOMPARE(page->state().pendingAdd->crewId, u"fresh"_s);
        // The suggested branch counts on from the workers already there: ten of them make the new
        // one member-11.
        QCOMPARE(page->state().branchSlug, u"member-11"_s);
        // Ten workers leave room for one more: only 1 is offered.
        auto *sheet = qobject_cast<WorktreeMemberAddSheet *>(page->openDialog());
        QVERIFY(sheet);
        QCOMPARE(sheet->values().countOptions, QList<int>{1});
    }

    // A request still waiting for its team must end with the page being left. Otherwise a form
    // would spring up when the team appears later.
    void leavingThePageDropsItsRequest()
    {
        auto page = makePage();
        // The page has to be shown first, because hiding a widget that was never visible sends it
        // no hide event.
        page->show();
        m_router->requestCrewSidebarAction(MainWindowRouter::AddAgents{u"later"_s});
        QTest::qWait(0);
        QVERIFY(m_router->pendingCrewSidebarAction());
        page->hide();
        QVERIFY(!m_router->pendingCrewSidebarAction());
        // The team the request was waiting for arrives now, and still no form may open.
        page->manager().publishRoster({teamOf(u"later"_s, 1)});
        QTest::qWait(0);
        QVERIFY(!page->openDialog());
    }

    void aTeamJustMadeOpensItsCard()
    {
        auto page = makePage(false);
        page->resize(900, 700);
        auto *entries = new AgentsCreationEntries(
            page.get(),
            ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s), std::nullopt,
                                                 std::chrono::seconds(1)),
            m_dir.path());
        page->manager().publishRoster({teamOf(u"a"_s, 1), teamOf(u"b"_s, 1)});
        // With nothing chosen yet, the first team of the roster is the open one. This is the state
        // the signal below has to change.
        QVERIFY(expanded(*page, u"a"_s));
        QVERIFY(!expanded(*page, u"b"_s));
        // The controller's signal is raised by hand, since without a daemon no team can really be
        // created. The team is already in the roster, so its card can open at once.
        emit entries->controller()->teamCreated(u"b"_s);
        QVERIFY(expanded(*page, u"b"_s));
        // Without a search only one card is open, so opening b has to close a.
        QVERIFY(!expanded(*page, u"a"_s));
        // The create menu sits in the header once the entries are installed.
        QVERIFY(page->findChild<QWidget *>(u"crew-control-create"_s));
    }

    // The form starts with claude. If that is not enabled, the first enabled kind other than
    // dshtui takes its place: from dshtui and pi comes pi. dshtui is taken only when nothing else
    // is enabled, and an enabled claude stays even when it is listed after codex.
    void enabledKindsKeepTheFormsWorkerKind_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("worker");
        QTest::newRow("claude gone, dshtui not chosen")
            << QStringList{u"dshtui"_s, u"pi"_s} << u"pi"_s;
        QTest::newRow("only dshtui") << QStringList{u"dshtui"_s} << u"dshtui"_s;
        QTest::newRow("claude still enabled") << QStringList{u"codex"_s, u"claude"_s}
                                              << u"claude"_s;
    }

    void enabledKindsKeepTheFormsWorkerKind()
    {
        QFETCH(QStringList, enabled);
        auto page = makePage(false);
        auto *entries = new AgentsCreationEntries(
            page.get(),
            ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s), std::nullopt,
                                                 std::chrono::seconds(1)),
            m_dir.path());
        // Checks the starting point: the rows expect claude to be kept or replaced, which means
        // little if the form began with another kind.
        QCOMPARE(entries->controller()->state().agentKind,
                 TerminalViewerCore::PaneAgentKind::Claude);
        ControlPlaneCore::AgentSettings settings;
        for (const QString &id : enabled)
            settings.agents.append({id, id});
        settings.enabledAgents = enabled;
        settings.agentsConfirmed = true;
        entries->enablement()->setSettings(settings);
        QTEST(TerminalViewerCore::rawValue(entries->controller()->state().agentKind), "worker");
    }

    /// The add-agents form offers the enabled kinds, dshtui never, in the display order.
    void theAddFormOffersTheEnabledKinds()
    {
        auto page = makePage(false);
        auto *entries = new AgentsCreationEntries(
            page.get(),
            ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s), std::nullopt,
                                                 std::chrono::seconds(1)),
            m_dir.path());
        ControlPlaneCore::AgentSettings settings;
        for (const QString &id : {u"pi"_s, u"dshtui"_s, u"claude"_s})
            settings.agents.append({id, id});
        // The order here is pi, dshtui, claude, while the form must offer claude, pi. The
        // difference shows that the display order decides, not the order of the settings.
        settings.enabledAgents = QList<QString>{u"pi"_s, u"dshtui"_s, u"claude"_s};
        settings.agentsConfirmed = true;
        entries->enablement()->setSettings(settings);
        // The team is passed in directly, so the form opens without any roster having been
        // published.
        page->beginAddAgents(teamOf(u"t"_s, 1));
        QVERIFY(page->openDialog());
        auto *sheet = qobject_cast<WorktreeMemberAddSheet *>(page->openDialog());
        QVERIFY(sheet);
        QCOMPARE(sheet->values().kindOptions, (QStringList{u"claude"_s, u"pi"_s}));
    }

    void searchesAndCounts()
    {
        auto page = makePage();
        page->resize(900, 700);
        CrewInfo busy = teamOf(u"shop"_s, 3);
        busy.members[1].state = u"busy"_s;
        CrewInfo group;
        group.crewId = u"g"_s;
        group.project = u"helpers"_s;
        group.isAgentGroup = true;
        // The group takes its two workers from a made team but has no manager, so it adds two
        // agents to the count, not three.
        group.members = {teamOf(u"x"_s, 2).members};
        // teamOf() would give the group %2 and %3, which the shop team already uses. Other ids
        // keep the two apart.
        group.members[0].paneId = u"%20"_s;
        group.members[1].paneId = u"%21"_s;
        page->manager().publishRoster({busy, group});
        page->renderNow();
        auto *counts = page->findChild<QLabel *>(u"crew-roster-counts"_s);
        auto *working = page->findChild<QLabel *>(u"crew-roster-working"_s);
        QVERIFY(counts && working);
        // A team of a manager and three workers, one busy, and a group of two: six agents.
        QCOMPARE(QStringList({counts->text(), working->text()}),
                 AgentsPageRules::rosterCountTexts(0, 2, 6, 1));
        auto *search = page->findChild<QLineEdit *>(u"crew-search-field"_s);
        QVERIFY(search);
        // "help" is found in the project name "helpers" and not in "shop", so only the group's
        // card may remain.
        QTest::keyClicks(search, u"help"_s);
        page->renderNow();
        QVERIFY(!page->findChild<QWidget *>(u"crew-card-shop"_s));
        QVERIFY(page->findChild<QWidget *>(u"crew-card-g"_s));
        // The keys are added to what is already in the field. The search is now "helpzzz", which
        // matches neither entry.
        QTest::keyClicks(search, u"zzz"_s);
        page->renderNow();
        QVERIFY(page->findChild<QWidget *>(u"crew-search-empty"_s));
        // An empty search has to bring back the shop card, and open, as the first team of the
        // roster.
        search->clear();
        page->renderNow();
        QVERIFY(page->findChild<QWidget *>(u"crew-card-shop"_s));
        QVERIFY(expanded(*page, u"shop"_s));
    }

    void layoutProbesOnlyWhileSwitchedOn()
    {
        auto page = makePage();
        page->resize(900, 700);
        page->manager().publishRoster({teamOf(u"a"_s, 1)});
        page->show();
        page->renderNow();
        // The member rows must exist at this point. Without this check, a roster that was never
        // built would also have no probes and the next line would pass for the wrong reason.
        QVERIFY(page->findChild<QWidget *>(u"crew-member-row-%1"_s));
        QVERIFY(pageProbes(*page).isEmpty());
        GlassEnvironment::set(page.get(), GlassEnvironment::Key::crewMemberRowProbeEnabled, true);
        page->renderNow();
        QStringList ids = pageProbes(*page);
        // Sorted so that the comparison does not depend on the order in which the widgets are
        // found.
        ids.sort();
        // A team with one worker gives four probes: the container, the row of the team, and the
        // member rows of manager %1 and worker %2.
        QCOMPARE(ids, (QStringList{u"container"_s, u"member-row-%1"_s, u"member-row-%2"_s,
                                   u"row-a"_s}));
        // The sizes reach the page only after the layout has run, so both are waited for.
        QTRY_VERIFY(page->rosterLayout().widths.value(u"container"_s) > 0);
        QTRY_VERIFY(page->rosterLayout().headerFrames.value(u"row-a"_s).width() > 0);
        GlassEnvironment::set(page.get(), GlassEnvironment::Key::crewMemberRowProbeEnabled, false);
        page->renderNow();
        QVERIFY(pageProbes(*page).isEmpty());
    }

    /// The empty roster's icon is the shared team artwork, drawn.
    void theEmptyStateDrawsItsIcon()
    {
        auto page = makePage();
        page->resize(900, 700);
        page->manager().publishRoster({});
        // The comma makes each try render the page before it looks for the widget.
        QTRY_VERIFY_WITH_TIMEOUT(
            (page->renderNow(), page->findChild<QWidget *>(u"surface-empty-state"_s)), 2000);
        auto *symbol = page->findChild<QWidget *>(u"surface-empty-state"_s)
                           ->findChild<SurfaceSymbol *>();
        QVERIFY(symbol);
        QImage image(symbol->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Only DrawChildren is passed, without the window background, so the pixels that end up in
        // the image come from the symbol's own drawing.
        symbol->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
        // More than a tenth of the pixels must be painted: a symbol of 40 by 40 has 1600, so at
        // least 161. A symbol of no size fails too, since 0 is not more than 0.
        QVERIFY2(painted > image.width() * image.height() / 10, qPrintable(QString::number(painted)));
    }

    void aCardShowsItsWholeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << u"studio"_s;
        QTest::newRow("two words") << u"Back Office"_s;
        QTest::newRow("wide letters") << u"WWWWMMMM"_s;
    }

    void aCardShowsItsWholeName()
    {
        QFETCH(QString, name);
        auto page = makePage();
        page->resize(1000, 700);
        CrewInfo crew = teamOf(u"t"_s, 1);
        // Only the shown name changes. The id stays "t", because the object names of the card's
        // widgets are made from it.
        crew.project = name;
        page->manager().publishRoster({crew});
        page->renderNow();
        auto *identity = page->findChild<QWidget *>(u"crew-identity-t"_s);
        QVERIFY(identity);
        QStringList texts;
        for (auto *label : identity->findChildren<QLabel *>())
            texts.append(label->text());
        // The labels' own text is compared, so a name shortened before it reaches a label is
        // caught. A failure prints all the texts that were found.
        QVERIFY2(texts.contains(name), qPrintable(texts.join(u" | "_s)));
    }

    /// The detail pieces at widths measured from the chips themselves: whole, cut with "…" while
    /// a letter fits, hidden (with everything after) below that.
    void rowPiecesShowOrHide_data()
    {
        QTest::addColumn<int>("room");  // 0 both, 1 first and a cut second, 2 first and a letter
                                        // short of the second, 3 a cut first, 4 a letter short
                                        // of the first, 5 nothing
        QTest::addColumn<QString>("first");  // whole, cut, hidden
        QTest::addColumn<QString>("second");
        QTest::newRow("room for both") << 0 << u"whole"_s << u"whole"_s;
        QTest::newRow("second cut") << 1 << u"whole"_s << u"cut"_s;
        QTest::newRow("second hidden") << 2 << u"whole"_s << u"hidden"_s;
        QTest::newRow("first cut, second hidden") << 3 << u"cut"_s << u"hidden"_s;
        QTest::newRow("both hidden") << 4 << u"hidden"_s << u"hidden"_s;
        QTest::newRow("no room") << 5 << u"hidden"_s << u"hidden"_s;
    }

    void rowPiecesShowOrHide()
    {
        QFETCH(int, room);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QWidget host;
        host.resize(800, 40);
        auto &detail = *new AgentsRowDetail(&host);
        auto *one = new AgentsStatusChip(u"frontend-reviewer"_s, AgentsStatusChip::Tone::info);
        auto *two = new AgentsStatusChip(u"feature/narrow-rows"_s, AgentsStatusChip::Tone::info);
        one->setObjectName(u"one"_s);
        two->setObjectName(u"two"_s);
        detail.addPiece(one);
        detail.addPiece(two);
        // The widths come from the chips rather than from fixed numbers, so the cases hold for
        // whatever font the machine uses.
        const int whole = one->sizeHint().width();
        // Indexed by the room column; 4 is the gap between the chips. If the first chip is 120
        // wide and the second readable from 30, index 1 gives 157 and leaves the second 33, so it
        // is cut. Index 2 gives 153 and leaves 29, one short, so it is hidden. Indexes 3 and 4 do
        // the same around the first chip's smallest readable width.
        const int widths[] = {
            whole + 4 + two->sizeHint().width(),
            whole + 4 + two->minimumReadableWidth() + 3,
            whole + 4 + two->minimumReadableWidth() - 1,
            one->minimumReadableWidth() + 2,
            one->minimumReadableWidth() - 1,
            0,
        };
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The host has no layout, so the width set here stays. It is set after the host is shown,
        // so the pieces are arranged for this width.
        detail.setGeometry(0, 0, widths[room], detail.sizeHint().height());
        const auto state = [](const AgentsStatusChip &chip) {
            if (chip.isHidden())
                return u"hidden"_s;
            return chip.shownText() == chip.text() ? u"whole"_s : u"cut"_s;
        };
        QCOMPARE(state(*one), first);
        QCOMPARE(state(*two), second);
        for (const AgentsStatusChip *chip : {one, two}) {
            QVERIFY2(unreadable(*chip).isEmpty(), qPrintable(unreadable(*chip)));
            // right() is the last pixel inside the chip: one at 0 with a width of 100 ends at 99
            // and just fits a row of 100.
            if (!chip->isHidden())
                QVERIFY(chip->geometry().right() < detail.width());
        }
    }

    /// However narrow the page, a member's chips show their text, cut with "…" if they must, or
    /// are not shown; at full width they are whole.
    void narrowRowsKeepTheirChipsReadable_data()
    {
        QTest::addColumn<int>("width");
        for (int width : {900, 560, 520, 480, 440, 400, 360})
            QTest::addRow("%d", width) << width;
    }

    void narrowRowsKeepTheirChipsReadable()
    {
        QFETCH(int, width);
        auto page = makePage();
        // The three workers have four chips between them: a specialization, a specialization with
        // a branch, and a long branch. This is the number the full-width check expects.
        CrewInfo crew = teamOf(u"shop"_s, 3);
        crew.project = u"Shop Team"_s;
        crew.members[0].specialization = u"frontend-reviewer"_s;
        crew.members[0].agentKind = u"codex"_s;
        crew.members[1].specialization = u"qa"_s;
        crew.members[1].branch = u"feature/narrow-rows"_s;
        crew.members[2].branch = u"vaskel/worker-3-long-branch-name"_s;
        page->manager().publishRoster({crew});
        page->resize(width, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QStringList faults;
        int whole = 0;
        // Called again and again until the rows have settled. Each call renders and starts from
        // empty results, otherwise faults of an unfinished layout would remain and the whole chips
        // would be counted twice.
        const auto settled = [&] {
            page->renderNow();
            faults.clear();
            whole = 0;
            const auto labels = page->findChildren<AgentsElidingLabel *>();
            // A page without its rows has no faults to find, so too few labels must count as not
            // ready. The comma returns false after noting the reason.
            if (labels.size() < 4)
                return faults.append(u"the member rows are not built"_s), false;
            for (const AgentsElidingLabel *label : labels) {
                // Only labels sitting directly in a member's detail area are judged; eliding
                // labels elsewhere on the page are passed over.
                if (!label->parentWidget()->objectName().startsWith(u"member-detail-"_s))
                    continue;
                if (const QString fault = unreadable(*label); !fault.isEmpty())
                    faults.append(fault);
                whole += !label->isHidden() && label->shownText() == label->text();
                QWidget *detail = label->parentWidget();
                if (!label->isHidden() && label->geometry().right() >= detail->width())
                    faults.append(label->objectName() + u" leaves its row"_s);
            }
            return faults.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(faults.join(u"; "_s)), 5000);
        // At 900 all four chips must be whole. Narrower pages may cut or hide them, so there the
        // number is not checked.
        if (width >= 900)
            QCOMPARE(whole, 4);
        saveShot(page.get(), u"row-chips-"_s + QString::number(width));
    }

    /// A team that names no kind takes the page's creatable kinds and remembered manager kind.
    void addKindComesFromTheCreatableKinds()
    {
        auto page = makePage();
        // The file name is new on each run, so no manager kind is remembered at the start.
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ini"_s));
        CrewControlView::AddKindSource source;
        // OpenCode comes first and is therefore the kind taken while nothing is remembered.
        source.creatableKinds = [] {
            return QList{TerminalViewerCore::PaneAgentKind::OpenCode,
                         TerminalViewerCore::PaneAgentKind::Pi};
        };
        source.defaults = defaults;
        page->setAddKindSource(source);
        CrewInfo team = teamOf(u"plain"_s, 1);
        // Without this the team's own codex would decide and the source would not be asked.
        team.managerKind.reset();
        page->beginAddAgents(team);
        QCOMPARE(page->state().addKind, u"opencode"_s);
        // The remembered kind has to win over the first of the list, and the next form has to
        // notice it without the source being set again.
        defaults->setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey), u"pi"_s);
        page->beginAddAgents(team);
        QCOMPARE(page->state().addKind, u"pi"_s);
        // A kind named by the team comes before the source: codex is used although it is neither
        // remembered nor among the creatable kinds.
        page->beginAddAgents(teamOf(u"codex"_s, 1));
        QCOMPARE(page->state().addKind, u"codex"_s);
    }

    /// The application's add-kind source weighs the daemon's agent scores once its settings
    /// are loaded; before, the display order decides.
    void addKindWeighsTheDaemonsScores()
    {
        auto page = makePage(false);
        auto *entries = new AgentsCreationEntries(
            page.get(),
            ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s), std::nullopt,
                                                 std::chrono::seconds(1)),
            m_dir.path());
        page->setAddKindSource(addKindSourceOf(
            entries, std::make_shared<DesktopIsolationCore::Defaults>(m_dir.filePath(
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + u".ini"_s))));
        ControlPlaneCore::AgentSettings settings;
        for (const QString &id : {u"codex"_s, u"opencode"_s})
            settings.agents.append({id, id});
        settings.enabledAgents = QList<QString>{u"codex"_s, u"opencode"_s};
        settings.agentsConfirmed = true;
        entries->enablement()->setSettings(settings);
        CrewInfo team = teamOf(u"plain"_s, 1);
        team.managerKind.reset();
        page->beginAddAgents(team);
        // No scores are set yet, so the display order decides and puts codex first.
        QCOMPARE(page->state().addKind, u"codex"_s);
        // The scores are optional, so they have to be created before one is stored. Only opencode
        // gets one, which is enough to put it ahead of codex.
        settings.agentScores.emplace();
        (*settings.agentScores)[u"opencode"_s].effectiveScore = 9;
        entries->enablement()->setSettings(settings);
        // The kind is chosen when the form is begun, so the new scores show only after a second
        // call.
        page->beginAddAgents(team);
        QCOMPARE(page->state().addKind, u"opencode"_s);
    }

    /// Every symbol a team card asks for has artwork, so none is drawn as a blank gap: the
    /// card of a team whose manager is down (recover button) and the entries of its menu.
    void everySymbolOfATeamCardIsDrawn()
    {
        auto page = makePage();
        page->resize(900, 700);
        // The manager has exited while its worker still works, the state in which the card shows
        // the recover button.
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
        // Widgets without a symbol report an empty name, which must not be looked up as a missing
        // drawing.
        used.removeAll(QString());
        used.removeDuplicates();
        // These must be among the names found. If the search missed the card or its menu, the list
        // would be short or empty and the check below would pass without having looked at much.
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

    // Eleven workers are the limit, which fits the ten-worker team above that is offered exactly
    // one more. Past it no form opens, and the reason appears as the manager's message.
    void aFullTeamOpensNoForm()
    {
        auto page = makePage();
        page->beginAddAgents(teamOf(u"full"_s, 11));
        QVERIFY(!page->openDialog());
        QCOMPARE(page->manager().actionMessage(),
                 LanguageManager::localized("macos.crew.worker_cap_reached"));
    }

    void anUnchangedRosterIsNotBuiltAgain()
    {
        auto page = makePage();
        page->resize(900, 700);
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 3)});
        page->renderNow();
        const int builds = page->rosterBuildCount();
        // At least one build must have happened, or an unchanged count further down would prove
        // nothing.
        QVERIFY(builds >= 1);
        QVERIFY(page->findChild<QWidget *>(u"crew-member-row-%1"_s));
        // The same teams are made again as new objects, so the roster has to be compared by
        // content. A build here would throw away widgets for no change.
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 3)});
        page->renderNow();
        QCOMPARE(page->rosterBuildCount(), builds);
        // Team b grows from three workers to four. That must lead to exactly one more build.
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 4)});
        page->renderNow();
        QCOMPARE(page->rosterBuildCount(), builds + 1);
    }

    /// An open team or member menu stays open while another team changes, and what is chosen
    /// from it still acts: its control lives across the rebuild.
    void anOpenMenuOutlivesAnotherTeamsChange()
    {
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->manager().publishRoster({teamOf(u"a"_s, 1), teamOf(u"b"_s, 1)});
        page->renderNow();
        // A QPointer becomes null when its widget is deleted, so it can show later whether the
        // button outlived the rebuild.
        const QPointer trigger = page->findChild<TeamActionMenu *>(u"crew-menu-a"_s);
        QVERIFY(trigger);
        QTest::mouseClick(trigger, Qt::LeftButton, {}, trigger->rect().center());
        QTRY_VERIFY(trigger->menu()->isVisible());
        saveShot(trigger->menu(), u"team-menu-open"_s);

        // Both builds of this test are counted from here: team b changes once with a's team menu
        // open and once with the member menu open.
        const int builds = page->rosterBuildCount();
        page->manager().publishRoster({teamOf(u"a"_s, 1), teamOf(u"b"_s, 3)});
        page->renderNow();
        QCOMPARE(page->rosterBuildCount(), builds + 1);
        QVERIFY(trigger);
        // The card must hold the very same button, not a new one of the same name beside a
        // leftover old one.
        QCOMPARE(page->findChild<TeamActionMenu *>(u"crew-menu-a"_s), trigger.data());
        QTRY_VERIFY(trigger->isVisible());
        QVERIFY(trigger->menu()->isVisible());
        QAction *rename = nullptr;
        for (QAction *action : trigger->menu()->actions()) {
            // The entry is found by its data, not its label, so the test does not depend on the
            // language.
            if (action->data().toString() == u"rename"_s)
                rename = action;
        }
        QVERIFY(rename);
        QTest::mouseClick(trigger->menu(), Qt::LeftButton, {},
                          trigger->menu()->actionGeometry(rename).center());
        // The menu was opened before the rebuild and still has to reach the page: the rename form
        // opens for team a, filled with its present name.
        QTRY_VERIFY(page->openDialog());
        QCOMPARE(page->openDialog()->objectName(), u"crew-rename-dialog"_s);
        QVERIFY(page->state().pendingTeamRename);
        QCOMPARE(page->state().pendingTeamRename->crewId, u"a"_s);
        QCOMPARE(page->state().groupRenameText, u"a"_s);
        // Closes the form so that the member menu below is not blocked by an open dialog.
        QTest::keyClick(page->openDialog(), Qt::Key_Escape);
        QTRY_VERIFY(!page->openDialog());

        // A member's menu: team a's worker %2, while team b loses a worker.
        const QPointer memberButton = page->findChild<QToolButton *>(u"member-menu-%2"_s);
        QVERIFY(memberButton);
        QTest::mouseClick(memberButton, Qt::LeftButton, {}, memberButton->rect().center());
        const QPointer popup = page->findChild<QMenu *>(u"member-menu-popup-%2"_s);
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        page->manager().publishRoster({teamOf(u"a"_s, 1), teamOf(u"b"_s, 2)});
        page->renderNow();
        // Two builds since the menu was opened, one for each change of team b. Opening and closing
        // the rename form must not have added any.
        QCOMPARE(page->rosterBuildCount(), builds + 2);
        QVERIFY(memberButton && popup);
        QTRY_VERIFY(memberButton->isVisible());
        QVERIFY(popup->isVisible());
        QAction *open = popup->findChild<QAction *>(u"open_terminal"_s);
        QVERIFY(open);
        // Cleared so that the pane asked for below can only come from this click.
        m_focus.clear();
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(open).center());
        QTRY_COMPARE(m_focus.requestedPaneId(), std::optional<QString>(u"%2"_s));
        QCOMPARE(m_router->selectedSurface(), u"terminal-viewer"_s);
        QTRY_VERIFY(!popup->isVisible());
        // The entries made while it was open are the ones it shows next time.
        QTRY_COMPARE(popup->findChildren<QAction *>(u"open_terminal"_s).size(), 1);
    }

    // Each event is a sign and a card: "+a" is the pointer entering a, "-a" leaving it. A leave
    // may clear the highlight only for the card that holds it, so after +a, +b, -a it stays on b.
    void hoverHighlightsOneCard_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("hovered");
        QTest::newRow("enter") << QStringList{u"+a"_s} << u"a"_s;
        QTest::newRow("enter then leave") << QStringList{u"+a"_s, u"-a"_s} << QString();
        QTest::newRow("next card entered before the leave")
            << QStringList{u"+a"_s, u"+b"_s, u"-a"_s} << u"b"_s;
        QTest::newRow("leave of a card never entered") << QStringList{u"+a"_s, u"-b"_s} << u"a"_s;
        QTest::newRow("from card to card") << QStringList{u"+a"_s, u"-a"_s, u"+b"_s} << u"b"_s;
    }

    void hoverHighlightsOneCard()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, hovered);
        auto page = makePage();
        page->resize(900, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->manager().publishRoster({teamOf(u"a"_s, 1), teamOf(u"b"_s, 1)});
        page->renderNow();
        for (const QString &event : events) {
            QWidget *card = page->findChild<QWidget *>(u"crew-card-"_s + event.mid(1));
            QVERIFY(card);
            if (event.startsWith(u'+')) {
                // The events are sent straight to the cards, because real pointer movement could
                // not be relied on to give the order where one card is entered before the other is
                // left.
                QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), card->mapToGlobal(QPointF(4, 4)));
                QCoreApplication::sendEvent(card, &enter);
            } else {
                QEvent leave(QEvent::Leave);
                QCoreApplication::sendEvent(card, &leave);
            }
        }
        // Collects the highlighted headings of both cards, so a second highlight left behind is
        // noticed as well as a missing one.
        const auto highlighted = [&] {
            QStringList ids;
            for (const QString id : {u"a"_s, u"b"_s}) {
                auto *heading = page->findChild<CrewRosterHeader *>(u"crew-card-heading-"_s + id);
                if (heading && heading->isHighlighted())
                    ids.append(id);
            }
            return ids;
        };
        const QStringList expected = hovered.isEmpty() ? QStringList() : QStringList{hovered};
        QCOMPARE(page->state().hoveredCrewId.value_or(QString()), hovered);
        QCOMPARE(highlighted(), expected);
        // A rebuilt roster keeps the highlight where the pointer is.
        page->manager().publishRoster({teamOf(u"a"_s, 2), teamOf(u"b"_s, 1)});
        page->renderNow();
        QCOMPARE(highlighted(), expected);
        // QByteArray compares the characters of the tag; comparing two plain C strings would
        // compare their addresses.
        if (QTest::currentDataTag() == QByteArray("next card entered before the leave"))
            saveShot(page.get(), u"card-hovered"_s);
    }

    /// Without a search one card is open at a time and a click on it closes it; with a search
    /// every result is open and each closes and opens by itself; no card opens by default while
    /// a search runs.
    void cardsOpenLikeAnAccordion()
    {
        auto page = makePage();
        page->resize(900, 700);
        CrewInfo group;
        group.crewId = u"g"_s;
        group.project = u"g"_s;
        group.isAgentGroup = true;
        // Searching when the roster first shows: nothing is opened by default.
        page->renderNow();
        QPointer search = page->findChild<QLineEdit *>(u"crew-search-field"_s);
        QVERIFY(search);
        // "team-" matches both teams but not the group "g", so the group must stay out of the
        // results below.
        search->setText(u"team-"_s);
        page->manager().publishRoster({teamOf(u"team-a"_s, 1), teamOf(u"team-b"_s, 1), group});
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->renderNow();
        // The field must be the same object after the roster has come and been rendered; a new one
        // would lose the text and the cursor of someone typing.
        QVERIFY(search);
        QCOMPARE(page->findChild<QLineEdit *>(u"crew-search-field"_s), search.data());
        // Renders, then lists the open cards in a fixed order, so the results can be compared as
        // plain lists.
        const auto open = [&] {
            page->renderNow();
            QStringList ids;
            for (const QString id : {u"team-a"_s, u"team-b"_s, u"g"_s}) {
                if (expanded(*page, id))
                    ids.append(id);
            }
            return ids;
        };
        const auto clickHeader = [&](const QString &id) {
            page->renderNow();
            auto *header = page->findChild<QAbstractButton *>(u"crew-card-header-"_s + id);
            QVERIFY(header);
            QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(20, header->height() / 2));
        };
        QCOMPARE(open(), (QStringList{u"team-a"_s, u"team-b"_s}));
        clickHeader(u"team-a"_s);
        // During a search, closing one result leaves the other open, unlike the clicks after it,
        // where opening one card closes the rest.
        QCOMPARE(open(), QStringList{u"team-b"_s});
        clickHeader(u"team-b"_s);
        QCOMPARE(open(), QStringList());
        clickHeader(u"team-a"_s);
        QCOMPARE(open(), QStringList{u"team-a"_s});
        saveShot(page.get(), u"accordion-search"_s);
        // The search gone, the first team is the default and opens.
        search->clear();
        QCOMPARE(open(), QStringList{u"team-a"_s});
        clickHeader(u"team-b"_s);
        QCOMPARE(open(), QStringList{u"team-b"_s});
        clickHeader(u"g"_s);
        // The group follows the same rule as the teams: opening it closes team-b, and a second
        // click closes it and leaves nothing open.
        QCOMPARE(open(), QStringList{u"g"_s});
        clickHeader(u"g"_s);
        QCOMPARE(open(), QStringList());
        // A closed selection stays closed when the default team changes.
        page->manager().publishRoster({teamOf(u"team-b"_s, 1), group});
        // With team-a gone, team-b is the first team and would be the default. It must stay
        // closed, because the user closed the last card on purpose.
        QCOMPARE(open(), QStringList());
    }
};

// Provides main() with an application object and runs the private slots as tests. The moc file has
// to be included after it because the class with Q_OBJECT is declared in this source file, not in
// a header.
QTEST_MAIN(CrewControlViewTest)
#include "CrewControlViewTest.moc"
