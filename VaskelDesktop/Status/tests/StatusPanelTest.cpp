/*
 * Drives the real status panel widget through scripted inputs and checks what it shows and which
 * actions it calls. A fixture wires the panel to a poller and an update checker whose state the
 * tests set directly, to an installer that runs a shell script, and to callbacks that only count
 * their calls. A test first sets the state, lets the event loop redraw the panel, finds widgets by
 * object name, clicks them and then compares the counters. Widgets can appear some time after a
 * state change, so most expectations are polled with a timeout, while checks without a wait rely
 * on an earlier wait having brought the panel up to date.
 */
#include "Status/StatusPanel.h"

#include "Account/AccountSession.h"
#include "App/WindowLaunchSettings.h"
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/ThemeManager.h"
#include "Status/MenuPopoverRow.h"
#include "Status/StatusPoller.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"
#include "Updates/UpdateResult.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// Lets a quit activity travel through a QTest data column, which stores its values as QVariant and
// reads them back with QFETCH.
Q_DECLARE_METATYPE(VaskelDesktop::QuitActivity)

namespace {

// The using declarations make the base class setters callable from the tests, so a state can be
// set without a real daemon to poll.
class FakePoller : public StatusPoller
{
public:
    /// Reads its permission markers from `dataHome`.
    explicit FakePoller(const QString &dataHome) : StatusPoller(services(dataHome), false) {}
    // Static because it runs while the base class is still being constructed, before there is an
    // object to call it on.
    static Services services(const QString &dataHome)
    {
        Services services;
        // Captured by value, so the service stays valid after the constructor's argument is gone.
        services.dataHome = [dataHome] { return dataHome; };
        return services;
    }
    using StatusPoller::setFresh;
    using StatusPoller::setPaired;
    using StatusPoller::setRunning;
};

// Exposes the result setter so a test can put an offer or a failure in place without running a
// check.
class FakeChecker : public UpdateChecker
{
public:
    FakeChecker() : UpdateChecker(nullptr) {}
    using UpdateChecker::setResult;
};

// Takes a picture of the widget only when the environment variable names a folder; otherwise it
// does nothing. The QVERIFY inside marks the test as failed but returns only from this helper, so
// the calling test goes on.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A panel on a scripted poller whose actions are counted.
struct PanelFixture
{
    // Declared first because members are initialised in this order and destroyed in reverse: the
    // defaults file, the poller and the tool path are derived from this folder, and it is removed
    // only after they are gone.
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    WindowLaunchSettings launch{defaults};
    FakePoller poller{folder.path()};
    FakeChecker checker;
    AccountSession session;
    /// The command-line tool the installer runs; write it with `writeTool`.
    QString tool = folder.filePath(u"vaskel"_s);
    int confirms = 0;
    int relaunches = 0;
    // The hooks capture the fixture's address, so the fixture must stay where it was built. They
    // are positional: confirm with a yes, give the tool's path, and report whether the marker file
    // exists; the last one counts relaunches and returns an empty optional.
    UpdateInstaller installer{UpdateInstaller::Hooks{
        [this] {
            ++confirms;
            return true;
        },
        [this] { return tool; }, [this] { return QFile::exists(folder.filePath(u"marker"_s)); },
        [] { return true; },
        [this] {
            ++relaunches;
            return std::optional<QString>();
        }}};
    QStringList opened;
    int quits = 0;
    int restarts = 0;
    int pairs = 0;
    int starts = 0;
    int checks = 0;
    int stops = 0;
    int accessibilityRequests = 0;
    int folderChoices = 0;
    // Handed to the panel when it asks what quitting would interrupt. A test has to set it before
    // clicking Quit, since the answer is read at that moment.
    QuitActivity activity = QuitActivity::nothingActive();
    // Holds the panel's callback from a stop request, so the test decides when the stop ends and
    // whether it succeeded. It is empty until a stop has been requested.
    std::function<void(bool)> stopDone;
    // Kept last so it is destroyed first, while the poller, checker, installer and session it
    // points to still exist.
    std::unique_ptr<StatusPanel> panel;

    PanelFixture()
    {
        // With the launch setting off, opening the panel does not start the onboarding; the
        // onboarding test turns it on itself.
        launch.setEnabled(false);
        StatusPanel::Environment environment;
        environment.poller = &poller;
        environment.updateChecker = &checker;
        environment.installer = &installer;
        environment.session = &session;
        // Answers a check with the result and install permission the checker holds when the
        // coroutine runs, so a check needs no network. A test that wants another answer replaces
        // this source.
        checker.setCatalogSource([this]() -> QCoro::Task<UpdateChecker::Evaluation> {
            co_return UpdateChecker::Evaluation{checker.result(), checker.allowsCatalogInstall()};
        });
        environment.showMainWindowOn = [this](const QString &surface) { opened << surface; };
        environment.quit = [this] { ++quits; };
        environment.restartDaemon = [this] { ++restarts; };
        environment.pairWithCode = [this] { ++pairs; };
        environment.startDaemon = [this] { ++starts; };
        // Answers before returning, so the number of checks and what follows from the answer can
        // be compared without a further wait. If the timeout is not 5000 ms, QCOMPARE leaves the
        // lambda before the answer is given, and the quit goes no further.
        environment.checkQuitActivity = [this](std::chrono::milliseconds timeout,
                                               std::function<void(QuitActivity)> done) {
            QCOMPARE(timeout, std::chrono::milliseconds(5000));
            ++checks;
            done(activity);
        };
        // Only stores the callback; the panel stays in its stopping state until the test calls it.
        environment.stopDaemon = [this](std::function<void(bool)> done) {
            ++stops;
            stopDone = std::move(done);
        };
        // Does nothing, so markers are read only when a test calls the poller's own refresh.
        environment.refreshPermissionMarkers = [] {};
        environment.requestDaemonAccessibility = [this] { ++accessibilityRequests; };
        environment.chooseProjectFolder = [this] { ++folderChoices; };
        environment.windowLaunch = &launch;
        environment.defaults = defaults;
        panel = std::make_unique<StatusPanel>(std::move(environment));
    }

