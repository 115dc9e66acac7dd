#pragma once

#include "JSONValue.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace ControlPlaneCore {

/// The arguments of `ControlPlaneClient::terminalAttach`: what the "terminal-attach" request
/// asks of the daemon, and a callback for the moment it is written.
struct TerminalAttachRequest
{
    QString paneId;
    std::optional<qint64> cols;
    std::optional<qint64> rows;
    /// "owned" or "takeover".
    QString mode;
    bool force = false;
    std::optional<qint64> historyLimit;
    bool open = false;
    /// Timing texts of the open that led here; "tapAtMonotonicMs" and "openReason" are
    /// rewritten on the wire (see `arguments`).
    std::optional<std::map<QString, QString>> openLatency;
    /// Not sent when empty.
    std::optional<QString> priorAttachmentEpoch;
    std::optional<QString> tmuxEpoch;
    /// Sent under the key "inboxManager".
    std::optional<QString> inboxManagerBinding;
    /// Sent only when true.
    bool ownerViewActivity = false;
    std::optional<qint64> viewerLeaseVersion;
    std::optional<qint64> viewerQueueVersion;
    std::optional<QString> clientInstanceId;
    /// Runs once on the session's queue when the connection is ready, just before the request
    /// is written. Never runs when no connection could be made.
    std::function<void()> onConnectSent;

    /// The request's "args": "paneId", "mode", "force" and "open" always; every optional that
    /// is present (an empty text included, except the prior attachment epoch), integers as
    /// numbers. In "openLatency" every value is a string, except that a "tapAtMonotonicMs"
    /// holding exactly a C-locale floating-point number becomes the number
    /// "clientTapAtMonotonicMs" (otherwise that key is left out), and "openReason" travels as
    /// "reason".
    JSONObject arguments() const;
};

} // namespace ControlPlaneCore
