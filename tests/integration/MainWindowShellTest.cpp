// The console's main window on a real display with a tray host, over the real daemon on real
// tmux and the development relay: pages, shortcuts, back navigation, the offline reason of a
// stopped daemon, staying on a screen, and the relay's local-servers flag.

#include "CrewFixture.h"
#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <Crew/CompactRailTeamSwitcher.h>
#include <Terminal/LiveTmuxSourceSettings.h>
#include <Terminal/TeamsSidebarPreferences.h>
#include <Terminal/TerminalTeamsSidebar.h>
#include <Terminal/TerminalViewerWindow.h>
#include <Terminal/TerminalViewerModel.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <GlassChrome/GlassButton.h>
#include <GlassChrome/GlassEnvironment.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/LocalServersFeatureFlag.h>
#include <MainWindow/MainWindowContentView.h>
#include <MainWindow/MainWindowController.h>
#include <MainWindow/MainWindowRouter.h>
#include <MainWindow/MainWindowView.h>
#include <MainWindow/PushedSurfaceNavigationHeader.h>
#include <MainWindow/SurfaceLauncherRail.h>
#include <SharedUI/ThemeManager.h>
#include <Status/MenuCommands.h>
#include <Status/ProvisionDriver.h>
#include <Status/StatusPoller.h>
#include <Terminal/tests/DiagLogMessages.h>

