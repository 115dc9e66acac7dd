#pragma once

#include "AsyncStream.h"
#include "BackoffSchedule.h"
#include "ControlPlaneClient.h"
#include "WatchEvent.h"

#include <QLatin1StringView>
#include <QString>

#include <functional>
#include <optional>

namespace ControlPlaneCore {

/// The reconnecting pane-roster watch behind `ControlPlaneClient::watchPanesReconnecting`.
namespace PaneRosterWatch {

/// The label of the thread each reconnecting watch runs on.
inline constexpr QLatin1StringView kQueueLabel{
    "com.bremaldoun.vaskel-status.control-plane.pane-roster-watch"};

/// Opens the stream of one watch cycle; called on the watch's thread.
using WatchOpener = std::function<AsyncStream<WatchEvent>()>;

/// Starts the watch loop on a thread of its own and returns its events, which never fail.
/// Each cycle first asks "relay-status" when `onDaemonGeneration` is set and hands it the
/// daemon's session id (skipped when the request fails), then reads the stream `openWatch`
/// gives until it ends; between cycles it waits `backoff.delay(attempt - 1)` seconds, where
/// attempt counts the cycles ended since the last event. It is the only writer of the client's
/// connection state: `connecting` at the start, `connected` at an event after a failure or
/// while not connected, `unavailable` when a cycle fails with `DaemonUnavailable` (kept until
/// the next event), otherwise `reconnecting(attempt)` before each wait, and `idle` when the
/// consumer cancels or drops the stream, which stops the loop promptly, during a wait too.
/// `onDaemonGeneration` runs on the watch's thread.
AsyncStream<WatchEvent> start(ControlPlaneClient client, BackoffSchedule backoff,
                              std::function<void(std::optional<QString>)> onDaemonGeneration,
                              WatchOpener openWatch);

} // namespace PaneRosterWatch

} // namespace ControlPlaneCore
