#pragma once

#include <QString>

/// Whether a new daemon generation may take over. The staged check proves, before anything live
/// is touched, that the staged daemon starts and answers in a private world of its own; the two
/// small policies tell the status poller how long a reload waits for a provisioning install and
/// how often a daemon that is not loaded is repaired.
namespace DaemonProvisionCore::DaemonReloadGate {

inline constexpr double defaultMaxWaitSeconds = 300;
inline constexpr int defaultMaxRepairAttempts = 3;

/// Starts a private tmux server (`tmux -D -S <socket> -f /dev/null`) and the staged daemon
/// (`binary daemon start`) in a fresh folder of their own, and answers true when
/// `binary daemon ping --expect-pid <pid> --require-workers --timeout-ms 1000` exits 0 while
/// both still run. Every process gets exactly the private environment (HOME, TMPDIR,
/// TMUX_TMPDIR, the data homes, PATH from the tmux folder, SHELL, TERM and two markers), the
/// private home as working directory and the null device for its standard streams.
///
/// The folder, "brivane-upgrade-<UUID>" with mode 0700, lives under $XDG_RUNTIME_DIR, or under
/// /tmp when that is unset; it is removed at the end, and every process the check started is
/// stopped (SIGTERM, up to ten waits of 50 ms, then SIGKILL) and reaped. Blocks the calling
/// thread for up to `timeoutSeconds` plus the clean-up. Never fails: every failure is false.
bool stagedEndpointIsReady(const QString &binary, const QString &tmux, double timeoutSeconds);

/// True when no provisioning install is running, or the reload has already waited
/// `maxWaitSeconds`.
bool mayReload(bool provisionInstallRunning, double waitedSeconds, double maxWaitSeconds);

/// True when the daemon is not loaded and fewer than `maxRepairAttempts` repairs were made.
bool shouldRepair(bool loaded, int repairAttemptsUsed, int maxRepairAttempts);

} // namespace DaemonProvisionCore::DaemonReloadGate