    // Brings the poller to one combination of states and runs the event loop once. Without that
    // last step, the widgets looked up next could still belong to the previous state.
    void set(bool fresh, bool running, bool paired)
    {
        poller.setFresh(fresh);
        poller.setRunning(running);
        poller.setPaired(paired);
        QCoreApplication::processEvents(); // the panel redraws for the new state
    }

    /// A shell script as the installer's tool.
    void writeTool(const QByteArray &body)
    {
        // The file is closed before it is made executable, so the whole script is on disk when the
        // installer starts it. Scripts find their helper files through their own path, which puts
        // them in the fixture's folder.
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    // Looks the button up by object name and keeps the event loop running between tries, because
    // the panel may still have to create it. It gives up after about one second and returns null,
    // so callers that use the result directly rely on the button being there.
    QAbstractButton *button(const QString &name)
    {
        QAbstractButton *found = nullptr;
        QDeadlineTimer deadline(1000);
        while (!(found = panel->findChild<QAbstractButton *>(name)) && !deadline.hasExpired())
            QTest::qWait(10);
        return found;
    }

    // Waits for the button as above, then sends a real left click. When the button never appears,
    // the failure is recorded but only this helper returns.
    void click(const QString &name)
    {
        QAbstractButton *found = button(name);
        QVERIFY(found);
        QTest::mouseClick(found, Qt::LeftButton);
    }
};

} // namespace

// QTest runs these slots in the order declared and calls a slot ending in _data first to supply
// the rows for its test. The tests build their own fixtures, so counters and poller state do not
// carry over from one row to the next.
class StatusPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void statesShowTheirVerdict_data();
    void statesShowTheirVerdict();
    void rowsDoWhatTheySay_data();
    void rowsDoWhatTheySay();
    void openingStartsFromAStaleStatus();
    void quitStopsARunningDaemonFirst_data();
    void quitStopsARunningDaemonFirst();
    void permissionFixFollowsTheMarkers_data();
    void permissionFixFollowsTheMarkers();
    void onboardingOpensSetupOnce();
    void alwaysThreeHundredWide();
    void updateEntriesFollowCheckerAndInstaller_data();
    void updateEntriesFollowCheckerAndInstaller();
    void anOfferedUpdateInstallsAndRestarts();
    void theAccountLineFollowsTheIdentity_data();
    void theAccountLineFollowsTheIdentity();
};

// Each row gives the poller state, the expected verdict and the one setup button that belongs to
// it.
void StatusPanelTest::statesShowTheirVerdict_data()
{
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("labelKey");
    QTest::addColumn<QString>("primary"); // the banner's setup button; empty: none
    QTest::addColumn<QString>("shot");

    // Running and paired are both true here, so only the missing freshness can produce the
    // checking verdict.
    QTest::newRow("checking") << false << true << true << false << u"checking\u2026"_s << QString()
                              << u"checking"_s;
    QTest::newRow("healthy") << true << true << true << false << u"status.connected"_s << QString()
                             << u"healthy"_s;
    QTest::newRow("stopped") << true << false << true << false << u"macos.menu.daemon_stopped"_s
                             << u"status-panel-start"_s << u"stopped"_s;
    QTest::newRow("not paired") << true << true << false << false << u"macos.menu.not_paired"_s
                                << u"menu-pair"_s << u"not-paired"_s;
    // Differs from the healthy row only by the offer: the verdict stays connected, and the update
    // shows on its own row instead.
    QTest::newRow("update available") << true << true << true << true << u"status.connected"_s
                                      << QString() << u"update-available"_s;
}

