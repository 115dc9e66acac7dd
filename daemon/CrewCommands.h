#pragma once

#include <memory>

namespace Daemon {

class CommandRegistry;
struct DaemonContext;
class Tmux;

/// Registers the crew commands on `registry`, served by `tmux`: "crew" with its "action"
/// (daemon/README.md lists them), "agent-group-create", "agent-group-add",
/// "agent-group-rename", "crew-window-list", "crew-window-delete" and "agent-quotas". The
/// handlers share their state and keep it alive as long as the registry holds them.
void registerCrewCommands(CommandRegistry &registry, DaemonContext &context,
                          std::shared_ptr<Tmux> tmux);

} // namespace Daemon
