#pragma once

#include "AsyncStream.h"
#include "ControlPlaneError.h"
#include "JSONValue.h"

#include <BrivaneCore/JsonFields.h>
#include <DesktopIsolationCore/Environment.h>

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ControlPlaneCore {

class ControlQueue;
class NDJSONConnection;

/// One live, two-way terminal attachment to a daemon pane over a control-socket connection of
/// its own. `events` carries the daemon's terminal frames, each as one block of bytes; `input`
/// sends frames one request at a time and tracks each acknowledgement; `detach` first lets
/// unacknowledged input drain. Whenever the session ends while typed input may or may not have
/// reached the pane, it ends with `InputDeliveryUnknown`.
///
/// Always held through `std::shared_ptr`; the holder keeps it alive (the connection's
/// callbacks and deadlines hold it weakly). `input`, `detach` and the consumer of `events`
/// may be on any thread; everything else runs on the session's own serial queue.
class TerminalAttachSession : public std::enable_shared_from_this<TerminalAttachSession>
{
public:
    static constexpr QLatin1StringView kQueueLabel{
        "com.bremaldoun.vaskel-status.terminal-attach-session"};
    /// The first usable READY must arrive this long after the connection is started.
    static constexpr std::chrono::milliseconds kReadyDeadline{10000};
    /// How long a detach waits for unacknowledged input.
    static constexpr std::chrono::milliseconds kDrainTimeout{2000};
    /// How long an input frame may wait for its acknowledgement before a probe is sent.
    static constexpr std::chrono::milliseconds kInputAckTimeout{8000};
    /// How long, after a probe, every pending frame may still wait.
    static constexpr std::chrono::milliseconds kInputAckGraceTimeout{4000};
    /// Set to exactly "1", detaching drops pending input instead of waiting for it.
    static constexpr QLatin1StringView kDrainDisableVariable{"VASKEL_LOCAL_TERMINAL_DRAIN_DISABLE"};

    /// The session's time-outs and drain switch.
    struct Settings
    {
        std::chrono::milliseconds readyDeadline = kReadyDeadline;
        std::chrono::milliseconds drainTimeout = kDrainTimeout;
        std::chrono::milliseconds inputAckTimeout = kInputAckTimeout;
        std::chrono::milliseconds inputAckGraceTimeout = kInputAckGraceTimeout;
        bool drainEnabled = true;

        /// The defaults, with the drain off only when `kDrainDisableVariable` is exactly "1".
        static Settings fromEnvironment(const DesktopIsolationCore::Environment &environment);
        bool operator==(const Settings &) const = default;
    };

    /// One input frame awaiting its acknowledgement.
    struct PendingFrame
    {
        /// The frame's first byte; 0 for an empty frame.
        quint8 opcode = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    /// The event of an attach reply line: one terminal frame as base64 text.
    struct Payload
    {
        QString data;

        static BrivaneCore::Decoded<Payload> fromJson(const QJsonValue &value);
        bool operator==(const Payload &) const = default;
    };

    /// One element of `events`: the bytes of one terminal frame. A record rather than a bare
    /// QByteArray because GCC 12 cannot await a QCoro task whose result holds
    /// std::expected<QByteArray, …> (QByteArray converts from nullptr, which sends the
    /// comparison operators of std::expected into endless recursion).
    struct Block
    {
        QByteArray bytes;

        bool operator==(const Block &) const = default;
    };

    using Completion = std::function<void(std::optional<ControlError> error)>;

    /// Creates the session and starts it: connects to `socketPath`, calls `onConnectSent` and
    /// writes the "terminal-attach" request with `attachArgs` once the connection is ready, and
    /// arms the READY deadline. Returns at once; every failure ends `events`: a request that
    /// does not encode ("terminal-attach: frame not encodable"), no connection possible
    /// (`DaemonUnavailable` "socket not reachable: <path>", `onConnectSent` never called), no
    /// READY with positive columns and rows in time (timeout "terminal-attach READY").
    /// `ControlPlaneClient::terminalAttach` is the usual way in.
    static std::shared_ptr<TerminalAttachSession>
    start(const QString &socketPath, std::optional<QString> token, JSONObject attachArgs,
          std::function<void()> onConnectSent, Settings settings);

    ~TerminalAttachSession();

    TerminalAttachSession(const TerminalAttachSession &) = delete;
    TerminalAttachSession &operator=(const TerminalAttachSession &) = delete;

    /// "local-" followed by `attachId`.
    const QString &sessionId() const { return m_sessionId; }
    /// The upper-case UUID of the attach request and of every line of its reply stream.
    const QString &attachId() const { return m_attachId; }

    /// The daemon's terminal frames in arrival order, READY included, and the NOTICE frames
    /// the session adds for refused input; ends normally or with the session's error. One
    /// consumer. Cancelling or dropping it before its end starts a detach without completion.
    AsyncStream<Block> &events() { return m_events; }

    /// Sends `frame` as one "terminal-input" request and tracks its acknowledgement. Ignored
    /// once the session has ended or a detach was asked for. Any thread; returns at once.
    void input(QByteArray frame);

    /// Stops accepting input, waits for pending input to be acknowledged (at most the drain
    /// time-out; not at all with the drain off), sends "terminal-detach" and ends the session
    /// when the daemon acknowledges it. `completion` runs once on the session's queue: with no
    /// error when the detach was acknowledged and nothing was lost, else with the session's
    /// error, a refused input's error, or "terminal closed without detach acknowledgement;
    /// delivery unknown". Any thread; returns at once.
    void detach(Completion completion = {});

private:
    TerminalAttachSession(std::shared_ptr<ControlQueue> queue, std::optional<QString> token,
                          std::function<void()> onConnectSent, Settings settings);

    /// Arms the READY deadline and starts the connection, which writes `attachLine` when ready.
    void startConnection(const QString &attachLine, std::chrono::milliseconds readyDeadline);
    void finish(std::optional<ControlError> error, bool failPendingInputs);
    void handleLine(const QString &line);
    void handleAttachLine(const QJsonObject &object, const std::optional<bool> &ok,
                          const std::optional<bool> &done, const std::optional<QString> &error);
    void handleEvent(const QJsonObject &object);
    void handleRequestReply(const QString &id, const std::optional<bool> &ok,
                            const std::optional<QString> &error);
    bool survivesRefusal(const QString &id, const std::optional<QString> &error);
    void handleClose(std::optional<ControlError> error);
    void sendInput(const QByteArray &frame);
    void armInputDeadline();
    void inputDeadlinePassed(quint64 ticket);
    void startDetach(Completion completion);
    void sendDetachWhenDrained();
    std::optional<ControlError> completionError() const;
    /// One request line with the session's token; absent when it does not encode.
    std::optional<QString> encodeRequest(const QString &id, const QString &cmd,
                                         JSONObject args) const;
    JSONObject inputArguments(const QByteArray &frame) const;
    /// The "terminal-input" request line of `frame`: the text `encodeRequest` gives for it.
    QString inputLine(const QString &id, const QByteArray &frame) const;
    quint64 nextTicket() { return ++m_lastTicket; }

    const QString m_attachId;
    const QString m_sessionId;
    AsyncStream<Block> m_events;
    std::shared_ptr<AsyncStream<Block>::Continuation> m_continuation;
    const std::shared_ptr<ControlQueue> m_queue;
    const std::optional<QString> m_token;
    std::function<void()> m_onConnectSent;
    const Settings m_settings;

    std::mutex m_mutex;
    bool m_closed = false;          // under m_mutex
    bool m_detachRequested = false; // under m_mutex

    // Queue only from here on. A timer is a ticket: cancelling it clears the ticket, and a
    // timer whose ticket is no longer current does nothing when it fires.
    std::shared_ptr<NDJSONConnection> m_connection;
    std::map<QString, PendingFrame> m_pendingInputs;
    std::optional<quint64> m_inputDeadline;
    bool m_probeSentForCurrentWindow = false;
    std::optional<ControlError> m_inputFailure;
    std::optional<QString> m_detachId;
    std::optional<quint64> m_drainTimer;
    /// Keeps the session alive while its drain runs, so a detach ends even when nobody holds
    /// the session any more; released by the close.
    std::shared_ptr<TerminalAttachSession> m_drainKeepAlive;
    std::optional<quint64> m_readyDeadline;
    std::vector<Completion> m_detachCompletions;
    std::optional<ControlError> m_finishError;
    bool m_detachAcknowledged = false;
    quint64 m_lastTicket = 0;
};

} // namespace ControlPlaneCore
