#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace UpdateCheckerCore {

/// "update-needs-restart" in the data home: left by the command-line updater once an installed
/// update waits for the console to restart, holding the build that restart leads to. Read and
/// deleted here, never written. Every failure reads as no marker or no build; any thread.
namespace PendingRestartMarker {

inline constexpr QLatin1StringView kFileName("update-needs-restart");

/// The marker in the data home of this process's environment, fixed at first use.
QString path();
bool exists();
/// The text trimmed, read whole as a signed decimal 64-bit integer ("+" or "-" allowed).
std::optional<qint64> parseTargetBuild(const QString &text);
/// Absent when the file is missing, unreadable, not UTF-8 or names no build.
std::optional<qint64> targetBuild();
/// Deletes the marker; failures are ignored.
void clear();

/// The same at an explicit path.
bool exists(const QString &path);
std::optional<qint64> targetBuild(const QString &path);
void clear(const QString &path);

} // namespace PendingRestartMarker

/// The running build against the marker's target.
enum class PendingRestartVerdict { VerifiedOnTarget, StillPending, UnknownTarget };

namespace PendingRestartVerification {
PendingRestartVerdict verdict(qint64 ownBuild, std::optional<qint64> targetBuild);
}

} // namespace UpdateCheckerCore
