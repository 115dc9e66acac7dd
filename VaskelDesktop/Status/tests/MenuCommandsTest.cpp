/*
 * Installs the application's menus into a fresh menu bar and triggers their actions as a user
 * would, then looks at what changed in the router, the preferences, the activation policy, the
 * main window and the terminal focus bus. init() builds those objects, environment() bundles them,
 * and a test may replace the terminal spawner in that bundle before it calls
 * installMenuCommands(). Menu items act at once, but a new terminal is a coroutine, so those tests
 * wait for the finished signal of the VaskelTerminalCommands object that the installation leaves
 * under the menu bar.
 */
#include "Status/MenuCommands.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "Status/VaskelNavCommands.h"
#include "Status/VaskelTerminalCommands.h"
#include "Terminal/TeamsSidebarPreferences.h"
#include "Terminal/TerminalFocusBus.h"

#include <DesktopIsolationCore/Defaults.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using ControlPlaneCore::ControlResult;

namespace {

// Upper limit for waiting on a finished signal; a passing test goes on as soon as the signal
// arrives.
constexpr auto kWait = 2000; // ms

// Separators become "-", so one list comparison checks the items, their order and their grouping.
QStringList actionNames(const QMenu *menu)
{
    QStringList names;
    for (const QAction *action : menu->actions())
        names.append(action->isSeparator() ? u"-"_s : action->objectName());
    return names;
}

// Returns null if no top-level menu matches. The comparison is exact, so adding a mnemonic
// ampersand to a title would make the lookup fail.
QMenu *menuTitled(const QMenuBar &menuBar, const QString &title)
{
    for (QAction *action : menuBar.actions()) {
        if (action->menu() && action->menu()->title() == title)
            return action->menu();
    }
    return nullptr;
}

// Looks at the menu's own actions and not into submenus. The menu must not be null; a missing item
// gives null, which some tests use to prove absence.
QAction *actionNamed(const QMenu *menu, const QString &name)
{
    for (QAction *action : menu->actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

} // namespace

class MenuCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menusAndTheirItems();
    void localServersItemFollowsTheFlag();
    void goItemRoutes_data();
    void goItemRoutes();
    void toggleSidebarFlipsTheGivenStore();
    void toggleTeamsWidth_data();
    void toggleTeamsWidth();
    void teamsWidthOnlyOnTheTerminalViewer();
    void newTerminalFocusesTheNewPane();
    void newTerminalFailureOnlyLogs();
    void lastFinishedNewTerminalWins();
    void newTerminalWithoutDaemonLogsTheClientError();

private:
    MenuCommandsEnvironment environment();
    // This and newTerminalAction() search afresh on each call, so they see items added or removed
    // later. Both need the menus to be installed first.
    QMenu *goMenu() const { return menuTitled(*m_menuBar, u"Go"_s); }
    QAction *newTerminalAction() const
    {
        return actionNamed(menuTitled(*m_menuBar, u"File"_s), u"new-terminal"_s);
    }

    // The members are declared so that what others point to comes first. Destruction runs in
    // reverse, so the router goes before its flag and the preferences go before the folder that
    // holds their file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    std::unique_ptr<LocalServersFeatureFlag> m_flag;
    std::unique_ptr<MainWindowRouter> m_router;
    // Each value the activation policy hands to its callback, in order; true asks for a regular
    // application.
    QList<bool> m_policyRequests;
    std::unique_ptr<WindowActivationPolicy> m_policy;
    std::unique_ptr<MainWindowController> m_controller;
    std::unique_ptr<TerminalFocusBus> m_bus;
    std::unique_ptr<QMenuBar> m_menuBar;
};

void MenuCommandsTest::init()
{
    // A new folder, and so a new preferences file, keeps the toggles of one test from reaching the
    // next.
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(m_dir->filePath(u"prefs.ini"_s));
    m_flag = std::make_unique<LocalServersFeatureFlag>();
    // The router is given the flag's address and the controller the policy's, so the flag and the
    // policy have to be made first.
    m_router = std::make_unique<MainWindowRouter>(m_flag.get());
    m_policyRequests.clear();
    m_policy = std::make_unique<WindowActivationPolicy>(
        [this](bool regular) { m_policyRequests.append(regular); });
    m_controller = std::make_unique<MainWindowController>(nullptr, m_policy.get());
    // A plain label stands in for the real content, which is enough for the controller to have a
    // window to present.
    m_controller->configure(new QLabel(u"root"_s));
    m_bus = std::make_unique<TerminalFocusBus>();
    m_menuBar = std::make_unique<QMenuBar>();
}

void MenuCommandsTest::cleanup()
{
    // The menu bar goes first because its commands were given plain pointers to the controller and
    // the other objects. Those not reset here are replaced by the next init().
    m_menuBar.reset();
    m_controller.reset();
}

// Returned by value, so a test can change its own copy before installing. Apart from the shared
// preferences, it holds plain pointers to objects that the fixture owns.
MenuCommandsEnvironment MenuCommandsTest::environment()
{
    MenuCommandsEnvironment environment;
    environment.router = m_router.get();
    environment.controller = m_controller.get();
    environment.localServers = m_flag.get();
    environment.activationPolicy = m_policy.get();
    environment.focusBus = m_bus.get();
    environment.defaults = m_defaults;
    // Finishes at once with a fixed pane id, so menu tests that do not care about terminals need
    // no daemon.
    environment.spawnPlainTerminal = []() -> QCoro::Task<ControlResult<QString>> {
        co_return QString(u"%1"_s);
    };
    return environment;
}

void MenuCommandsTest::menusAndTheirItems()
{
    installMenuCommands(m_menuBar.get(), environment());

    QStringList titles;
    for (const QAction *action : m_menuBar->actions())
        titles.append(action->text());
    QCOMPARE(titles, (QStringList{u"File"_s, u"Edit"_s, u"Go"_s}));
    QCOMPARE(actionNames(menuTitled(*m_menuBar, u"File"_s)), QStringList{u"new-terminal"_s});
    QCOMPARE(newTerminalAction()->text(), u"New Terminal"_s);
    QCOMPARE(newTerminalAction()->shortcut(), QKeySequence(u"Ctrl+Shift+T"_s));
    // The local servers item is missing from this list because its flag starts off. The setup item
    // stands alone between two separators.
    QCOMPARE(actionNames(goMenu()),
             (QStringList{u"go-terminal-viewer"_s, u"go-crew-control"_s, u"go-account-board"_s,
                          u"go-inbox"_s, u"go-ai-engine-hub"_s, u"go-devices"_s, u"go-activity"_s,
                          u"go-skills"_s, u"go-settings"_s, u"-"_s, u"go-setup-status"_s, u"-"_s,
                          u"go-toggle-sidebar"_s, u"go-toggle-teams-width"_s}));
    QCOMPARE(actionNamed(goMenu(), u"go-toggle-sidebar"_s)->text(), u"Toggle Sidebar"_s);
    QCOMPARE(actionNamed(goMenu(), u"go-toggle-teams-width"_s)->text(), u"Toggle Teams Width"_s);

    // Edit keeps the standard keys for the menu alone, so a terminal still gets Ctrl+C.
    const QMenu *edit = menuTitled(*m_menuBar, u"Edit"_s);
    QStringList editTitles;
    // Separators are passed over, so the Edit menu may be regrouped without failing this check.
    for (const QAction *action : edit->actions()) {
        if (action->isSeparator())
            continue;
        editTitles.append(action->text());
        QCOMPARE(action->shortcutContext(), Qt::WidgetShortcut);
    }
    QCOMPARE(editTitles,
             (QStringList{u"Undo"_s, u"Redo"_s, u"Cut"_s, u"Copy"_s, u"Paste"_s, u"Select All"_s}));
}

void MenuCommandsTest::localServersItemFollowsTheFlag()
{
    installMenuCommands(m_menuBar.get(), environment());
    QVERIFY(!actionNamed(goMenu(), u"go-local-servers"_s));

    // The flag changes after installation, so the menu has to follow it without being installed
    // again.
    m_flag->setEnabled(true);

    const QStringList names = actionNames(goMenu());
    // indexOf() gives -1 for a missing name, while the right side is at least 0 as long as the
    // neighbour exists, so an absent item fails here too.
    QCOMPARE(names.indexOf(u"go-local-servers"_s), names.indexOf(u"go-devices"_s) + 1);
    QCOMPARE(names.indexOf(u"go-activity"_s), names.indexOf(u"go-local-servers"_s) + 1);
    actionNamed(goMenu(), u"go-local-servers"_s)->trigger();
    QCOMPARE(m_router->selectedSurface(), u"local-servers"_s);

    m_flag->setEnabled(false);
    QVERIFY(!actionNamed(goMenu(), u"go-local-servers"_s));
}

void MenuCommandsTest::goItemRoutes_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addRow("terminal viewer")
        << u"terminal-viewer"_s << u"Terminal"_s << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1);
    QTest::addRow("inbox") << u"inbox"_s << u"Inbox"_s
                           << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_4);
    // An empty key sequence means that the item must have no shortcut.
    QTest::addRow("devices, no shortcut") << u"devices"_s << u"Devices"_s << QKeySequence();
    QTest::addRow("settings") << u"settings"_s << u"Settings"_s
                              << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    // The title differs from the surface id, so it cannot be derived from the id.
    QTest::addRow("setup section") << u"setup-status"_s << u"Get started"_s << QKeySequence();
}

