// The creation dialogs for another machine: machine B's daemon, paired through the development
// relay, gets the team, agent group, standalone agent and terminal the create menu's dialogs ask
// for.

#include "CrewFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Agents/AgentKindPicker.h>
#include <Agents/AgentsPageHeader.h>
#include <Agents/CreationController.h>
#include <Agents/CreationPresenter.h>
#include <Crew/CrewControlManager.h>
#include <GlassChrome/GlassButton.h>
#include <Machines/ActiveMachineStore.h>
#include <SharedUI/VaskelWindowModalHost.h>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QSignalSpy>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using RelayClientCore::RelayClient;
using DevRelayFixture::DevRelay;
using Dialog = CreationController::Dialog;

namespace {

// Milliseconds. It is an upper bound only: the QTRY macros poll and go on as soon as their
// condition holds, so the full 70 s is spent only when something never arrives.
constexpr int kWait = 70000;

// Writes nothing unless VASKEL_TEST_ARTIFACTS names a folder, so an ordinary run leaves no images
// behind. The results of mkpath and save are ignored, so a failed write doesn't fail a test.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // Layouts a change asked for are applied first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget->grab().save(QDir(folder).filePath(name));
}

/// The working folders of the panes of the daemon's tmux whose window is `window` (all when
/// empty).
QStringList paneFolders(const VaskelDaemon &daemon, const QString &window = {})
{
    // `-a` covers the panes of every session on that tmux server, so panes left by earlier tests
    // are listed too. Callers narrow the result by folder or by window name.
    const auto listed = daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s,
                                     u"#{window_name}\t#{pane_current_path}"_s});
    QStringList folders;
    // A failed tmux call reads as empty output and gives an empty list, which lets the polling
    // callers simply ask again.
    for (const QString &line : listed.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        // The tab keeps names with spaces whole: "studio room\t/tmp/x" splits into "studio room"
        // and "/tmp/x". Lines that don't split into exactly two parts are dropped, and the name
        // must match in full.
        if (parts.size() == 2 && (window.isEmpty() || parts.first() == window))
            folders.append(parts.last());
    }
    return folders;
}

// One entry per window over all sessions, with duplicate names kept.
QStringList windowNames(const VaskelDaemon &daemon)
{
    return daemon.tmux({u"list-windows"_s, u"-a"_s, u"-F"_s, u"#{window_name}"_s})
        .value_or(QString())
        .split(u'\n', Qt::SkipEmptyParts);
}

