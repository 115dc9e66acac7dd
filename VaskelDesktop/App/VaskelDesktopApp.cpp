/*
 * Starts the desktop console, runs it and shuts it down. The constructor does the start-up work in
 * a fixed order and may stop early, leaving a state that exec() turns into an exit code or an
 * event loop. On a full start it creates the shared objects, handles the command line and then
 * hands two groups of steps to the deferred start-up code together with the presentation gate.
 * Links from the command line and from later launches go through the same handler. Many steps
 * borrow raw pointers to objects owned here, so creation and destruction order matter.
 */
#include "App/VaskelDesktopApp.h"

#include "Account/AccountSession.h"
#include "Activity/ActivityRecordingSettings.h"
#include "Activity/DesktopMetricKitSubscriber.h"
#include "Activity/ExitReasonRecorder.h"
#include "Activity/HangWatchdog.h"
#include "App/AppLifecycleGate.h"
#include "App/DeferredStartupTasks.h"
#include "App/LaunchAtLoginSettings.h"
#include "App/LaunchLatency.h"
#include "App/LaunchLocationGuard.h"
#include "App/LaunchSafety.h"
#include "App/LinkHandlerRegistration.h"
#include "App/MainWindowHostedContent.h"
#include "App/SingleInstanceGuard.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"
#include "App/WindowLaunchSettings.h"
#include "CodingAgents/AgentPermissionManager.h"
#include "Devices/DeviceApprovalStore.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowEnvironment.h"
#include "MainWindow/MainWindowRouter.h"
#include "Settings/CrashReportingSettings.h"
#include "Setup/EnvProvisionerManager.h"
#include "Setup/TmuxSetupManager.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/ThemeManager.h"
#include "Skills/RemoteSkillDeepLinkCoordinator.h"
#include "Skills/SkillInstaller.h"
#include "Status/MenuBarItem.h"
#include "Status/MenuCommands.h"
#include "Status/ProvisionLog.h"
#include "Status/SecretPersistenceNotice.h"
#include "Status/StatusPoller.h"
#include "Status/TrayTestProbe.h"
#include "Terminal/LiveTmuxSourceSettings.h"
#include "Terminal/MacTerminalPagePool.h"
#include "Terminal/MacTerminalWallpaperStorage.h"
#include "Terminal/TerminalDiagLog.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"

#include <BrivaneUI/DesktopTypography.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/IsolatedKeychain.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <HostPlatform/KeychainSecretStore.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QUrl>
#include <QWindow>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

// Takes effect only when the variable is exactly "1".
constexpr auto kBuildSmokeKey = "VASKEL_DESKTOP_BUILD_SMOKE";

QString pidText()
{
    return QString::number(::getpid());
}

// Uses Qt's debug output for the object, or "nil" for a null pointer, so callers may pass the
// focus widget without checking it.
QString describe(const QObject *object)
{
    if (!object)
        return u"nil"_s;
    QString text;
    QDebug(&text).nospace().noquote() << object;
    return text;
}

/// Writes one diagnostic line per key press the application is about to dispatch; never
/// consumes or alters an event. Ordinary typing is logged as "?".
class KeyDownLogger : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A key press reaches its window first, then the widgets inside: log it once, there.
        if (event->type() != QEvent::KeyPress || !watched->isWindowType())
            return false;
        // Both casts in this function rest on the test above: a KeyPress event is a QKeyEvent, and
        // isWindowType() is true only for a QWindow.
        const auto *key = static_cast<const QKeyEvent *>(event);
        const bool command = key->modifiers().testFlag(Qt::ControlModifier);
        QString character = u"?"_s;
        // Key codes in this range equal their ASCII characters, so Control with Key_C (0x43) is
        // logged as "c". Control with F1 falls outside the range and stays "?", as does any key
        // without Control.
        if (command && key->key() >= Qt::Key_Space && key->key() <= Qt::Key_AsciiTilde)
            character = QString(QChar(key->key())).toLower();
        const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        const auto *window = static_cast<const QWindow *>(watched);
        const QString front =
            active ? Isolation::mainBundleIdentifier().value_or(u"nil"_s) : u"nil"_s;
        terminalDiagLog(u"APP-LEVEL keyDown key="_s + character + u" cmd="_s +
                        (command ? u"true"_s : u"false"_s) + u" active="_s +
                        (active ? u"true"_s : u"false"_s) + u" front="_s + front + u" mods="_s +
                        QString::number(uint(key->modifiers().toInt())) + u" window="_s +
                        describe(window) + u" firstResponder="_s +
                        describe(QApplication::focusWidget()));
        // Returning false lets the event continue to its receiver; true would swallow the key
        // press.
        return false;
    }
};

