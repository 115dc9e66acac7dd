#pragma once

#include "AgentSettings.h"
#include "BackoffSchedule.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

// The small answers that only the typed commands of `ControlPlaneClient` read, and the time-outs
// those commands use in place of the client's default. The records are decoded only: a required
// key that is missing, null or of another JSON type fails the record; an optional key is absent
// when missing or null; unknown keys are ignored.

namespace ControlPlaneCore {

// The answers of the other typed commands; include their headers to read them.
struct ClaudeHistoryStreamEvent;
struct ControlRuntimeInfo;
struct CrewWindowDeleteResult;
struct CrewWindowEntry;
struct CrewWindowInventory;
struct PaneEntry;
struct WatchEvent;

namespace CommandTimeouts {
/// "self-vouch" gives up after this long.
inline constexpr std::chrono::milliseconds kSelfVouch{9000};
/// "get-agent-config" with "checkUsability" probes the agents' tools and may take this long.
inline constexpr std::chrono::milliseconds kAgentUsability{25000};
/// "crew" with action "recover-manager" restarts a manager agent and may take this long.
inline constexpr std::chrono::milliseconds kRecoverManager{30000};
} // namespace CommandTimeouts

/// The daemon's view of its own link to the relay service; the answer to "relay-status".
struct LocalRelayStatus
{
    /// The account the daemon is linked to; a whole number.
    std::optional<qint64> userId;
    bool connected = false;
    /// The relay transport's state word, kept as sent.
    QString transportState;
    /// Identifies the running daemon process; a new value means a new daemon.
    std::optional<QString> daemonSessionId;
    std::optional<QString> lastRejectReason;

    static BrivaneCore::Decoded<LocalRelayStatus> fromJson(const QJsonValue &value);
    bool operator==(const LocalRelayStatus &) const = default;
};

/// The answer to "enable-macos-automation".
struct EnableAutomationResult
{
    bool enabled = false;

    static BrivaneCore::Decoded<EnableAutomationResult> fromJson(const QJsonValue &value);
    bool operator==(const EnableAutomationResult &) const = default;
};

/// The answer to "self-vouch".
struct SelfVouchResult
{
    bool approved = false;

    static BrivaneCore::Decoded<SelfVouchResult> fromJson(const QJsonValue &value);
    bool operator==(const SelfVouchResult &) const = default;
};

} // namespace ControlPlaneCore
