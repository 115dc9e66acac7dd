#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace TerminalViewerCore {

/// Sits between the roster stream and the code that applies a roster. A roster that changes
/// the layout or the identity of a pane is applied at once; a run of rosters that change
/// neither is merged into one application, with the newest roster, `kDelay` after the first.
/// Main thread only; callbacks run there. Destroying the coalescer drops a pending roster.
class PaneRosterCoalescer : public QObject
{
    Q_OBJECT
    /// A roster is pending and the delivery timer runs.
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY waitingChanged)

public:
    using Roster = QList<ControlPlaneCore::PaneEntry>;
    using Delivery = std::function<void(const Roster &)>;

    static constexpr std::chrono::milliseconds kDelay{16};

    /// What the coalescer waits with: a monotonic clock and one wake-up. The default reads the
    /// steady clock and arms a precise single-shot timer on this thread.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual std::chrono::steady_clock::time_point now() const = 0;
        /// Calls `wake` once, `delay` from now, instead of any wake-up armed before.
        virtual void wakeAfter(std::chrono::milliseconds delay, std::function<void()> wake) = 0;
        /// Disarms the wake-up.
        virtual void cancelWake() = 0;
    };

    explicit PaneRosterCoalescer(QObject *parent = nullptr);
    ~PaneRosterCoalescer() override;

    /// Replaces the clock (tests); a waiting roster is dropped first.
    void setClock(std::unique_ptr<Clock> clock);

    /// Hands `roster` to `apply`: at once (before returning) when its layout differs from
    /// `current`, otherwise when the running timer ends. A roster equal to `current` with
    /// nothing pending is dropped.
    void submit(const Roster &roster, const Roster &current, Delivery apply);
    /// Stops the timer and forgets the pending roster and its callback.
    void cancel();
    /// Delivers the pending roster at once, if there is one.
    void flush();

    bool isWaiting() const { return m_pending.has_value(); }
    /// How long until the waiting roster is delivered, rounded up; zero when none waits.
    std::chrono::milliseconds remainingDelay() const;

    /// Same count and, position by position, the same layout member, registration time, tmux
    /// socket and tmux epoch.
    static bool keepsLayout(const Roster &roster, const Roster &current);

signals:
    void waitingChanged();

private:
    void setPending(std::optional<Roster> roster, Delivery delivery);

    std::optional<Roster> m_pending;
    Delivery m_delivery;
    std::unique_ptr<Clock> m_clock;
    /// When the waiting roster is delivered; absent while none waits.
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace TerminalViewerCore
