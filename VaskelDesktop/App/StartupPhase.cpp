/*
 * Writes start-up timings to the terminal diagnostic log, either as time since a fixed origin or
 * as the length of one step. Both mark functions pass through one process-wide set of names, so
 * the first mark of a name wins whichever function made it. The line builders only format the
 * values they are given.
 */
#include "App/StartupPhase.h"

#include "App/ProcessClock.h"
#include "Terminal/TerminalDiagLog.h"

#include <QCoreApplication>
#include <QSet>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;

QSet<QString> &recordedPhases()
{
    static QSet<QString> phases;
    return phases;
}

/// Records `name`; false when it was recorded before.
bool recordPhase(const QString &name)
{
    QSet<QString> &phases = recordedPhases();
    if (phases.contains(name))
        return false;
    phases.insert(name);
    return true;
}

// Converts before subtracting, so a start later than the end gives a negative number instead of
// wrapping around. From 1000000 to 3500000 ns is 2.5 ms, printed as 2.500.
double millisecondsBetween(quint64 since, quint64 now)
{
    return (double(now) - double(since)) / kNanosecondsPerMillisecond;
}

QString milliseconds(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

quint64 startupUptimeNanoseconds()
{
    return ProcessClock::monotonicNanoseconds();
}

quint64 startupClockOrigin()
{
    // Set by whichever call comes first, so call this early; otherwise the first mark becomes the
    // origin and reads about zero.
    static const quint64 origin = ProcessClock::monotonicNanoseconds();
    return origin;
}

void markStartupPhase(const QString &name)
{
    if (!recordPhase(name))
        return;
    const quint64 origin = startupClockOrigin();
    const double elapsed = millisecondsBetween(origin, ProcessClock::monotonicNanoseconds());
    std::optional<double> processElapsed;
    // The process start is given on the boot-time clock, so it must be subtracted from that clock,
    // not from the monotonic one used above.
    if (const auto start = ProcessClock::processStartBoottimeNanoseconds())
        processElapsed = millisecondsBetween(*start, ProcessClock::boottimeNanoseconds());
    terminalDiagLog(
        startupPhaseLine(name, elapsed, QCoreApplication::applicationPid(), processElapsed));
}

void markStartupPhaseDuration(const QString &name, quint64 sinceUptimeNanoseconds)
{
    if (!recordPhase(name))
        return;
    const double duration =
        millisecondsBetween(sinceUptimeNanoseconds, ProcessClock::monotonicNanoseconds());
    terminalDiagLog(startupPhaseDurationLine(name, duration, QCoreApplication::applicationPid()));
}

QString startupPhaseLine(const QString &name, double elapsedMs, qint64 pid,
                         std::optional<double> processElapsedMs)
{
    // The multi-argument arg() fills all places in one pass, so a percent sequence inside the name
    // is left as it is.
    const QString line = u"startup phase=%1 elapsed_ms=%2 pid=%3"_s.arg(
        name, milliseconds(elapsedMs), QString::number(pid));
    if (!processElapsedMs)
        return line + u" process_elapsed_ms=unavailable"_s;
    return line + u" process_elapsed_ms="_s + milliseconds(*processElapsedMs);
}

QString startupPhaseDurationLine(const QString &name, double durationMs, qint64 pid)
{
    return u"startup phase=%1 duration_ms=%2 pid=%3"_s.arg(name, milliseconds(durationMs),
                                                           QString::number(pid));
}

} // namespace VaskelDesktop
