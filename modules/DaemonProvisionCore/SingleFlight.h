#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <mutex>

namespace DaemonProvisionCore {

/// Coalesces concurrent callers of one asynchronous operation onto a single run: the first caller
/// starts it, every caller that arrives before that caller has its result waits for the same
/// result, and the operations they pass are never run. Safe to call from any thread with an event
/// loop: the operation runs on the thread of the caller that started it, and each caller resumes
/// on its own thread. The run is independent of its callers: dropping any caller's task neither
/// stops it nor changes what the others receive.
template <typename T> class SingleFlight
{
public:
    using Operation = std::function<QCoro::Task<T>()>;

    SingleFlight() = default;
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    /// The result of the run in flight, or of a new run of `operation` when none is. The
    /// operation must not throw: success and failure travel in its result.
    QCoro::Task<T> run(Operation operation)
    {
        std::shared_ptr<Flight> flight;
        bool starter = false;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_inFlight) {
                m_inFlight = std::make_shared<Flight>();
                m_inFlight->promise.start();
                starter = true;
            }
            flight = m_inFlight;
        }
        const QFuture<T> result = flight->promise.future();
        if (starter)
            drive(flight, std::move(operation));
        const T value = co_await result;
        if (starter) {
            // Only the starter ends the flight, once it holds the result: a caller that comes
            // in between still joins the finished run.
            const std::lock_guard lock(m_mutex);
            if (m_inFlight == flight)
                m_inFlight.reset();
        }
        co_return value;
    }

    /// Whether a run is in flight.
    bool isRunning() const
    {
        const std::lock_guard lock(m_mutex);
        return m_inFlight != nullptr;
    }

private:
    struct Flight
    {
        QPromise<T> promise;
    };

    /// Runs the operation to its end whatever becomes of the callers' tasks (a dropped QCoro task
    /// lets its coroutine finish on its own).
    static QCoro::Task<> drive(std::shared_ptr<Flight> flight, Operation operation)
    {
        const QCoro::Task<T> task = operation();
        const T value = co_await task;
        flight->promise.addResult(value);
        flight->promise.finish();
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<Flight> m_inFlight;
};

} // namespace DaemonProvisionCore
