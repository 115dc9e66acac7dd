#pragma once

#include "Agents/AgentsOfflineReason.h"

#include "Crew/CrewControlManager.h"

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

} // namespace VaskelDesktop::AgentsPageRules
