#include "MemberRemovalContext.h"

#include <algorithm>

namespace VaskelDesktop {

MemberRemovalContext MemberRemovalContext::of(const QString &crewId, const CrewMember &member,
                                              const MachineTarget &machine, const QString &source)
{
    return {crewId, member.paneId, member.branch, member.worktreePath, member.worktreeSlug,
            machine, source};
}

bool MemberRemovalContext::targetUnchanged(const MachineTarget &active,
                                           const QString &currentSource) const
{
    return machine.isLocal() && active.isLocal() && source == currentSource;
}

bool MemberRemovalContext::isCurrent(const QList<CrewInfo> &crews, const MachineTarget &active,
                                     const QString &currentSource) const
{
    return check(crews, active, currentSource, Gone::Refused);
}

bool MemberRemovalContext::worktreeRemovalStillSafe(const QList<CrewInfo> &crews,
                                                    const MachineTarget &active,
                                                    const QString &currentSource) const
{
    return check(crews, active, currentSource, Gone::Allowed);
}

bool MemberRemovalContext::check(const QList<CrewInfo> &crews, const MachineTarget &active,
                                 const QString &currentSource, Gone gone) const
{
    if (!targetUnchanged(active, currentSource))
        return false;
    const auto team = std::find_if(crews.begin(), crews.end(),
                                   [this](const CrewInfo &crew) { return crew.crewId == crewId; });
    if (team == crews.end() || team->managerPaneId == paneId)
        return false;
    const auto member =
        std::find_if(team->members.begin(), team->members.end(),
                     [this](const CrewMember &candidate) { return candidate.paneId == paneId; });
    if (member == team->members.end())
        return gone == Gone::Allowed;
    return member->branch == branch && member->worktreePath == worktreePath &&
           member->worktreeSlug == worktreeSlug;
}

} // namespace VaskelDesktop
