/*
 * Turns crew and member records into the values a team card shows, without keeping state or
 * changing its input. sendReadiness yields a category from 0 to 3 and a lower-case state, the two
 * values memberIssue works on to pick a chip. managerMember reshapes a team's manager fields so
 * that the manager can pass through the same member functions. Manager recovery and send readiness
 * share one list of down states, so a change to that list affects both.
 */
#include "Agents/AgentsMemberRules.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::AgentsMemberRules {

namespace {

// Lookups lower-case the state first, so entries here must be lower case to match.
const QStringList kDownStates = {u"exited"_s,  u"dead"_s,    u"offline"_s,     u"missing"_s,
                                 u"stopped"_s, u"crashed"_s, u"unavailable"_s, u"disconnected"_s};

bool isCeo(const CrewInfo &crew)
{
    return !crew.isLooseWindow && (crew.crewId == u"ceo"_s || crew.project == u"ceo"_s);
}

} // namespace

QString paneLabel(const QString &paneId)
{
    // Trimming comes first, so " %3" is seen to have its sign already and does not become "%%3" or
    // keep the space.
    const QString trimmed = paneId.trimmed();
    if (trimmed.isEmpty())
        return u"-"_s;
    return trimmed.startsWith(u'%') ? trimmed : u'%' + trimmed;
}

bool managerNeedsRecovery(const CrewInfo &crew)
{
    if (crew.isAgentGroup || crew.isLooseWindow || crew.crewId.trimmed().isEmpty())
        return false;
    if (crew.managerPaneId.trimmed().isEmpty())
        return true;
    // A pane whose state was not reported is not taken to be down, unlike a missing pane.
    if (!crew.managerState)
        return false;
    return kDownStates.contains(crew.managerState->trimmed().toLower());
}

ManagerRecoveryState managerRecoveryState(const CrewInfo &crew,
                                          const std::optional<QString> &recoveringCrewId)
{
    if (crew.isAgentGroup || crew.isLooseWindow || crew.crewId.trimmed().isEmpty())
        return {};
    ManagerRecoveryState state;
    state.eligible = true;
    // An empty id equals no team. While team "a" recovers, team "b" still gets false here and
    // keeps its control enabled.
    state.isRecovering = recoveringCrewId == crew.crewId;
    state.canRecover = !state.isRecovering;
    // The control stays visible during a recovery even if the manager no longer looks down, but
    // canRecover is false so it cannot be started twice.
    state.showsRecovery = managerNeedsRecovery(crew) || state.isRecovering;
    return state;
}

// The first matching test wins, so a positive report counts only after every problem test has
// passed. With the alert "Disk full" and no unavailable reason, an "exited" member gets category 1
// and a "working" one category 2, both with that text.
MemberSendReadiness sendReadiness(const CrewMember &member, bool rosterIsCurrent,
                                  std::optional<bool> reportedReady)
{
    MemberSendReadiness readiness;
    readiness.state = member.state ? member.state->toLower() : u"unknown"_s;
    readiness.hasTakeoverWindow =
        member.takeoverHomeWindowId && !member.takeoverHomeWindowId->isEmpty();
    const auto set = [&](int category, const QString &detail) {
        readiness.category = category;
        readiness.detail = detail;
        return readiness;
    };
    if (!rosterIsCurrent)
        return set(3, u"Cached or reconnecting roster; send readiness unverified"_s);
    // An empty reason or alert counts as none.
    const auto nonEmpty = [](const std::optional<QString> &text) {
        return text && !text->isEmpty() ? text : std::nullopt;
    };
    const std::optional<QString> alert = nonEmpty(member.healthAlertSummary);
    if (const auto reason = nonEmpty(member.unavailableReason))
        return set(1, *reason);
    if (kDownStates.contains(readiness.state))
        return set(1, alert.value_or(member.statusReason.value_or(u"Target unavailable"_s)));
    if (alert)
        return set(2, *alert);
    if (QStringList{u"blocked"_s, u"needs-you"_s, u"error"_s, u"failed"_s}.contains(
            readiness.state))
        return set(2, member.statusReason.value_or(u"Target needs attention"_s));
    // No report differs from a negative one: absent gives 3, unverified, while false gives 1,
    // cannot accept.
    if (!reportedReady)
        return set(3, member.statusReason.value_or(u"Send readiness unverified"_s));
    if (*reportedReady)
        return set(0, u"Target reports send readiness"_s);
    return set(1, u"Target reports that it cannot accept a send"_s);
}

