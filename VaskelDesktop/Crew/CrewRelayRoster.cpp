/*
 * Builds roster entries from a flat list of relay rows, one row per pane. remoteRoster sends rows
 * that name a crew through relayTeams and the others through relayWindowTeams; a row with neither
 * a crew nor a window is dropped. Both group the rows by key, keeping their order inside a group,
 * and build one entry per group with relayTeam or looseWindowTeam. No state is kept between calls,
 * so the result depends only on the rows passed in.
 */
#include "CrewRelayRoster.h"

#include "CrewRosterMerge.h"

#include <TerminalViewerCore/PaneAgentKind.h>

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;
using DesktopIsolationCore::MemberStatus;

namespace VaskelDesktop::CrewRelayRoster {

namespace {

// Absent both when the row has no alert and when its alert offers no summary.
std::optional<QString> alertSummary(const Row &row)
{
    return row.healthAlert ? row.healthAlert->displaySummary() : std::nullopt;
}

// Any one of three signs is enough: the displayed state, a reason that is not blank, or an alert
// of level "error". The state is trimmed and lowercased, so " Unavailable " counts.
bool isUnavailable(const Row &row)
{
    if (row.displayState && row.displayState->trimmed().toLower() == u"unavailable"_s)
        return true;
    if (row.unavailableReason && !row.unavailableReason->trimmed().isEmpty())
        return true;
    return row.healthAlert && row.healthAlert->level &&
           row.healthAlert->level->toLower() == u"error"_s;
}

// Rows without a time are skipped; the result is absent only when no row has one.
std::optional<double> latestActivity(const QList<Row> &rows)
{
    std::optional<double> latest;
    for (const Row &row : rows) {
        if (row.lastActivityAt && (!latest || *row.lastActivityAt > *latest))
            latest = row.lastActivityAt;
    }
    return latest;
}

// Takes a pointer to the field so that one loop serves fields of different types. Row order
// decides, and an empty string counts as present.
template <typename T>
std::optional<T> firstPresent(const QList<Row> &rows, std::optional<T> Row::*field)
{
    for (const Row &row : rows) {
        if (row.*field)
            return row.*field;
    }
    return std::nullopt;
}

// The home window wins over the current one, so a pane that was taken over stays grouped with its
// home. relayWindowTeams passes only rows with at least one of the two ids.
QString windowKeyOf(const Row &row)
{
    return row.takeoverHomeWindowId.value_or(row.windowId.value_or(QString()));
}

// An empty id counts as none, which sends the row to the window entries.
bool namesCrew(const Row &row)
{
    return row.crewId && !row.crewId->isEmpty();
}

} // namespace

bool isMeaningfulAgentKind(const std::optional<QString> &kind)
{
    return CrewRosterMerge::isAgentKindText(kind);
}

bool commandNamesAgent(const std::optional<QString> &command)
{
    return command && CrewRosterMerge::isAgentProcess(*command);
}

CrewMember relayMember(const Row &row)
{
    CrewMember member;
    member.paneId = row.paneId;
    member.role = row.role.value_or(u"worker"_s);
    const auto &status = row.memberStatus.wrappedValue;
    // An unavailable member gets no context percentage and takes its reason from the alert summary
    // first, then from the row; otherwise state and percentage come from the reported status.
    if (isUnavailable(row)) {
        member.state = u"unavailable"_s;
        const std::optional<QString> summary = alertSummary(row);
        member.statusReason = summary ? summary : row.unavailableReason;
    } else {
        member.state = MemberStatus::resolve(status, row.status);
        member.contextPct = MemberStatus::contextPct(row.contextPct, status);
    }
    member.model = row.model;
    member.agentKind = row.agentKind;
    member.unavailableReason = row.unavailableReason;
    member.processName = row.agent;
    member.task = CrewRosterMerge::normalizedTaskText(row.task);
    member.healthAlertSummary = alertSummary(row);
    return member;
}

// Separates the manager's row from the members. Without a manager row the entry is still built:
// the pane id stays empty, the model stays a dash, and shared values come from the other rows.
CrewInfo relayTeam(const QString &crewId, const QList<Row> &rows)
{
    // An absent role never equals "manager", so such a row is listed as a member, and relayMember
    // makes it a worker.
    const auto managerRow = std::find_if(rows.begin(), rows.end(), [](const Row &row) {
        return row.role == u"manager"_s;
    });
    const Row *manager = managerRow == rows.end() ? nullptr : &*managerRow;

    CrewInfo team;
    team.crewId = crewId;
    for (const Row &row : rows) {
        if (row.role != u"manager"_s)
            team.members.append(relayMember(row));
    }
    // The manager's own value comes first; the other rows only fill in when it has none. The
    // display name below follows the same order.
    team.teamSummary = manager && manager->teamSummary
                           ? manager->teamSummary
                           : firstPresent(rows, &Row::teamSummary);
    team.project = manager ? manager->project : rows.isEmpty() ? QString() : rows.first().project;
    team.displayName = manager && manager->crewDisplayName
                           ? manager->crewDisplayName
                           : firstPresent(rows, &Row::crewDisplayName);
    team.lifecycle = u"persistent"_s;
    team.managerModel = u"\u2014"_s;
    team.lastActivityAt = latestActivity(rows);
    if (manager) {
        team.managerPaneId = manager->paneId;
        // Tries the manager model, then the row's plain model, then the dash, because this field
        // is a plain string and cannot be absent.
        team.managerModel =
            manager->managerModel.or_else([&] { return manager->model; }).value_or(u"\u2014"_s);
        team.managerKind = manager->agentKind;
        team.managerProcessName = manager->agent;
        team.managerHealthAlertSummary = alertSummary(*manager);
        team.managerUnavailableReason = manager->unavailableReason;
        // The summary's state outranks the signs of unavailability, and the resolved status is
        // used only when neither applies.
        if (team.teamSummary && team.teamSummary->managerState)
            team.managerState = team.teamSummary->managerState;
        else if (isUnavailable(*manager))
            team.managerState = u"unavailable"_s;
        else
            team.managerState =
                MemberStatus::resolve(manager->memberStatus.wrappedValue, manager->status);
    } else if (team.teamSummary) {
        team.managerState = team.teamSummary->managerState;
    }
    return team;
}

QList<CrewInfo> relayTeams(const QList<Row> &rows)
{
    // QHash has no dependable order, so the ids are collected separately and sorted; the same rows
    // then always give the same sequence of teams.
    QStringList ids;
    QHash<QString, QList<Row>> groups;
    for (const Row &row : rows) {
        if (!namesCrew(row))
            continue;
        // Must run before the append below, because operator[] creates the group and the id would
        // then never be listed.
        if (!groups.contains(*row.crewId))
            ids.append(*row.crewId);
        groups[*row.crewId].append(row);
    }
    std::sort(ids.begin(), ids.end());
    QList<CrewInfo> teams;
    for (const QString &id : std::as_const(ids))
        teams.append(relayTeam(id, groups.value(id)));
    return teams;
}

// The window's kind, name and creation time come from the rows at home in it, while the member
// list also includes rows taken over from it. If there are no home rows, the entry becomes a
// "terminal" named "Terminal".
CrewInfo looseWindowTeam(const QString &windowId, const QList<Row> &rows)
{
    QList<Row> home;
    for (const Row &row : rows) {
        if (!row.takeoverHomeWindowId)
            home.append(row);
    }
    const bool hasAgent = std::any_of(home.begin(), home.end(), [](const Row &row) {
        return isMeaningfulAgentKind(row.agentKind) || commandNamesAgent(row.agent);
    });
    const bool solo =
        std::any_of(home.begin(), home.end(), [](const Row &row) { return row.soloWindow == true; });
    // An agent outranks the solo mark: window "@4" with both gets the id "group:@4", though its
    // name is still "Solo".
    const QString kind = hasAgent ? u"group"_s : solo ? u"solo"_s : u"terminal"_s;

    CrewInfo team;
    team.crewId = kind + u':' + windowId;
    team.project = team.crewId;
    if (solo) {
        team.displayName = u"Solo"_s;
    } else {
        const auto named = std::find_if(home.begin(), home.end(), [](const Row &row) {
            return row.windowName && !row.windowName->isEmpty();
        });
        team.displayName = named == home.end() ? u"Terminal"_s : *named->windowName;
    }
    team.lifecycle = kind;
    for (const Row &row : rows) {
        // The reported kind is preferred, then the command if it names an agent; anything else
        // stays a shell.
        QString memberKind = u"shell"_s;
        if (row.agentKind)
            memberKind = *row.agentKind;
        else if (commandNamesAgent(row.agent))
            memberKind = *row.agent;
        CrewMember member;
        member.paneId = row.paneId;
        member.role = memberKind;
        member.agentKind = memberKind;
        member.takeoverHomeWindowId = row.takeoverHomeWindowId;
        // A shell shows a fixed label even if the row has a model. Another kind shows the row's
        // model, or else the label of a known kind; with neither, the model stays absent.
        if (memberKind == u"shell"_s)
            member.model = QString::fromLatin1(CrewRosterMerge::kShellLabel);
        else if (row.model)
            member.model = row.model;
        else if (const auto known = TerminalViewerCore::paneAgentKindFromRaw(memberKind))
            member.model = TerminalViewerCore::displayLabel(*known);
        const auto &status = row.memberStatus.wrappedValue;
        member.state = MemberStatus::resolve(status, row.status);
        member.contextPct = MemberStatus::contextPct(row.contextPct, status);
        member.task = CrewRosterMerge::normalizedTaskText(row.task);
        member.processName = row.agent;
        team.members.append(member);
    }
    // Ids are compared as text, so "%10" comes before "%9".
    std::stable_sort(team.members.begin(), team.members.end(),
                     [](const CrewMember &a, const CrewMember &b) { return a.paneId < b.paneId; });
    // Exactly one of the two flags is set, which is what keeps groups and loose windows apart in
    // CrewInfo.
    team.isAgentGroup = hasAgent;
    team.isLooseWindow = !hasAgent;
    team.windowId = windowId;
    team.createdAt = firstPresent(home, &Row::groupCreatedAt);
    team.lastActivityAt = latestActivity(rows);
    team.agentGroupKind = firstPresent(rows, &Row::agentKind);
    team.teamSummary = firstPresent(rows, &Row::teamSummary);
    return team;
}

QList<CrewInfo> relayWindowTeams(const QList<Row> &rows)
{
    QStringList keys;
    QHash<QString, QList<Row>> groups;
    for (const Row &row : rows) {
        // The exact opposite of the test in relayTeams, so no row lands in both lists; rows
        // without a window id have no key to group by.
        if (namesCrew(row) || (!row.takeoverHomeWindowId && !row.windowId))
            continue;
        const QString key = windowKeyOf(row);
        if (!groups.contains(key))
            keys.append(key);
        groups[key].append(row);
    }
    QList<CrewInfo> teams;
    for (const QString &key : std::as_const(keys))
        teams.append(looseWindowTeam(key, groups.value(key)));
    // Sets the final order. The keys were collected in order of appearance, so the sort starts
    // from the same sequence for the same rows.
    CrewRosterMerge::sortWindowTeams(teams);
    return teams;
}

QList<CrewInfo> remoteRoster(const QList<Row> &rows)
{
    // Teams come first, then windows, each part in its own order.
    return relayTeams(rows) + relayWindowTeams(rows);
}

} // namespace VaskelDesktop::CrewRelayRoster
