/*
 * Sorts the viewer's states by what they allow: keeping the canvas, attaching a terminal, relying
 * on the roster. The answers depend on `kind`, and in retainsCanvas also on the caller's
 * `hasRoster`; the attempt number plays no part.
 */
#include "ViewerState.h"

namespace TerminalViewerCore {

bool ViewerState::hasAttempt() const
{
    return kind == Kind::Reconnecting || kind == Kind::LocalAccountUnreachable;
}

bool ViewerState::retainsCanvas(bool hasRoster) const
{
    switch (kind) {
    case Kind::NoPanes:
    case Kind::SignedOut:
    case Kind::LocalAccountMismatch:
        return false;
    case Kind::PaneEnded:
        return true;
    case Kind::Reconnecting:
    case Kind::LocalAccountUnreachable:
    case Kind::DaemonNotRunning:
    case Kind::Connecting:
    case Kind::StreamingRunning:
    case Kind::StreamingIdle:
        return hasRoster;
    }
    // Reached when `kind` holds no listed value. The switch has no default, so compilers can warn
    // when a new kind is left out.
    return hasRoster;
}

bool ViewerState::permitsTerminalAttach() const
{
    switch (kind) {
    case Kind::LocalAccountUnreachable:
    case Kind::SignedOut:
    case Kind::LocalAccountMismatch:
        return false;
    // A kind added later would permit attaching unless it is listed above; in panesAreKnown it
    // would count as unknown.
    default:
        return true;
    }
}

bool ViewerState::panesAreKnown() const
{
    switch (kind) {
    case Kind::NoPanes:
    case Kind::StreamingRunning:
    case Kind::StreamingIdle:
    case Kind::PaneEnded:
        return true;
    default:
        return false;
    }
}

} // namespace TerminalViewerCore
