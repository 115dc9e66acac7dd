/*
 * Hands out one process-wide subscriber whose start only records that it was called and logs that
 * no payloads will come; the folder path is stored, but nothing here creates or writes it.
 */
#include "Activity/DesktopMetricKitSubscriber.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QLoggingCategory>

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcMetricKit, "com.bremaldoun.vaskel.metrickit")

} // namespace

DesktopMetricKitSubscriber &DesktopMetricKitSubscriber::shared()
{
    static auto *const subscriber = new DesktopMetricKitSubscriber(DesktopIsolationCore::joinPath(
        DesktopIsolationCore::VaskelIdentity::resolvedDataHome(), QLatin1String(kPayloadFolder)));
    return *subscriber;
}

DesktopMetricKitSubscriber::DesktopMetricKitSubscriber(QString payloadDirectory)
    : m_payloadDirectory(std::move(payloadDirectory))
{}

bool DesktopMetricKitSubscriber::isStarted() const
{
    std::lock_guard guard(m_lock);
    return m_started;
}

void DesktopMetricKitSubscriber::start()
{
    // Held across both the check and the set, so of several threads calling at once just one logs
    // the notice.
    std::lock_guard guard(m_lock);
    if (m_started)
        return;
    m_started = true;
    qCInfo(lcMetricKit) << "system metric payloads are not available on this platform";
}

} // namespace VaskelDesktop
