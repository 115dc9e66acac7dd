/*
 * Reduces account flags, connection and roster to a single viewer state. derive goes through its
 * checks in a fixed order and returns at the first that applies, so a later input counts only when
 * the earlier ones raise nothing; reconcile hands a derived state through.
 */
#include "ViewerStateMachine.h"

#include <algorithm>

using ControlPlaneCore::ConnectionState;
using ControlPlaneCore::PaneEntry;

namespace TerminalViewerCore::ViewerStateMachine {

ViewerState derive(const Inputs &inputs)
{
    using Kind = ViewerState::Kind;

    if (inputs.remoteSignedOut || inputs.localAccountCorrupt)
        return ViewerState::of(Kind::SignedOut);
    if (inputs.localAccountMismatch)
        return ViewerState::of(Kind::LocalAccountMismatch);
    if (inputs.localAccountUnreachable)
        return ViewerState::localAccountUnreachable(inputs.localAccountUnreachableAttempt);

    // Connected is the one case that leaves the switch; the roster checks below rely on that.
    switch (inputs.connection.kind) {
    case ConnectionState::Kind::Reconnecting:
        return ViewerState::reconnecting(inputs.connection.attempt);
    case ConnectionState::Kind::Idle:
    case ConnectionState::Kind::Connecting:
        return ViewerState::of(Kind::Connecting);
    case ConnectionState::Kind::Unavailable:
        return ViewerState::of(Kind::DaemonNotRunning);
    case ConnectionState::Kind::Connected:
        break;
    }

    if (inputs.panes.isEmpty())
        return ViewerState::of(Kind::NoPanes);
    // With no selection the search is skipped and selectedIsRunning alone decides. With panes %1
    // and %2 and %3 selected, the result is PaneEnded even if selectedIsRunning is true.
    if (inputs.selectedPaneId) {
        const QString &selected = *inputs.selectedPaneId;
        const bool present =
            std::any_of(inputs.panes.cbegin(), inputs.panes.cend(),
                        [&](const PaneEntry &pane) { return pane.paneId == selected; });
        if (!present)
            return ViewerState::of(Kind::PaneEnded);
    }
    return ViewerState::of(inputs.selectedIsRunning ? Kind::StreamingRunning : Kind::StreamingIdle);
}

ViewerState reconcile(const ViewerState &state, bool daemonRunning)
{
    Q_UNUSED(daemonRunning);
    return state;
}

} // namespace TerminalViewerCore::ViewerStateMachine
