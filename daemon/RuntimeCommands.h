#pragma once

namespace Daemon {

class CommandRegistry;
struct DaemonContext;

/// The control protocol this daemon speaks.
inline constexpr auto kProtocolName = "vaskel-control";
inline constexpr int kProtocolMajor = 1;
inline constexpr int kProtocolMinor = 0;

/// Registers "ping" ({"alive": true, "ts": milliseconds since the epoch}) and "runtime-info"
/// (protocol, daemon identity, the registry's command names as capabilities, host facts).
/// `registry` and `context` must outlive every request.
void registerRuntimeCommands(CommandRegistry &registry, const DaemonContext &context);

} // namespace Daemon
