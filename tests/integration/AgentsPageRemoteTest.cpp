// The Agents page showing another machine: machine B's daemon, paired through the development
// relay. Empty, it offers only the ordinary team form with its message; B's team is listed with
// the panes B's tmux has; stopping all of its tasks is refused with the remote-machine text; the
// Create Team dialog names machine B; the header's machine switcher moves the page between this
// machine and B.

#include "CrewFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Agents/AgentsCreationEntries.h>
#include <Agents/AgentsPageHeader.h>
#include <Agents/CrewControlView.h>
#include <Crew/CrewControlManager.h>
#include <Crew/CrewRosterHeader.h>
#include <Account/AccountSession.h>
#include <Machines/ActiveMachineStore.h>
#include <Machines/GlobalMachineSwitcherControl.h>
#include <Machines/MachineNames.h>
#include <Machines/MyMacsStore.h>
#include <MainWindow/MainWindowRouter.h>
#include <SharedUI/LanguageManager.h>
#include <SharedUI/VaskelWindowModalHost.h>
#include <Terminal/TerminalFocusBus.h>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using RelayClientCore::RelayClient;
using DevRelayFixture::DevRelay;

namespace {

// Milliseconds allowed for the slow steps: a load through the relay, or a team being made. The
// polls stop as soon as their condition holds, so the whole span is spent on a failure alone.
constexpr int kWait = 70000;

// Without the artifacts variable, or with a null widget, no picture is taken and the test goes on.
// Pending events run before the grab so that the picture shows the state just checked.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    widget->grab().save(QDir(folder).filePath(u"agents-page-remote-"_s + name + u".png"_s));
}

} // namespace