std::optional<MemberIssue> memberIssue(const QString &state, int category)
{
    if (category == 1) {
        // This list is shorter than the down states: "stopped" or "crashed" gets the second key.
        // The match is exact, so the state must arrive in lower case.
        const bool gone =
            QStringList{u"exited"_s, u"dead"_s, u"offline"_s, u"missing"_s}.contains(state);
        return MemberIssue{gone ? u"macos.machine.offline"_s : u"macos.storage.unavailable"_s, true};
    }
    if (category == 2) {
        if (state == u"error"_s || state == u"failed"_s)
            return MemberIssue{u"core.task.failed"_s, true};
        return MemberIssue{u"attention.required"_s, false};
    }
    // Categories 0 and 3, ready and unverified, have no chip.
    return std::nullopt;
}

std::optional<ContextUsage> contextUsage(std::optional<double> contextPct)
{
    // NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (!contextPct || !std::isfinite(*contextPct))
        return std::nullopt;
    ContextUsage usage;
    usage.fraction = std::clamp(*contextPct, 0.0, 1.0);
    // The percent is cut, not rounded, and the ink follows the fraction: 0.849 gives 84 and ink 1,
    // while 1.7 is clamped to 100 and ink 2.
    usage.percent = int(100 * usage.fraction);
    usage.ink = usage.fraction >= 0.85 ? 2 : usage.fraction >= 0.65 ? 1 : 0;
    return usage;
}

std::optional<QString> shownModel(const std::optional<QString> &model)
{
    if (!model)
        return std::nullopt;
    const QString trimmed = model->trimmed();
    // Only the comparison is in lower case: " Unknown " gives none, while " Model-A " gives
    // "Model-A" with its capitals.
    if (trimmed.isEmpty() ||
        QStringList{u"—"_s, u"<synthetic>"_s, u"shell"_s, u"unknown"_s}.contains(trimmed.toLower()))
        return std::nullopt;
    return trimmed;
}

CrewMember managerMember(const CrewInfo &crew)
{
    CrewMember manager;
    manager.paneId = crew.managerPaneId;
    manager.role = u"manager"_s;
    manager.model = crew.managerModel;
    manager.state = crew.managerState;
    // The alert goes before the unavailable reason. Both are also copied to their own fields,
    // which sendReadiness reads directly.
    manager.statusReason = crew.managerHealthAlertSummary ? crew.managerHealthAlertSummary
                                                          : crew.managerUnavailableReason;
    manager.agentKind = crew.managerKind;
    manager.processName = crew.managerProcessName;
    manager.healthAlertSummary = crew.managerHealthAlertSummary;
    manager.unavailableReason = crew.managerUnavailableReason;
    return manager;
}

FooterCounts teamFooterCounts(const CrewInfo &crew)
{
    FooterCounts counts;
    // A supplied summary replaces counting altogether; the member list is not consulted.
    if (const auto &summary = crew.teamSummary) {
        counts.working = int(summary->workingCount);
        counts.total = int(summary->memberCount);
        counts.alerts = int(summary->attentionCount.value_or(0));
        counts.hasUnavailable = summary->unavailableCount.value_or(0) > 0;
        // Attention includes the unavailable members, so a surplus means blocked ones: 3 against 1
        // gives true, 3 against 3 gives false.
        counts.hasBlocked = summary->unavailableCount.value_or(0) < summary->attentionCount.value_or(0);
        return counts;
    }
    QStringList states;
    for (const CrewMember &member : crew.members)
        states.append(member.state.value_or(u"unknown"_s).trimmed().toLower());
    // A manager with a pane counts as one more row, so three members and a manager make a total of
    // 4.
    if (!crew.managerPaneId.isEmpty())
        states.append(crew.managerState.value_or(u"unknown"_s).trimmed().toLower());
    int unavailable = 0;
    int blocked = 0;
    for (const QString &state : std::as_const(states)) {
        counts.working += state == u"working"_s || state == u"busy"_s;
        unavailable += state == u"unavailable"_s;
        blocked += state == u"blocked"_s || state == u"needs-you"_s;
    }
    counts.total = int(states.size());
    counts.alerts = blocked + unavailable;
    counts.hasUnavailable = unavailable > 0;
    counts.hasBlocked = blocked > 0;
    return counts;
}

bool workerCapReached(const CrewInfo &crew)
{
    if (crew.isAgentGroup)
        return false;
    // Only the member list counts towards the cap; the manager pane is not added as it is in
    // teamFooterCounts.
    return crew.members.size() >= (isCeo(crew) ? 3 : 11);
}

QString workerCapKey(const CrewInfo &crew)
{
    // Uses the same test as the cap itself, so text and limit agree. It does not check that the
    // cap is reached.
    return isCeo(crew) ? u"macos.crew.ceo_worker_cap_reached"_s : u"macos.crew.worker_cap_reached"_s;
}

} // namespace VaskelDesktop::AgentsMemberRules
