#pragma once

#include <QString>

/// The input box coding-agent tools draw at the bottom of their pane (a border of box-drawing
/// rules, a prompt line starting with ❯ or >, hint lines under it), recognised by shape only.
/// Pure functions; safe from any thread.
namespace TerminalViewerCore::AgentInputChrome {

/// `text` without the agent's input box and the lines below it: the lines above the box's top
/// border joined with "\n", plus a final "\n" when `text` ended with one and something remains
/// (carriage returns removed). The text itself, unchanged, when it does not end in such a box.
QString stripped(const QString &text);

} // namespace TerminalViewerCore::AgentInputChrome
