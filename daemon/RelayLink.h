#pragma once

#include "CommandRegistry.h"
#include "DaemonPaths.h"
#include "RelayReports.h"
#include "RelaySettings.h"
#include "WorkspaceKey.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;
class QWebSocket;

namespace Daemon {
class RelayTerminals;
}

namespace Daemon {

struct DaemonContext;

/// A local command that answers one request the relay forwards, and how its result becomes the
/// relay's reply body.
struct ForwardedCall
{
    /// Ack: the data as it is, with "ok" true added when it has none.
    /// AgentAskAnswer: the receipt's "status" as the reply's, its "kind" as the body.
    enum class Shape { Data, PaneList, SessionsBoard, Snapshot, Ack, SendStatus, AgentAskAnswer };
    QString command;
    QJsonObject args;
    Shape shape = Shape::Data;
};

/// A reply to the relay: HTTP status and JSON body.
struct ForwardedReply
{
    int status = 200;
    QJsonValue body;

    bool operator==(const ForwardedReply &) const = default;
};

/// The local command for a forwarded `method` and `path` with its `query` (GET) or `body`
/// (POST), or the refusal to send back at once.
std::expected<ForwardedCall, ForwardedReply> forwardedCall(const QString &method,
                                                           const QString &path,
                                                           const QJsonObject &query,
                                                           const QJsonObject &body);
/// The reply for what the local command of `call` answered.
ForwardedReply forwardedReply(const ForwardedCall &call, const CommandOutcome &outcome);

/// The paired daemon's WebSocket to its relay: opened when a relay and a token are stored,
/// reopened with back-off whenever it drops, and answering the requests the relay forwards
/// with the daemon's own commands and bridging the terminal streams it opens. Main thread; `registry` must outlive it.
class RelayLink : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    /// How often a linked daemon looks for devices that do not hold its workspace key yet.
    static constexpr std::chrono::milliseconds kKeySyncInterval{30000};
    /// How often a linked daemon sends its host facts and state snapshot again.
    static constexpr std::chrono::milliseconds kReportInterval{30000};
    /// How often a linked daemon measures its host and sends a fresh state snapshot.
    static constexpr std::chrono::milliseconds kHostSampleInterval{5000};
    /// How often a linked daemon looks at its open agent questions and reports a change.
    static constexpr std::chrono::milliseconds kAskReportInterval{500};

    RelayLink(const CommandRegistry &registry, DaemonPaths paths, LinkFacts facts,
              QObject *parent = nullptr);
    ~RelayLink() override;

    /// Rereads the stored relay and token and links again with them (or drops the link when
    /// there are none).
    void reload();

    bool isConnected() const { return m_connected; }
    /// The "relay-status" answer.
    QJsonObject status() const;

signals:
    void connectedChanged(bool connected);

private:
    void open();
    void scheduleRetry();
    void setConnected(bool connected);
    void onTextMessage(const QString &text);
    QCoro::Task<> answer(qint64 id, QString method, QString path, QJsonObject query,
                         QJsonObject body);
    void sendJson(const QJsonObject &message);
    /// Learns the account and daemon ids, then wraps the workspace key to every approved
    /// device of the account that did not get it from this run yet.
    QCoro::Task<> publishKeys();
    /// Sends the state snapshot, after the session frame when `withSession`, and the host
    /// facts when `withFacts`.
    QCoro::Task<> report(bool withSession, bool withFacts);
    /// The relay's id of this daemon, as far as it is known.
    std::optional<qint64> daemonId() const;
    // f16
    /// Publishes the managed teams of this daemon's crews, each with its (empty) local task
    /// trace, when they differ from what it last published; needs the linked daemon id
    /// `publishKeys` learns.
    QCoro::Task<> publishTeams();
    // end f16
    /// Sends the open agent questions when they differ from what the relay last got.
    QCoro::Task<> reportAsks();

    const CommandRegistry &m_registry;
    DaemonPaths m_paths;
    LinkFacts m_facts;
    std::optional<CpuTimes> m_cpuTimes;
    QTimer *m_reports = nullptr;
    QTimer *m_hostSamples = nullptr;
    std::optional<RelaySettings> m_settings;
    std::optional<QString> m_token;
    QWebSocket *m_socket = nullptr;
    QTimer *m_retry = nullptr;
    RelayTerminals *m_terminals = nullptr;
    std::chrono::milliseconds m_nextRetry = kFirstRetry;
    bool m_connected = false;
    QString m_lastRejectReason;
    std::optional<WorkspaceKey> m_workspaceKey;
    std::optional<qint64> m_userId;
    std::optional<qint64> m_linkedDaemonId;
    QSet<QString> m_keyedDevices;
    QTimer *m_keySync = nullptr;
    bool m_publishing = false;
    // f16
    std::optional<QJsonArray> m_publishedTeams;
    bool m_publishingTeams = false;
    // end f16
    QTimer *m_askReports = nullptr;
    std::optional<QJsonArray> m_reportedAsks;
    bool m_reportingAsks = false;
};

/// Starts the link of the daemon `context` describes and registers "relay-status" (replacing
/// any earlier one) and "relay-reload" with `registry`; the link lives as long as they do.
void registerRelayLink(CommandRegistry &registry, DaemonContext &context);

} // namespace Daemon
