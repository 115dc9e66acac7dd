#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class StartupPresentationGate;

/// What the deferred services task runs after the first presentation, one step each. Every step
/// handles its own failures; a missing step is skipped.
struct DeferredServicesSteps
{
    std::function<void()> prewarmTerminalPage;
    std::function<void()> installBundledSkills;
    std::function<QCoro::Task<>()> reconcileAgentPermissions;
    std::function<QCoro::Task<>()> applyLoginItemPolicy;
    std::function<QString()> dataHome;
    std::function<bool(const QString &dataHome)> crashReportingEnabled;
    std::function<void(const QStringList &processNames, const QString &source,
                       const QString &lastCheckKey)>
        collectCrashReports;
    QStringList appProcessNames;
    QStringList daemonProcessNames;
};

/// What the window bootstrap task runs around the first presentation.
struct WindowBootstrapSteps
{
    /// Restores the saved sign-in; the window is built once it ended.
    std::function<QCoro::Task<>()> restoreAccount;
    /// Hands the root view to the main window controller.
    std::function<void()> configureRootView;
    std::function<bool()> launchSettingEnabled;
    std::function<bool()> hasAutoOpenedThisLaunch;
    std::function<void()> markAutoOpenedThisLaunch;
    /// Opens the main window at launch; true when it is up.
    std::function<bool()> openMainWindowAtLaunch;
    std::function<void()> refreshPermissionMarkers;
    /// The launch-location offer; runs only when the launch asked for it.
    std::function<QCoro::Task<>()> offerLaunchLocation;
};

/// What opening the main window at launch decides on.
struct OpenAtLaunchInputs
{
    bool hasPresentedWindow = false;
    bool isPaired = false;
    bool isSignedIn = false;
    bool launchSettingEnabled = false;
    std::function<void(const QString &surface)> selectSurface;
    std::function<bool()> showMainWindow;
};

namespace DeferredStartup {

inline constexpr auto kPairPromptShownKey =
    "com.bremaldoun.vaskel-status.firstLaunchPairPromptShown";
inline constexpr auto kPermissionOnboardingSeenKey =
    "com.bremaldoun.vaskel-status.permissionOnboardingSeen";
inline constexpr auto kLastAppCrashCheckKey =
    "com.bremaldoun.vaskel-status.crashReport.lastAppCheck";
inline constexpr auto kLastDaemonCrashCheckKey =
    "com.bremaldoun.vaskel-status.crashReport.lastDaemonCheck";

/// Waits for the presentation gate, pre-warms a terminal page and, unless isolated, installs the
/// shipped skills, reconciles agent permissions, applies the login item and scans for crashes,
/// each timed as a start-up phase. Main thread.
QCoro::Task<> runDeferredServices(bool isolated, DeferredServicesSteps steps,
                                  StartupPresentationGate &gate);

/// Puts the main window up, releases the presentation gate at the next idle point, then
/// refreshes the permission markers and, when asked, runs the launch-location offer. Main thread.
QCoro::Task<> runWindowBootstrap(bool offerLaunchLocation, WindowBootstrapSteps steps,
                                 StartupPresentationGate &gate);

/// Opens the main window at launch on the surface a first launch calls for; true when the
/// window is up. Reads and writes the launch preferences in `defaults`.
bool openMainWindowAtLaunch(const OpenAtLaunchInputs &inputs,
                            DesktopIsolationCore::Defaults &defaults);

} // namespace DeferredStartup

} // namespace VaskelDesktop
