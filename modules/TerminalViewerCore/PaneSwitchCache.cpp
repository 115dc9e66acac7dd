/*
 * Derives the identities by which the cache decides whether a pane keeps its ticket.
 */
#include "PaneSwitchCache.h"

namespace TerminalViewerCore {

PaneSwitchIdentity PaneSwitchIdentity::of(const ControlPlaneCore::PaneEntry &entry)
{
    // Values are matched by position, so this order must follow the field order of the struct.
    return {entry.registeredAt, entry.tmuxSocket, entry.tmuxEpoch, entry.crewId};
}

QHash<QString, PaneSwitchIdentity>
paneSwitchIdentities(const QList<ControlPlaneCore::PaneEntry> &roster)
{
    QHash<QString, PaneSwitchIdentity> identities;
    for (const auto &entry : roster) {
        if (!entry.paneId.isEmpty())
            identities.insert(entry.paneId, PaneSwitchIdentity::of(entry));
    }
    return identities;
}

} // namespace TerminalViewerCore