// Runs each row in the light and the dark theme. Each pass builds a new fixture, so the start and
// pair counters begin at zero.
void StatusPanelTest::statesShowTheirVerdict()
{
    QFETCH(bool, fresh);
    QFETCH(bool, running);
    QFETCH(bool, paired);
    QFETCH(bool, update);
    QFETCH(QString, labelKey);
    QFETCH(QString, primary);
    QFETCH(QString, shot);

    for (const bool dark : {false, true}) {
        // Set before the fixture is built, so the panel is created under the palette being tested.
        qApp->setPalette(ThemeManager::palette(dark));
        PanelFixture fixture;
        GlassEnvironment::set(fixture.panel.get(), GlassEnvironment::Key::dark, dark);
        fixture.set(fresh, running, paired);
        if (update)
            fixture.checker.setResult(
                UpdateResult::updateAvailable(u"2.4.0"_s, 240, QUrl(u"https://example.com"_s)));
        QCoreApplication::processEvents();
        // The visible text goes through the language lookup, while the next line compares the raw
        // key. Waiting here first means the later lookups see a panel that has caught up.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.panel->daemonStateText(),
                                  LanguageManager::localized(labelKey), 1000);
        QCOMPARE(fixture.panel->status().labelKey, labelKey);
        const bool banner = fixture.panel->status().showsBanner;
        // The expected value comes from the panel's own status, so this checks that the banner
        // widget agrees with it, not which states should have one.
        QCOMPARE(bool(fixture.panel->findChild<QWidget *>(u"menu-status"_s)), banner);
        if (!primary.isEmpty())
            QVERIFY(fixture.button(primary));
        // The setup button of another state must be absent. In the stopped row the start button is
        // expected, so only the pair button is checked; in the checking row both must be missing.
        for (const QString &name : {u"status-panel-start"_s, u"menu-pair"_s}) {
            if (name != primary)
                QVERIFY(!fixture.panel->findChild<QAbstractButton *>(name));
        }
        // Restart depends on freshness alone: it is disabled while checking, yet enabled in the
        // stopped row.
        QCOMPARE(fixture.button(u"status-panel-restart"_s)->isEnabled(), fresh);
        auto *updates = qobject_cast<MenuPopoverRow *>(fixture.button(u"menu-check-updates"_s));
        QCOMPARE(updates->hasTrailingDot(), update);
        if (update)
            QVERIFY(updates->text().contains(u"2.4.0"_s));
        fixture.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.panel.get()));
        saveShot(fixture.panel.get(),
                 u"status-panel-"_s + shot + (dark ? u"-dark"_s : u"-light"_s));
        if (!primary.isEmpty()) {
            // The banner's fix runs its action: Start starts the daemon, Pair asks for a code.
            fixture.click(primary);
            // Both counters are summed so that exactly one action runs; the next line tells which.
            // Stopped gives one start and no pairing, not paired gives no start and one pairing.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.starts + fixture.pairs, 1, 1000);
            QCOMPARE(fixture.starts, primary == u"status-panel-start"_s ? 1 : 0);
        }
    }
}

void StatusPanelTest::rowsDoWhatTheySay_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("surface"); // empty: no page opened
    QTest::newRow("open") << u"status-panel-open"_s << u"terminal-viewer"_s;
    QTest::newRow("inbox") << u"menu-inbox"_s << u"inbox"_s;
    QTest::newRow("settings") << u"menu-settings"_s << u"settings"_s;
    // The checker holds no offer here, so only the page is checked; what else this row does is
    // tested with the update entries.
    QTest::newRow("check for updates") << u"menu-check-updates"_s << u"settings"_s;
    QTest::newRow("restart") << u"status-panel-restart"_s << QString();
    QTest::newRow("pair device") << u"menu-pair-device"_s << QString();
}

// Each click must emit one action signal and touch only its own counter. A row without a page must
// leave the list of opened pages empty, which catches a restart or pairing that also opens a
// window.
void StatusPanelTest::rowsDoWhatTheySay()
{
    QFETCH(QString, row);
    QFETCH(QString, surface);
    PanelFixture fixture;
    fixture.set(true, true, true);
    // Attached before the click so that a signal sent during the click is counted too.
    QSignalSpy actions(fixture.panel.get(), &StatusPanel::actionTriggered);
    fixture.click(row);
    QTRY_COMPARE_WITH_TIMEOUT(actions.count(), 1, 1000);
    QCOMPARE(fixture.opened, surface.isEmpty() ? QStringList() : QStringList{surface});
    QCOMPARE(fixture.restarts, row == u"status-panel-restart"_s ? 1 : 0);
    QCOMPARE(fixture.pairs, row == u"menu-pair-device"_s ? 1 : 0);
}

// Opening the panel must drop an earlier verdict inside the call itself: nothing waits between the
// call and the checks. The connected state is reached first, so there is a verdict to lose.
void StatusPanelTest::openingStartsFromAStaleStatus()
{
    PanelFixture fixture;
    fixture.set(true, true, true);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.panel->status().labelKey, u"status.connected"_s, 1000);
    fixture.panel->panelWillAppear();
    QVERIFY(!fixture.poller.daemonStatusFresh());
    QCOMPARE(fixture.panel->status().labelKey, u"checking\u2026"_s);
    QVERIFY(!fixture.button(u"status-panel-restart"_s)->isEnabled());
    QVERIFY(!fixture.panel->findChild<QWidget *>(u"menu-status"_s));
}

