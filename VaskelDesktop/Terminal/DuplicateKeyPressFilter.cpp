/*
 * Two gates on typed writes, both working from the times the caller passes in; a returned gap
 * means drop, none means send. The duplicate check changes nothing, so the caller has to record
 * each emission, while the repeat check updates its own state as it answers.
 */
#include "Terminal/DuplicateKeyPressFilter.h"

#include <algorithm>

namespace VaskelDesktop {

double DuplicateKeyPressFilter::thresholdFor(double repeatIntervalSeconds)
{
    // An interval of 0.03 s gives 15 ms; 0.1 s would give 50 and is cut to 20.
    return std::clamp(repeatIntervalSeconds * 1000.0 * 0.5, 8.0, 20.0);
}

std::optional<double> DuplicateKeyPressFilter::duplicateGap(const QByteArray &bytes,
                                                            double nowMs) const
{
    if (!m_last || m_last->bytes != bytes)
        return std::nullopt;
    const double gap = nowMs - m_last->atMs;
    if (gap >= 0 && gap < m_thresholdMs)
        return gap;
    return std::nullopt;
}

double HeldKeyRepeatThrottle::intervalFor(const QVariant &stored)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    return std::clamp(ok && value > 0 ? value : 80.0, 1.0, 500.0);
}

std::optional<double> HeldKeyRepeatThrottle::admit(bool autoRepeat, double nowMs)
{
    if (!autoRepeat) {
        m_lastRepeatEmissionMs.reset();
        return std::nullopt;
    }
    if (m_lastRepeatEmissionMs) {
        const double gap = nowMs - *m_lastRepeatEmissionMs;
        if (gap >= 0 && gap < m_minIntervalMs)
            return gap;
    }
    m_lastRepeatEmissionMs = nowMs;
    return std::nullopt;
}

} // namespace VaskelDesktop