#include <DesktopIsolationCore/Defaults.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Points the test process at the same directories as the daemon's child process, so window code
// running here and the daemon read one state. A name missing from the environment is set to an
// empty string, because value() returns an empty QString for it. CONTROL_TOKEN is removed, so one
// inherited from the calling shell does not reach the code under test.
void adoptEnvironment(const QProcessEnvironment &environment)
{
    for (const char *name : {"HOME", "NELVAR_HOME", "XDG_STATE_HOME"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("CONTROL_TOKEN");
}

// poll() reports through a callback, so the event loop is spun until the flag flips. The result is
// false when no callback came within five seconds, which lets the caller's QVERIFY stop the test
// at its own line.
bool pollOnce(StatusPoller &poller)
{
    bool done = false;
    poller.poll([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, 5000);
}

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder. The QVERIFY returns from this helper
// only: a failed save marks the test as failed, but the caller goes on with its next step.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // What is queued (the rail's rebuild, pending layouts) is drawn before the picture.
    for (int turn = 0; turn < 3; ++turn) {
        // Handling one event can post another, such as a rebuild that then asks for a layout, so a
        // single turn might not be enough.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// The development relay started with a settings file of the test's, so its flags are chosen.
class FlaggedRelay
{
public:
    // The port is chosen once per object, so url() stays the same over stop() and start(). The
    // flag test relies on this when it restarts the relay under a shell that already holds the
    // address.
    FlaggedRelay() : m_port(DevRelayFixture::freePort()) {}
    ~FlaggedRelay() { stop(); }

    QString url() const { return u"http://127.0.0.1:%1"_s.arg(m_port); }

    // Writes the flag, launches the relay and returns true only once it has printed its listening
    // line and is still running. It can be called again after stop() with another value; the port
    // and the state directory are then reused.
    bool start(bool localServers)
    {
        const QString config = m_dir.filePath(u"relay.ini"_s);
        QFile file(config);
        // Truncating makes a second start replace the earlier flag instead of adding a second
        // section behind it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write("[flags]\nlocal_servers_enabled=" + QByteArray(localServers ? "true" : "false") +
                   "\nlocaldev_tunnel=false\n");
        // Closing flushes the text to disk; it has to happen before the launch, since the relay is
        // given this path to read.
        file.close();
        // Output of an earlier run already holds "listening on" and would end the wait below
        // before the new process is ready.
        m_output.clear();
        // With the channels merged, the listening line is found whether the relay prints it to
        // standard output or to standard error.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(DevRelayFixture::kRelayProgram,
                        {u"--port"_s, QString::number(m_port), u"--state-dir"_s,
                         m_dir.filePath(u"state"_s), u"--config"_s, config});
        if (!m_process.waitForStarted(10000))
            return false;
        // The wait ends on the listening line or on the process's exit, so a relay that dies at
        // once does not cost the full ten seconds. The state check after it tells the two endings
        // apart: a relay that printed the line and then quit still counts as a failed start.
        return QTest::qWaitFor(
                   [this] {
                       m_output += m_process.readAll();
                       return m_output.contains("listening on") ||
                              m_process.state() == QProcess::NotRunning;
                   },
                   10000) &&
               m_process.state() == QProcess::Running;
    }

    void stop()
    {
        // Makes a second call harmless, as when a test has stopped the relay and the destructor
        // calls stop() again.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // A polite request first, then a kill after five seconds. The last wait collects a killed
        // process; for one that has already finished it returns at once, and its result is not
        // needed.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_process;
    QByteArray m_output;
};

// Lets a plain test function wait for a coroutine, with a limit of fifteen seconds. QCoro starts
// the wrapper at the call, and the wrapper raises the flag once the inner task is done.
bool finish(QCoro::Task<> task)
{
    bool done = false;
    // The task and the flag are passed as parameters, not captured: parameters are kept in the
    // coroutine's frame, while captures would vanish with this temporary lambda at the first
    // suspension.
    [](QCoro::Task<> inner, bool &flag) -> QCoro::Task<> {
        co_await std::move(inner);
        flag = true;
    }(std::move(task), done);
    return QTest::qWaitFor([&done] { return done; }, 15000);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and these build on each other. The relay
// test runs before the daemon is up, firstShowIsCentred starts the daemon and creates the
// controller, the tests after it use that same window, and the last one replaces the controller.
// Moving a slot, or running a later one by itself, takes away the state it starts from.
class MainWindowShellTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localServersFlagFollowsTheRelay();
    void firstShowIsCentred();
    void railAndShortcutsShowEveryPage();
    void pushedPagesGoBackAndRefusedIdsLandOnTheTerminal();
    void aStoppedDaemonTakesThePagesOffline();
    void theRailSwitcherListsTheDaemonsCrews();
    void theWindowStaysOnAScreenAndKeepsItsPlace();

private:
    // Needs m_controller, so it can be called only after firstShowIsCentred has created it. The
    // cast gives null if the root is some other widget.
    MainWindowView *view() const
    {
        return qobject_cast<MainWindowView *>(m_controller->rootView());
    }
    void clickRail(const QString &surface);

    // Members are destroyed in reverse order, so the controller goes before the poller its view
    // points to, and the daemon outlives both.
    std::unique_ptr<DaemonFixture::VaskelDaemon> m_daemon;
    QTemporaryDir m_folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    std::unique_ptr<StatusPoller> m_poller;
    std::unique_ptr<MainWindowController> m_controller;
};

void MainWindowShellTest::initTestCase()
{
    // A skip inside initTestCase skips every test of the class, so no slot has to check for the
    // display or tmux itself.
    if (qEnvironmentVariableIsSet("VASKEL_NO_TRAY_HOST"))
        QSKIP("no Xvfb and trayer on this machine");
    if (!DaemonFixture::VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    m_daemon = std::make_unique<DaemonFixture::VaskelDaemon>();
    QVERIFY(m_daemon->isValid());
    QVERIFY(CrewFixture::prepare(*m_daemon));
    // Done before the live services and the window are created, so that they find the fixture's
    // directories and not the user's own.
    adoptEnvironment(m_daemon->environment());
    m_defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(m_folder.filePath(u"defaults.ini"_s));

    // The live services are kept except for two answers: the binary is the fixture's, and the
    // application always counts as being in the background, whatever the display's focus is.
    StatusPoller::Services services = StatusPoller::Services::live();
    services.daemonBinaryPath = [] { return DaemonFixture::daemonProgram(); };
    services.isForegroundAndVisible = [] { return false; };
    m_poller = std::make_unique<StatusPoller>(std::move(services), false);
    // Every provisioning attempt gets this fixed failure, so nothing is installed or replaced
    // while the tests stop and start the daemon themselves.
    m_poller->provisionDriver()->setWork([] {
        ProvisionWorkOutcome outcome; // the daemon is the fixture's, not installed here
        outcome.kind = ProvisionWorkOutcome::Kind::Fail;
        outcome.failure = DaemonProvisionCore::DaemonProvision::Failure::ReplacementFailed;
        return outcome;
    });
}

void MainWindowShellTest::cleanupTestCase()
{
    // The view holds a plain pointer to the poller, so the controller has to go first. Resetting
    // an empty pointer does nothing, which covers a skipped run and the last test, where the
    // controller is already gone.
    m_controller.reset();
    m_poller.reset();
    m_daemon.reset();
}

void MainWindowShellTest::localServersFlagFollowsTheRelay()
{
    // No local daemon answers yet, so the flag asks the relay.
    FlaggedRelay relay;
    QVERIFY(relay.start(true));
    // A custom endpoint with a path of its own: the flags are asked at the relay's root.
    const QString base = relay.url() + u"/custom/base/"_s;
    // The flag and the router point at each other. The flag is built first and receives the
    // address of a router that does not exist yet; the address may be taken then, but the router
    // may be used only once the whole struct is built. The endpoint text is captured by value,
    // since the constructor's parameter is only a reference.
    struct FlagAndRouter
    {
        ActiveMachineStore machines;
        LocalServersFeatureFlag flag;
        MainWindowRouter router;
        explicit FlagAndRouter(const QString &base)
            : flag(LocalServersFeatureFlag::Sources{{}, [base] { return base; }, nullptr, &router}),
              router(&flag, &machines)
        {}
    } shell(base);

    QVERIFY(finish(shell.flag.refresh()));
    QVERIFY(shell.flag.enabled());
    // The requested id and the page differ: with the flag on, "my-macs" has to resolve to
    // "local-servers".
    shell.router.select(u"my-macs"_s);
    QCOMPARE(shell.router.selectedSurface(), u"local-servers"_s);

    // The relay turns the flag off: the page is left.
    relay.stop();
    QVERIFY(relay.start(false));
    QVERIFY(finish(shell.flag.refresh()));
    QVERIFY(!shell.flag.enabled());
    // Nothing selects a page after the restart, so the move must come from the refresh itself,
    // through the router the flag was given.
    QCOMPARE(shell.router.selectedSurface(), u"terminal-viewer"_s);
}

void MainWindowShellTest::firstShowIsCentred()
{
    // start() returns an optional error text: empty means that the daemon started, and a value
    // becomes the failure message.
    const auto started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    // One finished poll before the window exists means the view is built on a poller that already
    // knows the daemon is running.
    QVERIFY(pollOnce(*m_poller));
    QVERIFY(m_poller->isRunning());

    m_controller = std::make_unique<MainWindowController>(m_defaults);
    MainWindowView::Objects objects;
    objects.poller = m_poller.get();
    objects.defaults = m_defaults;
    m_controller->configure(new MainWindowView(objects));
    int completions = 0;
    QVERIFY(m_controller->showMainWindow([&completions] { ++completions; }));
    // Compared without waiting, so the callback must have run exactly once by the time
    // showMainWindow() returns.
    QCOMPARE(completions, 1);
    installMenuCommands(
        m_controller->window()->menuBar(),
        MenuCommandsEnvironment{.controller = m_controller.get(), .defaults = m_defaults});
    QMainWindow *window = m_controller->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The defaults file is new, so there is no saved frame and the window has to open at its
    // default size.
    QCOMPARE(window->size(), QSize(1040, 660));
    const QPoint centre = window->screen()->availableGeometry().center();
    // The Manhattan length adds both offsets: 25 across and 10 down make 35 and pass, while 25 and
    // 20 make 45 and fail. The slack leaves room for a window manager's frame.
    QVERIFY2(
        (window->geometry().center() - centre).manhattanLength() <= 40,
        qPrintable(
            u"%1,%2"_s.arg(window->geometry().center().x()).arg(window->geometry().center().y())));
}

// Looks the button up by object name, so "inbox" finds "sidebar-inbox". The lookup is repeated for
// up to two seconds because the rail may still be rebuilding, and the click counts only when the
// view shows that page. A failure here returns from the helper, not from the calling test.
void MainWindowShellTest::clickRail(const QString &surface)
{
    QAbstractButton *button = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (button = view()->rail()->findChild<QAbstractButton *>(u"sidebar-"_s + surface)), 2000);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view()->shownSurface(), surface, 2000);
}

void MainWindowShellTest::railAndShortcutsShowEveryPage()
{
    QVERIFY(view());
    QWidget *const terminal = view()->content()->terminalLayer();
    for (const bool dark : {false, true}) {
        qApp->setPalette(ThemeManager::palette(dark));
        GlassEnvironment::set(view(), GlassEnvironment::Key::dark, dark);
        // Settings comes last, so each round ends away from the terminal viewer, which is where
        // the toggle below has to be clicked to act on the rail.
        for (const VaskelSurface &surface :
             VaskelSurfaces::workSurfaces() + VaskelSurfaces::thisMacSurfaces(false) +
                 QList<VaskelSurface>{*VaskelSurfaces::surface(u"settings"_s)}) {
            clickRail(surface.id);
            QTest::qWait(0);
            // The collapsed part is read from the rail, giving names such as
            // shell-inbox-light-expanded and shell-inbox-dark-collapsed.
            saveShot(m_controller->window(),
                     u"shell-"_s + surface.id + (dark ? u"-dark"_s : u"-light"_s) +
                         (view()->rail()->isCollapsed() ? u"-collapsed"_s : u"-expanded"_s));
        }
        // Collapse for the dark round (the toggle acts on the rail off the terminal viewer).
        if (!dark) {
            QTest::mouseClick(view()->rail()->findChild<QAbstractButton *>(u"sidebar-toggle"_s),
                              Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(view()->rail()->isCollapsed(), 2000);
        }
    }
    // The palette belongs to the whole application, so the light look is put back for the tests
    // that follow.
    qApp->setPalette(ThemeManager::palette(false));
    GlassEnvironment::set(view(), GlassEnvironment::Key::dark, false);

    // Qt matches window shortcuts only in the active window, so key presses sent earlier could go
    // unanswered.
    m_controller->window()->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->window()->isActiveWindow(), 3000);
    // No entry repeats the page shown before it, so each comparison needs its own shortcut to
    // work. The terminal comes last because its layer must be visible after the loop.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString surface;
    } shortcuts[] = {
        {Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, u"crew-control"_s},
        {Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier, u"account-board"_s},
        {Qt::Key_4, Qt::ControlModifier | Qt::ShiftModifier, u"inbox"_s},
        {Qt::Key_Comma, Qt::ControlModifier, u"settings"_s},
        {Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier, u"terminal-viewer"_s},
    };
    for (const auto &shortcut : shortcuts) {
        QTest::keyClick(m_controller->window(), shortcut.key, shortcut.modifiers);
        QTRY_COMPARE_WITH_TIMEOUT(view()->shownSurface(), shortcut.surface, 2000);
    }
    // The terminal's layer is the very widget it was before the round of pages.
    QCOMPARE(view()->content()->terminalLayer(), terminal);
    QVERIFY(terminal->isVisible());
}

void MainWindowShellTest::pushedPagesGoBackAndRefusedIdsLandOnTheTerminal()
{
    MainWindowRouter &router = MainWindowRouter::shared();
    router.select(u"settings"_s);
    // Going to skills straight from settings makes settings the page to return to, which is why
    // the back button is expected to carry that title.
    router.select(u"skills"_s);
    PushedSurfaceNavigationHeader *header = view()->content()->backHeader();
    QTRY_VERIFY_WITH_TIMEOUT(header->isVisible(), 2000);
    QCOMPARE(header->button()->text(), u"Settings"_s);
    saveShot(m_controller->window(), u"shell-skills-from-settings"_s);
    QTest::keyClick(view()->content()->page(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(view()->shownSurface(), u"settings"_s, 2000);

    for (const QString &refused : {u"no-such-page"_s, u"local-servers"_s}) {
        // Starting from the inbox makes the check mean something: from the terminal page, a router
        // that ignored the refused id would pass too. The comparison does not wait, so the view
        // has to follow select() at once.
        router.select(u"inbox"_s);
        router.select(refused);
        QCOMPARE(view()->shownSurface(), u"terminal-viewer"_s);
    }
}

void MainWindowShellTest::aStoppedDaemonTakesThePagesOffline()
{
    MainWindowRouter &router = MainWindowRouter::shared();
    router.select(u"inbox"_s);
    QVERIFY(pollOnce(*m_poller));
    // Comparing with a filled optional also fails when reachability is still unknown, which a
    // plain truth test would not tell apart from a reading of false.
    QCOMPARE(m_poller->surfaceDaemonReachable(), std::optional(true));
    QVERIFY(!view()->content()->page()->findChild<QWidget *>(u"desktop-offline-banner"_s));

    QCOMPARE(m_daemon->runCommandLine({u"daemon"_s, u"stop"_s}), 0);
    // The command's exit code is not taken as proof that the daemon is gone; polling before its
    // process has ended could still find it reachable.
    QTRY_VERIFY_WITH_TIMEOUT(!m_daemon->isRunning(), 10000);
    QVERIFY(pollOnce(*m_poller));
    QCOMPARE(m_poller->surfaceDaemonReachable(), std::optional(false));
    QCOMPARE(view()->content()->currentOfflineReason(),
             std::optional(DesktopOfflineReason::Daemon));
    // The inbox showed its content before: it keeps it under the banner.
    QTRY_VERIFY_WITH_TIMEOUT(
        view()->content()->page()->findChild<QWidget *>(u"desktop-offline-banner"_s), 2000);
    saveShot(m_controller->window(), u"shell-inbox-daemon-offline-banner"_s);

    // A page opened while offline fills with the offline state; the Agents page takes the
    // same reason.
    router.select(u"crew-control"_s);
    QTRY_VERIFY_WITH_TIMEOUT(
        view()->content()->page()->findChild<QWidget *>(u"desktop-offline-empty"_s), 5000);
    saveShot(m_controller->window(), u"shell-team-daemon-offline-page"_s);
    router.select(u"account-board"_s);
    QWidget *empty = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (empty = view()->content()->page()->findChild<QWidget *>(u"desktop-offline-empty"_s)),
        2000);
    saveShot(m_controller->window(), u"shell-board-daemon-offline-page"_s);

    // The daemon is back before the click, but no poll is made by hand: the retry button is
    // expected to bring the new reading, after which the reason and the empty state clear.
    const auto started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    auto *retry = empty->findChild<QAbstractButton *>(u"surface-empty-action"_s);
    QVERIFY(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->surfaceDaemonReachable(), std::optional(true), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!view()->content()->currentOfflineReason(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !view()->content()->page()->findChild<QWidget *>(u"desktop-offline-empty"_s), 2000);
}

void MainWindowShellTest::theRailSwitcherListsTheDaemonsCrews()
{
    // The rail collapsed and the viewer's own sidebar hidden: the rail carries the teams.
    const auto processDefaults = DesktopIsolationCore::DesktopIsolation::defaults();
    const QString collapsed = QString::fromLatin1(SurfaceLauncherRail::kCollapsedKey);
    const QString hidden = QString::fromLatin1(SurfaceLauncherRail::kTeamsSidebarHiddenKey);
    for (const auto &store : {m_defaults, processDefaults})
        store->setValue(collapsed, true);
    // A failed check returns from the test early, so the settings are put back by a guard. It
    // captures by reference and is declared after the stores and keys, so it runs while they still
    // exist.
    const auto restore = qScopeGuard([&] {
        for (const auto &store : {m_defaults, processDefaults}) {
            store->remove(collapsed);
            store->remove(hidden);
        }
        TeamsSidebarPreferences(processDefaults).setHidden(false);
    });
    MainWindowRouter::shared().select(u"terminal-viewer"_s);
    auto *viewer = qobject_cast<TerminalViewerWindow *>(view()->content()->terminalLayer());
    QVERIFY(viewer);
    // The viewer's sidebar hidden from outside the viewer: it follows, easing shut. (Here the
    // rail and the viewer keep separate stores; the application gives both the same one.)
    QVERIFY(viewer->sidebar()->isVisible());
    TeamsSidebarPreferences(processDefaults).setHidden(true);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->sidebar()->isVisible(), 5000);
    // Checked after the sidebar is gone from view: exactly zero means the easing has run to its
    // end and left no strip behind.
    QCOMPARE(viewer->sidebarWidth(), 0.0);
    // On the terminal page the rail's toggle writes the same setting.
    QAbstractButton *toggle = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (toggle = view()->rail()->findChild<QAbstractButton *>(u"sidebar-toggle"_s)), 5000);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The viewer's sidebar was hidden through the other store, so a true value here can only come
    // from the rail's toggle; an unset key would give an empty optional and fail.
    QTRY_COMPARE_WITH_TIMEOUT(m_defaults->boolValue(hidden), std::optional(true), 5000);
    QStringList crews;
    for (const QString &project : {u"shop"_s, u"docs"_s}) {
        const CrewFixture::Run created = CrewFixture::vaskel(
            *m_daemon, {u"crew"_s, u"create"_s, u"--project"_s, project, u"--size"_s, u"1"_s,
                        u"--agent"_s, u"claude"_s, u"--model"_s, u"opus"_s});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        // The rail's store puts a prefix before the daemon's id, so a crewId of "abc" is looked
        // for as "crew:abc".
        crews << u"crew:"_s + created.json().value(u"crewId"_s).toString();
    }
    // Reads the shared store afresh on each call, so the retrying check below sees teams as they
    // arrive.
    const auto teamIds = [] {
        QStringList ids;
        for (const CompactRailTeamItem &item : CompactRailTeamStore::shared().items())
            ids << item.id;
        return ids;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(teamIds().contains(crews[0]) && teamIds().contains(crews[1]),
                              qPrintable(teamIds().join(u", "_s)), 20000);
    QWidget *switcher = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (switcher = view()->rail()->findChild<QWidget *>(u"rail-compact-teams"_s)), 5000);
    // One button per team is required before going on, because the click below uses a team's index
    // in the store as the index of its badge.
    QTRY_COMPARE_WITH_TIMEOUT(switcher->findChildren<QAbstractButton *>().size(),
                              CompactRailTeamStore::shared().items().size(), 5000);
    saveShot(m_controller->window(), u"shell-rail-compact-teams"_s);

    // A team's badge shows its pane in the viewer.
    const qsizetype at = teamIds().indexOf(crews[1]);
    // The pane is noted before the click, so the expected value does not depend on what the click
    // changes in the store.
    const QString target = CompactRailTeamStore::shared().items().at(at).targetPaneId;
    QList<QAbstractButton *> badges = switcher->findChildren<QAbstractButton *>();
    QTest::mouseClick(badges.at(at), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(viewer->model().selectedPaneId(), std::optional(target), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(CompactRailTeamStore::shared().items().at(at).isActive, 5000);
    // The tmux sources the viewer listed when its connection came up have answered.
    QTRY_VERIFY_WITH_TIMEOUT(!LiveTmuxSourceSettings::shared().isRefreshing(), 15000);
}

void MainWindowShellTest::theWindowStaysOnAScreenAndKeepsItsPlace()
{
    QMainWindow *window = m_controller->window();
    // Moves the window off its centred place; otherwise the restart check at the end would also
    // pass for a controller that merely centred the window again.
    window->move(window->x() + 30, window->y() + 20);
    QTRY_COMPARE_WITH_TIMEOUT(window->pos().x() > 0, true, 2000);
    QCoreApplication::processEvents();
    const QRect placed = window->geometry();

    // The log covers the whole run, so the test counts from the present number of messages: one
    // more after the real move, and no more after the second call.
    const qsizetype before = Testing::loggedMessages().filter(u"SCREEN-RECLAMP window"_s).size();
    // Keeps the size and puts the corner far beyond the test display, so only the position needs
    // correcting.
    window->setGeometry(QRect(QPoint(5000, 4000), placed.size()));
    QVERIFY(m_controller->reclampToVisibleScreens());
    QVERIFY(window->screen()->availableGeometry().contains(window->geometry()));
    QCOMPARE(Testing::loggedMessages().filter(u"SCREEN-RECLAMP window"_s).size(), before + 1);
    QVERIFY(!m_controller->reclampToVisibleScreens()); // already on a screen: nothing logged
    QCOMPARE(Testing::loggedMessages().filter(u"SCREEN-RECLAMP window"_s).size(), before + 1);

    // Placement survives a restart of the controller over the same defaults.
    window->setGeometry(placed);
    QCoreApplication::processEvents();
    // Read back after the events have run, since the window manager may have adjusted the
    // requested frame; this is what the new controller has to restore.
    const QRect saved = window->geometry();
    window->close();
    m_controller.reset();
    MainWindowController again(m_defaults);
    // A bare widget is enough as content, which shows that the placement is kept by the controller
    // and the defaults, not by the main view.
    again.configure(new QWidget);
    QVERIFY(again.showMainWindow());
    QVERIFY(QTest::qWaitForWindowExposed(again.window()));
    QTRY_COMPARE_WITH_TIMEOUT(again.window()->geometry(), saved, 2000);
    again.window()->close();
}

// The class is declared in a .cpp file, so its generated moc code has to be included here for the
// slots to be found.
QTEST_MAIN(MainWindowShellTest)
#include "MainWindowShellTest.moc"
