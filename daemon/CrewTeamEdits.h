#pragma once

#include "CrewState.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

/// The "crew" actions that change a whole crew or read the crew forms' lists.
namespace Daemon::CrewTeamEdits {

/// "set-specialization" {"crewId", "memberId", "specialization": text or null to clear}.
QCoro::Task<CommandOutcome> setSpecialization(CrewStatePtr state, QJsonObject args);
/// "specialization-options": [{"id", "label"}].
QCoro::Task<CommandOutcome> specializationOptions(CrewStatePtr state, QJsonObject args);
/// "rename" {"crewId", "displayName"}: {"ok", "error"?}.
QCoro::Task<CommandOutcome> rename(CrewStatePtr state, QJsonObject args);
/// "disband" {"project"}: every crew of the project ends: its panes, then its registry rows.
/// Worktrees stay. {"type": "crew-disband", "ok", "error"?}.
QCoro::Task<CommandOutcome> disband(CrewStatePtr state, QJsonObject args);
/// "restore-manager" {"project"}: starts the manager's agent again when it exited or its pane
/// is gone. {"ok", "error"?}.
QCoro::Task<CommandOutcome> restoreManager(CrewStatePtr state, QJsonObject args);
/// "recover-manager" {"target": crew id or project}: restarts the manager, running or not, or
/// starts a new manager pane when its pane is gone.
QCoro::Task<CommandOutcome> recoverManager(CrewStatePtr state, QJsonObject args);
/// "models": {"catalog"}.
QCoro::Task<CommandOutcome> models(CrewStatePtr state, QJsonObject args);
/// "templates": {"templates"}.
QCoro::Task<CommandOutcome> templates(CrewStatePtr state, QJsonObject args);

} // namespace Daemon::CrewTeamEdits
