#pragma once

#include <chrono>

namespace HostPlatform::ServiceControl {

/// How long a supervised service that exited waits before it starts again: 1 s after the first
/// exit, twice as long after each exit that follows, at most 30 s; a run that lasted a minute
/// or more starts the count again. Pure: the caller reads the clock.
class RestartBackoff
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kLongestDelay{30'000};
    /// A run at least this long counts as a steady one.
    static constexpr std::chrono::milliseconds kSteadyRun{60'000};

    /// The delay before the next start of a service that started at `startedAt` and exited at
    /// `exitedAt`; moves the schedule on.
    std::chrono::milliseconds delayAfterExit(Clock::time_point startedAt,
                                             Clock::time_point exitedAt);

private:
    std::chrono::milliseconds m_next = kFirstDelay;
};

} // namespace HostPlatform::ServiceControl
