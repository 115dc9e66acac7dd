/*
 * Supplies the starting values and fixed choices of the Agents page's forms: which agent kinds are
 * offered and in what order, which manager and model are preselected, and how the team form is
 * laid out at a given width. The functions keep no state of their own.
 */
#include "AgentsPageState.h"

#include <cmath>

using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

QList<PaneAgentKind> AgentsPageState::teamAgentKinds()
{
    return {PaneAgentKind::Codex, PaneAgentKind::Agy,    PaneAgentKind::Claude,
            PaneAgentKind::OpenCode, PaneAgentKind::DshTui, PaneAgentKind::Pi,
            PaneAgentKind::CodeBuddy, PaneAgentKind::Cursor};
}

// Ordered differently from the team list and longer by three: Gemini, Qwen and QoderCli can't be
// picked for a team.
QList<PaneAgentKind> AgentsPageState::standaloneAgentKinds()
{
    return {PaneAgentKind::Claude,   PaneAgentKind::Codex, PaneAgentKind::Cursor,
            PaneAgentKind::Agy,      PaneAgentKind::CodeBuddy, PaneAgentKind::OpenCode,
            PaneAgentKind::Gemini,   PaneAgentKind::Qwen,  PaneAgentKind::QoderCli,
            PaneAgentKind::Pi,       PaneAgentKind::DshTui};
}

// The manager kind has to be settled first, since both the default model and the key of the
// remembered one depend on it. With null defaults no remembered model is looked up.
AgentsPageState AgentsPageState::initial(const DesktopIsolationCore::Defaults *defaults,
                                         const QString &homePath)
{
    AgentsPageState state;
    state.agentKindOptions = teamAgentKinds();
    state.managerAgentKind = AgentModelOption::preferredManagerKind(state.agentKindOptions, defaults);
    state.managerModel = AgentModelOption::defaultModel(state.managerAgentKind);
    if (defaults) {
        const QString remembered =
            defaults
                ->value(QString::fromLatin1(kLastManagerModelKeyPrefix) +
                        TerminalViewerCore::rawValue(state.managerAgentKind))
                .toString();
        for (const AgentModelOption &option :
             AgentModelOption::options(state.managerAgentKind, std::nullopt)) {
            // Accepts a remembered model only while the kind still offers it; an outdated id
            // leaves the default in place.
            if (!remembered.isEmpty() && option.id == remembered)
                state.managerModel = remembered;
        }
    }
    state.standaloneAgentKind =
        AgentModelOption::preferredManagerKind(standaloneAgentKinds(), defaults);
    state.standaloneAgentRoot = homePath;
    return state;
}

// Each limit belongs to the wider class: 420 is Narrow, 520 Medium and 640 Wide.
AgentsPageState::CreationFormLayoutClass AgentsPageState::creationFormLayoutClass(double width)
{
    // NaN fails every comparison and would otherwise fall through to Wide.
    if (std::isnan(width) || width < 420)
        return CreationFormLayoutClass::Stacked;
    if (width < 520)
        return CreationFormLayoutClass::Narrow;
    if (width < 640)
        return CreationFormLayoutClass::Medium;
    return CreationFormLayoutClass::Wide;
}

} // namespace VaskelDesktop
