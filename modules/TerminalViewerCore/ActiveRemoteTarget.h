#pragma once

#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// The remote daemon the viewer looks at, as the relay knows it.
struct ActiveRemoteTarget
{
    /// The relay's identifier of the daemon; sent with every relay pane request.
    qint64 daemonId = 0;
    /// The machine's display name; not used by the relay pane source.
    std::optional<QString> machineName;

    friend bool operator==(const ActiveRemoteTarget &, const ActiveRemoteTarget &) = default;
};

} // namespace TerminalViewerCore
