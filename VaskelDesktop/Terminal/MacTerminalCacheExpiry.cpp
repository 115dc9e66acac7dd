/*
 * A deadline and a timer work as a pair: touching moves the deadline, and a timer already running
 * is left alone, so frequent touches stay cheap. When the timer fires, the deadline decides
 * between sleeping again and trimming. Both trimming paths cancel first, so a trim callback that
 * touches again keeps its new deadline.
 */
#include "Terminal/MacTerminalCacheExpiry.h"

#include <HostPlatform/MemoryPressure.h>

#include <ctime>

namespace VaskelDesktop {

MacTerminalCacheExpiry::MacTerminalCacheExpiry(std::chrono::milliseconds idleDelay, Trim trim,
                                               HostPlatform::MemoryPressure *pressure)
    : m_idleDelay(idleDelay), m_trim(std::move(trim))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { deadlineReached(); });
    if (!pressure)
        return;
    // The timer is the context: the connection goes with this expiry.
    QObject::connect(pressure, &HostPlatform::MemoryPressure::pressured, &m_timer, [this] {
        cancel();
        if (m_trim)
            m_trim();
    });
}

void MacTerminalCacheExpiry::touch()
{
    m_deadline = now() + m_idleDelay;
    if (!m_timer.isActive())
        m_timer.start(m_idleDelay);
}

void MacTerminalCacheExpiry::cancel()
{
    m_deadline.reset();
    m_timer.stop();
}

MacTerminalCacheExpiry::Clock MacTerminalCacheExpiry::now()
{
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec);
}

void MacTerminalCacheExpiry::deadlineReached()
{
    if (!m_deadline)
        return;
    // A later touch moved the deadline (or the timer fired early): sleep for the rest.
    if (const Clock left = *m_deadline - now(); left > Clock::zero()) {
        // With a 1000 ms delay and touches at 0 and 400, the timer fires at 1000 and restarts for
        // 400. Rounding up stops a remainder under 1 ms from becoming a zero timeout.
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        return;
    }
    cancel();
    if (m_trim)
        m_trim();
}

} // namespace VaskelDesktop
