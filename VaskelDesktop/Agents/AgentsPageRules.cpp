/*
 * Turns plain values about the agents page into decisions: which notice and main area to show,
 * which width class a column falls in, and which agent kinds the forms offer or select. The notice
 * and area rules read the same RosterStatus, so evaluating both from one snapshot gives a matching
 * pair. Settings pass through settingsOfferedKinds into applyAgentSettings, which writes the form
 * state, whereas reconcileAgentKinds returns its changes and leaves applying them to the caller.
 * Header width feeds headerWidthClass, then rosterCountsMode, then rosterCountTexts.
 */
#include "Agents/AgentsPageRules.h"

#include "CodingAgents/AgentEnablementStore.h"
#include "SharedUI/LanguageManager.h"

#include <algorithm>
#include <cmath>

namespace VaskelDesktop::AgentsPageRules {

using Kind = CrewControlManager::LoadState::Kind;

Notice notice(const RosterStatus &status, bool hasActionMessage)
{
    if (hasActionMessage)
        return Notice::actionMessage;
    // The banners describe content still on screen; being offline without content is left to
    // mainArea.
    if (!status.hasContent)
        return Notice::none;
    // Tested before the load state, so an offline page whose last load also failed gets the
    // offline banner, not the cached one.
    if (status.offlineReason)
        return Notice::offlineBanner;
    if (status.load == Kind::Failed)
        return Notice::cachedBanner;
    // Idle is grouped with Loading, so content present before a load has settled is marked as
    // reconnecting; Loaded and Empty fall through to no banner.
    if (status.load == Kind::Idle || status.load == Kind::Loading)
        return Notice::reconnectingBanner;
    return Notice::none;
}

MainArea mainArea(const RosterStatus &status, bool formShown)
{
    if (status.offlineReason && !status.hasContent)
        return MainArea::offline;
    // When the manager does hold teams, a failed load without content still shows the roster.
    if (status.load == Kind::Failed && status.noTeams && !status.hasContent)
        return MainArea::error;
    if (status.load == Kind::Empty && !status.hasContent && !formShown)
        return MainArea::empty;
    return MainArea::roster;
}

int rosterWidthClass(double width)
{
    if (width >= 760)
        return 0;
    if (width >= 640)
        return 1;
    if (width >= 520)
        return 2;
    return 3;
}

int headerWidthClass(double width)
{
    if (width >= 640)
        return 0;
    if (width >= 520)
        return 1;
    if (width >= 420)
        return 2;
    return 3;
}

double nextRosterContentWidth(double columnWidth, double current)
{
    const double w = columnWidth - 48;
    // Negated so that NaN also returns `current`, as does a column narrower than 48.
    if (!(w >= 0))
        return current;
    const double rounded = std::round(w);
    // From 701.6 the content is 653.6, rounded to 654: a `current` of 652 is replaced, while 653.5
    // is kept because the change is under 1.
    if (rounded > 0 && !(std::abs(rounded - current) < 1))
        return rounded;
    return current;
}

int nextApprovalBackoff(int delay)
{
    // From 1 the delays run 2, 4, 8, 16, 30. A delay of 0 would stay 0, so growth needs a positive
    // start.
    return std::min(2 * delay, 30);
}

QList<PaneAgentKind> settingsOfferedKinds(const ControlPlaneCore::AgentSettings &settings)
{
    const QList<PaneAgentKind> order = AgentsPageState::teamAgentKinds();
    QStringList ids;
    for (const auto &agent : settings.agents)
        ids.append(agent.id);
    const QList<PaneAgentKind> named = AgentEnablementStore::normalizedAgentIDs(ids);
    QList<PaneAgentKind> offered;
    // Walking the fixed order instead of the record's makes the result independent of how the
    // settings list their agents.
    for (const PaneAgentKind kind : order) {
        if (named.contains(kind))
            offered.append(kind);
    }
    return offered;
}

bool applyAgentSettings(AgentsPageState &state, const ControlPlaneCore::AgentSettings &settings,
                        const std::function<QList<PaneAgentKind>()> &creatable,
                        const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog,
                        const DesktopIsolationCore::Defaults *defaults)
{
    const QList<PaneAgentKind> offered = settingsOfferedKinds(settings);
    // Checked before the first write, so a false return leaves the state untouched.
    if (offered.isEmpty())
        return false;
    state.agentKindOptions = offered;
    if (!offered.contains(state.agentKind))
        state.agentKind = offered.first();
    // Called after the options are written: CreationController::creatableAgentKinds reads them on
    // a remote machine and would otherwise answer from the old list.
    const QList<PaneAgentKind> kinds = creatable();
    if (state.userPickedManagerKind) {
        if (!kinds.contains(state.managerAgentKind) && !kinds.isEmpty())
            state.managerAgentKind = kinds.first();
        return true;
    }
    state.managerAgentKind =
        AgentModelOption::preferredManagerKind(kinds, {}, std::nullopt, defaults);
    state.managerModel =
        AgentModelOption::rememberedManagerModel(state.managerAgentKind, catalog, defaults)
            .value_or(AgentModelOption::defaultModel(state.managerAgentKind));
    return true;
}

KindSelection reconcileAgentKinds(const AgentsPageState &state,
                                  const std::optional<QList<PaneAgentKind>> &settingsKinds,
                                  const QList<PaneAgentKind> &creatable,
                                  const std::optional<AgentModelOption::Scores> &scores,
                                  const DesktopIsolationCore::Defaults *defaults)
{
    KindSelection selection;
    if (!settingsKinds)
        return selection;
    const QList<PaneAgentKind> &enabled = *settingsKinds;
    if (!enabled.contains(state.agentKind)) {
        // With DshTui as the one enabled kind, `candidates` ends up empty and the second branch
        // picks DshTui after all.
        QList<PaneAgentKind> candidates = enabled;
        candidates.removeAll(PaneAgentKind::DshTui);
        if (scores)
            candidates = AgentModelOption::sortedByDisplayOrder(candidates, scores);
        if (!candidates.isEmpty())
            selection.worker = candidates.first();
        else if (!enabled.isEmpty())
            selection.worker = enabled.first();
    }
    if (creatable.isEmpty() ||
        (creatable.contains(state.managerAgentKind) && state.userPickedManagerKind))
        return selection;
    const PaneAgentKind preferred =
        AgentModelOption::preferredManagerKind(creatable, {}, scores, defaults);
    // Recorded only when different, so a default KindSelection means nothing has to change.
    if (preferred != state.managerAgentKind)
        selection.manager = preferred;
    return selection;
}

QStringList addAgentKindOptions(const std::optional<QList<PaneAgentKind>> &settingsKinds,
                                const QList<PaneAgentKind> &options,
                                const std::optional<AgentModelOption::Scores> &scores)
{
    // A present but empty `settingsKinds` does not fall back to `options`; it goes on to the team
    // kinds below.
    QList<PaneAgentKind> kinds = settingsKinds.value_or(options);
    kinds.removeAll(PaneAgentKind::DshTui);
    if (kinds.isEmpty()) {
        kinds = AgentsPageState::teamAgentKinds();
        kinds.removeAll(PaneAgentKind::DshTui);
    }
    QStringList raw;
    for (const PaneAgentKind kind : AgentModelOption::sortedByDisplayOrder(kinds, scores))
        raw.append(TerminalViewerCore::rawValue(kind));
    return raw;
}

int rosterCountsMode(int headerClass)
{
    // A header 450 wide has class 2 and so mode 1; one 300 wide has class 3 and mode 2.
    return headerClass <= 1 ? 0 : headerClass == 2 ? 1 : 2;
}

QStringList rosterCountTexts(int mode, int teams, int agents, int working)
{
    QStringList texts;
    if (mode != 1 && mode != 2)
        texts.append(LanguageManager::localized("macos.agents.roster_counts").arg(teams).arg(agents));
    if (mode != 2 && working >= 1)
        texts.append(LanguageManager::localized("macos.agents.working_count").arg(working));
    return texts;
}

} // namespace VaskelDesktop::AgentsPageRules
