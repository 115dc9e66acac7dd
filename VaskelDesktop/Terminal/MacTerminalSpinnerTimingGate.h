#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// Decides when a live terminal's connecting spinner may show: half a second after an attach
/// starts, unless output was rendered, a reconnect began or the session stopped first. Every
/// operation cancels a pending show and raises the generation, so a show already on its way is
/// ignored. One per coordinator; main thread only.
class MacTerminalSpinnerTimingGate
{
public:
    struct Phase
    {
        enum class Kind { Idle, Connecting, Live, Reconnecting, Stopped };
        Kind kind = Kind::Idle;
        /// Only for `Reconnecting`.
        int attempt = 0;

        bool operator==(const Phase &other) const
        {
            return kind == other.kind && (kind != Kind::Reconnecting || attempt == other.attempt);
        }
    };
    /// Schedules a callback after a delay; returns a token for `Cancel`.
    using Schedule = std::function<int(std::chrono::milliseconds delay, std::function<void()>)>;
    using Cancel = std::function<void(int token)>;

    static constexpr std::chrono::milliseconds kConnectingDelay{500};

    /// Schedules on the main thread's event loop, with `context` as the timers' owner.
    explicit MacTerminalSpinnerTimingGate(QObject *context);
    /// Schedules through `schedule` and `cancel` (tests).
    MacTerminalSpinnerTimingGate(Schedule schedule, Cancel cancel);
    ~MacTerminalSpinnerTimingGate();

    MacTerminalSpinnerTimingGate(const MacTerminalSpinnerTimingGate &) = delete;
    MacTerminalSpinnerTimingGate &operator=(const MacTerminalSpinnerTimingGate &) = delete;

    /// An attach started: `onShow` runs after the delay unless anything happens first or the
    /// gate is stopped then.
    void scheduleConnecting(std::function<void()> onShow);
    /// The pane's output is on screen; true when the spinner was showing (connecting or
    /// reconnecting), so the caller hides it.
    bool markRendered();
    void markReconnecting(int attempt);
    /// The session ended or failed, or the view went: no connecting display follows.
    void stop();

    const Phase &phase() const { return m_phase; }
    quint64 generation() const { return m_generation; }
    bool showPending() const { return m_pending.has_value(); }

private:
    void prologue();

    Phase m_phase;
    std::optional<int> m_pending;
    quint64 m_generation = 0;
    Schedule m_schedule;
    Cancel m_cancel;
    /// Lets a scheduled show know whether the gate still exists.
    std::shared_ptr<MacTerminalSpinnerTimingGate *> m_self;
};

} // namespace VaskelDesktop
