#pragma once

#include "ControlPlaneError.h"
#include "ResumeOnce.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ControlPlaneCore {

/// Why a stream ended, as its termination handler is told.
enum class Termination {
    Finished,  ///< the producer called `finish`
    Cancelled, ///< the consumer cancelled or dropped the stream
};

/// An unbounded, thread-safe stream of `T` with one consumer. The producer side, the
/// `Continuation`, may be used from any thread; items wait in the stream's buffer until the
/// consumer reads them, in the order they were yielded.
template <typename T> class AsyncStream
{
public:
    using Termination = ControlPlaneCore::Termination;
    class Continuation;

    /// A new stream and its producer side.
    static std::pair<AsyncStream<T>, std::shared_ptr<Continuation>> make();

    /// A stream that has already ended: `next()` gives `std::nullopt`.
    AsyncStream() = default;
    AsyncStream(AsyncStream &&other) noexcept : m_core(std::exchange(other.m_core, {})) {}
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_core = std::exchange(other.m_core, {});
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    /// Dropping a stream that has not ended cancels it.
    ~AsyncStream() { cancel(); }

    /// The next item; the failure the stream ended with (once, as an `unexpected`); or
    /// `std::nullopt` once it ended normally or was cancelled, and forever after. Resumes on
    /// the calling thread, which must run an event loop. One `next()` at a time.
    QCoro::Task<std::optional<ControlResult<T>>> next();

    /// Stops consuming: buffered items are dropped and, unless the producer finished first,
    /// the termination handler runs with `Termination::Cancelled` on this thread. A pending
    /// `next()` then gives `std::nullopt`. Idempotent.
    void cancel()
    {
        if (m_core)
            m_core->cancelByConsumer();
    }

private:
    explicit AsyncStream(std::shared_ptr<Continuation> core) : m_core(std::move(core)) {}

    std::shared_ptr<Continuation> m_core;
};

/// The producer side of an `AsyncStream`. Thread-safe; shared through `std::shared_ptr`.
template <typename T> class AsyncStream<T>::Continuation
{
public:
    using Termination = ControlPlaneCore::Termination;

    Continuation(const Continuation &) = delete;
    Continuation &operator=(const Continuation &) = delete;

    /// Appends `value` for the consumer; dropped once the stream has ended.
    void yield(T value)
    {
        detail::CoroutineWaiter waiter;
        {
            const std::lock_guard lock(m_mutex);
            if (m_termination)
                return;
            m_buffer.push_back(std::move(value));
            waiter = std::exchange(m_waiter, {});
        }
        waiter.resumeLater();
    }

    /// Ends the stream, normally or with `failure`; the consumer still reads the buffered
    /// items first. The first end wins: later calls, and calls after a cancel, do nothing.
    /// Runs the termination handler with `Termination::Finished` on this thread.
    void finish(std::optional<ControlError> failure = std::nullopt)
    {
        terminate(Termination::Finished, std::move(failure));
    }

    bool isTerminated() const
    {
        const std::lock_guard lock(m_mutex);
        return m_termination.has_value();
    }

    /// Runs `handler` exactly once, on the thread that ends the stream; at once, on this
    /// thread, when the stream has already ended. Replaces a handler installed before.
    void onTermination(std::function<void(Termination)> handler)
    {
        Termination termination;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_termination) {
                m_onTermination = std::move(handler);
                return;
            }
            termination = *m_termination;
        }
        if (handler)
            handler(termination);
    }

private:
    friend class AsyncStream<T>;

    /// What `next()` awaits: ready when an item or the end is there.
    class NextAwaiter
    {
    public:
        explicit NextAwaiter(Continuation &core) : m_core(&core) {}
        bool await_ready() const { return m_core->hasNext(); }
        bool await_suspend(std::coroutine_handle<> handle) { return m_core->suspend(handle); }
        void await_resume() const {}

    private:
        Continuation *m_core;
    };

    Continuation() = default;

    void terminate(Termination termination, std::optional<ControlError> failure)
    {
        std::function<void(Termination)> handler;
        std::deque<T> dropped;
        detail::CoroutineWaiter waiter;
        {
            const std::lock_guard lock(m_mutex);
            if (termination == Termination::Cancelled) {
                m_consumerDone = true;
                dropped = std::exchange(m_buffer, {});
            }
            if (m_termination) {
                if (termination == Termination::Finished)
                    return;
            } else {
                m_termination = termination;
                m_failure = std::move(failure);
                handler = std::exchange(m_onTermination, {});
            }
            waiter = std::exchange(m_waiter, {});
        }
        // Outside the lock: the handler may use the stream again, and dropped items may run
        // code of their own when destroyed.
        if (handler)
            handler(termination);
        waiter.resumeLater();
    }

    void cancelByConsumer() { terminate(Termination::Cancelled, std::nullopt); }

    bool hasNext() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_buffer.empty() || m_termination || m_consumerDone;
    }

    bool suspend(std::coroutine_handle<> handle)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_buffer.empty() || m_termination || m_consumerDone)
            return false;
        Q_ASSERT(!m_waiter.isArmed());
        m_waiter.arm(handle);
        return true;
    }

    std::optional<ControlResult<T>> takeNext()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_consumerDone && !m_buffer.empty()) {
            std::optional<ControlResult<T>> item(std::in_place, std::move(m_buffer.front()));
            m_buffer.pop_front();
            return item;
        }
        if (m_consumerDone || !m_termination)
            return std::nullopt;
        m_consumerDone = true;
        if (!m_failure)
            return std::nullopt;
        return std::optional<ControlResult<T>>(std::unexpected(std::move(*m_failure)));
    }

    mutable std::mutex m_mutex;
    std::deque<T> m_buffer;
    std::optional<Termination> m_termination;
    std::optional<ControlError> m_failure;
    /// The consumer has cancelled or has been told of the end.
    bool m_consumerDone = false;
    std::function<void(Termination)> m_onTermination;
    detail::CoroutineWaiter m_waiter;
};

template <typename T>
std::pair<AsyncStream<T>, std::shared_ptr<typename AsyncStream<T>::Continuation>>
AsyncStream<T>::make()
{
    std::shared_ptr<Continuation> core(new Continuation);
    return {AsyncStream<T>(core), core};
}

template <typename T> QCoro::Task<std::optional<ControlResult<T>>> AsyncStream<T>::next()
{
    // A copy, so a stream moved or dropped while this waits does not pull the state away.
    const std::shared_ptr<Continuation> core = m_core;
    if (!core)
        co_return std::nullopt;
    typename Continuation::NextAwaiter awaiter(*core);
    co_await awaiter;
    co_return core->takeNext();
}

} // namespace ControlPlaneCore
