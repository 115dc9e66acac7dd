#pragma once

#include <QTimer>

namespace HostPlatform {
class MemoryPressure;
}

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Drops a cache once it has gone unused for an idle delay, or at once when memory gets tight.
/// The deadline runs on a clock that keeps counting while the machine sleeps. Main thread only.
class MacTerminalCacheExpiry
{
public:
    using Trim = std::function<void()>;

    /// An expiry with no deadline; `trim` runs on the main thread when a deadline passes, and
    /// (after `cancel`) whenever `pressure`, when given, reports tight memory, also while idle.
    MacTerminalCacheExpiry(std::chrono::milliseconds idleDelay, Trim trim,
                           HostPlatform::MemoryPressure *pressure = nullptr);

    MacTerminalCacheExpiry(const MacTerminalCacheExpiry &) = delete;
    MacTerminalCacheExpiry &operator=(const MacTerminalCacheExpiry &) = delete;

    std::chrono::milliseconds idleDelay() const { return m_idleDelay; }
    /// Whether a deadline is set.
    bool isArmed() const { return m_deadline.has_value(); }

    /// Sets the deadline to now plus the idle delay and starts the timer unless it runs already.
    void touch();
    /// Clears the deadline and stops the timer; `trim` is not called.
    void cancel();

private:
    using Clock = std::chrono::nanoseconds;

    /// Nanoseconds on the boot clock, which includes time spent suspended.
    static Clock now();
    void deadlineReached();

    std::chrono::milliseconds m_idleDelay;
    Trim m_trim;
    std::optional<Clock> m_deadline;
    QTimer m_timer;
};

} // namespace VaskelDesktop
