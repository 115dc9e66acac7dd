#pragma once

#include "Terminal/MacRealTerminalWebView.h"

#include <BrivaneCore/TerminalProtocol.h>

#include <QList>

#include <optional>
#include <utility>

namespace VaskelDesktop {

/// The last viewer exit reported for each surface identity; one entry per identity. Main thread.
class MacDisplacedOverlayState
{
public:
    /// Replaces any earlier exit of `identity`.
    void record(const MacTerminalSurfaceIdentity &identity,
                const BrivaneCore::TerminalProtocol::ExitPayload &exit);
    std::optional<BrivaneCore::TerminalProtocol::ExitPayload>
    lookup(const MacTerminalSurfaceIdentity &identity) const;
    /// Removes the exit of `identity` when its end may be reopened (a displacement or a plain
    /// session end); true when it removed one.
    bool clearForReopen(const MacTerminalSurfaceIdentity &identity);

    bool operator==(const MacDisplacedOverlayState &) const = default;

private:
    QList<std::pair<MacTerminalSurfaceIdentity, BrivaneCore::TerminalProtocol::ExitPayload>>
        m_exits;
};

} // namespace VaskelDesktop
