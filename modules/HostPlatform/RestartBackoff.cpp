#include "RestartBackoff.h"

#include <algorithm>

namespace HostPlatform::ServiceControl {

std::chrono::milliseconds RestartBackoff::delayAfterExit(Clock::time_point startedAt,
                                                         Clock::time_point exitedAt)
{
    if (exitedAt - startedAt >= kSteadyRun)
        m_next = kFirstDelay;
    const std::chrono::milliseconds delay = m_next;
    m_next = std::min(m_next * 2, kLongestDelay);
    return delay;
}

} // namespace HostPlatform::ServiceControl
