#pragma once

#include <ControlPlaneCore/AgentSettings.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QList>
#include <QSet>
#include <QString>

#include <map>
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

    using Scores = std::map<QString, ControlPlaneCore::AgentSettings::CapabilityScore>;
    static constexpr auto kLastManagerModelKeyPrefix = "crewCreate.lastManagerModel.";

    /// The recommended model of `kind` in `scores` when it is one of the kind's choices, else
    /// the kind's default model.
    static QString resolvedModel(TerminalViewerCore::PaneAgentKind kind,
                                 const std::optional<Scores> &scores,
                                 const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog);
    /// The model remembered for `kind` as manager when it is still one of its choices.
    static std::optional<QString>
    rememberedManagerModel(TerminalViewerCore::PaneAgentKind kind,
                           const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog,
                           const DesktopIsolationCore::Defaults *defaults);
    /// Stores the submitted manager kind and its model.
    static void rememberManagerChoice(TerminalViewerCore::PaneAgentKind kind, const QString &model,
                                      DesktopIsolationCore::Defaults *defaults);
    /// The manager kind among `offered`: the remembered one when offered and usable, else the
    /// first usable candidate (by `scores` when given, else agy, codex, claude, cursor,
    /// opencode, codebuddy, then the rest). A kind is usable when `usable` is empty, holds it,
    /// or it is not claude, codex or cursor. Claude when nothing is offered.
    static TerminalViewerCore::PaneAgentKind
    preferredManagerKind(const QList<TerminalViewerCore::PaneAgentKind> &offered,
                         const QSet<QString> &usable, const std::optional<Scores> &scores,
                         const DesktopIsolationCore::Defaults *defaults);
    /// With scores: scored kinds first, higher score first; the rest and ties in the display
    /// order agy, codex, claude, cursor, opencode, codebuddy, then every other kind; then by
    /// position.
    static QList<TerminalViewerCore::PaneAgentKind>
    sortedByDisplayOrder(QList<TerminalViewerCore::PaneAgentKind> kinds,
                         const std::optional<Scores> &scores);

    bool operator==(const AgentModelOption &) const = default;
};

} // namespace VaskelDesktop
