/*
 * Holds the relay's latest latency and error flag, and emits changed after storing both, only when
 * at least one of them differs.
 */
#include "Account/RelayLatencyMonitor.h"

namespace VaskelDesktop {

RelayLatencyMonitor::RelayLatencyMonitor(QObject *parent) : QObject(parent) {}

void RelayLatencyMonitor::update(std::optional<qint64> latencyMs, bool hasError)
{
    if (m_latencyMs == latencyMs && m_hasError == hasError)
        return;
    m_latencyMs = latencyMs;
    m_hasError = hasError;
    emit changed();
}

} // namespace VaskelDesktop

#include "moc_RelayLatencyMonitor.cpp"
