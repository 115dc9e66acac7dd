#pragma once

#include "ServicePlist.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace DaemonProvisionCore::DaemonProvision {

/// The outcome of a clean restart: `restarted`, or why it stopped.
struct CleanRestartResult
{
    /// Set when the restart did not complete.
    std::optional<QString> failure;

    static CleanRestartResult restarted() { return {}; }
    static CleanRestartResult failed(const QString &why) { return {why}; }
    bool isRestarted() const { return !failure.has_value(); }

    bool operator==(const CleanRestartResult &) const = default;
};

/// The text every restart transaction the daemon renders holds.
inline constexpr auto restartTransactionMarker = "vaskel daemon restart transaction";

/// The executable of a process, or nothing.
using ProcessPathLookup = std::function<std::optional<QString>(qint64 pid)>;
/// Asks a process to terminate; true when the request was delivered.
using Terminate = std::function<bool(qint64 pid)>;
/// Runs a tool with an argument list.
using ToolRunner =
    std::function<CommandResult(const QString &executable, const QStringList &arguments)>;

/// Terminates the service's running process when it is exactly `daemonPath`, boots the service
/// out, waits (20 polls) until it is gone and registers it again from `plistPath`. Stops at the
/// first failure with its text; a process that is not the daemon is never touched, nor is its
/// service.
CleanRestartResult cleanRestart(uint uid, const QString &plistPath, const QString &daemonPath,
                                const LaunchctlRunner &runLaunchctl,
                                const ProcessPathLookup &processPath, const Terminate &terminate,
                                const std::function<void()> &wait);
/// The same with the service manager, `processExecutable`, SIGTERM and pauses of 100 ms.
CleanRestartResult cleanRestart(uint uid, const QString &plistPath, const QString &daemonPath);

/// The executable `/proc/<pid>/exe` names. An executable replaced or removed since the process
/// started reads as the path it was started from, without the " (deleted)" the link shows: it
/// was the file at that path, so an upgraded daemon is still recognised. Nothing for no
/// process, a zombie or a link this user cannot read.
std::optional<QString> processExecutable(qint64 pid);

/// The restart script `renderer` prints for "daemon restart-transaction --daemon-bin
/// <daemonBin> --previous-bin <previousBin>": the output when it exits 0, is not empty and holds
/// `restartTransactionMarker`; else nothing.
std::optional<QString> renderRestartTransaction(const QString &renderer, const QString &daemonBin,
                                                const QString &previousBin, const ToolRunner &run);
std::optional<QString> renderRestartTransaction(const QString &renderer, const QString &daemonBin,
                                                const QString &previousBin);

} // namespace DaemonProvisionCore::DaemonProvision
