#pragma once

#include "DaemonPaths.h"

namespace Daemon {

class CommandLine;
class CommandRegistry;

/// Questions agents ask their owner from a pane ("agent-ask:<uuid>"): the streamed
/// "agent-ask" that registers one and waits for its answer, "agent-asks" listing the open
/// ones, and "agent-ask-answer" completing one. "agent-ask-answer" with "relayOrigin" and
/// "bearer" also posts the answer to the relay, but only when that is the relay this daemon
/// is paired with (from `paths`); it answers {"status", "kind"}: 200 "answered" or
/// "dismissed", 404 "gone" for a question that is not open.
void registerAgentAskCommands(CommandRegistry &registry, DaemonPaths paths);

/// `vaskel agent-ask --pane PANE`: reads a question on standard input, asks it through the
/// daemon, prints the chosen labels (one a line); exit 2 when dismissed or expired.
void registerAgentAskCommandLine(CommandLine &commandLine);

} // namespace Daemon
