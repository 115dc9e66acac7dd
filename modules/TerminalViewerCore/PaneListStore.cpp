/*
 * Turns each incoming roster into the panes, layout, rows and groups that the getters and look-ups
 * read. A snapshot passes from `ingest` to `apply`, which cleans it, rebuilds the sections if the
 * layout members differ, picks a cached or new row per entry and assembles the groups from both.
 * The id maps are then refilled for the look-ups, and the signals come last.
 */
#include "PaneListStore.h"

#include <QSet>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;

namespace TerminalViewerCore {

namespace {

QList<PaneEntry> cleaned(const QList<PaneEntry> &entries)
{
    QList<PaneEntry> result;
    result.reserve(entries.size());
    QSet<QString> seen;
    for (const PaneEntry &entry : entries) {
        // Trimming serves the comparison alone: after "%3", an entry " %3 " is dropped as a
        // repeat, but on its own it is kept and later found under " %3 ", not "%3".
        const QString id = entry.paneId.trimmed();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        result.append(entry);
    }
    return result;
}

} // namespace

PaneListStore::PaneListStore(QObject *parent) : QObject(parent) {}

bool PaneListStore::apply(const QList<PaneEntry> &entries)
{
    // The stream repeats the same roster often: leave before any work.
    if (entries == m_panes)
        return false;
    QList<PaneEntry> next = cleaned(entries);
    // A second comparison is needed because a roster with blank or repeated ids differs from
    // `m_panes` until it is cleaned.
    if (next == m_panes)
        return false;

    QList<PaneGrouping::LayoutMember> members;
    members.reserve(next.size());
    for (const PaneEntry &entry : next)
        members.append(PaneGrouping::layoutMember(entry));
    // Sections hold positions in the roster, not ids, so they can be reused while the member list
    // is equal in content and order.
    if (members != m_layoutMembers) {
        m_layoutMembers = std::move(members);
        m_sections = PaneGrouping::sections(m_layoutMembers);
        m_orderedPaneIds.clear();
        for (const PaneGrouping::Section &section : std::as_const(m_sections)) {
            for (qsizetype index : section.indices)
                m_orderedPaneIds.append(next.at(index).paneId);
        }
    }

    // Rows are chosen against the previous roster before its maps are replaced.
    QList<PaneRow> rows;
    rows.reserve(next.size());
    for (const PaneEntry &entry : std::as_const(next)) {
        const auto previous = m_panesById.constFind(entry.paneId);
        const auto previousRow = m_rowsById.constFind(entry.paneId);
        // A row is computed from its entry alone, so an equal entry makes the cached row valid; a
        // changed one, say with a new display state, gets a new row.
        if (previous != m_panesById.cend() && *previous == entry &&
            previousRow != m_rowsById.cend())
            rows.append(*previousRow);
        else
            rows.append(PaneGrouping::row(entry));
    }
    // `rows` has one row per entry in the order of `next`, so the section indices fit it too.
    QList<PaneGroup> nextGroups = PaneGrouping::groups(m_sections, rows);

    m_rowsById.clear();
    for (const PaneRow &row : std::as_const(rows))
        m_rowsById.insert(row.id, row);
    m_panesById.clear();
    for (const PaneEntry &entry : std::as_const(next))
        m_panesById.insert(entry.paneId, entry);

    m_panes = std::move(next);
    emit panesChanged();
    if (nextGroups != m_groups) {
        m_groups = std::move(nextGroups);
        emit groupsChanged();
    }
    return true;
}

void PaneListStore::ingest(const ControlPlaneCore::WatchEvent &event)
{
    if (const auto *snapshot = std::get_if<ControlPlaneCore::WatchEvent::Snapshot>(&event.value))
        apply(snapshot->panes);
}

std::optional<PaneEntry> PaneListStore::pane(const QString &paneId) const
{
    const auto it = m_panesById.constFind(paneId);
    if (it == m_panesById.cend())
        return std::nullopt;
    return *it;
}

bool PaneListStore::contains(const QString &paneId) const
{
    return m_panesById.contains(paneId);
}

bool PaneListStore::isRunning(const std::optional<QString> &paneId) const
{
    if (!paneId)
        return false;
    const auto it = m_panesById.constFind(*paneId);
    return it != m_panesById.cend() && PaneGrouping::isRunning(*it);
}

QList<QString> PaneListStore::legacyAwaitingPaneIds() const
{
    QList<QString> result;
    for (const QString &id : m_orderedPaneIds) {
        const auto it = m_panesById.constFind(id);
        if (it == m_panesById.cend())
            continue;
        // An entry that doesn't say whether its pane is dead counts as alive.
        if (!it->memberStatus.wrappedValue && !it->paneDead.value_or(false) &&
            it->displayState != u"exited"_s)
            result.append(id);
    }
    return result;
}

} // namespace TerminalViewerCore

#include "moc_PaneListStore.cpp"