void MenuCommandsTest::goItemRoutes()
{
    QFETCH(QString, surface);
    // Starts on another surface, because selecting the current one would not show that the item
    // did anything. The devices row starts from the inbox for that reason.
    m_router->select(u"devices"_s == surface ? u"inbox"_s : u"devices"_s);
    installMenuCommands(m_menuBar.get(), environment());
    QAction *item = actionNamed(goMenu(), u"go-"_s + surface);
    QVERIFY(item);
    QTEST(item->text(), "title");
    QTEST(item->shortcut(), "shortcut");
    QVERIFY(!m_controller->hasPresentedWindow());
    QString selectedAtFirstRequest;
    // Notes, at the moment the surface changes, whether the policy had already been asked for
    // anything. If the signal is not sent, the string stays empty and the comparison fails. The
    // lambda refers to a local variable, so the surface must not change again after this function
    // returns.
    QObject::connect(m_router.get(), &MainWindowRouter::selectedSurfaceChanged, this, [&] {
        selectedAtFirstRequest = m_policyRequests.isEmpty() ? u"none"_s : u"regular"_s;
    });

    item->trigger();

    QCOMPARE(m_router->selectedSurface(), surface);
    // Order matters here: the request to become a regular application has to come before the
    // change of surface.
    QCOMPARE(selectedAtFirstRequest, u"regular"_s);
    QVERIFY(m_controller->hasPresentedWindow());
    QVERIFY(m_controller->window()->isVisible());
    QVERIFY(!m_policyRequests.isEmpty());
    // Going to a surface must not ask at any point for the application to leave the regular state.
    QVERIFY(!m_policyRequests.contains(false));
}

