/*
 * Lets one piece of registration work run at a time, using an atomic flag that resume takes before
 * the work and frees after it.
 */
#include "RegistrationLatch.h"

namespace DaemonProvisionCore {

RegistrationLatch &RegistrationLatch::shared()
{
    static RegistrationLatch latch;
    return latch;
}

bool RegistrationLatch::begin()
{
    bool expected = false;
    // Test and set are one step, so two racing callers cannot both get true.
    return m_inFlight.compare_exchange_strong(expected, true);
}

void RegistrationLatch::end()
{
    m_inFlight.store(false);
}

QCoro::Task<> RegistrationLatch::resume(std::function<QCoro::Task<>()> work)
{
    if (!begin())
        co_return;
    const QCoro::Task<> task = work();
    co_await task;
    end();
}

} // namespace DaemonProvisionCore
