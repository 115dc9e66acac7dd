/*
 * Translates agent kinds to and from their raw text, and to a display name, through one
 * compile-time table. Lookups by kind index the table directly, while lookups by text scan it from
 * the front.
 */
#include "PaneAgentKind.h"

#include <array>

using namespace Qt::StringLiterals;

namespace TerminalViewerCore {

namespace {

struct KindInfo
{
    PaneAgentKind kind;
    QStringView raw;
    QStringView label;
};

// Declaration order; an empty label means none.
constexpr std::array kKinds{
    KindInfo{PaneAgentKind::Claude, u"claude", u"Claude"},
    KindInfo{PaneAgentKind::Codex, u"codex", u"Codex"},
    KindInfo{PaneAgentKind::Cursor, u"cursor", u"Cursor"},
    KindInfo{PaneAgentKind::Gemini, u"gemini", u"Gemini"},
    KindInfo{PaneAgentKind::Agy, u"agy", u"AGY"},
    KindInfo{PaneAgentKind::CodeBuddy, u"codebuddy", u"CodeBuddy"},
    KindInfo{PaneAgentKind::OpenCode, u"opencode", u"OpenCode"},
    KindInfo{PaneAgentKind::Qwen, u"qwen", u"Qwen Code"},
    KindInfo{PaneAgentKind::QoderCli, u"qodercli", u"Qoder CLI"},
    KindInfo{PaneAgentKind::Pi, u"pi", u"Pi"},
    KindInfo{PaneAgentKind::DshTui, u"dshtui", u"DeepSeek TUI"},
    KindInfo{PaneAgentKind::Shell, u"shell", u""},
    KindInfo{PaneAgentKind::Unknown, u"unknown", u""},
};

// The enum value is the row index (`Claude` is 0, `Unknown` is 12), so a kind added to the enum
// needs its row at the same position in the table.
const KindInfo &info(PaneAgentKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)];
}

} // namespace

QString rawValue(PaneAgentKind kind)
{
    return info(kind).raw.toString();
}

std::optional<PaneAgentKind> paneAgentKindFromRaw(const QString &raw)
{
    for (const KindInfo &entry : kKinds) {
        if (entry.raw == raw)
            return entry.kind;
    }
    return std::nullopt;
}

std::optional<QString> displayLabel(PaneAgentKind kind)
{
    const QStringView label = info(kind).label;
    // Turns the empty label of `Shell` and `Unknown` into an absent value, so callers need not
    // test for an empty string.
    if (label.isEmpty())
        return std::nullopt;
    return label.toString();
}

} // namespace TerminalViewerCore