// Counts the lines of the listing, one pane id each. A failed tmux call counts as 0. The tests
// compare the result with a count taken just before the action, not with a fixed number.
int paneCount(const VaskelDaemon &daemon)
{
    return int(daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
                   .value_or(QString())
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one relay,
// daemon, controller and window. Each test must therefore leave its dialog closed, `m_signedIn`
// true and the manager checkbox on. Agents and terminals made by one test stay in B's tmux for the
// next.
class CreationRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    // Builds the chain from the far end: the relay, then B's daemon, then the pairing, and last
    // the manager, controller and window that use them. If a check here fails or skips, Qt Test
    // runs none of the tests but still calls cleanupTestCase.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_relay = std::make_unique<DevRelay>();
        QVERIFY(m_relay->start());
        m_machineB = std::make_unique<VaskelDaemon>();
        QVERIFY(m_machineB->isValid());
        QVERIFY(CrewFixture::prepare(*m_machineB));
        // start() returns a text only on failure, so an empty optional means the daemon is up.
        const auto started = m_machineB->start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        // The client gets this as a raw pointer. `m_session` is declared before `m_console`, so it
        // is destroyed after it.
        m_session = std::make_unique<HostPlatform::NetworkSession>();
        // The device id store is filled with `m_deviceId`, the same id pairMachine gets below, so
        // the client presents the device that was paired. Both stores live in memory and leave
        // nothing for another run.
        m_console = RelayClient::create(
            m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
        RelayPairingFixture::pairMachine(*m_console, m_deviceId, m_relay->url(), *m_machineB);
        // A failed QVERIFY inside a helper returns only from that helper, so the failure has to be
        // asked for here to stop the setup.
        if (QTest::currentTestFailed())
            return;
        // Pairing can finish before the daemon has its relay connection. Each poll sends a new
        // relay-status request, and the id is read only once the daemon reports itself connected.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), 15000);
        m_daemonId = relayStatus().value("daemonId"_L1).toInteger();
        // toInteger gives 0 when the field is missing, so this also catches a status without an
        // id.
        QVERIFY(m_daemonId > 0);

        // Set before the manager and controller are built, so both find machine B as the target
        // from the start.
        m_machines.setTarget(MachineTarget::remote(m_daemonId, u"Studio"_s));
        CrewControlManager::Dependencies deps{
            // This machine has no daemon: every command must go through the relay.
            .client = ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = m_local.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"d.ini"_s)),
            .scope = [this] {
                // Built anew on each call, so it carries the target held by the store at that
                // moment.
                CrewRosterScope scope;
                scope.dataHome = m_local.path();
                scope.machine = m_machines.target();
                return scope;
            },
        };
        deps.machineStore = &m_machines;
        // Both lambdas read `m_signedIn` when they are called. Flipping the flag signs the manager
        // out or in without rebuilding it: signed out, the client is null and no credential is
        // reported.
        deps.relayClient = [this] { return m_signedIn ? m_console : nullptr; };
        deps.hasUsableRelayCredential = [this] { return m_signedIn; };
        // A hundredth of a real second, so a delay the manager counts as 5 of these takes 50 ms.
        deps.second = 10ms;
        m_manager = std::make_unique<CrewControlManager>(std::move(deps));
        // Holds plain pointers to the manager and the machine store, so both must outlive it. Its
        // settings go to a file of their own, apart from the manager's.
        m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
            .manager = m_manager.get(),
            .machine = &m_machines,
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"c.ini"_s)),
            .homePath = QDir::homePath(),
        });
        m_window = std::make_unique<QMainWindow>();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        // The layout makes this button a child of `content`, which the window owns. `m_createMenu`
        // is therefore valid only as long as `m_window` exists.
        m_createMenu = new CreateMenuButton(m_controller.get());
        column->addWidget(m_createMenu, 0, Qt::AlignRight);
        column->addStretch();
        m_window->setCentralWidget(content);
        m_window->resize(900, 820);
        // The modal host is installed on the same widget the presenter gets in the next step.
        VaskelWindowModalStore::install(content);
        m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), content);
        m_window->show();
        // The tests send real mouse clicks and ask isVisible(), which is true only once the window
        // is shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Users go before what they use: the presenter and the window's create button point to the
    // controller, and the controller points to the manager. After a skipped setup the pointers are
    // null and reset() does nothing.
    void cleanupTestCase()
    {
        m_presenter.reset();
        m_window.reset();
        m_controller.reset();
        m_manager.reset();
    }

    /// "On Studio", every kind is offered without a local check, and the agent lands in
    /// machine B's tmux; signed out, the dialog shows the sign-in message and starts nothing.
    void createsAStandaloneAgentOnTheOtherMachine()
    {
        m_controller->openStandaloneAgentCreation();
        QWidget *dialog = m_presenter->dialog(Dialog::StandaloneAgent);
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QPushButton *>(u"create-standalone-more"_s)->isVisible());
        auto *codex = dialog->findChild<QPushButton *>(u"create-standalone-provider-codex"_s);
        QVERIFY(codex);
        QTest::mouseClick(codex, Qt::LeftButton);
        // Taken right before Create, so exactly one more pane is expected whatever else is
        // running.
        const int before = paneCount(*m_machineB);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-submit"_s),
                          Qt::LeftButton);
        auto *status = dialog->findChild<QLabel *>(u"create-standalone-status"_s);
        // Matches, for example, `Agent “codex” created (%12).`, where %12 has the form of a tmux
        // pane id. Only the end is anchored, so other text may come before it.
        static const QRegularExpression done(u"Agent \u201ccodex\u201d created \\(%[0-9]+\\)\\.$"_s);
        // Stopping on Failed as well ends the wait at once when the spawn fails. The check after
        // it then decides the outcome and prints the dialog's own message.
        QTRY_VERIFY_WITH_TIMEOUT(done.match(status->text()).hasMatch() ||
                                     m_manager->standaloneAgentSpawnState().kind ==
                                         CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(done.match(status->text()).hasMatch(), qPrintable(status->text()));
        // The dialog's message is only the app's word for it. This asks B's tmux directly that one
        // pane, and not two, was added.
        QTRY_COMPARE_WITH_TIMEOUT(paneCount(*m_machineB), before + 1, kWait);
        saveScreenshot(dialog, u"create-standalone-remote.png"_s);

        m_signedIn = false;
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-submit"_s),
                          Qt::LeftButton);
        // The label still shows the success text of the first Create, so waiting for the exact
        // message also proves that the second click was handled.
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(),
            u"Sign in to create an agent on a remote machine \u2014 without a relay account the "
            "pane would land on This Mac instead."_s,
            5000);
        QCOMPARE(paneCount(*m_machineB), before + 1);
        // The flag is shared with the tests that follow, which all need the relay.
        m_signedIn = true;
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-cancel"_s),
                          Qt::LeftButton);
        // dialog() gives null once the dialog is gone. An open one would cover the create menu for
        // the next test.
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::StandaloneAgent), 2000);
    }

    /// Opened "on Studio" and left as it is, the standalone dialog takes a kind B's daemon runs
    /// (codex is the preferred one of claude, codex, gemini and opencode), and Create makes it.
    void createsAStandaloneAgentWithUntouchedKindOnTheOtherMachine()
    {
        m_controller->openStandaloneAgentCreation();
        QWidget *dialog = m_presenter->dialog(Dialog::StandaloneAgent);
        QVERIFY(dialog);
        // Polled because the kind may settle only after the dialog is open. Create is pressed
        // after that, so the agent gets the settled kind.
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->state().standaloneAgentKind,
                                  TerminalViewerCore::PaneAgentKind::Codex, kWait);
        saveScreenshot(dialog, u"create-standalone-remote-defaults.png"_s);
        const int before = paneCount(*m_machineB);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-submit"_s),
                          Qt::LeftButton);
        auto *status = dialog->findChild<QLabel *>(u"create-standalone-status"_s);
        static const QRegularExpression done(u"Agent \u201ccodex\u201d created \\(%[0-9]+\\)\\.$"_s);
        QTRY_VERIFY_WITH_TIMEOUT(done.match(status->text()).hasMatch() ||
                                     m_manager->standaloneAgentSpawnState().kind ==
                                         CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(done.match(status->text()).hasMatch(), qPrintable(status->text()));
        QTRY_COMPARE_WITH_TIMEOUT(paneCount(*m_machineB), before + 1, kWait);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-cancel"_s),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::StandaloneAgent), 2000);
    }

    /// With its kinds untouched, the team form made "on Studio" takes kinds B's daemon runs, and
    /// Create makes the team there.
    void createsATeamWithUntouchedKindsOnTheOtherMachine()
    {
        // A folder no other test uses, so the panes counted in it later can only be this team's.
        const QString folder = m_machineB->folderPath() + u"/defaults-shop"_s;
        QVERIFY(QDir().mkpath(folder));
        chooseFromCreateMenu(m_createMenu->teamAction());
        QWidget *dialog = m_presenter->dialog(Dialog::Team);
        QVERIFY(dialog);
        // B's daemon runs claude, codex, gemini and opencode: the preferred manager kind among
        // the offered ones it runs is codex.
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->state().managerAgentKind,
                                  TerminalViewerCore::PaneAgentKind::Codex, kWait);
        QCOMPARE(m_controller->state().agentKind, TerminalViewerCore::PaneAgentKind::Claude);
        auto *project = dialog->findChild<QLineEdit *>(u"create-team-project"_s);
        // keyClicks inserts at the cursor, so a value already in the field would otherwise become
        // part of the name.
        project->clear();
        QTest::keyClicks(project, u"defaults"_s);
        auto *directory = dialog->findChild<QLineEdit *>(u"create-team-directory"_s);
        directory->clear();
        QTest::keyClicks(directory, folder);
        saveScreenshot(dialog, u"create-team-remote-defaults.png"_s);
        // One manager plus the workers: with 3 workers, 4 panes are expected. Read before Create,
        // while the form still holds the values being sent.
        const int members = 1 + m_controller->state().workerCount;
        // Connected before the click, so the signal can't be missed.
        QSignalSpy created(m_controller.get(), &CreationController::teamCreated);
        pressCreate(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!created.isEmpty() || m_manager->spawnState().kind ==
                                                           CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(!created.isEmpty(), qPrintable(m_manager->spawnState().text));
        // The signal's first argument is the key under which B's own registry is searched, which
        // shows that the team was recorded there.
        const auto record = CrewFixture::registryCrew(*m_machineB, created.first().first().toString());
        QVERIFY(record);
        QCOMPARE(record->project, u"defaults"_s);
        // tmux may report a folder with its symbolic links resolved, so the canonical path is
        // compared and not the one typed.
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_machineB).count(QDir(folder).canonicalPath()),
                                  members, kWait);
        // The team dialog closes by itself on success, so no cancel is pressed here.
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::Team), kWait);
    }

    /// A team from the create menu "on Studio": a manager and its workers in B's tmux, in the
    /// folder typed, which exists only on B.
    void createsATeamOnTheOtherMachine()
    {
        const QString folder = m_machineB->folderPath() + u"/studio-shop"_s;
        QVERIFY(QDir().mkpath(folder));
        chooseFromCreateMenu(m_createMenu->teamAction(), u"create-menu-remote.png"_s);
        QWidget *dialog = m_presenter->dialog(Dialog::Team);
        QVERIFY(dialog);
        auto *project = dialog->findChild<QLineEdit *>(u"create-team-project"_s);
        project->clear();
        QTest::keyClicks(project, u"studio"_s);
        auto *directory = dialog->findChild<QLineEdit *>(u"create-team-directory"_s);
        directory->clear();
        QTest::keyClicks(directory, folder);
        // Machine B runs claude: the manager is picked from the kind popover.
        auto *managerKind = dialog->findChild<AgentKindPicker *>(u"create-team-manager-agent"_s);
        QVERIFY(managerKind);
        QTest::mouseClick(managerKind, Qt::LeftButton);
        // menu() is null while the popover is closed, so it is tested before use, and its return
        // to null below shows that the choice closed it.
        QTRY_VERIFY_WITH_TIMEOUT(managerKind->menu() && managerKind->menu()->isVisible(), 2000);
        saveScreenshot(managerKind->menu(), u"agent-kind-popover-remote.png"_s);
        QTest::mouseClick(managerKind->menu()->tile(TerminalViewerCore::PaneAgentKind::Claude),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!managerKind->menu(), 2000);
        QCOMPARE(m_controller->state().managerAgentKind, TerminalViewerCore::PaneAgentKind::Claude);
        // Choosing the manager's kind must leave the workers' kind as it was.
        QCOMPARE(m_controller->state().agentKind, TerminalViewerCore::PaneAgentKind::Claude);
        const int members = 1 + m_controller->state().workerCount;
        saveScreenshot(dialog, u"create-team-remote.png"_s);
        QSignalSpy created(m_controller.get(), &CreationController::teamCreated);
        pressCreate(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!created.isEmpty() || m_manager->spawnState().kind ==
                                                           CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(!created.isEmpty(), qPrintable(m_manager->spawnState().text));
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_machineB).count(QDir(folder).canonicalPath()),
                                  members, kWait);
        const auto record = CrewFixture::registryCrew(*m_machineB, created.first().first().toString());
        QVERIFY(record);
        QCOMPARE(record->project, u"studio"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::Team), kWait);
    }

    /// Without a manager, "on Studio": the agent group's panes in a window of B's named as typed.
    void createsAnAgentGroupOnTheOtherMachine()
    {
        chooseFromCreateMenu(m_createMenu->teamAction());
        QWidget *dialog = m_presenter->dialog(Dialog::Team);
        QVERIFY(dialog);
        // A click toggles the box, so this relies on the manager being included when the dialog
        // opens.
        QTest::mouseClick(dialog->findChild<QCheckBox *>(u"create-team-manager"_s), Qt::LeftButton);
        QCOMPARE(m_controller->state().creationShape,
                 AgentsPageState::TeamCreationShape::Managerless);
        auto *project = dialog->findChild<QLineEdit *>(u"create-team-project"_s);
        project->clear();
        QTest::keyClicks(project, u"studio room"_s);
        const int count = m_controller->state().groupCount;
        saveScreenshot(dialog, u"create-agent-group-remote.png"_s);
        pressCreate(dialog);
        // For a group, the closing of the dialog is the sign of success. A failed spawn ends the
        // wait too, and its text is then printed.
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::Team) ||
                                     m_manager->groupSpawnState().kind ==
                                         CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(!m_presenter->dialog(Dialog::Team), qPrintable(m_manager->groupSpawnState().text));
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_machineB, u"studio room"_s).size(), count, kWait);
        // The choice lives in the shared controller, not in the closed dialog, so it is put back
        // for team dialogs opened later.
        m_controller->setManagerIncluded(true);
    }

    /// A plain terminal "on Studio": a window of B's named by the label.
    void createsAPlainTerminalOnTheOtherMachine()
    {
        chooseFromCreateMenu(m_createMenu->terminalAction());
        QWidget *dialog = m_presenter->dialog(Dialog::PlainTerminal);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(u"create-terminal-label"_s), u"studio-shell"_s);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-terminal-submit"_s),
                          Qt::LeftButton);
        auto *status = dialog->findChild<QLabel *>(u"create-terminal-status"_s);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(u"created"_s) ||
                                     m_manager->plainTerminalSpawnState().kind ==
                                         CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(status->text().contains(u"created"_s), qPrintable(status->text()));
        saveScreenshot(dialog, u"create-terminal-remote.png"_s);
        // Looked up by name and not by count, since the label typed is what must reach B's tmux.
        QTRY_VERIFY_WITH_TIMEOUT(windowNames(*m_machineB).contains(u"studio-shell"_s), kWait);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-terminal-cancel"_s),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::PlainTerminal), 2000);
    }

