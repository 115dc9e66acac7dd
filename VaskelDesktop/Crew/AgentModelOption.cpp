#include "AgentModelOption.h"

#include <QSet>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

QString AgentModelOption::defaultModel(PaneAgentKind kind)
{
    switch (kind) {
    case PaneAgentKind::Claude:
        return u"sonnet"_s;
    case PaneAgentKind::Cursor:
        return u"auto"_s;
    default:
        return u"default"_s;
    }
}

QList<AgentModelOption>
AgentModelOption::options(PaneAgentKind kind,
                          const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog)
{
    QList<AgentModelOption> choices{{defaultModel(kind), u"Default"_s}};
    // The aliases the claude tool itself accepts.
    if (kind == PaneAgentKind::Claude)
        choices += {{u"opus"_s, u"Opus"_s}, {u"haiku"_s, u"Haiku"_s}};
    if (!catalog)
        return choices;
    const auto served = catalog->kinds.find(TerminalViewerCore::rawValue(kind));
    if (served == catalog->kinds.end())
        return choices;
    QSet<QString> seen;
    for (const AgentModelOption &choice : std::as_const(choices))
        seen.insert(choice.id);
    for (const auto &model : served->second.models) {
        if (model.hidden || model.removed || seen.contains(model.id))
            continue;
        seen.insert(model.id);
        choices.append({model.id, model.displayName.value_or(model.id)});
    }
    return choices;
}

PaneAgentKind AgentModelOption::preferredManagerKind(const QList<PaneAgentKind> &available,
                                                     const DesktopIsolationCore::Defaults *defaults)
{
    if (defaults) {
        const QString remembered =
            defaults->value(QString::fromLatin1(kLastManagerKindKey)).toString();
        if (const auto kind = TerminalViewerCore::paneAgentKindFromRaw(remembered);
            kind && available.contains(*kind))
            return *kind;
    }
    constexpr PaneAgentKind kPriority[] = {
        PaneAgentKind::Claude, PaneAgentKind::Codex,     PaneAgentKind::Cursor,
        PaneAgentKind::Gemini, PaneAgentKind::Agy,       PaneAgentKind::CodeBuddy,
        PaneAgentKind::OpenCode, PaneAgentKind::Qwen,    PaneAgentKind::QoderCli,
        PaneAgentKind::Pi,     PaneAgentKind::DshTui,
    };
    for (const PaneAgentKind kind : kPriority) {
        if (available.contains(kind))
            return kind;
    }
    return PaneAgentKind::Claude;
}

} // namespace VaskelDesktop
