/*
 * Orders the start-up work around the first window presentation. Two coroutines share one gate:
 * runWindowBootstrap() arms it after its attempt to open the window, and both wait on it before
 * their later steps. The work itself comes in as std::function members, and an empty one is
 * skipped. openMainWindowAtLaunch() runs without suspending: it picks the page, shows the window
 * and remembers in the preferences that the setup page was shown.
 */
#include "App/DeferredStartupTasks.h"

#include "App/FirstLaunchPresentationCoordinator.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QCoro/QCoroTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop::DeferredStartup {

namespace {

/// Runs one timed service step and records its phase.
template <typename Step> void timed(const QString &phase, const Step &step)
{
    const quint64 start = startupUptimeNanoseconds();
    if (step)
        step();
    // Recorded even when the step is empty, so the phase still appears, with a duration close to
    // zero.
    markStartupPhaseDuration(phase, start);
}

/// Both by value: the caller's phase name is a temporary that dies at the first suspension.
QCoro::Task<> timedAsync(QString phase, std::function<QCoro::Task<>()> step)
{
    const quint64 start = startupUptimeNanoseconds();
    if (step) {
        // The callable lives in this coroutine's frame through the by-value parameter, so a
        // lambda's captures outlast the task it started.
        const QCoro::Task<> running = step();
        co_await running;
    }
    markStartupPhaseDuration(phase, start);
}

} // namespace

// The steps are taken by value and live in the coroutine frame, but the gate is a reference and
// must outlive the whole run.
QCoro::Task<> runDeferredServices(bool isolated, DeferredServicesSteps steps,
                                  StartupPresentationGate &gate)
{
    co_await gate.wait();
    if (steps.prewarmTerminalPage)
        steps.prewarmTerminalPage();
    if (isolated)
        co_return;

    timed(u"bundled-skills"_s, steps.installBundledSkills);
    // Each task is named before it is awaited: GCC 12 mishandles temporaries that live across a
    // suspension inside a co_await expression.
    const QCoro::Task<> permissions =
        timedAsync(u"permission-config"_s, steps.reconcileAgentPermissions);
    // Awaited before the next task is created, so the two steps run one after the other.
    co_await permissions;
    const QCoro::Task<> loginItem = timedAsync(u"login-item"_s, steps.applyLoginItemPolicy);
    co_await loginItem;

    const quint64 scanStart = startupUptimeNanoseconds();
    const QString home = steps.dataHome ? steps.dataHome() : QString();
    if (steps.crashReportingEnabled && steps.crashReportingEnabled(home) &&
        steps.collectCrashReports) {
        // The app and the daemon each have their own last-check key, so one scan does not move the
        // other's mark.
        steps.collectCrashReports(steps.appProcessNames, u"app"_s,
                                  QString::fromLatin1(kLastAppCrashCheckKey));
        steps.collectCrashReports(steps.daemonProcessNames, u"daemon-hard"_s,
                                  QString::fromLatin1(kLastDaemonCrashCheckKey));
    }
    markStartupPhaseDuration(u"crash-scan"_s, scanStart);
}

QCoro::Task<> runWindowBootstrap(bool offerLaunchLocation, WindowBootstrapSteps steps,
                                 StartupPresentationGate &gate)
{
    // Let the initializer return and the first turn of the loop run before going on.
    co_await QCoro::sleepFor(0ms);
    markStartupPhase(u"window-bootstrap"_s);
    if (steps.restoreAccount)
        co_await steps.restoreAccount();
    if (steps.configureRootView)
        steps.configureRootView();
    // The order of these conditions matters: the window is opened only when the setting is on and
    // this launch has not opened it yet, and the launch is marked only after the opening returned
    // true.
    if (steps.launchSettingEnabled && steps.launchSettingEnabled() &&
        steps.hasAutoOpenedThisLaunch && !steps.hasAutoOpenedThisLaunch() &&
        steps.openMainWindowAtLaunch && steps.openMainWindowAtLaunch() &&
        steps.markAutoOpenedThisLaunch) {
        steps.markAutoOpenedThisLaunch();
    }
    // Armed whether or not a window was opened, and before the wait below, since
    // runDeferredServices() may be waiting on the same gate.
    gate.armCommitObserver();
    co_await gate.wait();

    if (steps.refreshPermissionMarkers)
        steps.refreshPermissionMarkers();
    if (offerLaunchLocation && steps.offerLaunchLocation)
        co_await steps.offerLaunchLocation();
}

bool openMainWindowAtLaunch(const OpenAtLaunchInputs &inputs,
                            DesktopIsolationCore::Defaults &defaults)
{
    // A window that is already up keeps its page, and the preferences are not touched.
    if (inputs.hasPresentedWindow)
        return true;
    const QString pairPromptKey = QString::fromLatin1(kPairPromptShownKey);
    const bool pairPromptShown = defaults.value(pairPromptKey, false).toBool();
    const bool onboardingSeen =
        defaults.value(QString::fromLatin1(kPermissionOnboardingSeenKey), false).toBool();
    const bool firstLaunch = !inputs.isPaired && !onboardingSeen && !pairPromptShown;
    // With the setting on, a signed-in, unpaired user and both stored flags false, this is true
    // and the page is "setup-status". If the user is signed out it is false, so the prompt flag
    // stays unset for a later launch.
    const bool showsSetup = inputs.launchSettingEnabled && inputs.isSignedIn && firstLaunch;

    if (const auto surface = FirstLaunchPresentationCoordinator::startupSurfaceID(
            inputs.isSignedIn, firstLaunch, inputs.launchSettingEnabled);
        surface && inputs.selectSurface) {
        inputs.selectSurface(*surface);
    }
    if (!inputs.showMainWindow || !inputs.showMainWindow())
        return false;
    // Written only once the window is up; a failed showing leaves the flag unset, so the next
    // launch can offer the setup page again.
    if (showsSetup)
        defaults.setValue(pairPromptKey, true);
    return true;
}

} // namespace VaskelDesktop::DeferredStartup