// Reads the environment on each call, so the answer reflects its value at that moment.
bool isIsolatedFlag()
{
    return qgetenv(Isolation::flagKey) == "1";
}

} // namespace

// The numbered steps depend on their order. After an early return the later members stay empty,
// which exec() and the destructor have to cope with.
VaskelDesktopApp::VaskelDesktopApp(int &argc, char **argv)
{
    // 1. Hold the presentation gate and fix the start-up clock.
    StartupPresentationGate::shared().raise();
    startupClockOrigin();
    // Taken before the safety checks but logged after them, once the outcome is known and the
    // application object exists.
    const quint64 launchSafetyStart = startupUptimeNanoseconds();

    // 2. Launch safety and the single-instance claim, before Qt reads the environment.
    LaunchSafetyOutcome safety = LaunchSafety::enforceLaunchSafety(argc, argv);
    // No application object is kept in this case, so nothing below may run; exec() returns the
    // stored status without touching m_application.
    if (safety.exitStatus) {
        m_exitStatus = safety.exitStatus;
        return;
    }
    // The safety step may already have created the application, and a process can have only one.
    // QApplication keeps a reference to argc and uses argv, so the caller's variables must outlive
    // this object.
    m_application = safety.application ? std::move(safety.application)
                                       : std::make_unique<QApplication>(argc, argv);
    // The console lives in the tray: closing its last window never quits it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(u"dev.nelvar.desktop"_s);
    AppLifecycleGate::shared();
    // May be null, which is why step 8 tests it before listening.
    m_singleInstance = std::move(safety.guard);

    // 3-6. Start-up timing and the exit-reason recorder.
    markStartupPhaseDuration(u"launch-safety"_s, launchSafetyStart);
    LaunchLatency::mark(QLatin1String(LaunchLatency::kAppInit));
    LaunchLatency::observeAppKitMilestones();
    markStartupPhase(u"app-init"_s);
    ExitReasonRecorder::arm();

    // 7. Staged build smoke: record that provisioning is skipped, and stop.
    if (qgetenv(kBuildSmokeKey) == "1") {
        ProvisionLog::logBuildSmokeSkip();
        m_buildSmoke = true;
        return;
    }

    // 8. Skill-install links, from the command line and from later launches.
    RemoteSkillDeepLinkCoordinator::shared().installEventHandlerIfNeeded();
    LinkHandlerRegistration::startInBackground(QCoreApplication::applicationFilePath());
    if (m_singleInstance) {
        // A failure is not fatal, so the result is ignored: the console runs on without receiving
        // hand-offs.
        m_singleInstance->listen();
        // The application object is the context, so the connection ends when it is destroyed. The
        // handler uses this object, which must stay alive as long as hand-offs can arrive.
        QObject::connect(
            m_singleInstance.get(), &SingleInstanceGuard::argumentsReceived, m_application.get(),
            [this](const QStringList &arguments) { handleArguments(arguments, true); });
    }

    // 9-10. Where this copy runs; an older copy hands over to the installed one.
    const QString bundlePath = QCoreApplication::applicationFilePath();
    // When this returns true the shared objects and deferred tasks are skipped. Neither
    // m_exitStatus nor m_buildSmoke is set on this path, so exec() still enters the event loop.
    if (LaunchLocationGuard::redirectToInstalledCopyIfNeeded())
        return;

    // 11-13. Diagnostics of the entry, and the key-down logger.
    terminalDiagLog(u"CONTROL: VaskelDesktopApp.init() fired (pid "_s + pidText() + u')');
    m_keyDownLogger = std::make_unique<KeyDownLogger>();
    // Installed on the application object, so the filter sees events for all objects of the main
    // thread before they do. It is not consulted for objects in other threads.
    m_application->installEventFilter(m_keyDownLogger.get());
    terminalDiagLog(u"INSTALL: addLocalMonitorForEvents(.keyDown) returned token=non-nil "
                    u"(retained in static) pid="_s +
                    pidText());
    terminalDiagLog(u"LAUNCH-LOCATION bundlePath="_s + bundlePath);

    // 14-19. Flags, the wallpaper storage check and the diagnostics services.
    const bool offerLaunchLocation = !isIsolatedFlag() || LaunchSafety::launchedIntoTemporaryHome();
    // Called for its effect alone; the value is not needed here.
    static_cast<void>(MacTerminalWallpaperStorage::current());
    const bool isolated = isIsolatedFlag();
    HangWatchdog::shared().start();
    DesktopMetricKitSubscriber::shared().start();
    markStartupPhase(u"services-initialized"_s);

    // 20. The shared objects, the menu-bar item and the main window root.
    createObjects();
    // mid(1) drops the program name, and the false flag keeps a first launch without links from
    // opening the window here.
    handleArguments(QCoreApplication::arguments().mid(1), false);

    // 21. The two deferred start-up tasks, on the main thread.
    startDeferredTasks(isolated, offerLaunchLocation);
}