void MenuCommandsTest::toggleSidebarFlipsTheGivenStore()
{
    installMenuCommands(m_menuBar.get(), environment());
    QAction *toggle = actionNamed(goMenu(), u"go-toggle-sidebar"_s);
    QCOMPARE(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    QVERIFY(toggle->isEnabled());
    const QString key = QString::fromLatin1(VaskelNavCommands::kSidebarCollapsedKey);

    // Triggered twice to show a true flip: the first writes true into the empty store and the
    // second writes false. Reading m_defaults directly proves that the given store was used.
    toggle->trigger();
    QCOMPARE(m_defaults->value(key).toBool(), true);
    toggle->trigger();
    QCOMPARE(m_defaults->value(key).toBool(), false);
}

// A hidden sidebar is only shown again and keeps its width: hidden and narrow becomes visible and
// narrow. A visible one switches between wide and narrow. On the inbox the action is disabled, so
// both flags stay as they were.
void MenuCommandsTest::toggleTeamsWidth_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<bool>("hiddenAfter");
    QTest::addColumn<bool>("narrowAfter");
    QTest::addRow("hidden sidebar comes back narrow")
        << u"terminal-viewer"_s << true << true << false << true;
    QTest::addRow("hidden sidebar comes back wide")
        << u"terminal-viewer"_s << true << false << false << false;
    QTest::addRow("wide becomes narrow") << u"terminal-viewer"_s << false << false << false << true;
    QTest::addRow("narrow becomes wide") << u"terminal-viewer"_s << false << true << false << false;
    QTest::addRow("disabled on the inbox") << u"inbox"_s << true << false << true << false;
}