// The slots share one page and run in the order they are declared, and the order matters. The
// empty state has to be seen before listsTheOtherMachinesTeams makes a team, and that test fills
// the m_crewId which refusesStopAllThere needs. The later tests expect the page to be on machine B
// when they start.
class AgentsPageRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        // The relay comes up first because the console client and the pairing both need its
        // address.
        m_relay = std::make_unique<DevRelay>();
        QVERIFY(m_relay->start());
        m_machineB = std::make_unique<VaskelDaemon>();
        QVERIFY(m_machineB->isValid());
        QVERIFY(CrewFixture::prepare(*m_machineB));
        const auto started = m_machineB->start();
        // An empty result from start() means success; a value is the failure's text, which the
        // check prints.
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        m_session = std::make_unique<HostPlatform::NetworkSession>();
        m_console = RelayClient::create(
            m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
        RelayPairingFixture::pairMachine(*m_console, m_deviceId, m_relay->url(), *m_machineB);
        // A failed check inside the pairing helper returns from the helper alone, so this test has
        // to look at the result itself and stop before it waits on a machine that was not paired.
        if (QTest::currentTestFailed())
            return;
        // The daemon id is read once B itself reports the connection. It then serves as the remote
        // target's id here and as part of B's entry name in the machine switcher test.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), 15000);
        m_daemonId = relayStatus().value("daemonId"_L1).toInteger();
        QVERIFY(m_daemonId > 0);
        m_machines.setTarget(MachineTarget::remote(m_daemonId, u"Studio"_s));

        // The scope is a function that reads the store's target at the time of the call. A change
        // made by the machine switcher therefore reaches this same manager, with no need to build
        // another one.
        CrewControlManager::Dependencies deps{
            // This machine has no daemon: the page reaches B through the relay only.
            .client = ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = m_local.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"d.ini"_s)),
            .scope = [this] {
                CrewRosterScope scope;
                scope.dataHome = m_local.path();
                scope.machine = m_machines.target();
                return scope;
            },
        };
        deps.machineStore = &m_machines;
        deps.relayClient = [this] { return m_console; };
        deps.hasUsableRelayCredential = [] { return true; };
        // What the manager counts as one second lasts 10 ms here, so a delay of four of its
        // seconds takes 40 ms.
        deps.second = 10ms;
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        // The account's machines as the relay lists them; this machine has no daemon there.
        m_macs = std::make_unique<MyMacsStore>(MyMacsStore::relayFetch([this] { return m_console; }),
                                               QStringList{u"not-this-machine"_s});
        m_account.markSignedIn(1);
        services.macs = m_macs.get();
        services.account = &m_account;
        m_root = std::make_unique<QWidget>();
        m_root->resize(1000, 760);
        // The modal store goes on the root before the page is built. The tests later look for the
        // dialogs among the root's descendants, not inside the page.
        VaskelWindowModalStore::install(m_root.get());
        auto *layout = new QVBoxLayout(m_root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The manager moves into the page along with the services and is reached through
        // m_page->manager() from here on. The layout makes the page a child of m_root, which
        // deletes it.
        m_page = new CrewControlView(std::move(services));
        layout->addWidget(m_page);
        m_entries = new AgentsCreationEntries(
            m_page,
            ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s), std::nullopt,
                                                 2s),
            m_local.path());
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
    }

    // The order of release matters. The page and the machine list go first, since both can use the
    // console client; a use count of 1 then means that m_console is the last owner. The relay is
    // still running during this wait and is stopped later, with the members.
    void cleanupTestCase()
    {
        m_root.reset();
        m_macs.reset();
        // A roster request still on its way holds the client; it ends while the relay answers.
        QTRY_VERIFY_WITH_TIMEOUT(m_console.use_count() == 1, 20000);
        m_machineB.reset();
    }

    /// Nothing on B yet: the message and the ordinary team form alone, no guided starter.
    void offersTheTeamFormWhenEmpty()
    {
        // The comma expression draws the page anew at each poll and then looks for the widget, so
        // a roster that has just arrived is not missed.
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_page->renderNow(), m_root->findChild<QWidget *>(u"surface-empty-state"_s)), kWait);
        auto *state = m_root->findChild<QWidget *>(u"surface-empty-state"_s);
        auto *message = state->findChild<QLabel *>(u"surface-empty-message"_s);
        QVERIFY(message);
        QCOMPARE(message->text(), LanguageManager::localized("states.team.empty.message"));
        auto *primary = state->findChild<QAbstractButton *>(u"surface-empty-action"_s);
        QVERIFY(primary);
        QCOMPARE(primary->text(), LanguageManager::localized("states.newTeam"));
        // On the local page the guided starter holds the first button and the team form the
        // second. Here the form has moved up to the first, so a second button would mean the
        // starter is still offered.
        QVERIFY(!state->findChild<QAbstractButton *>(u"surface-empty-secondary"_s));
        saveShot(m_root.get(), u"empty"_s);
    }

    /// A team made on B is listed with the panes B's tmux has.
    void listsTheOtherMachinesTeams()
    {
        const auto sources = awaitResult(m_machineB->client().tmuxSourceList());
        // Two results are checked: the outer one says an answer came in time, the inner one that
        // the request succeeded.
        QVERIFY(sources && *sources);
        CrewRosterScope scope;
        scope.dataHome = m_machineB->dataHome();
        scope.tmuxSource = (*sources)->current;
        DesktopIsolationCore::Environment environment;
        const QProcessEnvironment process = m_machineB->environment();
        for (const QString &name : process.keys())
            environment.insert(name, process.value(name));
        // This second manager works on B directly through B's own client, past the relay and the
        // page. The page can thus learn of the new team from its roster alone. Its settings file,
        // b.ini, is apart from the page's d.ini.
        CrewControlManager onB({
            .client = m_machineB->client(10s),
            .dataHome = m_machineB->dataHome(),
            .environment = environment,
            .defaults =
                std::make_shared<DesktopIsolationCore::Defaults>(m_local.filePath(u"b.ini"_s)),
            .scope = [scope] { return scope; },
        });
        const QString folder = m_machineB->folderPath() + u"/studio"_s;
        QVERIFY(QDir().mkpath(folder));
        onB.createCrew(u"studio"_s, 1, u"default"_s, std::nullopt, u"codex"_s, std::nullopt,
                       std::nullopt, folder);
        // createCrew returns before the team exists, so the test waits for the state to leave
        // Spawning and then tells success from failure. No page watches this manager, and the
        // state stays at Done.
        QTRY_VERIFY_WITH_TIMEOUT(onB.spawnState().kind !=
                                     CrewControlManager::SpawnState::Kind::Spawning,
                                 kWait);
        QCOMPARE(onB.spawnState().kind, CrewControlManager::SpawnState::Kind::Done);

        // One worker was asked for, and members has size 1: the manager's pane is held in
        // managerPaneId and is not counted as a member.
        QVERIFY(waitFor([&] { return studio() && studio()->members.size() == 1; }));
        m_crewId = studio()->crewId;
        QVERIFY(waitFor([&] {
            return m_root->findChild<QWidget *>(u"crew-member-row-"_s + studio()->managerPaneId);
        }));
        // B's tmux is the independent witness. An output of "%0\n%1\n" becomes the two ids %0 and
        // %1, the empty piece after the last line break being dropped.
        const QStringList panes =
            m_machineB->tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
                .value_or(QString())
                .split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(panes.contains(studio()->managerPaneId));
        for (const CrewMember &member : studio()->members) {
            QVERIFY2(panes.contains(member.paneId), qPrintable(member.paneId));
            QVERIFY(m_root->findChild<QWidget *>(u"crew-member-row-"_s + member.paneId));
        }
        saveShot(m_root.get(), u"team"_s);
    }

    /// Stop all is refused for another machine, with the text naming it; nothing is sent.
    void refusesStopAllThere()
    {
        QVERIFY(!m_crewId.isEmpty());
        auto *menu = m_root->findChild<TeamActionMenu *>(u"crew-menu-"_s + m_crewId);
        QVERIFY(menu);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu() && menu->menu()->isVisible(), 5000);
        QAction *stop = nullptr;
        // The entry is found by its data, which does not change with the display language as its
        // text would.
        for (QAction *action : menu->menu()->actions()) {
            if (action->data().toString() == u"stop_all"_s)
                stop = action;
        }
        QVERIFY(stop);
        QTest::mouseClick(menu->menu(), Qt::LeftButton, {},
                          menu->menu()->actionGeometry(stop).center());
        // "Studio" is the name given to the remote target in initTestCase; a change there has to
        // be made here too.
        const QString refusal = u"Stopping a task isn't available yet for a remote machine "
                                "(Studio) \u2014 switch to it directly, or select This Mac."_s;
        QTRY_COMPARE_WITH_TIMEOUT(m_page->manager().actionMessage(), std::optional(refusal), 5000);
        QVERIFY(m_page->manager().actionMessageIsError());
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_page->renderNow(), m_root->findChild<QWidget *>(u"crew-action-message"_s)), 5000);
        saveShot(m_root.get(), u"stop-all-refused"_s);
        // The message is cleared so that its banner is gone from the page when the next tests run.
        m_page->manager().setActionMessageForPage(std::nullopt, false);
    }

    /// The page's Create Team dialog says it creates on B.
    void theCreateTeamDialogNamesTheMachine()
    {
        auto *create = m_root->findChild<CreateMenuButton *>(u"crew-control-create"_s);
        QVERIFY(create && create->isVisible());
        // The choice is queued before the click. If the click does not return until the menu
        // closes, the timer still runs inside the menu's own event loop and picks the entry.
        QTimer::singleShot(0, this, [create] {
            QMenu *menu = create->menu();
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(create->teamAction()).center());
        });
        QTest::mouseClick(create, Qt::LeftButton);
        QWidget *dialog = nullptr;
        // The assignment inside the condition looks the dialog up again at each poll, so the
        // pointer used below is the one last seen visible.
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = m_root->findChild<QWidget *>(u"create-team-dialog"_s)) && dialog->isVisible(),
            10000);
        const QString line = LanguageManager::localized("macos.agents.this_mac_name").arg(u"Studio"_s);
        bool named = false;
        // The label is recognised by its full text, so the dialog's labels are searched for one
        // equal to the localized line with "Studio" filled in.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            named = named || label->text() == line;
        QVERIFY2(named, qPrintable(line));
        saveShot(m_root.get(), u"create-team"_s);
        auto *cancel = dialog->findChild<QAbstractButton *>(u"create-team-cancel"_s);
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // A dialog that is deleted and one that is merely hidden both count as closed.
        QTRY_VERIFY_WITH_TIMEOUT(!m_root->findChild<QWidget *>(u"create-team-dialog"_s) ||
                                     !m_root->findChild<QWidget *>(u"create-team-dialog"_s)
                                          ->isVisible(),
                                 5000);
    }

    /// The header's switcher lists B from the relay: choosing this machine moves the page there,
    /// choosing B again shows B's team once more.
    void theMachineSwitcherMovesThePage()
    {
        QVERIFY(waitFor([this] { return studio() != nullptr; }));
        GlobalMachineSwitcherControl *control = m_page->machineSwitcher();
        QVERIFY(control);
        QTRY_VERIFY_WITH_TIMEOUT(control->isVisible(), kWait);
        const auto choose = [&](const QString &entry) {
            QTest::mouseClick(control, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return control->menu() && control->menu()->isVisible(); },
                                    5000));
            // The list the opening asked for is in before anything is clicked.
            QVERIFY(QTest::qWaitFor(
                [&] { return m_macs->loadState().kind == MyMacsStore::LoadState::Kind::Loaded; },
                kWait));
            // Calls queued for the control are delivered now, so the menu reflects the loaded
            // list. The menu is read again afterwards, because the one that was opened may have
            // been replaced.
            QCoreApplication::sendPostedEvents(control, QEvent::MetaCall);
            QMenu *menu = control->menu();
            auto *action = menu->findChild<QAction *>(entry);
            QVERIFY2(action, qPrintable(entry));
            saveShot(menu, u"machine-menu"_s);
            const QPoint at = menu->actionGeometry(action).center();
            // The pointer moves onto the entry before the press, as a real one would, so the menu
            // has it under the pointer when the click comes.
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        };
        choose(u"machine-switcher-this-mac"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_machines.target().isLocal(), 5000);
        QCOMPARE(control->text(), MachineNames::thisMachineDisplayName());

        // B's entry carries its daemon id: id 5 would be machine-switcher-pick-5.
        choose(u"machine-switcher-pick-"_s + QString::number(m_daemonId));
        QTRY_VERIFY_WITH_TIMEOUT(!m_machines.target().isLocal(), kWait);
        QCOMPARE(m_machines.target().id, m_daemonId);
        QCOMPARE(control->text(), m_machines.target().name);
        // A team on screen is not enough: the roster must also belong to the machine now chosen,
        // which rosterMachine() tells.
        QVERIFY(waitFor([this] {
            return studio() != nullptr && m_page->manager().rosterMachine() == m_machines.target();
        }));
        saveShot(m_root.get(), u"switched-back"_s);
    }