// Fills two tables of callbacks and passes each to its runner with the same gate. Work and state
// reads placed inside a lambda happen when the runner calls it, not while the table is built. Call
// after createObjects(), since the poller, update checker, installer and approval store are taken
// from the members.
void VaskelDesktopApp::startDeferredTasks(bool isolated, bool offerLaunchLocation)
{
    StartupPresentationGate &gate = StartupPresentationGate::shared();
    DeferredServicesSteps services;
    // The first terminal page starts the web engine, which changes the environment; readers on
    // the start-up threads use the snapshot the page factory takes before it.
    services.prewarmTerminalPage = [] { MacTerminalPagePool::shared().prewarm(); };
    services.installBundledSkills = [] {
        SkillInstaller::installBundledSkills(std::nullopt, SkillInstaller::managedSkills());
    };
    services.reconcileAgentPermissions = [] {
        return AgentPermissionManager::shared().reconcile();
    };
    services.applyLoginItemPolicy = [] {
        return LaunchAtLoginSettings::shared().applyPolicyIfNeeded(
            DesktopIsolationCore::processEnvironment());
    };
    services.dataHome = [] { return DesktopIsolationCore::VaskelIdentity::resolvedDataHome(); };
    services.crashReportingEnabled = &CrashReportingSettings::storedIsEnabled;
    services.collectCrashReports = &CrashReportingSettings::collectCrashReports;
    services.appProcessNames = CrashReportingSettings::appProcessNames();
    services.daemonProcessNames = CrashReportingSettings::daemonProcessNames();
    DeferredStartup::runDeferredServices(isolated, std::move(services), gate);

    // A borrowed pointer, copied into several callbacks below. The poller must outlive each of
    // them.
    StatusPoller *poller = m_poller.get();
    // Captured by value further down, so the callback has its own copy after this function
    // returns. The pointers inside it still refer to objects owned elsewhere.
    const MainWindowHostConfigurator configurator{MainWindowEnvironment{
        poller, &LanguageManager::shared(), &TmuxSetupManager::shared(),
        EnvProvisionerManager::shared(), &ThemeManager::shared(), m_deviceApproval.get(),
        &LiveTmuxSourceSettings::shared(), m_updateChecker.get(), m_installer.get(),
        &CrashReportingSettings::shared(), &ActivityRecordingSettings::shared()}};
    WindowBootstrapSteps bootstrap;
    // Whoever signed in last time is signed in again, before the window decides what to show.
    bootstrap.restoreAccount = [] { return AccountSession::shared().restoreAtLaunch(); };
    bootstrap.configureRootView = [configurator] { configurator.configure(); };
    bootstrap.launchSettingEnabled = [] { return WindowLaunchSettings::shared().isEnabled(); };
    bootstrap.hasAutoOpenedThisLaunch = [] {
        return WindowLaunchSettings::shared().hasAutoOpenedThisLaunch();
    };
    bootstrap.markAutoOpenedThisLaunch = [] {
        WindowLaunchSettings::shared().setHasAutoOpenedThisLaunch(true);
    };
    bootstrap.openMainWindowAtLaunch = [poller] {
        MainWindowController &controller = MainWindowController::shared();
        // Gathered when the step runs, so pairing, sign-in and the launch setting reflect that
        // moment and not the time this table was built.
        const OpenAtLaunchInputs inputs{
            controller.hasPresentedWindow(),
            poller->isPaired(),
            AccountSession::shared().isSignedIn(),
            WindowLaunchSettings::shared().isEnabled(),
            [](const QString &surface) { MainWindowRouter::shared().select(surface); },
            [&controller] { return controller.showMainWindow(); }};
        return DeferredStartup::openMainWindowAtLaunch(inputs, *Isolation::defaults());
    };
    bootstrap.refreshPermissionMarkers = [poller] { poller->refreshPermissionMarkers(); };
    // The inner coroutine waits for the daemon ping and drops its result, so the caller learns
    // that the ping finished, not how it went. The captured poller is read before the co_await, so
    // the resumed part does not need the closure.
    bootstrap.offerLaunchLocation = [poller] {
        return LaunchLocationGuard::offerAtStartup([poller]() -> QCoro::Task<> {
            auto readiness = poller->pingDaemon();
            co_await std::move(readiness);
        });
    };
    DeferredStartup::runWindowBootstrap(offerLaunchLocation, std::move(bootstrap), gate);
}

