#pragma once

#include "Crew/CrewRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop::AgentsMemberRules {

/// "%3" for "3" or "%3"; "-" for an empty (trimmed) id.
QString paneLabel(const QString &paneId);

/// Whether a team's manager must be brought back: no manager pane, or one of the eight down
/// states. Never for a group, a loose window or a blank team id.
bool managerNeedsRecovery(const CrewInfo &crew);

/// Whether a recovery can apply to a team, whether its card shows the recovery control,
/// whether that control is enabled, and whether a recovery of the team runs.
struct ManagerRecoveryState
{
    bool eligible = false;
    bool showsRecovery = false;
    bool canRecover = false;
    bool isRecovering = false;
    bool operator==(const ManagerRecoveryState &) const = default;
};
ManagerRecoveryState managerRecoveryState(const CrewInfo &crew,
                                          const std::optional<QString> &recoveringCrewId);

/// How sure the page is that a member can take a message: 0 ready … 3 unverified.
struct MemberSendReadiness
{
    QString state;
    int category = 3;
    QString detail;
    bool hasTakeoverWindow = false;
    bool operator==(const MemberSendReadiness &) const = default;
};
MemberSendReadiness sendReadiness(const CrewMember &member, bool rosterIsCurrent,
                                  std::optional<bool> reportedReady = std::nullopt);

/// The issue chip of a readiness: its text key and whether its tone is error (else warning).
struct MemberIssue
{
    QString key;
    bool isError = false;
    bool operator==(const MemberIssue &) const = default;
};
std::optional<MemberIssue> memberIssue(const QString &state, int category);

/// The context bar of a fraction: none when absent or not finite; else the clamped fraction,
/// its whole percent and its ink (0 accent, 1 warning from 0.65, 2 error from 0.85).
struct ContextUsage
{
    double fraction = 0;
    int percent = 0;
    int ink = 0;
    bool operator==(const ContextUsage &) const = default;
};
std::optional<ContextUsage> contextUsage(std::optional<double> contextPct);

/// The model a row shows: trimmed, none when empty or a placeholder.
std::optional<QString> shownModel(const std::optional<QString> &model);

/// The manager's row as a member value made of the team's fields.
CrewMember managerMember(const CrewInfo &crew);

/// The footer of a team card.
struct FooterCounts
{
    int working = 0;
    int total = 0;
    int alerts = 0;
    bool hasUnavailable = false;
    bool hasBlocked = false;
    bool operator==(const FooterCounts &) const = default;
};
FooterCounts teamFooterCounts(const CrewInfo &crew);

/// Whether no more workers may be added: groups never; loose windows and teams at 11 members,
/// the personal CEO's team at 3.
bool workerCapReached(const CrewInfo &crew);
/// The cap text key of a team whose cap is reached.
QString workerCapKey(const CrewInfo &crew);

} // namespace VaskelDesktop::AgentsMemberRules
