#pragma once

namespace Daemon {

class CommandLine;
class CommandRegistry;

/// Questions agents ask their owner from a pane ("agent-ask:<uuid>"): the streamed
/// "agent-ask" that registers one and waits for its answer, "agent-asks" listing the open
/// ones, and "agent-ask-answer" completing one.
void registerAgentAskCommands(CommandRegistry &registry);

/// `vaskel agent-ask --pane PANE`: reads a question on standard input, asks it through the
/// daemon, prints the chosen labels (one a line); exit 2 when dismissed or expired.
void registerAgentAskCommandLine(CommandLine &commandLine);

} // namespace Daemon
