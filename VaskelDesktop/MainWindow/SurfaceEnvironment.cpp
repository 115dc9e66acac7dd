/*
 * Holds the offline reason and local reachability for the shown page. Each setter compares first,
 * so its signal goes out only after a real change, with the new value already readable.
 */
#include "MainWindow/SurfaceEnvironment.h"

namespace VaskelDesktop {

SurfaceEnvironment::SurfaceEnvironment(QObject *parent) : QObject(parent) {}

void SurfaceEnvironment::setOfflineReason(std::optional<DesktopOfflineReason> reason)
{
    if (m_offlineReason == reason)
        return;
    m_offlineReason = reason;
    emit offlineReasonChanged();
}

void SurfaceEnvironment::setLocalReachability(std::optional<bool> reachable)
{
    if (m_localReachability == reachable)
        return;
    m_localReachability = reachable;
    emit localReachabilityChanged();
}

} // namespace VaskelDesktop

#include "moc_SurfaceEnvironment.cpp"
