#pragma once

#include <ControlPlaneCore/AgentSettings.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// One model choice of an agent kind.
struct AgentModelOption
{
    QString id;
    QString title;

    static constexpr auto kLastManagerKindKey = "crewCreate.lastManagerKind";

    /// The model a kind gets when nothing else is chosen: "sonnet" for claude, "auto" for
    /// cursor, "default" for every other kind.
    static QString defaultModel(TerminalViewerCore::PaneAgentKind kind);
    /// The choices of `kind`: its default entry first (then "opus" and "haiku" for claude), then
    /// the models the daemon serves for it (neither hidden nor removed), each id once.
    static QList<AgentModelOption>
    options(TerminalViewerCore::PaneAgentKind kind,
            const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog);
    /// The kind remembered as the last manager's when `available` holds it, else the first of
    /// `available` in the order claude, codex, cursor, gemini, agy, codebuddy, opencode, qwen,
    /// qodercli, pi, dshtui; claude when none is available.
    static TerminalViewerCore::PaneAgentKind
    preferredManagerKind(const QList<TerminalViewerCore::PaneAgentKind> &available,
                         const DesktopIsolationCore::Defaults *defaults);

    bool operator==(const AgentModelOption &) const = default;
};

} // namespace VaskelDesktop
