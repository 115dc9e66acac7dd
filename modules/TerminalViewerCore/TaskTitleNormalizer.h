#pragma once

#include <QString>

namespace TerminalViewerCore {

/// The task title to show for a raw one: list and heading markers, owner-request phrases and
/// reference tokens (issues, cards, dispatches, commits) at the start and the end removed,
/// white space collapsed, at most 80 characters. Empty when nothing readable is left. Pure;
/// callable from any thread.
QString normalizeTaskTitle(const QString &raw);

} // namespace TerminalViewerCore
