#pragma once

#include "CrewRecords.h"

#include <ControlPlaneCore/PaneEntry.h>

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

/// The local roster merge: registry teams, the daemon's live panes, the pane status files and
/// the router tags become the roster's entries. Pure functions of their inputs.
namespace VaskelDesktop::CrewRosterMerge {

/// The model shown for a shell member of a window.
inline constexpr auto kShellLabel = "Shell";
/// The reason of a member whose pane the daemon did not list.
inline constexpr auto kDaemonUnavailableReason =
    "Live daemon status unavailable; work state cannot be confirmed.";

/// A pane's displayed work state.
struct PaneWorkState
{
    QString state;
    std::optional<double> contextPct;
    std::optional<QString> reason;

    bool operator==(const PaneWorkState &) const = default;
};

/// Work tags by crew id, then by pane id.
using RouterTags = QHash<QString, QHash<QString, BrivaneCore::TagKey>>;

/// The work state of `pane`; "unknown" with the daemon-unavailable reason without one.
PaneWorkState paneWorkState(const std::optional<ControlPlaneCore::PaneEntry> &pane);
/// `task` trimmed and cut to 120 characters; absent when empty or a finished-task line.
std::optional<QString> normalizedTaskText(const std::optional<QString> &task);
/// Whether `kind` names an agent: not empty after trimming, not "shell" or "unknown".
bool isAgentKindText(const std::optional<QString> &kind);
/// Whether the first word of `command`, by its last path component and lower-cased, is an
/// agent kind's raw value other than "shell" and "unknown".
bool isAgentProcess(const QString &command);

/// One window entry for the panes of `windowKey`.
CrewInfo windowGroupTeam(const QString &windowKey, const QList<ControlPlaneCore::PaneEntry> &panes);
/// One member of a window entry.
CrewMember windowMember(const ControlPlaneCore::PaneEntry &pane);
/// The window entries of the live panes that name no crew, sorted by title.
QList<CrewInfo> localWindowTeams(const QList<ControlPlaneCore::PaneEntry> &panes);
/// Puts window entries in the order of their titles: numbers by value, case ignored, titles that
/// differ only in case still in one order. Stable for equal titles.
void sortWindowTeams(QList<CrewInfo> &teams);

/// One registry team with its members; `paneIndex` is absent when the daemon gave no panes.
CrewInfo registryTeam(const RegistryCrew &crew,
                      const std::optional<QHash<QString, ControlPlaneCore::PaneEntry>> &paneIndex,
                      const QHash<QString, PaneStatus> &statuses, const RouterTags &tags);

/// The local roster: the registry teams still live (every one when `panes` is absent), then
/// the window entries. A team whose manager pane is gone stays while a worker lives, its manager
/// "exited".
QList<CrewInfo> mergeLocalRoster(const QList<RegistryCrew> &registry,
                                 const std::optional<QList<ControlPlaneCore::PaneEntry>> &panes,
                                 const QHash<QString, PaneStatus> &statuses,
                                 const RouterTags &tags);

} // namespace VaskelDesktop::CrewRosterMerge