// Each row pairs a daemon state with the expected number of activity checks, stop requests and
// quits.
void StatusPanelTest::quitStopsARunningDaemonFirst_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QuitActivity>("activity");
    QTest::addColumn<QString>("answer"); // the confirmation's button; empty: none is asked
    // The result reported for the stop; it matters only in rows where a stop is requested.
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("checks");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("quits");

    // Three open panes are set on purpose: with no daemon running they must not be looked at,
    // hence zero checks and an immediate quit.
    QTest::newRow("no daemon: quits at once")
        << false << QuitActivity::openPanes(3) << QString() << true << 0 << 0 << 1;
    QTest::newRow("idle daemon: stops and quits without asking")
        << true << QuitActivity::nothingActive() << QString() << true << 1 << 1 << 1;
    QTest::newRow("open panes, Stop and Quit")
        << true << QuitActivity::openPanes(2) << u"Stop and Quit"_s << true << 1 << 1 << 1;
    QTest::newRow("open panes, Cancel leaves everything running")
        << true << QuitActivity::openPanes(2) << u"Cancel"_s << true << 1 << 0 << 0;
    QTest::newRow("activity unknown, Cancel")
        << true << QuitActivity::activityUnknown() << u"Cancel"_s << true << 1 << 0 << 0;
    // The stop is requested once but reports failure, so the quit count stays at zero.
    QTest::newRow("idle daemon whose stop fails: stays open")
        << true << QuitActivity::nothingActive() << QString() << false << 1 << 1 << 0;
}

// Follows a quit through its stages: the activity check, the confirmation if one is due, the stop,
// and the quit itself. The counters after each stage show whether the panel went on or held back.
void StatusPanelTest::quitStopsARunningDaemonFirst()
{
    QFETCH(bool, running);
    QFETCH(QuitActivity, activity);
    QFETCH(QString, answer);
    QFETCH(bool, stopped);
    QFETCH(int, checks);
    QFETCH(int, stops);
    QFETCH(int, quits);
    PanelFixture fixture;
    fixture.activity = activity;
    fixture.set(true, running, true);
    fixture.panel->show();
    // Waits until the panel shows the daemon state, so the click is judged against that state and
    // not the one before it.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.panel->status().labelKey,
                              running ? u"status.connected"_s : u"macos.menu.daemon_stopped"_s,
                              1000);
    QSignalSpy actions(fixture.panel.get(), &StatusPanel::actionTriggered);
    fixture.click(u"status-panel-quit"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.count(), 1, 1000);
    QCOMPARE(fixture.checks, checks);

    if (!answer.isEmpty()) {
        QMessageBox *box = fixture.panel->stopConfirmation();
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
        QCOMPARE(box->text(), u"Stop the Nelvar daemon and quit?"_s);
        QCOMPARE(box->informativeText(), StatusPoller::quitWarningText(activity));
        if (answer == u"Cancel"_s)
            saveShot(box, u"status-panel-stop-confirmation"_s);
        // The button is matched by its visible text because the row names the answer as the user
        // reads it. No match leaves this null, and the test stops.
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == answer)
                chosen = candidate;
        QVERIFY(chosen);
        QTest::mouseClick(chosen, Qt::LeftButton);
        // The confirmation has to be gone from the panel before the stop and quit counters are
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.panel->stopConfirmation(), 2000);
    }
    QCOMPARE(fixture.stops, stops);
    if (fixture.stops) {
        QVERIFY(fixture.panel->isStoppingForQuit());
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.button(u"status-panel-quit"_s)->isEnabled(), 1000);
        // Calling the slot directly gets past the disabled button, so this shows the panel itself
        // refuses a second request. A second stop would raise the count to 2.
        fixture.panel->quitTapped(); // ignored while the stop runs
        QCOMPARE(fixture.stops, 1);
        // Either result ends the stopping state and enables the button again; only a successful
        // stop leads to a quit.
        fixture.stopDone(stopped);
        QVERIFY(!fixture.panel->isStoppingForQuit());
        QTRY_VERIFY_WITH_TIMEOUT(fixture.button(u"status-panel-quit"_s)->isEnabled(), 1000);
    }
    QCOMPARE(fixture.quits, quits);
}

// The first two columns are the marker files' contents. An empty second one means that file is not
// written.
void StatusPanelTest::permissionFixFollowsTheMarkers_data()
{
    QTest::addColumn<QByteArray>("lost");
    QTest::addColumn<QByteArray>("fda");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("accessibility");
    QTest::addColumn<int>("folders");
    QTest::newRow("accessibility lost on update")
        << QByteArray(R"({"lost":["accessibility"]})") << QByteArray()
        << u"macos.menu.fix_permissions"_s << 1 << 0;
    // The button is still shown with the same title, but pressing it raises neither counter.
    QTest::newRow("screen recording lost: not available here")
        << QByteArray(R"({"lost":["screenRecording"]})") << QByteArray()
        << u"macos.menu.fix_permissions"_s << 0 << 0;
    QTest::newRow("full disk access wanted wins over a lost permission")
        << QByteArray(R"({"lost":["screenRecording"]})")
        << QByteArray(R"({"paneId":"%1","path":"/work","ts":1})")
        << u"checklist.action.chooseProjectFolder"_s << 0 << 1;
}

