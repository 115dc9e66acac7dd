#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace TerminalViewerCore {

/// What makes a pane the same pane across rosters: a pane id reused by another tmux server,
/// epoch, registration or crew is another pane.
struct PaneSwitchIdentity
{
    double registeredAt = 0;
    std::optional<QString> socket;
    std::optional<QString> epoch;
    std::optional<QString> crew;

    static PaneSwitchIdentity of(const ControlPlaneCore::PaneEntry &entry);

    friend bool operator==(const PaneSwitchIdentity &, const PaneSwitchIdentity &) = default;
};

/// The identity of every pane of `roster` with a non-empty id; a later entry of the same id
/// wins.
QHash<QString, PaneSwitchIdentity>
paneSwitchIdentities(const QList<ControlPlaneCore::PaneEntry> &roster);

/// A few values kept per pane across pane switches (the viewer keeps images). A value is filed
/// under a ticket the cache issues to a pane; the ticket lives while the pane keeps its
/// identity in the rosters given to `retain`, so a value is never handed out for another pane
/// that reuses the id. At most `capacity` values, the least recently stored evicted first.
/// Not synchronised: main thread only.
template <typename Value> class PaneSwitchCache
{
public:
    using Identity = PaneSwitchIdentity;

    /// A capacity below 1 keeps one value.
    explicit PaneSwitchCache(int capacity) : m_capacity(std::max(capacity, 1)) {}

    int capacity() const { return m_capacity; }

    /// Reconciles tickets with `roster`: a pane that keeps its identity keeps its ticket and
    /// value; one that vanished or changed loses both; a new or changed pane gets a fresh
    /// ticket with nothing filed. An unchanged roster touches nothing.
    void retain(const QList<ControlPlaneCore::PaneEntry> &roster)
    {
        auto identities = paneSwitchIdentities(roster);
        if (identities == m_identities)
            return;
        for (auto it = m_identities.cbegin(); it != m_identities.cend(); ++it) {
            const auto now = identities.constFind(it.key());
            if (now != identities.cend() && *now == it.value())
                continue;
            if (const auto ticket = m_tickets.take(it.key()); !ticket.isNull()) {
                m_values.remove(ticket);
                m_order.removeAll(ticket);
            }
        }
        for (auto it = identities.cbegin(); it != identities.cend(); ++it) {
            if (!m_tickets.contains(it.key()))
                m_tickets.insert(it.key(), QUuid::createUuid());
        }
        m_identities = std::move(identities);
    }

    /// The live ticket of `paneId`, if the last roster held it.
    std::optional<QUuid> ticket(const QString &paneId) const
    {
        const auto it = m_tickets.constFind(paneId);
        if (it == m_tickets.cend())
            return std::nullopt;
        return *it;
    }

    /// The value filed under `ticket`; reading does not make it newer.
    std::optional<Value> value(const QUuid &ticket) const
    {
        const auto it = m_values.constFind(ticket);
        if (it == m_values.cend())
            return std::nullopt;
        return *it;
    }

    /// Files `value` under `ticket`, replacing an earlier one and making it the newest; dropped
    /// when the ticket is not live (revoked or never issued).
    void store(Value value, const QUuid &ticket)
    {
        if (ticket.isNull() || !isLive(ticket))
            return;
        m_order.removeAll(ticket);
        m_values.insert(ticket, std::move(value));
        m_order.append(ticket);
        while (m_order.size() > m_capacity)
            m_values.remove(m_order.takeFirst());
    }

    /// Revokes every ticket and drops every value.
    void clear() { retain({}); }

private:
    bool isLive(const QUuid &ticket) const
    {
        return std::any_of(m_tickets.cbegin(), m_tickets.cend(),
                           [&ticket](const QUuid &live) { return live == ticket; });
    }

    QHash<QString, Identity> m_identities;
    QHash<QString, QUuid> m_tickets;
    QHash<QUuid, Value> m_values;
    QList<QUuid> m_order; ///< tickets holding a value, least recently stored first
    int m_capacity = 1;
};

} // namespace TerminalViewerCore
