#pragma once

#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// What a pane is doing. `Blocked`: the agent waits for the user; `Unavailable`: the pane cannot
/// be used. Raw values are the lower-case case names ("idle", "working", …).
enum class PaneDisplayState {
    Idle,
    Working,
    Blocked,
    Unavailable,
    Unknown,
    Exited,
};

QString rawValue(PaneDisplayState state);
/// The state whose raw value is exactly `raw` (case-sensitive); absent for any other text.
std::optional<PaneDisplayState> paneDisplayStateFromRaw(const QString &raw);

} // namespace TerminalViewerCore
