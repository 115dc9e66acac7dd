#pragma once

#include "Terminal/MacTerminalTraceRecorder.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>

/// Holds natively encoded keystrokes while an input-method composition is open, so that they
/// reach the pane after the committed text: released by the commit, 50 ms after the page saw
/// the composition end, or at the latest 2 s after it began. Main thread.
namespace VaskelDesktop {

class CompositionOrderingFence
{
public:
    /// The traced input a write belongs to, when tracing.
    using Trace = std::optional<MacTerminalTraceRecorder::InputToken>;
    using Send = std::function<void(const QByteArray &bytes, const Trace &trace)>;
    /// Runs `action` once after `delay`; the returned function cancels it (and may be called
    /// after it ran).
    using ScheduleAfter = std::function<std::function<void()>(std::chrono::milliseconds delay,
                                                              std::function<void()> action)>;

    static constexpr std::chrono::milliseconds kBound{2000};
    static constexpr std::chrono::milliseconds kGrace{50};

    /// `send` writes to the pane; `schedule` defaults to a main-thread timer.
    explicit CompositionOrderingFence(Send send, ScheduleAfter schedule = {});
    ~CompositionOrderingFence();

    /// Starts holding; writes still held from an earlier composition are dropped.
    void begin();
    /// Writes now, or holds while a composition is in flight.
    void send(const QByteArray &bytes, const Trace &trace = {});
    /// Writes past the hold (a commit goes before what it held).
    void sendNow(const QByteArray &bytes, const Trace &trace = {});
    /// The page saw the composition end: release after the grace period.
    void observeEnd();
    /// Stops holding and writes everything held, oldest first.
    void release();
    /// Stops holding and drops everything held.
    void reset();

    bool isInFlight() const { return m_inFlight; }
    qsizetype heldCount() const { return m_held.size(); }

private:
    void cancelTimers();
    std::function<void()> after(std::chrono::milliseconds delay);

    Send m_send;
    ScheduleAfter m_schedule;
    bool m_inFlight = false;
    QList<std::pair<QByteArray, Trace>> m_held;
    std::function<void()> m_cancelBound;
    std::function<void()> m_cancelGrace;
    /// Timers hold this weakly: one that fires after the fence is gone does nothing.
    std::shared_ptr<CompositionOrderingFence *> m_alive;
};

} // namespace VaskelDesktop
