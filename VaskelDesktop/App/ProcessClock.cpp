/*
 * Reads two kernel clocks and works out when the process started on one of them. startTicks()
 * picks the tick count from /proc/self/stat and the tick rate turns it into nanoseconds,
 * comparable with boottimeNanoseconds() but not with the monotonic clock, which stands still
 * during suspend.
 */
#include "App/ProcessClock.h"

#include <QFile>

#include <ctime>

#include <unistd.h>

namespace VaskelDesktop::ProcessClock {

namespace {

// Fields after the command name start with field 3 (state).
constexpr qsizetype kStartTimeIndexAfterName = 22 - 3;

quint64 nanosecondsOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return quint64(now.tv_sec) * 1'000'000'000ULL + quint64(now.tv_nsec);
}

} // namespace

quint64 monotonicNanoseconds()
{
    return nanosecondsOf(CLOCK_MONOTONIC);
}

quint64 boottimeNanoseconds()
{
    return nanosecondsOf(CLOCK_BOOTTIME);
}

quint64 ticksPerSecond()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    // The start time is divided by this value, so a failed sysconf must not yield 0 or a negative
    // number.
    return ticks > 0 ? quint64(ticks) : 100;
}

std::optional<quint64> startTicks(QByteArrayView statText)
{
    // The command name is in parentheses and may itself hold spaces and parentheses.
    const qsizetype nameEnd = statText.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // simplified() strips the leading space, so index 0 is the state: "7 (a) b) S 1" gives "S",
    // then "1".
    const QList<QByteArray> fields =
        statText.sliced(nameEnd + 1).toByteArray().simplified().split(' ');
    if (fields.size() <= kStartTimeIndexAfterName)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(kStartTimeIndexAfterName).toULongLong(&ok);
    if (!ok || ticks == 0)
        return std::nullopt;
    return ticks;
}

std::optional<quint64> processStartBoottimeNanoseconds()
{
    static const std::optional<quint64> start = []() -> std::optional<quint64> {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto ticks = startTicks(stat.readAll());
        if (!ticks)
            return std::nullopt;
        const quint64 perSecond = ticksPerSecond();
        // Whole seconds and the remainder are scaled apart, because ticks times a billion can
        // overflow 64 bits: 12345 ticks at 100 per second give 123 s plus 45 ticks, or
        // 123,450,000,000 ns.
        return *ticks / perSecond * 1'000'000'000ULL +
               *ticks % perSecond * 1'000'000'000ULL / perSecond;
    }();
    return start;
}

} // namespace VaskelDesktop::ProcessClock
