#pragma once

#include <QString>

#include <chrono>
#include <optional>

/// How often the console itself starts a daemon that is not running and how long it waits after
/// each start, what the registered service runs, and which data homes are production homes.
namespace DaemonProvisionCore::DaemonAutostart {

/// Start attempts the console makes before it gives up.
inline constexpr int defaultMaxAttempts = 3;

/// What to do about a daemon that may not be running.
struct Action
{
    enum class Kind {
        /// Start it (again); `escalate` when an attempt was already used.
        Retry,
        /// It runs.
        Converged,
        /// The attempts are used up.
        GiveUp,
    };

    Kind kind = Kind::GiveUp;
    bool escalate = false;

    static Action retry(bool escalate) { return {Kind::Retry, escalate}; }
    static Action converged() { return {Kind::Converged, false}; }
    static Action giveUp() { return {Kind::GiveUp, false}; }

    bool operator==(const Action &) const = default;
};

/// Converged when running; otherwise a retry while `attemptsUsed` < `maxAttempts` (escalated once
/// an attempt was used), else give up.
Action decide(bool isRunning, int attemptsUsed, int maxAttempts = defaultMaxAttempts);

/// How long to wait after the start attempt `attempt` (counted from 0) before looking again.
std::chrono::seconds graceSeconds(int attempt);

/// The executable the registered service runs, read from the service manager's print output (the
/// unit file's text): the first command word of the first line that begins with "ExecStart=".
/// Only that line is consulted, and its program counts only when it is an absolute path without
/// control characters that the unit spells literally (no "%" specifier).
std::optional<QString> launchAgentProgram(const QString &printOutput);

/// True when `home`, with its symbolic links resolved, is the folder ".nelvar", ".brivane" or
/// ".vaskel" of `accountHome` with its links resolved. The candidate folders themselves are not
/// resolved, so a candidate that is a link to elsewhere matches nothing.
bool isProductionUninstallHome(const QString &home, const QString &accountHome);

} // namespace DaemonProvisionCore::DaemonAutostart
