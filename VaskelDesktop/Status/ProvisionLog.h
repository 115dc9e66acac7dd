#pragma once

#include <DaemonProvisionCore/DaemonProvisionDecision.h>
#include <DesktopIsolationCore/Environment.h>

#include <QString>

#include <chrono>
#include <optional>

/// The provisioning diary "daemon-provision.log": one line per entry, "<UTC time> <text>", only
/// ever appended. Writing never fails its caller; a lost entry is reported to the
/// "com.bremaldoun.vaskel.DaemonProvision" log category. Any thread may append.
namespace VaskelDesktop::ProvisionLog {

inline constexpr auto kFileName = "daemon-provision.log";
inline constexpr auto kFolderVariable = "VASKEL_DESKTOP_PROVISION_LOG_DIR";
inline constexpr auto kSmokeVariable = "VASKEL_DESKTOP_BUILD_SMOKE";

/// The start of a timed run (the monotonic clock).
using Clock = std::chrono::steady_clock;

/// `VASKEL_DESKTOP_PROVISION_LOG_DIR` when set, else "$XDG_STATE_HOME/Nelvar/logs" (by default
/// "~/.local/state/Nelvar/logs").
QString folder(const DesktopIsolationCore::Environment &environment, const QString &userHome);
/// The folder for this process.
QString folder();
/// The log file for this process.
QString filePath();

/// Appends one line with `text`. The file is opened for appending (created 0600 when missing),
/// so an existing diary is never replaced.
void appendProvisionLog(const QString &text);

/// "failure=<kind>[ disposition=<disposition>] reason=<reason>".
QString failureEntry(DaemonProvisionCore::DaemonProvision::Failure failure,
                     const std::optional<QString> &disposition);
void persistProvisionFailure(DaemonProvisionCore::DaemonProvision::Failure failure,
                             const std::optional<QString> &disposition = std::nullopt);

/// "<prefix><step> elapsedMs=<whole milliseconds since `since`>", truncated.
QString phaseEntry(const QString &step, const QString &prefix, std::chrono::nanoseconds elapsed);
void logProvisionPhase(const QString &step, const QString &prefix, Clock::time_point since);

/// True when `VASKEL_DESKTOP_BUILD_SMOKE` is exactly "1".
bool isBuildSmokeMode(const DesktopIsolationCore::Environment &environment);
/// Writes the smoke-mode entry in place of provisioning.
void logBuildSmokeSkip();

} // namespace VaskelDesktop::ProvisionLog
