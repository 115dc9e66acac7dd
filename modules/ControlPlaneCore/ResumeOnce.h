#pragma once

#include <QtGlobal>

#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

class QObject;

namespace ControlPlaneCore {

namespace detail {

/// A suspended coroutine and the thread it waits on. Empty until `arm`.
class CoroutineWaiter
{
public:
    /// Remembers `handle`, to be resumed on the calling thread's event loop.
    void arm(std::coroutine_handle<> handle);
    bool isArmed() const { return bool(m_handle); }
    /// Posts the resumption to the waiting thread's event loop and empties this; does nothing
    /// when empty. Never resumes inline, so the caller may hold locks or be inside callbacks.
    void resumeLater();

private:
    std::coroutine_handle<> m_handle;
    QObject *m_anchor = nullptr;
};

} // namespace detail

/// A once-only latch for one outcome of type `T`: a coroutine awaits `wait()` on its own
/// thread (which must run an event loop), and any thread may `resume` it. The first `resume`
/// wins; every later one is a no-op. Share it through `std::shared_ptr` and keep it alive
/// while it is awaited.
template <typename T> class ResumeOnce
{
public:
    /// The awaitable of `wait()`: completes without suspending when the latch is already
    /// resumed, otherwise resumes on the awaiting thread's event loop.
    class Awaiter
    {
    public:
        explicit Awaiter(ResumeOnce &latch) : m_latch(&latch) {}
        bool await_ready() const { return m_latch->isResumed(); }
        bool await_suspend(std::coroutine_handle<> handle) { return m_latch->suspend(handle); }
        T await_resume() { return m_latch->take(); }

    private:
        ResumeOnce *m_latch;
    };

    /// Ends the wait with `value` when nothing ended it before; returns whether it did. The
    /// winner runs the `onResume` closure (outside the lock), then schedules the awaiting
    /// coroutine; a losing value is dropped.
    bool resume(T value)
    {
        std::function<void()> onResume;
        detail::CoroutineWaiter waiter;
        {
            const std::lock_guard lock(m_mutex);
            if (m_resumed)
                return false;
            m_resumed = true;
            m_value.emplace(std::move(value));
            onResume = std::exchange(m_onResume, {});
            waiter = std::exchange(m_waiter, {});
        }
        if (onResume)
            onResume();
        waiter.resumeLater();
        return true;
    }

    /// Runs `onResume` once, on the thread of the winning `resume`, just before the awaiting
    /// coroutine is scheduled; at once (on this thread) when the latch is already resumed.
    void setOnResume(std::function<void()> onResume)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_resumed) {
                m_onResume = std::move(onResume);
                return;
            }
        }
        if (onResume)
            onResume();
    }

    bool isResumed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_resumed;
    }

    /// `co_await latch.wait()` gives the winning value. Await it once, from one coroutine.
    Awaiter wait() { return Awaiter(*this); }

private:
    bool suspend(std::coroutine_handle<> handle)
    {
        const std::lock_guard lock(m_mutex);
        if (m_resumed)
            return false;
        Q_ASSERT(!m_waiter.isArmed());
        m_waiter.arm(handle);
        return true;
    }

    T take()
    {
        const std::lock_guard lock(m_mutex);
        Q_ASSERT(m_value.has_value());
        T value = std::move(*m_value);
        m_value.reset();
        return value;
    }

    mutable std::mutex m_mutex;
    bool m_resumed = false;
    std::optional<T> m_value;
    std::function<void()> m_onResume;
    detail::CoroutineWaiter m_waiter;
};

} // namespace ControlPlaneCore
