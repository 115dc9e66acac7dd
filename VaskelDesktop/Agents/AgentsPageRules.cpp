#include "Agents/AgentsPageRules.h"

#include <algorithm>
#include <cmath>

namespace VaskelDesktop::AgentsPageRules {

using Kind = CrewControlManager::LoadState::Kind;

Notice notice(const RosterStatus &status, bool hasActionMessage)
{
    if (hasActionMessage)
        return Notice::actionMessage;
    if (!status.hasContent)
        return Notice::none;
    if (status.offlineReason)
        return Notice::offlineBanner;
    if (status.load == Kind::Failed)
        return Notice::cachedBanner;
    if (status.load == Kind::Idle || status.load == Kind::Loading)
        return Notice::reconnectingBanner;
    return Notice::none;
}

MainArea mainArea(const RosterStatus &status, bool formShown)
{
    if (status.offlineReason && !status.hasContent)
        return MainArea::offline;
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
    if (!(w >= 0))
        return current;
    const double rounded = std::round(w);
    if (rounded > 0 && !(std::abs(rounded - current) < 1))
        return rounded;
    return current;
}

int nextApprovalBackoff(int delay)
{
    return std::min(2 * delay, 30);
}

} // namespace VaskelDesktop::AgentsPageRules
