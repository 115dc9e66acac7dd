#pragma once

#include "CrewState.h"

#include <ControlPlaneCore/CrewRegistryRecords.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

/// The workspace layout of the crews' windows: "per-team" (a crew's manager and workers share
/// its window) or "command-room" (every manager in one "command-room" window, the workers in
/// their crew's window), with a window cap: the most panes one window holds. Kept in
/// `<data home>/daemon/topology.json`.
namespace Daemon::CrewTopology {

inline constexpr int kMinWindowCap = 2;
inline constexpr int kMaxWindowCap = 100;
inline constexpr int kDefaultWindowCap = 4;

/// One window the layout wants: its name and its panes, in order.
struct PlannedWindow
{
    QString name;
    QStringList panes;

    bool operator==(const PlannedWindow &) const = default;
};

/// The windows of `mode` and `windowCap` for `crews`, counting only the panes in `live`. A
/// group larger than the cap goes on in windows named "<name> 2", "<name> 3", ….
QList<PlannedWindow> plan(const QList<ControlPlaneCore::CrewRegistryRecord> &crews,
                          const QSet<QString> &live, const QString &mode, int windowCap);

/// "topology": {"status": true} answers {mode, windowCap, transitioning}; {"mode", "windowCap"}
/// changes the layout and {} alone repairs it (redoes the stored layout). A change or repair
/// answers {ok, reason?, error?}; while panes move, and after a move failed, the status reads
/// `transitioning` true until a repair completes.
QCoro::Task<CommandOutcome> topology(CrewStatePtr state, QJsonObject args);

/// Once a layout was chosen, puts the crews' panes into it again: after a crew, a worker or a
/// manager pane was added. Nothing while a change runs, or before any layout was chosen.
QCoro::Task<> follow(CrewStatePtr state);

} // namespace Daemon::CrewTopology
