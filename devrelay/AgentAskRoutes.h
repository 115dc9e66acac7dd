#pragma once

#include "RelayService.h"

#include <QJsonArray>

namespace DevRelay {

/// The account's agent asks that await the owner: kept in memory per account, streamed as
/// "agent-ask-activity" events of `GET /api/pane-status?asks=1` (the whole list first and
/// after every change), and set through the loopback admin route while the daemons do not
/// report asks themselves. Main thread.
struct AgentAskRoutes
{
    /// Opens an asks stream for the caller's account.
    static void openStream(RelayService &relay, const HttpRequest &request, const Caller &caller,
                           const ReplySink &sink);
    /// Replaces the account's asks and tells its open streams.
    static void setAsks(RelayService &relay, qint64 userId, QJsonArray asks);
    /// The asks of a request body, each checked: `askId` and `paneId` texts (1–256 characters),
    /// `daemonId` a positive integer, `expiresAt` and `createdAt` numbers when present. Only
    /// those fields are kept.
    static std::expected<QJsonArray, HttpReply> checkedAsks(const QJsonValue &asks);
};

} // namespace DevRelay