// Writes the marker files, makes the poller read them, and checks that the panel offers the
// matching button and action.
void StatusPanelTest::permissionFixFollowsTheMarkers()
{
    QFETCH(QByteArray, lost);
    QFETCH(QByteArray, fda);
    QFETCH(QString, title);
    QFETCH(int, accessibility);
    QFETCH(int, folders);
    PanelFixture fixture;
    // The file closes when the lambda returns, so its bytes are on disk before the poller reads
    // them.
    const auto write = [&fixture](const QString &name, const QByteArray &bytes) {
        QFile file(QDir(fixture.folder.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(u"permission-lost-on-update.json"_s, lost);
    if (!fda.isEmpty())
        write(u"fda-needed.json"_s, fda);
    fixture.poller.refreshPermissionMarkers();
    fixture.set(true, true, true);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.panel->status().labelKey, u"macos.menu.permission_missing"_s,
                              1000);
    QAbstractButton *fix = fixture.button(u"menu-fix-permissions"_s);
    QVERIFY(fix);
    QCOMPARE(fix->text(), LanguageManager::localized(title));
    fixture.panel->show();
    // The first 12 characters of the row's name, with spaces turned into dashes, keep the pictures
    // apart: "full disk access..." becomes "full-disk-ac".
    saveShot(fixture.panel.get(),
             u"status-panel-permission-"_s +
                 QString::fromLatin1(QTest::currentDataTag()).left(12).replace(u' ', u'-'));
    fixture.click(u"menu-fix-permissions"_s);
    // Only signals sent after this point are counted, so the action has to arrive from the event
    // loop after the click has returned.
    QSignalSpy actions(fixture.panel.get(), &StatusPanel::actionTriggered);
    QTRY_COMPARE_WITH_TIMEOUT(actions.count(), 1, 1000);
    QCOMPARE(fixture.accessibilityRequests, accessibility);
    QCOMPARE(fixture.folderChoices, folders);
}

// Uses the shared window controller and router, which outlive the fixture. The test therefore
// selects a known page before each step and closes the window at the end.
void StatusPanelTest::onboardingOpensSetupOnce()
{
    MainWindowController::shared().configure(new QLabel(u"root"_s));
    PanelFixture fixture;
    fixture.panel->panelWillAppear();
    fixture.panel->runFirstOpenOnboarding(); // launch setting off: nothing
    QVERIFY(!fixture.defaults->contains(QString::fromLatin1(StatusPanel::kOnboardingSeenKey)));

    fixture.launch.setEnabled(true);
    // Starting from another page means the setup page can only come from the onboarding that the
    // next call starts.
    MainWindowRouter::shared().select(u"inbox"_s);
    fixture.panel->panelWillAppear();
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowRouter::shared().selectedSurface(), u"setup-status"_s,
                              3000);
    QCOMPARE(fixture.defaults->boolValue(QString::fromLatin1(StatusPanel::kOnboardingSeenKey)),
             std::optional(true));
    // The seen key is now true, so a second run must leave this page selected.
    MainWindowRouter::shared().select(u"inbox"_s);
    fixture.panel->runFirstOpenOnboarding();
    QCOMPARE(MainWindowRouter::shared().selectedSurface(), u"inbox"_s);
    MainWindowController::shared().window()->close();
}

// The minimum and maximum width must both equal the constant, so fitting the panel to its content
// can change only its height. Comparing with the constant keeps this test valid if the width is
// changed.
void StatusPanelTest::alwaysThreeHundredWide()
{
    PanelFixture fixture;
    fixture.set(true, false, false);
    fixture.panel->adjustSize();
    QCOMPARE(fixture.panel->width(), StatusPanel::kWidth);
    QCOMPARE(fixture.panel->minimumWidth(), StatusPanel::kWidth);
    QCOMPARE(fixture.panel->maximumWidth(), StatusPanel::kWidth);
}

// Combines the installer's state with the checker's result, since both decide what the banner
// shows. The row in the menu is listed separately because it can act differently from the banner's
// entry in the same state.
void StatusPanelTest::updateEntriesFollowCheckerAndInstaller_data()
{
    QTest::addColumn<QString>("install");  // idle, busy, failed, pending
    QTest::addColumn<QString>("result");   // available, retryable, failed, pending
    QTest::addColumn<bool>("allows");
    QTest::addColumn<QStringList>("shown"); // object names in the banner
    QTest::addColumn<QString>("press");     // the entry pressed
    QTest::addColumn<QString>("outcome");   // confirm, check, relaunch
    QTest::addColumn<bool>("rowHighlighted");
    // What the check-for-updates row does: opens Settings, then asks to install (confirm), asks
    // a failed install (nothing happens) or checks again.
    QTest::addColumn<QString>("rowOutcome");

    QTest::newRow("installable offer")
        << u"idle"_s << u"available"_s << true << QStringList{u"menu-update-install"_s}
        << u"menu-update-install"_s << u"confirm"_s << true << u"settings+confirm"_s;
    // An install in progress replaces the offer with a progress row, and no percentage is known
    // yet, so the bar is indeterminate. The menu row then starts a check and asks for no
    // confirmation.
    QTest::newRow("install running")
        << u"busy"_s << u"available"_s << true
        << QStringList{u"update-progress-row"_s, u"update-offered-version"_s,
                       u"update-progress-indeterminate"_s}
        << QString() << QString() << true << u"settings+check"_s;
    // The failure takes the place of the offer. Its own Retry asks for confirmation again, while
    // the menu row does not restart a failed install.
    QTest::newRow("failed install over a newer offer")
        << u"failed"_s << u"available"_s << true
        << QStringList{u"update-progress-row"_s, u"update-failure-detail"_s, u"update-retry"_s}
        << u"update-retry"_s << u"confirm"_s << true << u"settings+install"_s;
    QTest::newRow("catalogue refuses the install")
        << u"idle"_s << u"available"_s << false
        << QStringList{u"menu-update-offered"_s, u"menu-update-retry-message"_s,
                       u"menu-update-retry"_s}
        << u"menu-update-retry"_s << u"check"_s << true << u"settings+check"_s;
    QTest::newRow("retryable check failure")
        << u"idle"_s << u"retryable"_s << true
        << QStringList{u"menu-update-retry-message"_s, u"menu-update-retry"_s}
        << u"menu-update-retry"_s << u"check"_s << true << u"settings+check"_s;
    QTest::newRow("plain check failure")
        << u"idle"_s << u"failed"_s << true << QStringList{} << QString() << QString() << false
        << u"settings+check"_s;
    // The empty outcome leads to the last branch of the press: the click must leave the relaunch
    // counter unchanged. In the next row the pending state belongs to the installer, and there the
    // same button does relaunch.
    QTest::newRow("restart pending at the checker")
        << u"idle"_s << u"pending"_s << true << QStringList{u"menu-update-restart"_s}
        << u"menu-update-restart"_s << QString() << false << u"settings+check"_s;
    // The checker's plain failure shows nothing by itself, so the restart button must come from
    // the installer.
    QTest::newRow("restart pending at the installer")
        << u"pending"_s << u"failed"_s << true << QStringList{u"menu-update-restart"_s}
        << u"menu-update-restart"_s << u"relaunch"_s << false << u"settings+check"_s;
}

// Brings the installer and then the checker to the row's state, checks the banner, and presses one
// entry.
void StatusPanelTest::updateEntriesFollowCheckerAndInstaller()
{
    QFETCH(QString, install);
    QFETCH(QString, result);
    QFETCH(bool, allows);
    QFETCH(QStringList, shown);
    QFETCH(QString, press);
    QFETCH(QString, outcome);
    QFETCH(bool, rowHighlighted);
    QFETCH(QString, rowOutcome);

    qApp->setPalette(ThemeManager::palette(false));
    // The first pass presses the banner's entry and the second the menu row, each on a new fixture
    // because a press changes the state. Rows without a banner entry only check what is shown in
    // the first pass.
    for (const bool pressRow : {false, true}) {
        PanelFixture fixture;
        fixture.set(true, true, true);
        // The installer is brought to its state by a real run of the tool.
        if (install == u"busy"_s) {
            // The script waits until a file named after it with ".go" appended exists, so the
            // install stays busy for as long as the checks need.
            fixture.writeTool("echo 'Checking releases catalog'; while [ ! -e \"$0.go\" ]; do "
                              "sleep 0.05; done");
        } else if (install == u"pending"_s) {
            // Creates the marker file that the installer's hook looks for, then prints the
            // hand-off line.
            fixture.writeTool("touch \"$(dirname \"$0\")/marker\"; echo BRIVANE_UPDATE_HANDOFF=1");
        } else if (install == u"failed"_s) {
            fixture.writeTool("echo 'checksum mismatch' >&2; exit 1");
        }
        if (install != u"idle"_s) {
            fixture.installer.install(false);
            QCOMPARE(fixture.confirms, 1);
            // Busy is read from the stage, the two end states from the state's kind.
            const auto reached = [&] {
                const UpdateInstaller::State::Kind kind = fixture.installer.state().kind;
                if (install == u"busy"_s)
                    return isBusy(fixture.installer.stage());
                if (install == u"pending"_s)
                    return kind == UpdateInstaller::State::Kind::pendingRestart;
                return kind == UpdateInstaller::State::Kind::failed;
            };
            QTRY_VERIFY_WITH_TIMEOUT(reached(), 10000);
            // Clears the confirmation from the setup run, so a later count of 1 can only come from
            // the press under test.
            fixture.confirms = 0;
        }
        fixture.checker.setResult(
            result == u"available"_s
                ? UpdateResult::updateAvailable(u"2.4.0"_s, 240, QUrl(u"https://example.com"_s))
            : result == u"retryable"_s ? UpdateResult::retryableFailure(u"Catalog busy"_s)
            : result == u"pending"_s   ? UpdateResult::pendingRestart()
                                       : UpdateResult::failed(u"broken"_s));
        if (!allows) {
            // The catalogue refuses installing from here.
            fixture.checker.setCatalogSource([]() -> QCoro::Task<UpdateChecker::Evaluation> {
                co_return UpdateChecker::Evaluation{
                    UpdateResult::updateAvailable(u"2.4.0"_s, 240, QUrl(u"https://example.com"_s)),
                    false};
            });
            // The refusal is part of an evaluation, so a check has to run to deliver it. It also
            // raises the number of checks started, which is why later comparisons use a value
            // taken just before the press.
            fixture.checker.check();
            QTRY_VERIFY_WITH_TIMEOUT(!fixture.checker.allowsCatalogInstall(), 1000);
        }
        for (const QString &name : shown)
            QTRY_VERIFY2_WITH_TIMEOUT(fixture.panel->findChild<QWidget *>(name), qPrintable(name),
                                      1000);
        // The absence checks come after the waits above, when the expected entries are in place.
        // Only these main entries are checked; a detail row that should not be there is not
        // covered.
        for (const QString &name :
             {u"menu-update-install"_s, u"update-progress-row"_s, u"menu-update-retry"_s,
              u"menu-update-restart"_s, u"menu-update-offered"_s}) {
            if (!shown.contains(name))
                QVERIFY2(!fixture.panel->findChild<QWidget *>(name), qPrintable(name));
        }
        if (install == u"failed"_s)
            QVERIFY(!fixture.panel->findChild<QWidget *>(u"update-offered-version"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            qobject_cast<MenuPopoverRow *>(fixture.button(u"menu-check-updates"_s))
                ->hasTrailingDot(),
            rowHighlighted, 1000);
        if (!pressRow) {
            fixture.panel->show();
            QVERIFY(QTest::qWaitForWindowExposed(fixture.panel.get()));
            saveShot(fixture.panel.get(),
                     u"status-panel-update-"_s + QString::fromLatin1(QTest::currentDataTag())
                                                    .replace(u' ', u'-'));
        }
        if (!pressRow && !press.isEmpty()) {
            const int checksBefore = fixture.checker.checksStarted();
            const int relaunchesBefore = fixture.relaunches;
            fixture.click(press);
            if (outcome == u"confirm"_s) {
                QTRY_COMPARE_WITH_TIMEOUT(fixture.confirms, 1, 1000);
                QVERIFY(fixture.opened.isEmpty()); // the banner's install opens no page
            } else if (outcome == u"check"_s) {
                QTRY_COMPARE_WITH_TIMEOUT(fixture.checker.checksStarted(), checksBefore + 1, 1000);
                QVERIFY(fixture.opened.isEmpty());
            } else if (outcome == u"relaunch"_s) {
                QTRY_VERIFY_WITH_TIMEOUT(fixture.relaunches > relaunchesBefore, 1000);
            } else {
                // Reached when the checker alone reports a pending restart.
                QCOMPARE(fixture.relaunches, relaunchesBefore);
            }
        } else if (pressRow) {
            const int checksBefore = fixture.checker.checksStarted();
            fixture.click(u"menu-check-updates"_s);
            // Waiting for the page first makes sure the click was handled before the counters
            // below are expected to be unchanged.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.opened, QStringList{u"settings"_s}, 1000);
            if (rowOutcome == u"settings+confirm"_s) {
                QTRY_COMPARE_WITH_TIMEOUT(fixture.confirms, 1, 1000);
                // An installable offer goes straight to the confirmation, without another check.
                QCOMPARE(fixture.checker.checksStarted(), checksBefore);
            } else if (rowOutcome == u"settings+install"_s) {
                // Installing is asked for, but a failed install waits for its Retry.
                QCOMPARE(fixture.confirms, 0);
                QCOMPARE(fixture.checker.checksStarted(), checksBefore);
                QCOMPARE(fixture.installer.state().kind, UpdateInstaller::State::Kind::failed);
            } else {
                QCOMPARE(fixture.confirms, 0);
                QCOMPARE(fixture.checker.checksStarted(), checksBefore + 1);
            }
        }
        // Let every tool end before its installer goes.
        if (install == u"busy"_s)
            QVERIFY(QFile(fixture.tool + u".go"_s).open(QIODevice::WriteOnly));
        // This covers runs started by the press as well. The installer's hooks refer to the
        // fixture, so no run may still be going when the fixture is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.installer.state().kind != UpdateInstaller::State::Kind::installing, 10000);
    }
}

/// The banner's install link runs the real tool; its hand-off and marker lead to the restart
/// button, which relaunches.
void StatusPanelTest::anOfferedUpdateInstallsAndRestarts()
{
    qApp->setPalette(ThemeManager::palette(true));
    PanelFixture fixture;
    GlassEnvironment::set(fixture.panel.get(), GlassEnvironment::Key::dark, true);
    fixture.set(true, true, true);
    // The script reports 42% and then holds, so the download can be observed at a fixed point.
    // After its release it creates the marker before printing the hand-off line, so the marker
    // exists by the time the line is read.
    fixture.writeTool("echo 'Checking releases catalog'\n"
                      "echo 'Downloading Nelvar 2.4.0 (42%)'\n"
                      "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                      "echo 'Installing Nelvar 2.4.0'\n"
                      "touch \"$(dirname \"$0\")/marker\"\n"
                      "echo BRIVANE_UPDATE_HANDOFF=1");
    fixture.checker.setResult(
        UpdateResult::updateAvailable(u"2.4.0"_s, 240, QUrl(u"https://example.com"_s)));
    fixture.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.panel.get()));
    fixture.click(u"menu-update-install"_s);
    // The determinate bar needs a known percentage, so its presence shows that the second output
    // line has been read.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.panel->findChild<QProgressBar *>(u"update-progress-determinate"_s),
                             10000);
    QCOMPARE(fixture.installer.stage(), InstallStage::downloading);
    // The "(42%)" in the tool's output becomes the fraction 0.42.
    QCOMPARE(fixture.installer.progressFraction(), std::optional(0.42));
    QVERIFY(!fixture.panel->findChild<QWidget *>(u"menu-update-install"_s));
    QCoreApplication::processEvents();
    saveShot(fixture.panel.get(), u"status-panel-update-downloading"_s);
    // Opening for writing creates the file, which releases the script's loop; the temporary object
    // closes it again at once.
    QVERIFY(QFile(fixture.tool + u".go"_s).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.button(u"menu-update-restart"_s), 10000);
    QCOMPARE(fixture.installer.state().kind, UpdateInstaller::State::Kind::pendingRestart);
    saveShot(fixture.panel.get(), u"status-panel-update-restart"_s);
    fixture.click(u"menu-update-restart"_s);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.relaunches >= 1, 1000);
}

