#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

/// The supervisor of a service without a user service manager: a process of its own, leading
/// the service's session, that runs the unit's `ExecStart` and starts it again whenever it
/// exits, as `Restart=always` does under systemd (the delays of `RestartBackoff`).
namespace HostPlatform::ServiceControl {

/// A process as its start time pins it, so a reused pid never passes for it.
struct ProcessRecord
{
    pid_t pid = 0;
    quint64 startTime = 0;

    /// True while this very process runs (a zombie does not).
    bool isAlive() const;
    bool operator==(const ProcessRecord &) const = default;
};

/// The start time (clock ticks after boot) of a live process; nothing for a zombie or no
/// process at all.
std::optional<quint64> processStartTime(pid_t pid);

/// What a supervisor records in its state file while it runs: the service's process while one
/// runs, nothing while it waits to start it again. The file goes when the supervisor ends.
struct SupervisorState
{
    std::optional<ProcessRecord> service;

    bool operator==(const SupervisorState &) const = default;
};

/// The state file beside a service's pid file: "<label>.service.pid" → "<label>.service.state".
QString supervisorStatePath(const QString &pidFile);
/// Reads a state file; nothing when it is missing or damaged.
std::optional<SupervisorState> readSupervisorState(const QString &path);
/// Writes a state file atomically, readable by its owner only.
bool writeSupervisorState(const QString &path, const SupervisorState &state);

/// Supervises the service of the unit file at `unitPath` (its label the file name without
/// ".service", its pid file under the unit's `VASKEL_HOME`) until SIGTERM, SIGINT or SIGHUP,
/// then stops the service (SIGTERM, SIGKILL after a grace) and gives 0. The service runs with
/// this process's environment, in its session and process group. Gives 1 at once when the unit
/// cannot be read. Blocks for the whole life of the supervising process: its one use is that
/// process's main.
int superviseUnit(const QString &unitPath);

} // namespace HostPlatform::ServiceControl
