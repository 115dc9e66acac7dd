#pragma once

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>

namespace DaemonProvisionCore {

/// The in-flight flag of this machine's registration with the user's account: work that finds it
/// held is skipped, never queued. It holds no owner: whoever ends it ends it for everyone. Safe to
/// use from any thread.
class RegistrationLatch
{
public:
    /// The one process-wide latch, created on first use.
    static RegistrationLatch &shared();

    RegistrationLatch() = default;
    RegistrationLatch(const RegistrationLatch &) = delete;
    RegistrationLatch &operator=(const RegistrationLatch &) = delete;

    bool isInFlight() const { return m_inFlight.load(); }

    /// Takes the latch: true when it was free, false (and nothing changes) when it was held.
    bool begin();
    /// Frees the latch, whatever its state.
    void end();
    /// Runs `work` holding the latch for its whole duration, or returns at once without running it
    /// when the latch is held. The caller is not told which happened.
    QCoro::Task<> resume(std::function<QCoro::Task<>()> work);

private:
    std::atomic<bool> m_inFlight = false;
};

} // namespace DaemonProvisionCore
