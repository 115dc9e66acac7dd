#pragma once

#include "CrewRecords.h"

#include "Machines/MachineTarget.h"

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// Which member, on which machine and tmux source, a removal request meant: taken when the user
/// asks, checked again before each step of the removal. Never stored or sent.
struct MemberRemovalContext
{
    QString crewId;
    QString paneId;
    std::optional<QString> branch;
    std::optional<QString> worktreePath;
    std::optional<QString> worktreeSlug;
    MachineTarget machine;
    /// The tmux source in use at the request.
    QString source;

    /// The context of `member` of team `crewId` on `machine` and `source`.
    static MemberRemovalContext of(const QString &crewId, const CrewMember &member,
                                   const MachineTarget &machine, const QString &source);

    /// The request and now both target this machine, on the same tmux source.
    bool targetUnchanged(const MachineTarget &active, const QString &source) const;
    /// `targetUnchanged`, and `crews` still show the member as it was: its team (the first of
    /// that id), not as the manager, with the same branch and worktree.
    bool isCurrent(const QList<CrewInfo> &crews, const MachineTarget &active,
                   const QString &source) const;
    /// As `isCurrent`, except that a member no longer listed (its pane released) is safe.
    bool worktreeRemovalStillSafe(const QList<CrewInfo> &crews, const MachineTarget &active,
                                  const QString &source) const;

    bool operator==(const MemberRemovalContext &) const = default;

private:
    enum class Gone { Refused, Allowed };
    bool check(const QList<CrewInfo> &crews, const MachineTarget &active, const QString &source,
               Gone gone) const;
};

} // namespace VaskelDesktop
