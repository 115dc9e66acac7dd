#pragma once

#include "PaneRow.h"

#include <QList>
#include <QString>

namespace TerminalViewerCore {

/// One sidebar group of rows, made from a layout section; identified by `id`.
struct PaneGroup
{
    /// The section key: "crew:" or "window:" and an identifier.
    QString id;
    QString title;
    /// In display order.
    QList<PaneRow> rows;
    /// Always false from `PaneGrouping::groups`.
    bool isStale = false;
    /// How many of `rows` are running.
    qsizetype runningCount = 0;

    bool operator==(const PaneGroup &) const = default;
};

} // namespace TerminalViewerCore
