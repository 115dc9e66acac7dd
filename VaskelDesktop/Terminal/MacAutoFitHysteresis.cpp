#include "Terminal/MacAutoFitHysteresis.h"

#include <algorithm>

namespace VaskelDesktop {

namespace {

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

bool MacAutoFitHysteresis::update(bool wanted, bool hold, const QDateTime &now)
{
    if (m_engaged) {
        if (hold)
            return true;
        m_engaged = false;
        m_candidateSince.reset();
        return false;
    }
    if (!wanted) {
        m_candidateSince.reset();
        return false;
    }
    if (!m_candidateSince)
        m_candidateSince = now;
    if (secondsBetween(*m_candidateSince, now) < kDwellSeconds)
        return false;
    if (m_lastEngageAt && secondsBetween(*m_lastEngageAt, now) < kReengageSpacingSeconds)
        return false;
    m_engaged = true;
    m_lastEngageAt = now;
    return true;
}

std::optional<double> MacAutoFitHysteresis::nextEvaluationDelay(const QDateTime &now) const
{
    if (m_engaged || !m_candidateSince)
        return std::nullopt;
    QDateTime deadline = m_candidateSince->addMSecs(qint64(kDwellSeconds * 1000));
    if (m_lastEngageAt)
        deadline =
            std::max(deadline, m_lastEngageAt->addMSecs(qint64(kReengageSpacingSeconds * 1000)));
    return std::max(secondsBetween(now, deadline), kMinimumDelaySeconds);
}

} // namespace VaskelDesktop
