#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

/// The kernel clocks start-up timing reads, and when this process started. Any thread.
namespace VaskelDesktop::ProcessClock {

/// CLOCK_MONOTONIC now, in nanoseconds.
quint64 monotonicNanoseconds();
/// CLOCK_BOOTTIME now (uptime including suspend), in nanoseconds.
quint64 boottimeNanoseconds();
/// Clock ticks per second of the kernel's process times (sysconf(_SC_CLK_TCK)).
quint64 ticksPerSecond();

/// Field 22 (starttime, clock ticks since boot) of a /proc/<pid>/stat text; absent when the text
/// does not hold it or it is 0.
std::optional<quint64> startTicks(QByteArrayView statText);

/// When this process started, in nanoseconds on CLOCK_BOOTTIME; absent when /proc/self/stat
/// cannot be read or holds no start time. Read once, on first use.
std::optional<quint64> processStartBoottimeNanoseconds();

} // namespace VaskelDesktop::ProcessClock
