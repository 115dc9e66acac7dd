#pragma once

namespace VaskelDesktop {

/// The connection dot of the pane header.
enum class TerminalHeaderConnection {
    Dot,
    Quiet,
    Connecting,
    CheckingLocalConnection,
    Reconnecting
};

} // namespace VaskelDesktop
