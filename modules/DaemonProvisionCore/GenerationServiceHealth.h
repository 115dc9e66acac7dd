#pragma once

#include "ServicePlist.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace DaemonProvisionCore::DaemonProvision {

/// What the health check does to the outside world, passed in so tests can script it.
struct HealthCheckEffects
{
    LaunchctlRunner runLaunchctl;
    DaemonCommandRunner runDaemon;
    Pause pause;
    /// The monotonic uptime clock.
    std::function<std::chrono::milliseconds()> uptime;
    /// Whether a daemon token is known: the relay link is then required of a replacing daemon.
    std::function<bool()> daemonTokenKnown;
};

/// How long a new generation has to settle and answer.
inline constexpr std::chrono::seconds kGenerationHealthLimit{30};

/// True when the service at `target` runs one new process (not `previousPid`) in three polls in
/// a row, 0.5 s apart, that process answers "daemon ping --require-workers --expect-pid <pid>
/// --timeout-ms 2500" (with "--require-relay" when replacing a daemon while a token is known)
/// and it is still the service's process afterwards. A failed ping sends
/// "generation.ping-failed status=<s> pid=<p> detail=<last line>" to `diagnose` and is retried
/// while the process stays. False at the limit; never fails otherwise.
bool generationServiceIsHealthy(const QString &target, std::optional<qint64> previousPid,
                                const QString &daemonPath, const QString &home,
                                const std::function<void(const QString &)> &diagnose,
                                const HealthCheckEffects &effects);

/// The same with the real service manager, daemon, clock and sleep. A token is known when this
/// process's DAEMON_TOKEN is not empty, else when `tokenStoreHoldsToken` says the token store is
/// not in its absent state.
bool generationServiceIsHealthy(const QString &target, std::optional<qint64> previousPid,
                                const QString &daemonPath, const QString &home,
                                const std::function<void(const QString &)> &diagnose,
                                const std::function<bool()> &tokenStoreHoldsToken);

} // namespace DaemonProvisionCore::DaemonProvision
