/*
 * Joins the registered crews with the panes the daemon reports into one roster: teams first, then
 * entries for windows whose panes name no crew. mergeLocalRoster indexes the panes by id, leaves
 * out crews without a live pane, lets registryTeam build the others and appends the result of
 * localWindowTeams. Both routes take a member's state from paneWorkState and its task from
 * normalizedTaskText, so the same pane reads alike in either. A missing pane list means that
 * liveness is unknown and drops no crew, whereas an empty list means that no pane exists and drops
 * every crew. The functions keep no state between calls.
 */
#include "CrewRosterMerge.h"

#include <TerminalViewerCore/PaneAgentKind.h>

#include <QCollator>
#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;

namespace VaskelDesktop::CrewRosterMerge {

namespace {

// Counted in grapheme clusters, not in UTF-16 units.
constexpr qsizetype kMaxTaskLength = 120;

// Turns blank text into no value; other text is returned as it was, with its surrounding spaces.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> alertSummary(const PaneEntry &pane)
{
    return pane.healthAlert ? pane.healthAlert->displaySummary() : std::nullopt;
}

std::optional<QString> customName(const PaneEntry &pane)
{
    return pane.paneLabel ? pane.paneLabel->customName : std::nullopt;
}

// One sign is enough: the display state, a reason that is not blank, or a health alert of level
// "error". Alerts of another level do not count.
bool isUnavailable(const PaneEntry &pane)
{
    if (pane.displayState && pane.displayState->trimmed().toLower() == u"unavailable"_s)
        return true;
    if (nonBlank(pane.unavailableReason))
        return true;
    return pane.healthAlert && pane.healthAlert->level &&
           pane.healthAlert->level->toLower() == u"error"_s;
}

QString memberStateText(DesktopIsolationCore::MemberStatus::State state)
{
    using State = DesktopIsolationCore::MemberStatus::State;
    switch (state) {
    case State::NeedsYou:
        return u"needs-you"_s;
    case State::Working:
        return u"working"_s;
    case State::Idle:
        return u"idle"_s;
    case State::Unknown:
        return u"unknown"_s;
    case State::Exited:
        return u"exited"_s;
    }
    // Reached for a value outside the listed enumerators. The switch has no default, so a compiler
    // can warn when a new state is not handled.
    return u"unknown"_s;
}

// A pane taken over into another window is still grouped under its home window; one without a home
// window counts where it is.
QString windowKeyOf(const PaneEntry &pane)
{
    return pane.takeoverHomeWindowId.value_or(pane.windowId);
}

// Takes the member to read as a pointer and returns the first value set, in list order. A value
// that is present but blank counts as set.
template <typename T> std::optional<T> firstPresent(const QList<PaneEntry> &panes,
                                                   std::optional<T> PaneEntry::*field)
{
    for (const PaneEntry &pane : panes) {
        if (pane.*field)
            return pane.*field;
    }
    return std::nullopt;
}

CrewMember registryMember(const RegistryMember &registered, const std::optional<PaneEntry> &live,
                          const std::optional<PaneStatus> &status, const RegistryCrew &crew,
                          const QHash<QString, BrivaneCore::TagKey> &crewTags)
{
    const auto fromStatus = [&status](std::optional<QString> PaneStatus::*field) {
        return status ? (*status).*field : std::nullopt;
    };
    CrewMember member;
    member.paneId = registered.paneId;
    // Each or_else runs only when the sources before it gave nothing: the live pane, then the
    // reported status, then the registry, then "worker".
    member.role = (live ? live->role : std::nullopt)
                      .or_else([&] { return fromStatus(&PaneStatus::role); })
                      .or_else([&] { return registered.role; })
                      .value_or(u"worker"_s);
    member.memberId = registered.memberId;
    member.specialization = registered.specialization;
    // Same order as for the role, but it ends with the crew's worker model and may stay empty.
    member.model = (live ? live->model : std::nullopt)
                       .or_else([&] { return fromStatus(&PaneStatus::model); })
                       .or_else([&] { return registered.model; })
                       .or_else([&] { return crew.workerModel; });
    // The state rests on the live pane alone. Without one it is "unknown" with the daemon reason,
    // even if a status report exists.
    const PaneWorkState work = paneWorkState(live);
    member.state = work.state;
    member.contextPct = work.contextPct;
    member.statusReason = work.reason;
    // The status task is used only when there is no live pane. A live pane without a task gives no
    // task, unlike role and model, which fall back field by field.
    member.task = normalizedTaskText(live ? live->task : fromStatus(&PaneStatus::task));
    if (const auto tag = crewTags.constFind(registered.paneId); tag != crewTags.constEnd())
        member.tag = *tag;
    member.branch = registered.branch;
    member.worktreePath = registered.worktreePath;
    member.worktreeSlug = registered.worktreeSlug;
    // Without a live pane these fields keep their defaults, since neither the registry nor the
    // status is asked for them.
    if (live) {
        member.agentKind = live->agentKind;
        member.processName = live->cmd;
        member.name = customName(*live);
        member.healthAlertSummary = alertSummary(*live);
        member.unavailableReason = live->unavailableReason;
    }
    return member;
}

} // namespace

// The tests run from strongest to weakest and the first match decides: unavailable, member status,
// exited, blocking alert, load. Moving one changes the state of panes that match several.
PaneWorkState paneWorkState(const std::optional<PaneEntry> &entry)
{
    if (!entry)
        return {u"unknown"_s, std::nullopt, QString::fromLatin1(kDaemonUnavailableReason)};
    const PaneEntry &pane = *entry;
    // Unknown confidence overrides the load, so a "heavy" pane with it ends as "unknown" and not
    // as "working". The checks above the load tests are not affected.
    const std::optional<QString> load =
        pane.statusConfidence == u"unknown"_s ? std::optional<QString>(u"unknown"_s) : pane.load;
    if (isUnavailable(pane)) {
        std::optional<QString> reason = alertSummary(pane);
        // Prefers the alert's summary to the pane's own reason. Both can be missing when the
        // display state alone made the pane unavailable.
        return {u"unavailable"_s, std::nullopt, reason ? reason : pane.unavailableReason};
    }
    if (const auto &status = pane.memberStatus.wrappedValue) {
        using State = DesktopIsolationCore::MemberStatus::State;
        // A context percentage is dropped for unknown and exited members and kept for the other
        // states.
        const bool dropsPct = status->state() == State::Unknown || status->state() == State::Exited;
        return {memberStateText(status->state()), dropsPct ? std::nullopt : pane.contextPct,
                std::nullopt};
    }
    if (pane.agentStatus == u"exited"_s)
        return {u"exited"_s, std::nullopt, std::nullopt};
    // Tested before the load, so a busy pane with one of these alerts reads "blocked", with the
    // alert's summary as the reason.
    if (pane.crewAlert == u"blocked"_s || pane.crewAlert == u"workspace-missing"_s)
        return {u"blocked"_s, pane.contextPct, pane.crewAlertSummary};
    if (load == u"idle"_s)
        return {u"idle"_s, pane.contextPct, std::nullopt};
    if (load == u"light"_s || load == u"heavy"_s)
        return {u"working"_s, pane.contextPct, std::nullopt};
    if (load == u"stale"_s) {
        return {u"unknown"_s, pane.contextPct,
                pane.crewAlertSummary.value_or(
                    u"The pane's last status report is stale; work state cannot be confirmed."_s)};
    }
    // Catches a missing load, "unknown" and any word not handled above. The alert's summary, if
    // there is one, replaces the general sentence.
    return {u"unknown"_s, pane.contextPct,
            pane.crewAlertSummary.value_or(
                u"The daemon could not determine this pane's work state."_s)};
}

std::optional<QString> normalizedTaskText(const std::optional<QString> &task)
{
    if (!task)
        return std::nullopt;
    const QString trimmed = task->trimmed();
    // Texts with these completion marks count as no task. The test uses the trimmed text, so
    // leading spaces do not hide a mark.
    if (trimmed.isEmpty() || trimmed.startsWith(u"\u2713 done:"_s) ||
        trimmed.startsWith(u"\u2713 Pane "_s))
        return std::nullopt;
    // Characters as the user sees them: a cluster is never cut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype clusters = 0;
    // Stops at the limit or at the end of the text. With 119 clusters the whole text is returned;
    // with 121 it is cut after the 120th; with exactly 120 the cut falls at the end and removes
    // nothing.
    while (clusters < kMaxTaskLength && finder.toNextBoundary() >= 0)
        ++clusters;
    return clusters < kMaxTaskLength ? trimmed : trimmed.left(finder.position());
}

// Case and surrounding spaces are ignored, so " Shell " is refused just like "shell". A missing
// kind is no agent.
bool isAgentKindText(const std::optional<QString> &kind)
{
    if (!kind)
        return false;
    const QString word = kind->trimmed().toLower();
    return !word.isEmpty() && word != u"shell"_s && word != u"unknown"_s;
}

bool isAgentProcess(const QString &command)
{
    // Reduces the command to its program name: "/opt/bin/Tool --fast" becomes "/opt/bin/tool" here
    // and "tool" on the next line. Arguments play no part.
    const QString first = command.trimmed().toLower().section(u' ', 0, 0, QString::SectionSkipEmpty);
    const QString name = QFileInfo(first).fileName();
    const auto kind = TerminalViewerCore::paneAgentKindFromRaw(name);
    return kind && *kind != TerminalViewerCore::PaneAgentKind::Shell &&
           *kind != TerminalViewerCore::PaneAgentKind::Unknown;
}

CrewMember windowMember(const PaneEntry &pane)
{
    QString kind = u"shell"_s;
    // The kind the pane reports wins over its command; if neither names an agent, "shell" stays.
    // Reading the optional is valid here because isAgentKindText refuses a missing one.
    if (isAgentKindText(pane.agentKind))
        kind = *pane.agentKind;
    else if (isAgentProcess(pane.cmd))
        kind = pane.cmd;
    CrewMember member;
    member.paneId = pane.paneId;
    member.role = kind;
    member.agentKind = kind;
    // A shell shows the fixed label even if the pane reports a model. For agents the reported
    // model comes first, then the label of a known kind; otherwise the model stays unset.
    if (kind == u"shell"_s) {
        member.model = QString::fromLatin1(kShellLabel);
    } else if (pane.model) {
        member.model = pane.model;
    } else if (const auto known = TerminalViewerCore::paneAgentKindFromRaw(kind)) {
        member.model = TerminalViewerCore::displayLabel(*known);
    }
    member.takeoverHomeWindowId = pane.takeoverHomeWindowId;
    const PaneWorkState work = paneWorkState(pane);
    member.state = work.state;
    member.contextPct = work.contextPct;
    member.statusReason = work.reason;
    member.task = normalizedTaskText(pane.task);
    member.processName = pane.cmd;
    member.name = customName(pane);
    member.healthAlertSummary = alertSummary(pane);
    member.unavailableReason = pane.unavailableReason;
    return member;
}

// Builds the entry from two views of the panes: those without a takeover home decide the kind,
// title and creation time, while all of them become members.
CrewInfo windowGroupTeam(const QString &windowKey, const QList<PaneEntry> &panes)
{
    QList<PaneEntry> home;
    for (const PaneEntry &pane : panes) {
        if (!pane.takeoverHomeWindowId)
            home.append(pane);
    }
    const bool hasAgent = std::any_of(home.begin(), home.end(), [](const PaneEntry &pane) {
        return isAgentKindText(pane.agentKind) || isAgentProcess(pane.cmd);
    });
    const bool solo = std::any_of(home.begin(), home.end(),
                                  [](const PaneEntry &pane) { return pane.soloWindow == true; });
    // An agent outweighs the solo flag. A window "w1" with both gets the id "group:w1" but still
    // the title "Solo", because the title tests the flag first.
    const QString kind = hasAgent ? u"group"_s : solo ? u"solo"_s : u"terminal"_s;

    CrewInfo team;
    team.crewId = kind + u':' + windowKey;
    team.project = team.crewId;
    if (solo)
        team.displayName = u"Solo"_s;
    else if (home.isEmpty())
        team.displayName = u"Terminal"_s;
    else
        team.displayName = home.first().windowName;
    team.lifecycle = kind;
    for (const PaneEntry &pane : panes)
        team.members.append(windowMember(pane));
    // Ordering by pane id makes the member list independent of the order in which the panes
    // arrive.
    std::stable_sort(team.members.begin(), team.members.end(),
                     [](const CrewMember &a, const CrewMember &b) { return a.paneId < b.paneId; });
    team.isAgentGroup = kind == u"group"_s;
    team.isLooseWindow = !team.isAgentGroup;
    team.windowId = windowKey;
    team.createdAt = firstPresent(home, &PaneEntry::groupCreatedAt);
    // Searches all panes, including those taken over, unlike the creation time above.
    team.agentGroupKind = firstPresent(panes, &PaneEntry::agentKind);
    team.teamSummary = firstPresent(panes, &PaneEntry::teamSummary);
    return team;
}

QList<CrewInfo> localWindowTeams(const QList<PaneEntry> &panes)
{
    // The hash has no order of its own, so this list keeps the windows as first seen. The stable
    // sort at the end then leaves entries with equal titles in that order.
    QStringList keys;
    QHash<QString, QList<PaneEntry>> groups;
    for (const PaneEntry &pane : panes) {
        // An empty crew id counts as none, so such a pane still gets a window entry.
        if (pane.crewId && !pane.crewId->isEmpty())
            continue;
        const QString key = windowKeyOf(pane);
        if (!groups.contains(key))
            keys.append(key);
        groups[key].append(pane);
    }
    QList<CrewInfo> teams;
    for (const QString &key : std::as_const(keys))
        teams.append(windowGroupTeam(key, groups.value(key)));
    sortWindowTeams(teams);
    return teams;
}

void sortWindowTeams(QList<CrewInfo> &teams)
{
    // A named locale: the C locale's collation has no numeric mode.
    QCollator collator(QLocale(QLocale::English));
    // Compares digit runs as numbers, so "Tab 2" comes before "Tab 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Window entries are never the CEO's team, so the CEO's name plays no part.
    std::stable_sort(teams.begin(), teams.end(), [&collator](const CrewInfo &a, const CrewInfo &b) {
        // The collator holds "build" and "Build" equal; the plain comparison then puts "Build"
        // first, whatever the input order.
        const int order = collator.compare(a.displayTitle({}), b.displayTitle({}));
        // Titles that differ only in case still get one order.
        return order != 0 ? order < 0 : a.displayTitle({}) < b.displayTitle({});
    });
}

// Collects the workers from the registry and from the live panes, fills in each one, then derives
// the window, summary and state of the manager. It does not judge whether the team is still alive;
// mergeLocalRoster does that with the result.
CrewInfo registryTeam(const RegistryCrew &crew,
                      const std::optional<QHash<QString, PaneEntry>> &paneIndex,
                      const QHash<QString, PaneStatus> &statuses, const RouterTags &tags)
{
    const QHash<QString, BrivaneCore::TagKey> crewTags = tags.value(crew.crewId);
    // Gives no value both when there is no index and when the pane is not in it. Code that must
    // tell the two apart tests paneIndex as well.
    const auto livePane = [&paneIndex](const QString &paneId) -> std::optional<PaneEntry> {
        if (!paneIndex)
            return std::nullopt;
        const auto it = paneIndex->constFind(paneId);
        return it == paneIndex->constEnd() ? std::nullopt : std::optional<PaneEntry>(*it);
    };

    QList<RegistryMember> workers;
    for (const RegistryMember &member : crew.members) {
        // The manager has its own fields on the team, so it is kept out of the workers, whether
        // recognised by pane id or by role.
        if (member.paneId == crew.managerPaneId || member.role == u"manager"_s)
            continue;
        if (const auto live = livePane(member.paneId)) {
            // The pane has moved to another team.
            if (live->crewId && !live->crewId->isEmpty() && live->crewId != crew.crewId &&
                live->crewTagPresent != false)
                continue;
        }
        workers.append(member);
    }
    // Second source of workers: live panes that name this crew but have no entry in the registry.
    // The set of registered ids keeps a pane from being listed twice.
    if (paneIndex) {
        QSet<QString> registered;
        for (const RegistryMember &member : std::as_const(workers))
            registered.insert(member.paneId);
        QList<PaneEntry> unregistered;
        for (const PaneEntry &pane : *paneIndex) {
            // The pane's own role comes before the one on its crew tag; with neither, the pane is
            // a worker.
            const QString role = pane.role.or_else([&] { return pane.crewTagRole; })
                                     .value_or(u"worker"_s);
            if (pane.paneId == crew.managerPaneId || registered.contains(pane.paneId) ||
                pane.crewId != crew.crewId || pane.crewTagPresent == false ||
                role == u"manager"_s)
                continue;
            unregistered.append(pane);
        }
        // Hash order is arbitrary; pane order keeps reloads equal.
        std::stable_sort(unregistered.begin(), unregistered.end(),
                         [](const PaneEntry &a, const PaneEntry &b) { return a.paneId < b.paneId; });
        for (const PaneEntry &pane : std::as_const(unregistered)) {
            // Id and role are enough here, because registryMember takes the model, task and state
            // from the live pane or its status.
            RegistryMember member;
            member.paneId = pane.paneId;
            member.role = pane.role.or_else([&] { return pane.crewTagRole; })
                              .value_or(u"worker"_s);
            workers.append(member);
        }
    }

    CrewInfo team;
    team.crewId = crew.crewId;
    team.project = crew.project;
    team.displayName = crew.displayName;
    team.managerPaneId = crew.managerPaneId;
    team.managerModel = crew.managerModel.value_or(u"\u2014"_s);
    team.lifecycle = crew.lifecycle.value_or(u"persistent"_s);
    for (const RegistryMember &worker : std::as_const(workers)) {
        const auto status = statuses.constFind(worker.paneId);
        team.members.append(registryMember(
            worker, livePane(worker.paneId),
            status == statuses.constEnd() ? std::nullopt : std::optional<PaneStatus>(*status),
            crew, crewTags));
    }
    const std::optional<PaneEntry> manager = livePane(crew.managerPaneId);
    std::optional<BrivaneCore::TeamSummary> summary = manager ? manager->teamSummary : std::nullopt;
    // Used when the manager's pane has no summary: the first worker whose live pane has one
    // supplies it, registered workers before the others.
    for (qsizetype i = 0; !summary && i < workers.size(); ++i) {
        if (const auto live = livePane(workers.at(i).paneId))
            summary = live->teamSummary;
    }
    if (manager) {
        team.windowId = manager->takeoverHomeWindowId.value_or(manager->windowId);
        team.managerKind = manager->agentKind;
        team.managerProcessName = manager->cmd;
        team.managerHealthAlertSummary = alertSummary(*manager);
        team.managerUnavailableReason = manager->unavailableReason;
    } else if (paneIndex) {
        // The daemon answered without the manager's pane: it is gone, the team's window is
        // where its workers are.
        for (const CrewMember &member : std::as_const(team.members)) {
            if (const auto live = livePane(member.paneId)) {
                team.windowId = live->takeoverHomeWindowId.value_or(live->windowId);
                break;
            }
        }
    }
    // True only when the daemon has answered and the manager's pane is not among its panes.
    // Without an answer the manager is unknown, not gone.
    team.managerPaneGone = paneIndex && !manager;
    if (team.managerPaneGone)
        team.managerState = u"exited"_s;
    else
        team.managerState = summary && summary->managerState
                                ? summary->managerState
                                : std::optional(paneWorkState(manager).state);
    team.teamSummary = summary;
    return team;
}

QList<CrewInfo> mergeLocalRoster(const QList<RegistryCrew> &registry,
                                 const std::optional<QList<PaneEntry>> &panes,
                                 const QHash<QString, PaneStatus> &statuses, const RouterTags &tags)
{
    // Stays empty when there is no pane list, which carries the difference between "no answer" and
    // "no panes" into registryTeam.
    std::optional<QHash<QString, PaneEntry>> index;
    if (panes) {
        index.emplace();
        for (const PaneEntry &pane : *panes)
            index->insert(pane.paneId, pane);
    }
    QList<CrewInfo> teams;
    for (const RegistryCrew &crew : registry) {
        if (index) {
            // A killed manager pane keeps the team while a worker lives; a pane of another
            // team under the manager's id does not.
            const auto manager = index->constFind(crew.managerPaneId);
            // A manager pane that names no crew at all also differs here, so its crew is left out
            // as well.
            if (manager != index->constEnd() && manager->crewId != crew.crewId)
                continue;
        }
        CrewInfo team = registryTeam(crew, index, statuses, tags);
        if (index) {
            // Looks at the finished members, so a live pane found only by its crew id also keeps
            // the team. A crew whose manager and workers are all gone is left out.
            const bool live = index->contains(team.managerPaneId) ||
                              std::any_of(team.members.begin(), team.members.end(),
                                          [&index](const CrewMember &member) {
                                              return index->contains(member.paneId);
                                          });
            if (!live)
                continue;
        }
        teams.append(std::move(team));
    }
    // Window entries come from live panes alone, so without a pane list the roster holds just the
    // registered teams.
    if (panes)
        teams += localWindowTeams(*panes);
    return teams;
}

} // namespace VaskelDesktop::CrewRosterMerge
