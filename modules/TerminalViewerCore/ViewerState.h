#pragma once

#include <QMetaType>

namespace TerminalViewerCore {

/// The one canvas state the terminal viewer shows. A value type; equal when the kind is the
/// same and, for `Reconnecting` and `LocalAccountUnreachable`, the attempt is the same too.
struct ViewerState
{
    enum class Kind {
        Reconnecting,            ///< the connection is being re-established (`attempt`)
        LocalAccountUnreachable, ///< the local daemon's account could not be checked (`attempt`)
        DaemonNotRunning,        ///< the connection reports the daemon unavailable
        Connecting,              ///< the connection is idle or being opened
        NoPanes,                 ///< connected, and the roster is empty
        StreamingRunning,        ///< connected, the pane shown is running
        StreamingIdle,           ///< connected, the pane shown (or no selection) is not running
        PaneEnded,               ///< connected, the selected pane left the roster
        SignedOut,               ///< the account is signed out, or its local record is corrupt
        LocalAccountMismatch,    ///< the local daemon belongs to another account
    };

    Kind kind = Kind::Connecting;
    /// Meaningful only for the two kinds that carry an attempt.
    int attempt = 0;

    static ViewerState reconnecting(int attempt) { return {Kind::Reconnecting, attempt}; }
    static ViewerState localAccountUnreachable(int attempt)
    {
        return {Kind::LocalAccountUnreachable, attempt};
    }
    static ViewerState of(Kind kind) { return {kind, 0}; }

    /// Whether the kind carries an attempt number.
    bool hasAttempt() const;

    /// Whether the terminal canvas stays on screen; `hasRoster` decides for the states in which
    /// the roster may or may not be on hand.
    bool retainsCanvas(bool hasRoster) const;
    /// Whether a live terminal attach to the selected pane may be started or kept.
    bool permitsTerminalAttach() const;
    /// Whether the roster is known.
    bool panesAreKnown() const;

    bool operator==(const ViewerState &other) const
    {
        return kind == other.kind && (!hasAttempt() || attempt == other.attempt);
    }
};

} // namespace TerminalViewerCore

Q_DECLARE_METATYPE(TerminalViewerCore::ViewerState)
