#pragma once

#include "CommandRegistry.h"
#include "CrewState.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <memory>

namespace Daemon {

class Tmux;

/// Agent groups: windows of 2, 4, 6 or 8 agent panes of one kind, outside any crew.
namespace CrewGroups {

/// Whether an agent group may have `panes` panes.
bool isGroupSize(qint64 panes);

/// "agent-group-create" {"count", "model": agent kind, "windowName"?}.
QCoro::Task<CommandOutcome> create(CrewStatePtr state, QJsonObject args);
/// "agent-group-add" {"windowId", "count" (1 to 8), "model"}: a group grows by any count; only
/// a new group must have a group size.
QCoro::Task<CommandOutcome> add(CrewStatePtr state, QJsonObject args);
/// "agent-group-rename" {"paneId", "name"}: renames the pane's window. {"ok", "error"?}.
QCoro::Task<CommandOutcome> rename(CrewStatePtr state, QJsonObject args);

/// "kill" {"windowId"}: ends the window and its panes ("pane_deleted" for their viewers);
/// refused for a window holding a pane of a crew the registry of `dataHome` knows.
/// {"killed": "window", "windowId"}.
QCoro::Task<CommandOutcome> killWindow(std::shared_ptr<Tmux> tmux, QString dataHome,
                                       QString windowId);

} // namespace CrewGroups

} // namespace Daemon