// Creates the objects the rest of the application borrows. The menu-bar item comes after the
// poller, update checker and installer because it receives pointers to them.
void VaskelDesktopApp::createObjects()
{
    const auto defaults = Isolation::defaults();
    // Applies the stored text size before the menu-bar item below is built.
    BrivaneUI::DesktopTypography::shared().setInterfaceSize(
        BrivaneUI::DesktopTypography::storedInterfaceSize(
            defaults->value(QLatin1String(BrivaneUI::DesktopTypography::kInterfaceSizeKey))));

    m_poller = std::make_unique<StatusPoller>();
    auto secrets = std::make_shared<HostPlatform::KeychainSecretStore>();
    // Given the store before it becomes the keychain backend, so the presenter is connected to it
    // ahead of that use. The poller must exist already, since it supplies the presenter.
    announceSessionOnlySecrets(*secrets, *m_poller->errorPresenter());
    DesktopIsolationCore::IsolatedKeychain::setBackend(secrets);
    // Reads standardDefaults(), unlike the text size above, which comes from defaults().
    m_updateChecker = std::make_unique<UpdateChecker>(Isolation::standardDefaults());
    // The gate goes along so that the first check can be tied to the presentation of the window.
    m_updateChecker->startFirstCheck(StartupPresentationGate::shared());
    m_installer = std::make_unique<UpdateInstaller>();
    m_deviceApproval = std::make_unique<DeviceApprovalStore>();

    // Connected before the deferred tasks can open the window, so its creation is not missed. Each
    // window announced this way gets the commands in its own menu bar.
    QObject::connect(&MainWindowController::shared(), &MainWindowController::windowCreated,
                     m_application.get(),
                     [](QMainWindow *window) { installMenuCommands(window->menuBar()); });

    // Holds plain pointers; ownership stays with the members of this class.
    MenuBarItem::Objects objects;
    objects.poller = m_poller.get();
    objects.updateChecker = m_updateChecker.get();
    objects.installer = m_installer.get();
    m_menuBarItem = std::make_unique<MenuBarItem>(objects);
    m_menuBarItem->install();
    TrayTestProbe::startIfRequested(m_menuBarItem.get(), m_poller.get(), m_application.get());
}

void VaskelDesktopApp::handleArguments(const QStringList &arguments, bool fromLaterLaunch)
{
    int links = 0;
    for (const QString &argument : arguments) {
        const QUrl url(argument);
        if (url.scheme().compare(u"brivane"_s, Qt::CaseInsensitive) != 0)
            continue;
        ++links;
        RemoteSkillDeepLinkCoordinator::shared().handleUrl(url);
    }
    const bool sawLink = links > 0;
    // Only the count: a link's query is not for the log.
    if (fromLaterLaunch)
        terminalDiagLog(u"SINGLE-INSTANCE later launch handed over links="_s +
                        QString::number(links));
    // A later launch without a link brings the console forward.
    if (fromLaterLaunch && !sawLink)
        MainWindowController::shared().showMainWindow();
}

// The menu-bar item goes first, while the poller, update checker and installer it points to are
// still alive. After an early return it is null and the reset does nothing. The flush comes last
// so that lines logged during that teardown are written too.
VaskelDesktopApp::~VaskelDesktopApp()
{
    m_menuBarItem.reset();
    flushTerminalDiagLog();
}

int VaskelDesktopApp::exec()
{
    // Tested first because the application pointer may be null when a status is set.
    if (m_exitStatus)
        return *m_exitStatus;
    if (m_buildSmoke) {
        flushTerminalDiagLog();
        return 0;
    }
    return m_application->exec();
}

// The release channel uses the production identifier unchanged; another channel is appended after
// a dot, so "beta" gives the production identifier followed by ".beta". The comparison is
// case-sensitive, so "Release" counts as another channel.
QString VaskelDesktopApp::bundleIdentifier(const QString &channel)
{
    const QString production = QLatin1String(Isolation::productionBundleIdentifier);
    return channel == u"release"_s ? production : production + u'.' + channel;
}

} // namespace VaskelDesktop
