#pragma once

#include <TerminalViewerCore/PaneGroup.h>

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// What the teams sidebar and the viewer window work out from the pane groups: the search
/// filter, which group holds a pane, the identity a new agent joins a group under, and what a
/// click on a group header does. Pure; any thread.
struct TerminalTeamsSidebarGroups
{
    using PaneGroup = TerminalViewerCore::PaneGroup;

    /// The groups whose title holds `query` (case-insensitive, trimmed), whole; of the others
    /// the rows whose label, id, model or agent kind holds it, with the running count of those
    /// rows. A blank query keeps everything.
    static QList<PaneGroup> filteredGroups(const QList<PaneGroup> &groups, const QString &query);
    /// The first group with a row for `paneId`; none for an absent or empty id.
    static std::optional<QString> groupIdContainingPane(const std::optional<QString> &paneId,
                                                        const QList<PaneGroup> &groups);
    /// The group's one crew id; without crews "group:" and the one window id its agent rows
    /// share; none otherwise.
    static std::optional<QString> addAgentTarget(const PaneGroup &group);

    struct HeaderActivation
    {
        /// None: no group is expanded.
        std::optional<QString> expandedGroupId;
        /// None: the selection stays.
        std::optional<QString> paneToSelect;

        bool operator==(const HeaderActivation &) const = default;
    };
    /// A click on the group's header: expands it and selects its manager (or first) pane, or
    /// collapses it when it is expanded and that pane is already selected or it has none.
    static HeaderActivation headerActivation(const PaneGroup &group,
                                             const std::optional<QString> &expandedGroupId,
                                             const std::optional<QString> &selectedPaneId);
};

} // namespace VaskelDesktop
