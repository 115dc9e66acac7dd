#pragma once

#include "RelayService.h"

#include <QJsonArray>
#include <QJsonValue>

namespace DevRelay {

/// The questions agents ask from their panes ("agent-ask:…"), as each linked daemon reports them
/// over its link: the pane-status stream that names them per pane, the pending and answered
/// questions of a pane, answers and dismissals (forwarded to the daemon), revisions within the
/// revise window, and the conversation stream of a pane's answers. Also the funnel milestones.
/// Kept in memory; gone when the relay stops. Main thread.
struct PaneQuestionState;

struct PaneQuestionRoutes
{
    /// The relay's pane-question state.
    static PaneQuestionState &state(RelayService &relay);
    /// The daemon's "agent-asks" report: its open questions, replacing the last report; each
    /// pane whose questions changed gets a "pane-status" event.
    static void takeReport(RelayService &relay, qint64 daemonId, const QJsonValue &asks);
    /// The daemon's link closed: its open questions are gone.
    static void dropDaemon(RelayService &relay, qint64 daemonId);
    /// `GET /api/pane-status?all=1&asks=include`.
    static void openStatusStream(RelayService &relay, const HttpRequest &request,
                                 const Caller &caller, const ReplySink &sink);
    /// The account's questions waiting for the owner, as "agent-ask-activity" lists them: the
    /// approvals set through the admin route, then the open questions its daemons report, each
    /// `{"askId","paneId","daemonId","createdAt"?,"expiresAt"?}`.
    static QJsonArray activity(RelayService &relay, qint64 userId);
    /// The account's waiting questions changed: "agent-ask-activity" on its status and asks
    /// streams.
    static void publishActivity(RelayService &relay, qint64 userId);
};

} // namespace DevRelay
