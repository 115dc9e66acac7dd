/*
 * Works out what a team's menu, rename alert and add form show from crew data and typed text. The
 * functions keep no state between calls and leave their arguments unchanged, so a page can call
 * them again on each keystroke. Where a message is optional, an empty result means there is
 * nothing to show.
 */
#include "Agents/AgentsActionRules.h"

#include "Crew/CrewNamingRules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::AgentsActionRules {

QList<TeamMenuEntry> teamMenuEntries(const CrewInfo &crew,
                                     const AgentsMemberRules::ManagerRecoveryState &recovery)
{
    QList<TeamMenuEntry> entries;
    // The three flags that close each entry are, in order, enabled, destructive and divider
    // before.
    entries.append({u"add"_s, u"macos.agents.menu.add"_s, u"plus"_s,
                    !AgentsMemberRules::workerCapReached(crew), false, false});
    entries.append({u"rename"_s,
                    crew.isAgentGroup ? u"macos.agents.menu.rename"_s : u"Rename team"_s,
                    u"pencil"_s, true, false, false});
    // `eligible` decides whether the entry is listed at all, `canRecover` whether it can be
    // clicked.
    if (recovery.eligible)
        entries.append({u"recover_manager"_s, u"macos.agents.menu.recover_manager"_s,
                        u"arrow.clockwise"_s, recovery.canRecover, false, false});
    if (!crew.isAgentGroup)
        entries.append(
            {u"stop_all"_s, u"macos.agents.menu.stop_all"_s, u"stop.circle"_s, true, false, true});
    // The menu gets one divider either way: above stop_all for a team, and here for a group, which
    // has no stop_all.
    entries.append({u"delete"_s, u"macos.agents.menu.delete"_s, u"trash"_s, true, true,
                    crew.isAgentGroup});
    return entries;
}

QString addAgentKind(const CrewInfo &crew, const QList<TerminalViewerCore::PaneAgentKind> &creatable,
                     const std::optional<AgentModelOption::Scores> &scores,
                     const DesktopIsolationCore::Defaults *defaults)
{
    using TerminalViewerCore::PaneAgentKind;
    if (crew.managerKind)
        return *crew.managerKind;
    if (crew.agentGroupKind)
        return *crew.agentGroupKind;
    // Reached only when the crew names no kind itself. An empty `creatable` falls back to this
    // fixed list, so there is always something to prefer from.
    const QList<PaneAgentKind> offered =
        !creatable.isEmpty()
            ? creatable
            : QList<PaneAgentKind>{PaneAgentKind::Codex, PaneAgentKind::Agy,
                                   PaneAgentKind::Claude, PaneAgentKind::OpenCode,
                                   PaneAgentKind::DshTui, PaneAgentKind::Pi,
                                   PaneAgentKind::CodeBuddy, PaneAgentKind::Cursor};
    return TerminalViewerCore::rawValue(
        AgentModelOption::preferredManagerKind(offered, {}, scores, defaults));
}

QString renameHelpKey(const QString &typed)
{
    return CrewNamingRules::validateWindowName(typed).value_or(u"window.name.help"_s);
}

bool renameSaveEnabled(const QString &typed, bool mutationInFlight)
{
    // The validator returns a value for a bad name and none for a good one, hence the negation.
    return !CrewNamingRules::validateWindowName(typed) && !mutationInFlight;
}

bool isValidRole(const QString &role)
{
    // A first letter, then up to 31 more characters: "qa-2" passes, "2qa" and "QA" don't. Static,
    // so the pattern is built once.
    static const QRegularExpression rule(u"^[a-z][a-z0-9-]{0,31}$"_s);
    return rule.match(role).hasMatch();
}

std::optional<QString>
branchErrorKey(const QString &typed, const CrewInfo &crew, bool remoteMachine,
               const std::optional<CrewControlManager::WorktreeAddFailure> &failure)
{
    if (typed.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QString> slug = CrewNamingRules::normalizedBranchSlug(typed);
    if (!slug)
        return u"macos.agents.branch_invalid"_s;
    for (const CrewMember &member : crew.members) {
        // Compares the normalized slug, not the typed text: the slug fix-login clashes with a
        // member on crew/fix-login.
        if (member.branch == u"crew/"_s + *slug)
            return u"macos.agents.branch_duplicate"_s;
    }
    if (remoteMachine)
        return u"macos.agents.branch_local_only"_s;
    // A refusal holds for one crew and one slug, so typing a different branch makes its message go
    // away.
    if (failure && failure->crewId == crew.crewId && failure->slug == *slug)
        return failure->key;
    return std::nullopt;
}

std::optional<QString> workerCapMessageKey(const CrewInfo &crew)
{
    // The same check disables the menu's add entry, so the two agree.
    if (!AgentsMemberRules::workerCapReached(crew))
        return std::nullopt;
    return AgentsMemberRules::workerCapKey(crew);
}

} // namespace VaskelDesktop::AgentsActionRules
