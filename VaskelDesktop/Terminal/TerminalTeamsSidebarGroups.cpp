/*
 * Searches the sidebar's pane groups, finds groups and derives targets from them, working on the
 * passed values alone and keeping no state between calls. Results are new values, so a caller
 * applies them itself. Ambiguity is answered with none rather than a guess, while a header click
 * falls back to the first row when no manager exists.
 */
#include "TerminalTeamsSidebarGroups.h"

#include <TerminalViewerCore/PaneAgentKind.h>

#include <QSet>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

using TerminalViewerCore::PaneRow;

QList<TerminalTeamsSidebarGroups::PaneGroup>
TerminalTeamsSidebarGroups::filteredGroups(const QList<PaneGroup> &groups, const QString &query)
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return groups;
    const auto holds = [&needle](const QString &text) {
        return text.contains(needle, Qt::CaseInsensitive);
    };
    QList<PaneGroup> kept;
    for (const PaneGroup &group : groups) {
        if (holds(group.title)) {
            kept.append(group);
            continue;
        }
        // The running count starts at 0 because it is rebuilt from the kept rows: a group with
        // three running rows of which one matches shows 1.
        PaneGroup narrowed{group.id, group.title, {}, group.isStale, 0};
        for (const PaneRow &row : group.rows) {
            // An absent model or agent label becomes an empty text, which cannot hold the
            // non-empty needle.
            if (holds(row.fullLabel) || holds(row.id) ||
                holds(row.modelLabel.value_or(QString())) ||
                holds(TerminalViewerCore::displayLabel(row.agentKind).value_or(QString()))) {
                narrowed.rows.append(row);
                if (row.isRunning)
                    ++narrowed.runningCount;
            }
        }
        if (!narrowed.rows.isEmpty())
            kept.append(std::move(narrowed));
    }
    return kept;
}

std::optional<QString>
TerminalTeamsSidebarGroups::groupIdContainingPane(const std::optional<QString> &paneId,
                                                  const QList<PaneGroup> &groups)
{
    if (!paneId || paneId->isEmpty())
        return std::nullopt;
    for (const PaneGroup &group : groups) {
        for (const PaneRow &row : group.rows) {
            if (row.id == *paneId)
                return group.id;
        }
    }
    return std::nullopt;
}

std::optional<QString> TerminalTeamsSidebarGroups::addAgentTarget(const PaneGroup &group)
{
    // A set counts a repeated crew once: rows with crews A, A and none give size 1 and the answer
    // A.
    QSet<QString> crews;
    for (const PaneRow &row : group.rows) {
        if (row.crewId && !row.crewId->isEmpty())
            crews.insert(*row.crewId);
    }
    if (crews.size() == 1)
        return *crews.cbegin();
    if (crews.size() > 1)
        return std::nullopt;
    QSet<QString> windows;
    for (const PaneRow &row : group.rows) {
        if (row.isTakeoverParked || !TerminalViewerCore::displayLabel(row.agentKind) ||
            row.windowKind == u"solo"_s)
            continue;
        if (row.windowId)
            windows.insert(*row.windowId);
    }
    // The size test must come first, since reading the first element of an empty set is undefined.
    // An empty window id counts too, so "" and "w1" give none.
    if (windows.size() != 1 || windows.cbegin()->isEmpty())
        return std::nullopt;
    return u"group:"_s + *windows.cbegin();
}

TerminalTeamsSidebarGroups::HeaderActivation
TerminalTeamsSidebarGroups::headerActivation(const PaneGroup &group,
                                             const std::optional<QString> &expandedGroupId,
                                             const std::optional<QString> &selectedPaneId)
{
    std::optional<QString> target;
    for (const PaneRow &row : group.rows) {
        if (row.isManager) {
            target = row.id;
            break;
        }
    }
    if (!target && !group.rows.isEmpty())
        target = group.rows.first().id;

    const bool expanded = expandedGroupId == group.id;
    if (!target)
        return expanded ? HeaderActivation{} : HeaderActivation{group.id, std::nullopt};
    // Without a selection even an expanded group stays open and its target pane gets selected.
    if (!selectedPaneId)
        return {group.id, target};
    if (*target == *selectedPaneId)
        return expanded ? HeaderActivation{} : HeaderActivation{group.id, std::nullopt};
    return {group.id, target};
}

} // namespace VaskelDesktop
