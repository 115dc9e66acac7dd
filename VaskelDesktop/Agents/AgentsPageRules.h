#pragma once

#include "Agents/AgentsOfflineReason.h"

#include "Crew/AgentModelOption.h"
#include "Crew/AgentsPageState.h"
#include "Crew/CrewControlManager.h"

#include <ControlPlaneCore/AgentSettings.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <functional>
#include <optional>

namespace VaskelDesktop::AgentsPageRules {

/// What the page knows of its roster when it decides what to show.
struct RosterStatus
{
    std::optional<AgentsOfflineReason> offlineReason;
    /// Teams, or leftover windows of the shown machine.
    bool hasContent = false;
    CrewControlManager::LoadState::Kind load = CrewControlManager::LoadState::Kind::Idle;
    /// The manager holds no team at all (leftover windows aside).
    bool noTeams = true;
};

/// The strip above the main area; a machine notice or an action message replaces any banner.
enum class Notice { none, actionMessage, offlineBanner, cachedBanner, reconnectingBanner };
Notice notice(const RosterStatus &status, bool hasActionMessage);

/// The page's main area.
enum class MainArea { offline, error, empty, roster };
/// `formShown`: the team or terminal form is on screen, which keeps the roster column.
MainArea mainArea(const RosterStatus &status, bool formShown);

/// The roster column's width class: 0 from 760, 1 from 640, 2 from 520, else 3.
int rosterWidthClass(double width);
/// The roster header's width class: 0 from 640, 1 from 520, 2 from 420, else 3.
int headerWidthClass(double width);
/// The roster content width the page keeps after the reading column reports `columnWidth`:
/// the column less 48, rounded; `current` unless that is above 0 and differs by 1 or more.
double nextRosterContentWidth(double columnWidth, double current);

/// The approval feed's next reconnect delay after `delay` seconds: doubled, at most 30.
int nextApprovalBackoff(int delay);

using PaneAgentKind = TerminalViewerCore::PaneAgentKind;

/// The kinds an agent settings record offers the team form: its agents ("dsh" read as dshtui,
/// ids without a labelled kind dropped, each once) in the order codex, agy, claude, opencode,
/// dshtui, pi, codebuddy, cursor; kinds outside that order are left out.
QList<PaneAgentKind> settingsOfferedKinds(const ControlPlaneCore::AgentSettings &settings);

/// Applies one agent settings record to the form: the offered kinds become its options (the
/// worker kind kept when still offered, else the first), then the manager kind and model are
/// chosen among `creatable` (read after the options changed). A manager the user picked stays
/// while creatable, its model untouched; otherwise the preferred kind with its remembered model
/// when that is one of its choices, else "sonnet", "auto" or "default". Returns false, and
/// changes nothing, when the record offers no kind.
bool applyAgentSettings(AgentsPageState &state, const ControlPlaneCore::AgentSettings &settings,
                        const std::function<QList<PaneAgentKind>()> &creatable,
                        const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog,
                        const DesktopIsolationCore::Defaults *defaults);

/// The kinds `reconcileAgentKinds` says to select; absent ones stay.
struct KindSelection
{
    std::optional<PaneAgentKind> worker;
    std::optional<PaneAgentKind> manager;
    bool operator==(const KindSelection &) const = default;
};

/// Keeps the form's kinds among the enabled ones. Without `settingsKinds` (another machine)
/// nothing changes. A worker kind no longer enabled gives way to the first enabled kind other
/// than dshtui (ranked by `scores` when given), or the first enabled kind; the manager kind
/// gives way to the preferred creatable kind unless the user picked it and it is still creatable.
KindSelection reconcileAgentKinds(const AgentsPageState &state,
                                  const std::optional<QList<PaneAgentKind>> &settingsKinds,
                                  const QList<PaneAgentKind> &creatable,
                                  const std::optional<AgentModelOption::Scores> &scores,
                                  const DesktopIsolationCore::Defaults *defaults);

/// The kinds the add-agents form offers (raw values): the enabled kinds when the machine's
/// settings are known, else `options`, less dshtui; the team kinds less dshtui when that leaves
/// none; in the display order given `scores`.
QStringList addAgentKindOptions(const std::optional<QList<PaneAgentKind>> &settingsKinds,
                                const QList<PaneAgentKind> &options,
                                const std::optional<AgentModelOption::Scores> &scores);

/// What the roster header's counts line shows in header width class `headerClass`: 0 the team
/// and agent counts and the working count, 1 the working count only, 2 nothing.
int rosterCountsMode(int headerClass);
/// The texts of the counts line in `mode`: "macos.agents.roster_counts" with the team and agent
/// counts unless the mode is 1 or 2, then "macos.agents.working_count" unless the mode is 2 and
/// only with one or more working.
QStringList rosterCountTexts(int mode, int teams, int agents, int working);

} // namespace VaskelDesktop::AgentsPageRules
