#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

/// Start-up phase marks written to the terminal diagnostic log, each phase name at most once per
/// process. Main thread only.
namespace VaskelDesktop {

/// CLOCK_MONOTONIC now, in nanoseconds: the start moment to hand to `markStartupPhaseDuration`.
quint64 startupUptimeNanoseconds();
/// The start-up clock origin: the monotonic time of the first call, fixed from then on.
quint64 startupClockOrigin();

/// Logs "startup phase=<name> elapsed_ms=…" measured from the clock origin, followed by the time
/// since the process started. Does nothing when `name` was marked before, by either function.
void markStartupPhase(const QString &name);
/// Logs "startup phase=<name> duration_ms=…" measured from `sinceUptimeNanoseconds`. Does
/// nothing when `name` was marked before, by either function.
void markStartupPhaseDuration(const QString &name, quint64 sinceUptimeNanoseconds);

/// The elapsed line; `processElapsedMs` absent reads "process_elapsed_ms=unavailable".
QString startupPhaseLine(const QString &name, double elapsedMs, qint64 pid,
                         std::optional<double> processElapsedMs);
/// The duration line.
QString startupPhaseDurationLine(const QString &name, double durationMs, qint64 pid);

} // namespace VaskelDesktop
