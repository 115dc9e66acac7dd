#pragma once

#include <memory>

namespace Daemon {

class CommandRegistry;
struct DaemonContext;
class Tmux;

/// Registers the live streams on `registry`, served by `tmux`:
/// - "watch": the pane roster, one `RosterMonitor` shared by every watcher;
/// - "terminal-attach": one `TerminalAttachStream` per request, known by its session id,
///   "local-" followed by the request id;
/// - "terminal-input" {"sessionId", "data": base64 of one terminal frame}: the frame handed to
///   that attachment, answered once tmux took it;
/// - "terminal-detach" {"sessionId"}: ends that attachment; answered, and its stream done.
/// The handlers share their state and keep it (and `tmux`) alive as long as the registry holds
/// them.
void registerStreamCommands(CommandRegistry &registry, DaemonContext &context,
                            std::shared_ptr<Tmux> tmux);
/// As above, on a tmux of its own made by `makeTmux`.
void registerStreamCommands(CommandRegistry &registry, DaemonContext &context);

} // namespace Daemon
