#pragma once

#include "ViewerState.h"

#include <ControlPlaneCore/ConnectionState.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <QList>
#include <QString>

#include <optional>

/// Picks the viewer's canvas state from its inputs. Pure; callable from any thread.
namespace TerminalViewerCore::ViewerStateMachine {

/// What `derive` reads. For a pane of another machine the caller passes the relay-side
/// connection and `remoteSignedOut`, with the three local account flags false; for this machine
/// the local connection and the local account flags, with `remoteSignedOut` false.
struct Inputs
{
    ControlPlaneCore::ConnectionState connection;
    /// The current roster; only `paneId` is read.
    QList<ControlPlaneCore::PaneEntry> panes;
    std::optional<QString> selectedPaneId;
    bool selectedIsRunning = false;
    bool remoteSignedOut = false;
    bool localAccountMismatch = false;
    bool localAccountCorrupt = false;
    bool localAccountUnreachable = false;
    int localAccountUnreachableAttempt = 0;
};

/// The account flags first (signed out or corrupt, then mismatch, then unreachable), then the
/// connection; the roster only when connected, an empty roster before a vanished selection.
ViewerState derive(const Inputs &inputs);

/// `state` unchanged: a derived state is never overridden by a separate daemon-running signal.
ViewerState reconcile(const ViewerState &state, bool daemonRunning);

} // namespace TerminalViewerCore::ViewerStateMachine