void StatusPanelTest::theAccountLineFollowsTheIdentity_data()
{
    QTest::addColumn<QString>("state"); // signedOut, checking, validated
    QTest::addColumn<QString>("email"); // empty: none
    QTest::addColumn<QString>("line");  // the line's object name; empty: none
    QTest::addColumn<QString>("text");
    QTest::newRow("signed out") << u"signedOut"_s << QString() << QString() << QString();
    QTest::newRow("checking") << u"checking"_s << QString() << u"menu-account-checking"_s
                              << LanguageManager::localized(u"macos.menu_content.checking_account"_s);
    QTest::newRow("e-mail") << u"validated"_s << u"ada@example.com"_s
                            << u"menu-account-identity"_s << u"ada@example.com"_s;
    // Without an e-mail address the line falls back to the name. The row above has both, and there
    // the address is shown.
    QTest::newRow("name only") << u"validated"_s << QString() << u"menu-account-identity"_s
                               << u"Ada"_s;
}

// Puts the session into one identity state, checks the line shown for it, then opens the panel to
// see whether the identity is asked for again.
void StatusPanelTest::theAccountLineFollowsTheIdentity()
{
    QFETCH(QString, state);
    QFETCH(QString, email);
    QFETCH(QString, line);
    QFETCH(QString, text);
    qApp->setPalette(ThemeManager::palette(false));
    PanelFixture fixture;
    fixture.set(true, true, true);
    int asked = 0;
    fixture.session.setTokenReader(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::optional(u"t"_s); });
    // Counts the requests and answers with no value, which in the checking row leaves the session
    // signed out at the end.
    fixture.session.setValidator(
        [&asked]() -> QCoro::Task<AccountSession::Answer> {
            ++asked;
            co_return std::nullopt;
        });
    if (state == u"checking"_s)
        fixture.session.markSignedIn(7);
    else if (state == u"validated"_s)
        fixture.session.markSignedIn(7, {u"Ada"_s, email.isEmpty() ? std::nullopt
                                                                   : std::optional(email)});
    // At most one of the two lines may be shown. The expected one is waited for; the absence of
    // the other is checked after one run of the event loop. In the signed-out row both must be
    // missing.
    for (const QString &name : {u"menu-account-checking"_s, u"menu-account-identity"_s}) {
        if (name == line) {
            QTRY_VERIFY_WITH_TIMEOUT(fixture.panel->findChild<QWidget *>(name), 1000);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(!fixture.panel->findChild<QWidget *>(name));
        }
    }
    if (!line.isEmpty()) {
        QWidget *shown = fixture.panel->findChild<QWidget *>(line);
        // The named widget can be the label itself or a container, in which case the first label
        // inside it holds the text.
        QLabel *label = qobject_cast<QLabel *>(shown);
        if (!label)
            label = shown->findChild<QLabel *>();
        QCOMPARE(label->text(), text);
        fixture.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.panel.get()));
        saveShot(fixture.panel.get(), u"status-panel-account-"_s + state);
    }
    // Each opening asks the relay while the identity is not confirmed.
    fixture.panel->panelWillAppear();
    // Only the checking row asks, exactly once; a validated identity and a signed-out session give
    // 0.
    QTRY_COMPARE_WITH_TIMEOUT(asked, state == u"checking"_s ? 1 : 0, 1000);
    if (state == u"checking"_s)
        QTRY_COMPARE_WITH_TIMEOUT(fixture.session.identityState().kind,
                                  AccountSession::IdentityState::Kind::signedOut, 2000);
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because a Q_OBJECT class defined in a source file needs it after the class definition.
QTEST_MAIN(StatusPanelTest)

#include "StatusPanelTest.moc"