void MenuCommandsTest::toggleTeamsWidth()
{
    QFETCH(QString, surface);
    QFETCH(bool, hidden);
    QFETCH(bool, narrow);
    // Works on the same store as the menu command, so it can both set the starting state and read
    // the result.
    TeamsSidebarPreferences teams(m_defaults);
    teams.setHidden(hidden);
    teams.setNarrow(narrow);
    m_router->select(surface);
    installMenuCommands(m_menuBar.get(), environment());
    QAction *toggle = actionNamed(goMenu(), u"go-toggle-teams-width"_s);
    QCOMPARE(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S));

    // Triggering a disabled action does nothing, which is what the inbox row relies on.
    toggle->trigger();

    QTEST(teams.isHidden(), "hiddenAfter");
    QTEST(teams.isNarrow(), "narrowAfter");
    // The width is the same in all rows, so the toggle must leave it alone and change just the two
    // flags.
    QCOMPARE(teams.expandedWidth(), 188.0);
}

void MenuCommandsTest::teamsWidthOnlyOnTheTerminalViewer()
{
    installMenuCommands(m_menuBar.get(), environment());
    QAction *toggle = actionNamed(goMenu(), u"go-toggle-teams-width"_s);
    // No surface has been selected yet, so a new router's initial surface has to leave the toggle
    // enabled.
    QVERIFY(toggle->isEnabled());
    m_router->select(u"inbox"_s);
    QVERIFY(!toggle->isEnabled());
    m_router->select(u"terminal-viewer"_s);
    QVERIFY(toggle->isEnabled());
}

void MenuCommandsTest::newTerminalFocusesTheNewPane()
{
    // Starting away from the terminal viewer makes the switch to it at the end meaningful.
    m_router->select(u"inbox"_s);
    MenuCommandsEnvironment env = environment();
    env.spawnPlainTerminal = []() -> QCoro::Task<ControlResult<QString>> {
        // Differs from the id in environment(), so finding it on the bus proves that it came from
        // this spawner.
        co_return QString(u"%42"_s);
    };
    installMenuCommands(m_menuBar.get(), env);
    auto *commands = m_menuBar->findChild<VaskelTerminalCommands *>();
    QSignalSpy finished(commands, &VaskelTerminalCommands::finished);
    QSignalSpy token(m_bus.get(), &TerminalFocusBus::tokenChanged);

    newTerminalAction()->trigger();

    // The coroutine may finish inside trigger() or later. wait() sees only signals sent after it
    // is called, so the count has to be looked at first.
    QVERIFY(finished.count() == 1 || finished.wait(kWait));
    QCOMPARE(finished.at(0).at(0).toString(), u"%42"_s);
    // One new terminal must lead to one focus request, with pane, mode and machine already filled
    // in.
    QCOMPARE(token.count(), 1);
    QCOMPARE(m_bus->token(), 1);
    QCOMPARE(m_bus->requestedPaneId(), std::optional(u"%42"_s));
    QCOMPARE(m_bus->requestedAskId(), std::nullopt);
    QCOMPARE(m_bus->requestedMode(), std::optional(TerminalFocusMode::Terminal));
    QCOMPARE(m_bus->requestedMachine(), std::optional(MachineTarget::thisMac()));
    QCOMPARE(m_bus->inboxManagerBinding(), std::nullopt);
    QCOMPARE(m_bus->requestedPersist(), false);
    QCOMPARE(m_router->selectedSurface(), u"terminal-viewer"_s);
    QVERIFY(m_controller->hasPresentedWindow());
}

