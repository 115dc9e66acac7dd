#pragma once

namespace ControlPlaneCore {

/// How long the reconnecting watch waits between attempts, in seconds.
struct BackoffSchedule
{
    /// The delay before the first retry; doubles with each further failure in a row.
    double base = 0;
    /// The upper bound of the delay for attempt 1 and above.
    double cap = 0;

    /// 0.5 s doubling up to 8 s.
    static BackoffSchedule standard() { return {0.5, 8.0}; }

    /// `base` for an attempt of 0 or less (not capped); else `base` * 2^min(attempt, 30), at
    /// most `cap`.
    double delay(int attempt) const;

    bool operator==(const BackoffSchedule &) const = default;
};

} // namespace ControlPlaneCore
