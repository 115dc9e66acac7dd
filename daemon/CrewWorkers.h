#pragma once

#include "CrewState.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

namespace Daemon::CrewWorkers {

/// "add-worker" {"crewId", "count", "requestId"?, "agent"?, "worktree"?}: starts `count`
/// workers beside the crew's manager, in a new git worktree when "worktree" names a branch
/// slug. A repeated "requestId" adds nothing and answers the first reply again.
QCoro::Task<CommandOutcome> addWorker(CrewStatePtr state, QJsonObject args);

/// "release" {"paneId"}: ends a worker's pane and takes it out of its crew; its worktree stays.
QCoro::Task<CommandOutcome> release(CrewStatePtr state, QJsonObject args);

/// "replace" {"paneId", "kind", "observedModel"?, "tmuxSocket", "tmuxServerPid"}: starts the
/// agent again in a worker's exited pane, when the socket and pid name the daemon's own live
/// tmux server.
QCoro::Task<CommandOutcome> replace(CrewStatePtr state, QJsonObject args);

} // namespace Daemon::CrewWorkers