private:
    // A timeout or a failed request gives an empty object. Its "connected" then reads as false and
    // its id as 0, so a poll simply tries again.
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_machineB->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    // Returns null while B's team is not in the roster. Callers ask again at each use and do not
    // keep the pointer, since a reload can replace the list it points into.
    const CrewInfo *studio()
    {
        for (const CrewInfo &crew : m_page->manager().crews()) {
            if (crew.project == u"studio"_s && !crew.isAgentGroup && !crew.isLooseWindow)
                return &crew;
        }
        return nullptr;
    }

    // Draws the page at each poll and asks for a new roster when more than a second has passed
    // since the last request. A check that is still false at 1,100 ms causes a reload and restarts
    // the clock; one that holds earlier ends the wait with no reload.
    bool waitFor(const std::function<bool()> &check)
    {
        QElapsedTimer sinceReload;
        sinceReload.start();
        return QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                if (check())
                    return true;
                if (sinceReload.elapsed() > 1000) {
                    m_page->refreshRoster();
                    sinceReload.restart();
                }
                return false;
            },
            kWait);
    }

    QTemporaryDir m_local;
    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_machineB;
    // The session is declared before the client that is given a raw pointer to it, so it is
    // destroyed after the client.
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_daemonId = 0;
    QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The stores, the router and the focus bus stand before m_root. Members are destroyed in
    // reverse order, so the page, which holds pointers to them, goes first. The router's
    // initializer also needs m_machines to exist already.
    ActiveMachineStore m_machines;
    AccountSession m_account;
    std::unique_ptr<MyMacsStore> m_macs;
    MainWindowRouter m_router{nullptr, &m_machines};
    TerminalFocusBus m_focus;
    std::unique_ptr<QWidget> m_root;
    // Owned by m_root, so this pointer is dead once cleanupTestCase has reset the root.
    CrewControlView *m_page = nullptr;
    AgentsCreationEntries *m_entries = nullptr;
    QString m_crewId;
};

QTEST_MAIN(AgentsPageRemoteTest)
#include "AgentsPageRemoteTest.moc"
