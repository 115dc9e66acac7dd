#pragma once

#include <QString>

namespace VaskelDesktop {

/// Why the Agents page's data is missing or stale, as the main window tells it; the text keys
/// are the case's prefix followed by ".title", ".body" or ".saved".
enum class AgentsOfflineReason { network, daemon, relay, reconnecting };

/// "offline.network", "offline.mac", "offline.relay" or "offline.reconnecting".
inline QString offlineKeyPrefix(AgentsOfflineReason reason)
{
    switch (reason) {
    case AgentsOfflineReason::network:
        return QStringLiteral("offline.network");
    case AgentsOfflineReason::daemon:
        return QStringLiteral("offline.mac");
    case AgentsOfflineReason::relay:
        return QStringLiteral("offline.relay");
    case AgentsOfflineReason::reconnecting:
        break;
    }
    return QStringLiteral("offline.reconnecting");
}

} // namespace VaskelDesktop
