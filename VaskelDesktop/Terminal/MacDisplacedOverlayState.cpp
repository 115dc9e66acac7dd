#include "Terminal/MacDisplacedOverlayState.h"

#include "Terminal/MacRealTermState.h"

namespace VaskelDesktop {

void MacDisplacedOverlayState::record(const MacTerminalSurfaceIdentity &identity,
                                      const BrivaneCore::TerminalProtocol::ExitPayload &exit)
{
    for (auto &entry : m_exits) {
        if (entry.first == identity) {
            entry.second = exit;
            return;
        }
    }
    m_exits.append({identity, exit});
}

std::optional<BrivaneCore::TerminalProtocol::ExitPayload>
MacDisplacedOverlayState::lookup(const MacTerminalSurfaceIdentity &identity) const
{
    for (const auto &entry : m_exits) {
        if (entry.first == identity)
            return entry.second;
    }
    return std::nullopt;
}

bool MacDisplacedOverlayState::clearForReopen(const MacTerminalSurfaceIdentity &identity)
{
    for (qsizetype i = 0; i < m_exits.size(); ++i) {
        if (!(m_exits[i].first == identity))
            continue;
        const TerminalEndReason reason =
            TerminalEndReason::fromProtocolReason(m_exits[i].second.reason.value_or(QString()));
        if (!reason.isReopenable())
            return false;
        m_exits.removeAt(i);
        return true;
    }
    return false;
}

} // namespace VaskelDesktop
