#pragma once

#include "Agents/AgentsMemberRules.h"

#include "Crew/AgentModelOption.h"
#include "Crew/CrewControlManager.h"

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop::AgentsActionRules {

/// One entry of a team's menu, before the page binds its handler.
struct TeamMenuEntry
{
    QString action;
    QString titleKey;
    QString systemImage;
    bool enabled = true;
    bool destructive = false;
    bool dividerBefore = false;
    bool operator==(const TeamMenuEntry &) const = default;
};

/// add, rename, recover_manager (when it can recover), stop_all (not for groups), delete.
QList<TeamMenuEntry> teamMenuEntries(const CrewInfo &crew,
                                     const AgentsMemberRules::ManagerRecoveryState &recovery);

/// The kind the add form starts with: the team's manager kind, else its group kind, else the
/// preferred manager kind among `creatable` (the fixed add list when that is empty), with the
/// agent scores and the last manager kind remembered in `defaults`.
QString addAgentKind(const CrewInfo &crew, const QList<TerminalViewerCore::PaneAgentKind> &creatable,
                     const std::optional<AgentModelOption::Scores> &scores,
                     const DesktopIsolationCore::Defaults *defaults);

/// The alert's message key for a typed window name: its error, else "window.name.help".
QString renameHelpKey(const QString &typed);
/// Save of a rename: a name the window rule takes, and no change in flight.
bool renameSaveEnabled(const QString &typed, bool mutationInFlight);

/// A role the daemon stores: `^[a-z][a-z0-9-]{0,31}$`.
bool isValidRole(const QString &role);

/// The add form's branch message key (none when there is nothing to say): invalid, a branch a
/// member holds, remote machine, then the daemon's refusal recorded for this slug.
std::optional<QString>
branchErrorKey(const QString &typed, const CrewInfo &crew, bool remoteMachine,
               const std::optional<CrewControlManager::WorktreeAddFailure> &failure);

/// The add form's cap message key; none while places are free.
std::optional<QString> workerCapMessageKey(const CrewInfo &crew);

} // namespace VaskelDesktop::AgentsActionRules
