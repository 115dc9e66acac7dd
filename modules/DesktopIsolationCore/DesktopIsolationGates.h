#pragma once

#include "DesktopIsolation.h"

#include <functional>

/// The service labels of this instance's daemon and the gates every service-manager call,
/// host-changing action and command-line tool command passes. Not isolated: every gate allows.
namespace DesktopIsolationCore::DesktopIsolation {

inline constexpr auto productionLaunchLabel = "dev.nelvar.daemon";
inline constexpr auto previousLaunchLabel = "com.brivane.daemon";
inline constexpr auto legacyVaskelLaunchLabel = "com.vaskel.daemon";
inline constexpr auto legacyLaunchLabel = "com.quv.plimsor-daemon";
inline constexpr auto unavailableLaunchLabel = "com.vaskel.daemon.test.unavailable";
/// The daemon's user unit file name.
inline constexpr auto daemonPlistFileName = "dev.nelvar.daemon.service";
inline constexpr int refusedStatus = 125;
inline constexpr int maxLaunchctlRefusals = 200;

/// The production labels, in order.
QStringList productionLabels();

struct LaunchctlVerdict
{
    bool allowed = true;
    QString reason; ///< why it is refused

    static LaunchctlVerdict allow() { return {}; }
    static LaunchctlVerdict refuse(const QString &reason) { return {false, reason}; }
    friend bool operator==(const LaunchctlVerdict &, const LaunchctlVerdict &) = default;
};

enum class HostAction {
    appUpdateInstall,
    uninstall,
    loginItem,
    skillInstall,
    packageInstall,
    systemNotification,
    daemonServiceInstall,
};
QString rawValue(HostAction action);
QList<HostAction> allHostActions();

struct LaunchctlResult
{
    int status = -1;
    QString output;
};

using LaunchctlSpawner = std::function<LaunchctlResult(const QStringList &, bool)>;

/// The label of this instance's daemon: an isolated instance's own, the scoped label of a
/// custom data home (`customHomeLaunchLabel`), else the production label.
QString launchLabel();
/// Where this instance's daemon unit file lives for a home directory.
QString daemonPlistPath(const QString &appHome);
/// Whether the last path component of a label or target is a production label.
bool namesProductionLabel(const QString &labelOrTarget);
LaunchctlVerdict launchctlVerdict(const QStringList &arguments,
                                  const std::optional<Context> &context, uint uid);
/// The one entry point for service-manager calls; blocks until the call has ended. A refused
/// call reports `refusedStatus` with empty output and is remembered in `launchctlRefusals()`.
/// An isolated instance's allowed calls go to supervised children with the units of its own
/// account home, never to the user's service manager.
LaunchctlResult runLaunchctl(const QStringList &arguments, bool captureOutput);
QStringList launchctlRefusals();
void resetLaunchctlRefusalsForTesting();
/// Replaces the runner of allowed calls (tests); an empty function restores the default.
void setLaunchctlSpawner(LaunchctlSpawner spawner);

/// True when not isolated. An isolated instance is refused every host action except installing
/// and restarting its own daemon service, which it may do when its context has a scoped label.
bool permits(HostAction action);
/// Whether a command of the command-line tool (its arguments) may run in this instance.
bool permitsDaemonCommand(const QStringList &arguments);

bool usePreviousProductionDaemon();
void setUsePreviousProductionDaemon(bool on);

} // namespace DesktopIsolationCore::DesktopIsolation
