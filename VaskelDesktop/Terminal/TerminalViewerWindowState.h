#pragma once

#include "MainWindow/DesktopOfflineReason.h"
#include "Terminal/TerminalViewerModel.h"

#include <ControlPlaneCore/ConnectionState.h>
#include <TerminalViewerCore/PaneGroup.h>
#include <TerminalViewerCore/ViewerState.h>

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// What the terminal viewer window derives from its model for its children. Pure; any thread.
namespace TerminalViewerWindowState {

using TerminalViewerCore::ViewerState;

/// The stored value of the expanded-team key when every group is collapsed.
inline constexpr QLatin1StringView kCollapsedValue{"__collapsed__"};
inline constexpr QLatin1StringView kExpandedTeamKey{"brivane.terminal.expandedTeam"};

/// The roster is known: no panes, streaming, or the selected pane ended.
bool panesAreKnown(ViewerState state);
/// The live pane column shows: always for an ended pane, never without panes or an account,
/// else while there is a group.
bool showsLive(ViewerState state, bool hasGroups);
/// The pane header's connection mark for the viewer's state.
TerminalHeaderConnection headerConnection(ViewerState state);

struct OfflineInputs
{
    bool remoteMachine = false;
    ControlPlaneCore::ConnectionState remoteConnection;
    ViewerState state;
    bool networkConnected = true;
    /// The main window's own reason.
    std::optional<DesktopOfflineReason> ambient;
    TerminalHeaderConnection header = TerminalHeaderConnection::Dot;
};
/// Why the canvas shows the viewer offline; none when it does not.
std::optional<DesktopOfflineReason> effectiveOfflineReason(const OfflineInputs &inputs);

/// The one state the canvas is in.
enum class Canvas {
    DetachedMirror,
    SourceChanged,
    ClosedTerminal,
    Live,
    Connecting,
    Service,
    Offline,
    Empty,
    SignedOut,
    AccountMismatch,
    Nothing,
};
struct CanvasInputs
{
    bool detachedMirror = false;
    bool sourceChanged = false;
    bool terminalClosed = false;
    bool showsLive = false;
    ViewerState state;
    bool remoteMachine = false;
    std::optional<DesktopOfflineReason> offlineReason;
};
Canvas canvas(const CanvasInputs &inputs);

/// The group expanded when the roster first fills, from the stored key's value: none when it is
/// the collapsed value; the stored group when it still exists; else the selected pane's group,
/// the first running group, or the first group.
std::optional<QString> defaultExpandedGroup(const QList<TerminalViewerCore::PaneGroup> &groups,
                                            const std::optional<QString> &stored,
                                            const std::optional<QString> &selectedPaneId);

/// The first group that holds `paneId`.
std::optional<QString> groupHolding(const QList<TerminalViewerCore::PaneGroup> &groups,
                                    const QString &paneId);

} // namespace TerminalViewerWindowState

} // namespace VaskelDesktop
