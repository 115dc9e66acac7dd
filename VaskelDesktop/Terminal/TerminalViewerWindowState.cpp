/*
 * Turns the viewer's state and a few flags into what the window shows. The results feed one
 * another: effectiveOfflineReason() takes a header connection as an input, and canvas() takes a
 * live flag and an offline reason, so those are worked out first. The group functions choose which
 * pane group is expanded. No state is kept here, so a result depends on the arguments alone.
 */
#include "Terminal/TerminalViewerWindowState.h"

namespace VaskelDesktop::TerminalViewerWindowState {

using Kind = ViewerState::Kind;
using ControlPlaneCore::ConnectionState;

bool panesAreKnown(ViewerState state)
{
    switch (state.kind) {
    case Kind::NoPanes:
    case Kind::StreamingRunning:
    case Kind::StreamingIdle:
    case Kind::PaneEnded:
        return true;
    default:
        return false;
    }
}

bool showsLive(ViewerState state, bool hasGroups)
{
    switch (state.kind) {
    case Kind::NoPanes:
    case Kind::SignedOut:
    case Kind::LocalAccountMismatch:
        return false;
    case Kind::PaneEnded:
        return true;
    default:
        return hasGroups;
    }
}

TerminalHeaderConnection headerConnection(ViewerState state)
{
    switch (state.kind) {
    case Kind::Reconnecting:
        return TerminalHeaderConnection::Reconnecting;
    case Kind::LocalAccountUnreachable:
        return TerminalHeaderConnection::CheckingLocalConnection;
    case Kind::Connecting:
        return TerminalHeaderConnection::Connecting;
    default:
        return TerminalHeaderConnection::Dot;
    }
}

std::optional<DesktopOfflineReason> effectiveOfflineReason(const OfflineInputs &in)
{
    std::optional<DesktopOfflineReason> remote;
    // The order decides: a missing network outranks an unavailable connection, which is put down
    // to the daemon unless the ambient reason is already the relay.
    if (in.remoteMachine) {
        if (!in.networkConnected)
            remote = DesktopOfflineReason::Network;
        else if (in.remoteConnection.kind == ConnectionState::Kind::Unavailable &&
                 in.ambient != DesktopOfflineReason::Relay)
            remote = DesktopOfflineReason::Daemon;
        else
            remote = in.ambient;
    }
    // These three states give no offline reason, even when the network is down.
    if (in.state.kind == Kind::PaneEnded || in.state.kind == Kind::SignedOut ||
        in.state.kind == Kind::LocalAccountMismatch)
        return std::nullopt;
    // A remote Reconnecting is held back so that a stopped daemon can still be named below. While
    // panes stream and the header shows its dot, it ends up as no reason at all.
    if (in.remoteMachine && remote && *remote != DesktopOfflineReason::Reconnecting)
        return remote;
    if (in.state.kind == Kind::DaemonNotRunning)
        return DesktopOfflineReason::Daemon;
    if (in.state.kind == Kind::Reconnecting || in.state.kind == Kind::LocalAccountUnreachable ||
        in.header == TerminalHeaderConnection::Reconnecting || in.state.kind == Kind::Connecting)
        return DesktopOfflineReason::Reconnecting;
    return std::nullopt;
}

Canvas canvas(const CanvasInputs &in)
{
    // The first match wins and the flags outrank the state: a closed terminal with showsLive set
    // still gives ClosedTerminal.
    if (in.detachedMirror)
        return Canvas::DetachedMirror;
    if (in.sourceChanged)
        return Canvas::SourceChanged;
    if (in.terminalClosed)
        return Canvas::ClosedTerminal;
    if (in.showsLive)
        return Canvas::Live;
    // There is no default case, so a compiler can warn about a kind left out.
    switch (in.state.kind) {
    case Kind::Reconnecting:
    case Kind::LocalAccountUnreachable:
    case Kind::Connecting:
        return Canvas::Connecting;
    case Kind::DaemonNotRunning:
        return in.remoteMachine ? Canvas::Offline : Canvas::Service;
    case Kind::NoPanes:
        return in.offlineReason ? Canvas::Offline : Canvas::Empty;
    case Kind::SignedOut:
        return Canvas::SignedOut;
    case Kind::LocalAccountMismatch:
        return Canvas::AccountMismatch;
    case Kind::StreamingRunning:
    case Kind::StreamingIdle:
    case Kind::PaneEnded:
        break;
    }
    // With the flag taken from showsLive(), streaming gets here only while there is no group.
    return Canvas::Nothing;
}

std::optional<QString> groupHolding(const QList<TerminalViewerCore::PaneGroup> &groups,
                                    const QString &paneId)
{
    for (const TerminalViewerCore::PaneGroup &group : groups)
        for (const TerminalViewerCore::PaneRow &row : group.rows)
            if (row.id == paneId)
                return group.id;
    return std::nullopt;
}

std::optional<QString> defaultExpandedGroup(const QList<TerminalViewerCore::PaneGroup> &groups,
                                            const std::optional<QString> &stored,
                                            const std::optional<QString> &selectedPaneId)
{
    // An unset value does not equal the collapsed one, so without a stored choice the search goes
    // on.
    if (groups.isEmpty() || stored == kCollapsedValue)
        return std::nullopt;
    if (stored) {
        for (const TerminalViewerCore::PaneGroup &group : groups)
            if (group.id == *stored)
                return group.id;
    }
    if (selectedPaneId)
        if (std::optional<QString> holding = groupHolding(groups, *selectedPaneId))
            return holding;
    for (const TerminalViewerCore::PaneGroup &group : groups)
        if (group.runningCount > 0)
            return group.id;
    // The list is not empty here. If the stored group is gone, no group holds the selected pane
    // and the running counts are 0 and 2, the second group was returned above; with 0 and 0 it is
    // the first.
    return groups.first().id;
}

} // namespace VaskelDesktop::TerminalViewerWindowState
