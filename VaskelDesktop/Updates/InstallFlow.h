#pragma once

#include <QString>

#include <optional>

namespace UpdateCheckerCore {
struct UpdateResult;
}

namespace VaskelDesktop {

using UpdateCheckerCore::UpdateResult;

/// The stage of an installation as the updater's output tells it.
enum class InstallStage { idle, checking, downloading, verifying, installing, restarting, upToDate, failed };

/// True from `checking` to `restarting`.
bool isBusy(InstallStage stage);
/// The text key of a stage's label ("macos.update_stage.…").
QString labelKey(InstallStage stage);

/// Decisions of the update installation flow.
namespace InstallFlow {

/// Whether the update indicator is shown: exactly for an available update and a retryable
/// failure.
bool showsUpdateIndicator(const UpdateResult &result);
/// The stage one output line of the updater announces (trimmed, any letter case); none for a
/// line that names none.
std::optional<InstallStage> stage(const QString &outputLine);
/// Progress is shown as a fraction only while downloading.
bool usesDeterminateProgress(InstallStage stage);
/// One pending restart schedules one relaunch.
bool shouldAutoRelaunch(bool isPendingRestart, bool alreadyScheduled);

} // namespace InstallFlow

namespace InstallProgress {

/// The number between the line's last "(" and its last "%", over 100, clamped to 0…1; none
/// when it is not a plain decimal number or the brackets are missing or out of order.
std::optional<double> parsePercent(const QString &line);

} // namespace InstallProgress

/// How the updater's end is read.
namespace InstallWatchdog {

QString outOfSpaceMessage();
/// "update-disk-full" in the data home: left behind when an install ran out of space.
QString diskFailureMarker();
/// The error and output joined (error first, blank ones left out); the out-of-space message when
/// they speak of a full disk; "Update failed (exit N)" when both are blank.
QString failureMessage(const QString &standardOutput, const QString &standardError,
                       int exitStatus);
/// A zero exit whose output has the hand-off line, or an installing line ending in the daemon
/// restart note.
bool acknowledgedHandoff(int exitStatus, const QString &standardOutput);
bool shouldResolveToPendingRestart(bool markerExists, double elapsedSeconds, double timeoutSeconds);

} // namespace InstallWatchdog

} // namespace VaskelDesktop
