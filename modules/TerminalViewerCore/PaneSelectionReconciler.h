#pragma once

#include <QList>
#include <QString>

#include <optional>

/// Chooses the pane to select when a roster arrives and none is selected.
namespace TerminalViewerCore::PaneSelectionReconciler {

struct Selection
{
    std::optional<QString> paneId;
    /// The remembered pane was restored (not a fallback to the first pane).
    bool isRestoredMemory = false;

    bool operator==(const Selection &) const = default;
};

/// The remembered pane when `liveIds` holds it exactly, else the first live pane, else none.
Selection resolve(const QList<QString> &liveIds, const std::optional<QString> &remembered);

} // namespace TerminalViewerCore::PaneSelectionReconciler
