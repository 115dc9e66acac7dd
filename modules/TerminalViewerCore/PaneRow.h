#pragma once

#include "PaneAgentKind.h"
#include "PaneDisplayState.h"

#include <ControlPlaneCore/PaneEntry.h>
#include <DesktopIsolationCore/MemberStatus.h>

#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// One pane as the sidebar and the viewer draw it, derived from a roster entry
/// (`PaneGrouping::row`). A plain value, identified by `id`; equal when every field is equal.
struct PaneRow
{
    /// The hook-based member status the daemon reported, copied from the entry.
    std::optional<DesktopIsolationCore::MemberStatus> memberStatus;
    /// The daemon's display state, parsed; `Unavailable` whenever the row is unavailable.
    std::optional<PaneDisplayState> displayState;
    /// Why the pane cannot be used, as received.
    std::optional<QString> unavailableReason;
    std::optional<ControlPlaneCore::PaneHealthAlert> healthAlert;
    /// The tmux pane id ("%3").
    QString id;
    /// Short label: a path's last component, or the label elided to 42 characters.
    QString label;
    QString fullLabel;
    /// The parent folder's name when the label is a path.
    std::optional<QString> parentChip;
    bool isRunning = false;
    /// The pane lives in a test, scratch or worktree tmux session.
    bool isStale = false;
    /// "unavailable", "exited", "unknown", "running", "idle" or "needs-you".
    QString statusCaption;
    /// The pane's current command.
    std::optional<QString> processName;
    PaneAgentKind agentKind = PaneAgentKind::Unknown;
    std::optional<QString> modelLabel;
    std::optional<QString> modelReason;
    /// Share of the context window in use, in percent.
    std::optional<double> contextPct;
    /// "window:index.pane"; inside a group, the part after the group's title.
    QString paneLocation;
    bool isManager = false;
    /// "manager", "worker" or absent.
    std::optional<QString> role;
    std::optional<QString> crewId;
    std::optional<QString> windowId;
    std::optional<QString> windowKind;
    /// The pane is parked in a window other than its takeover home.
    bool isTakeoverParked = false;

    const QString &paneId() const { return id; }

    /// The state a view shows; never absent.
    PaneDisplayState resolvedDisplayState() const;
    /// Whether the row waits for the user: the member status decides when there is one,
    /// otherwise `legacy` (the caller's screen-based answer).
    bool displayAwaiting(bool legacy) const;

    bool operator==(const PaneRow &) const = default;
};

} // namespace TerminalViewerCore