private:
    /// Opens the create menu with a click and clicks its entry `action`.
    void chooseFromCreateMenu(QAction *action, const QString &screenshot = {})
    {
        // Queued before the click below, because that click may not return until the menu has
        // closed. The timer then fires from the menu's own event loop.
        QTimer::singleShot(0, this, [this, action, screenshot] {
            QMenu *menu = m_createMenu->menu();
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
            if (!screenshot.isEmpty())
                saveScreenshot(menu, screenshot);
            // The entry's rectangle is in the menu's coordinates, as mouseClick expects. It is
            // read only after the menu is visible and laid out.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        QVERIFY2(m_createMenu->isEnabled() && m_createMenu->isVisible(),
                 "the create menu is covered by an open dialog");
        QTest::mouseClick(m_createMenu, Qt::LeftButton);
    }

    /// Clicks the team dialog's Create once it can be pressed.
    static void pressCreate(QWidget *dialog)
    {
        auto *submit = dialog->findChild<GlassButton *>(u"create-team-submit"_s);
        // A click on a disabled button does nothing, so this waits until the form can be sent. A
        // failure is recorded but returns only from this helper.
        QVERIFY(QTest::qWaitFor([submit] { return submit->isEnabled(); }, kWait));
        QTest::mouseClick(submit, Qt::LeftButton);
    }

    // A failed request and a reply without a value both give an empty object. Read from that,
    // "connected" is false and "daemonId" is 0, so a caller that polls just tries again.
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_machineB->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    // Declared first and so destroyed last: the folder is removed only after the objects that keep
    // files in it are gone.
    QTemporaryDir m_local;
    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_machineB;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_daemonId = 0;
    // A new random id for each run, used both for the client's store and for the pairing.
    QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool m_signedIn = true;
    ActiveMachineStore m_machines;
    std::unique_ptr<CrewControlManager> m_manager;
    std::unique_ptr<CreationController> m_controller;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<CreationPresenter> m_presenter;
    CreateMenuButton *m_createMenu = nullptr;
};

QTEST_MAIN(CreationRemoteTest)
#include "CreationRemoteTest.moc"