void MenuCommandsTest::newTerminalFailureOnlyLogs()
{
    m_router->select(u"inbox"_s);
    MenuCommandsEnvironment env = environment();
    env.spawnPlainTerminal = []() -> QCoro::Task<ControlResult<QString>> {
        co_return std::unexpected(ControlPlaneCore::ControlError(
            ControlPlaneCore::ControlPlaneError::timeout(u"spawn-plain-terminal"_s)));
    };
    installMenuCommands(m_menuBar.get(), env);
    auto *commands = m_menuBar->findChild<VaskelTerminalCommands *>();
    QSignalSpy finished(commands, &VaskelTerminalCommands::finished);
    // Has to be registered before the trigger. It also acts as a check, because Qt Test fails the
    // test if the expected message does not appear.
    QTest::ignoreMessage(QtCriticalMsg,
                         "New Terminal failed: request timed out: spawn-plain-terminal");

    newTerminalAction()->trigger();

    QVERIFY(finished.count() == 1 || finished.wait(kWait));
    // A failure still sends finished, with an empty pane id, so waiting code is not left hanging.
    // Focus, surface and window stay untouched.
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QCOMPARE(m_bus->token(), 0);
    QCOMPARE(m_router->selectedSurface(), u"inbox"_s);
    QVERIFY(!m_controller->hasPresentedWindow());
}

void MenuCommandsTest::lastFinishedNewTerminalWins()
{
    // These promises let the test decide when each spawn ends, and so finish them in the opposite
    // order.
    QPromise<void> first;
    QPromise<void> second;
    first.start();
    second.start();
    int calls = 0;
    MenuCommandsEnvironment env = environment();
    env.spawnPlainTerminal = [&]() -> QCoro::Task<ControlResult<QString>> {
        // Copied into the coroutine's own frame, because calls is already 2 when the first spawn
        // resumes and both would then return "%2".
        const int call = ++calls;
        co_await (call == 1 ? first : second).future();
        co_return QString(call == 1 ? u"%1"_s : u"%2"_s);
    };
    installMenuCommands(m_menuBar.get(), env);
    auto *commands = m_menuBar->findChild<VaskelTerminalCommands *>();
    QSignalSpy finished(commands, &VaskelTerminalCommands::finished);

    newTerminalAction()->trigger();
    newTerminalAction()->trigger();
    // Both spawns have started before either ends, so a second request is neither dropped nor
    // queued behind the first.
    QCOMPARE(calls, 2);
    second.finish();
    // Relies on the coroutine resuming from the event loop: a signal sent inside finish() would
    // come too early for wait() to see.
    QVERIFY(finished.wait(kWait));
    first.finish();
    QVERIFY(finished.wait(kWait));

    QCOMPARE(finished.at(0).at(0).toString(), u"%2"_s);
    // The second spawn finishes first and sets token 1 with "%2"; the first then sets token 2 with
    // "%1". The later finish wins, not the later click.
    QCOMPARE(m_bus->token(), 2);
    QCOMPARE(m_bus->requestedPaneId(), std::optional(u"%1"_s));
}

void MenuCommandsTest::newTerminalWithoutDaemonLogsTheClientError()
{
    // A data home whose socket path is short, so the client uses it as it is.
    TestSupport::ShortSocketFolder dataHome;
    QVERIFY(dataHome.isValid());
    const QByteArray previousHome = qgetenv("NELVAR_HOME");
    // Set before the menus are installed, so the client works out its socket path from this
    // folder.
    qputenv("NELVAR_HOME", QFile::encodeName(dataHome.filePath(u"nelvar"_s)));
    // A failing check returns from the function early, so the variable is put back by a guard and
    // not by a last line.
    const auto restoreHome = qScopeGuard([&] { qputenv("NELVAR_HOME", previousHome); });
    MenuCommandsEnvironment env = environment();
    env.spawnPlainTerminal = {}; // the real client on this instance's socket, with no daemon
    installMenuCommands(m_menuBar.get(), env);
    auto *commands = m_menuBar->findChild<VaskelTerminalCommands *>();
    QSignalSpy finished(commands, &VaskelTerminalCommands::finished);
    // The path is matched only by its ending, since the folder's name differs from run to run.
    // ENOENT is expected because nothing has created the socket file.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(u"^New Terminal failed: socket not reachable "
                                            "\\(ENOENT\\): .*/daemon/control\\.sock$"_s));

    newTerminalAction()->trigger();

    QVERIFY(finished.count() == 1 || finished.wait(kWait));
    QCOMPARE(m_bus->token(), 0);
}

QTEST_MAIN(MenuCommandsTest)

#include "MenuCommandsTest.moc"
