/*
 * Falls back from the remembered pane to the head of the list, so the caller's order of `liveIds`
 * decides the substitute.
 */
#include "PaneSelectionReconciler.h"

namespace TerminalViewerCore::PaneSelectionReconciler {

Selection resolve(const QList<QString> &liveIds, const std::optional<QString> &remembered)
{
    if (remembered && liveIds.contains(*remembered))
        return {remembered, true};
    if (liveIds.isEmpty())
        return {std::nullopt, false};
    return {liveIds.first(), false};
}

} // namespace TerminalViewerCore::PaneSelectionReconciler
