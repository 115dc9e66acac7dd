#pragma once

#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// The coding-agent tool that runs in a pane. `Shell` is a plain shell prompt, `Unknown` a pane
/// whose program cannot be told. Raw values are the lower-case names ("claude", "dshtui", …).
enum class PaneAgentKind {
    Claude,
    Codex,
    Cursor,
    Gemini,
    Agy,
    CodeBuddy,
    OpenCode,
    Qwen,
    QoderCli,
    Pi,
    DshTui,
    Shell,
    Unknown,
};

/// The kind's raw value.
QString rawValue(PaneAgentKind kind);
/// The kind whose raw value is exactly `raw` (case-sensitive); absent for any other text.
std::optional<PaneAgentKind> paneAgentKindFromRaw(const QString &raw);
/// The name shown for the tool ("Claude", "Qwen Code", …); absent for `Shell` and `Unknown`.
std::optional<QString> displayLabel(PaneAgentKind kind);

} // namespace TerminalViewerCore
