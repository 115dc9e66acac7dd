/*
 * Delays rosters that keep the layout and passes on others within the call. `submit` stores the
 * newest roster with its callback and arms one wake-up, which ends in `flush`. The pending roster,
 * its deadline and the clock's wake-up belong together, so `cancel` clears the three as one.
 */
#include "PaneRosterCoalescer.h"

#include "PaneGrouping.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace TerminalViewerCore {

namespace {

class SteadyClock final : public PaneRosterCoalescer::Clock
{
public:
    SteadyClock()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Taken out first: waking may destroy this clock.
            const std::function<void()> wake = std::exchange(m_wake, {});
            if (wake)
                wake();
        });
    }

    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::now();
    }
    void wakeAfter(std::chrono::milliseconds delay, std::function<void()> wake) override
    {
        m_wake = std::move(wake);
        m_timer.start(delay);
    }
    void cancelWake() override
    {
        m_timer.stop();
        m_wake = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_wake;
};

} // namespace

PaneRosterCoalescer::PaneRosterCoalescer(QObject *parent)
    : QObject(parent), m_clock(std::make_unique<SteadyClock>())
{}

PaneRosterCoalescer::~PaneRosterCoalescer() = default;

void PaneRosterCoalescer::setClock(std::unique_ptr<Clock> clock)
{
    // The old clock must be disarmed and the deadline cleared first; with a leftover deadline,
    // `submit` would arm no wake-up on the new clock.
    cancel();
    m_clock = std::move(clock);
}

std::chrono::milliseconds PaneRosterCoalescer::remainingDelay() const
{
    if (!m_deadline)
        return std::chrono::milliseconds::zero();
    // Rounding up keeps 3.2 ms from being reported as 3; a deadline already past gives zero.
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - m_clock->now()));
}

bool PaneRosterCoalescer::keepsLayout(const Roster &roster, const Roster &current)
{
    if (roster.size() != current.size())
        return false;
    for (qsizetype i = 0; i < roster.size(); ++i) {
        const ControlPlaneCore::PaneEntry &a = roster[i];
        const ControlPlaneCore::PaneEntry &b = current[i];
        if (a.registeredAt != b.registeredAt || a.tmuxSocket != b.tmuxSocket ||
            a.tmuxEpoch != b.tmuxEpoch ||
            PaneGrouping::layoutMember(a) != PaneGrouping::layoutMember(b))
            return false;
    }
    return true;
}

void PaneRosterCoalescer::submit(const Roster &roster, const Roster &current, Delivery apply)
{
    if (!keepsLayout(roster, current)) {
        // Drops an older waiting roster, which would otherwise be delivered later over this newer
        // one.
        cancel();
        if (apply)
            apply(roster);
        return;
    }
    // While a roster waits, one equal to `current` must still replace it: with A applied and B
    // waiting, a new A has to win over B.
    if (!m_pending && roster == current)
        return;
    setPending(roster, std::move(apply));
    // A running wait keeps its deadline and delivers the newest roster.
    if (!m_deadline) {
        // Rosters at 0 and 10 ms lead to one delivery at about 16 ms, with the second roster.
        m_deadline = m_clock->now() + kDelay;
        m_clock->wakeAfter(kDelay, [this] { flush(); });
    }
}

void PaneRosterCoalescer::cancel()
{
    m_clock->cancelWake();
    m_deadline.reset();
    setPending(std::nullopt, {});
}

void PaneRosterCoalescer::flush()
{
    // Copies: the callback may submit again or destroy the coalescer.
    const std::optional<Roster> roster = m_pending;
    const Delivery delivery = m_delivery;
    // Clearing before delivery lets a `submit` made inside the callback start a wait of its own.
    cancel();
    if (roster && delivery)
        delivery(*roster);
}

void PaneRosterCoalescer::setPending(std::optional<Roster> roster, Delivery delivery)
{
    const bool wasWaiting = isWaiting();
    m_pending = std::move(roster);
    m_delivery = std::move(delivery);
    // Replacing one waiting roster with another emits nothing, as the flag stays true.
    if (wasWaiting != isWaiting())
        emit waitingChanged();
}

} // namespace TerminalViewerCore

#include "moc_PaneRosterCoalescer.cpp"
