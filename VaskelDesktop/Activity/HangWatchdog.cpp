/*
 * Mirrors a lifecycle gate's foreground-and-visible flag and, once started, announces each change
 * of the monitoring state derived from it.
 */
#include "Activity/HangWatchdog.h"

#include "App/AppLifecycleGate.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

namespace VaskelDesktop {

HangWatchdog &HangWatchdog::shared()
{
    static auto *const watchdog = new HangWatchdog(DesktopIsolationCore::joinPath(
        DesktopIsolationCore::VaskelIdentity::resolvedDataHome(), QLatin1String(kEpisodesFile)));
    return *watchdog;
}

HangWatchdog::HangWatchdog(QString episodesPath, QObject *parent)
    : QObject(parent), m_episodesPath(std::move(episodesPath))
{}

void HangWatchdog::start()
{
    // Checked before the shared gate is asked for, so a watchdog already following another gate
    // leaves it untouched.
    if (!m_started)
        start(AppLifecycleGate::shared());
}

void HangWatchdog::start(AppLifecycleGate &gate)
{
    if (m_started)
        return;
    connect(&gate, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
            &HangWatchdog::setForegroundAndVisible);
    // Read directly, since the connection delivers only later signals: a gate already in front
    // gives one isMonitoringChanged(true) here, one in the background gives none.
    m_foregroundAndVisible = gate.isForegroundAndVisible();
    m_started = true;
    if (isMonitoring())
        emit isMonitoringChanged(true);
}

void HangWatchdog::setForegroundAndVisible(bool foregroundAndVisible)
{
    if (foregroundAndVisible == m_foregroundAndVisible)
        return;
    m_foregroundAndVisible = foregroundAndVisible;
    emit isMonitoringChanged(isMonitoring());
}

} // namespace VaskelDesktop

#include "moc_HangWatchdog.cpp"
