#include "PaneRosterCoalescer.h"

#include "PaneGrouping.h"

namespace TerminalViewerCore {

PaneRosterCoalescer::PaneRosterCoalescer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, &PaneRosterCoalescer::flush);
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
        cancel();
        if (apply)
            apply(roster);
        return;
    }
    if (!m_pending && roster == current)
        return;
    setPending(roster, std::move(apply));
    // A running timer keeps its deadline and delivers the newest roster.
    if (!m_timer.isActive())
        m_timer.start();
}

void PaneRosterCoalescer::cancel()
{
    m_timer.stop();
    setPending(std::nullopt, {});
}

void PaneRosterCoalescer::flush()
{
    // Copies: the callback may submit again or destroy the coalescer.
    const std::optional<Roster> roster = m_pending;
    const Delivery delivery = m_delivery;
    cancel();
    if (roster && delivery)
        delivery(*roster);
}

void PaneRosterCoalescer::setPending(std::optional<Roster> roster, Delivery delivery)
{
    const bool wasWaiting = isWaiting();
    m_pending = std::move(roster);
    m_delivery = std::move(delivery);
    if (wasWaiting != isWaiting())
        emit waitingChanged();
}

} // namespace TerminalViewerCore

#include "moc_PaneRosterCoalescer.cpp"
