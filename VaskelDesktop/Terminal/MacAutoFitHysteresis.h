#pragma once

#include <QDateTime>

#include <optional>

namespace VaskelDesktop {

/// Debounces auto-fit: a fit engages once its conditions have held for a second, never sooner
/// than five seconds after the previous engagement, and stays engaged while the weaker hold
/// condition is true. A plain value; its owner re-evaluates it on every input change and after
/// `nextEvaluationDelay`. Main thread.
class MacAutoFitHysteresis
{
public:
    static constexpr double kDwellSeconds = 1.0;
    static constexpr double kReengageSpacingSeconds = 5.0;
    static constexpr double kMinimumDelaySeconds = 0.001;

    /// The new engaged flag. `wanted`: the conditions for fitting hold now; `hold`: an engaged
    /// fit may stay.
    bool update(bool wanted, bool hold, const QDateTime &now);
    /// Seconds after which `update` could change its answer; none when nothing is pending.
    std::optional<double> nextEvaluationDelay(const QDateTime &now) const;

    bool engaged() const { return m_engaged; }
    const std::optional<QDateTime> &candidateSince() const { return m_candidateSince; }
    const std::optional<QDateTime> &lastEngageAt() const { return m_lastEngageAt; }

    bool operator==(const MacAutoFitHysteresis &) const = default;

private:
    bool m_engaged = false;
    std::optional<QDateTime> m_candidateSince;
    std::optional<QDateTime> m_lastEngageAt;
};

} // namespace VaskelDesktop
