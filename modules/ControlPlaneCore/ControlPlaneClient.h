#pragma once

#include "AsyncStream.h"
#include "CommandResults.h"
#include "ConnectionState.h"
#include "ControlFrames.h"
#include "ControlPlaneCommands.h"
#include "ControlPlaneError.h"
#include "JSONValue.h"

#include <BrivaneCore/JsonFields.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ControlPlaneCore {

class ControlQueue;
class TerminalAttachSession;
struct TerminalAttachRequest;

/// A handle on the local daemon's control socket. It keeps no connection: every request and
/// every stream opens its own and closes it when it ends. Copies share one state (socket path,
/// token, default time-out, serial queue, connection state); a request in flight keeps that
/// state alive, so the handle may be dropped while requests run. Usable from any thread that
/// runs an event loop; a request resumes its caller on the caller's thread. Socket work of all
/// copies runs on the client's one serial queue.
class ControlPlaneClient
{
public:
    /// The label of every client's serial queue.
    static constexpr QLatin1StringView kQueueLabel{"com.bremaldoun.vaskel-status.control-plane"};
    /// Socket paths longer than this many UTF-8 bytes do not fit a Unix-domain address.
    static constexpr int kMaxSocketPathBytes = 103;
    /// How long a cancelled stream's connection stays open after its cancel frame.
    static constexpr std::chrono::milliseconds kCancelCloseDelay{200};

    /// Keeps the three values and makes the queue (started on first use) and the connection
    /// state (`idle`). Validates nothing and cannot fail.
    ControlPlaneClient(QString socketPath, std::optional<QString> token,
                       std::chrono::milliseconds requestTimeout);

    const QString &socketPath() const;
    const std::optional<QString> &token() const;
    std::chrono::milliseconds defaultRequestTimeout() const;
    /// The same subject for every copy. Only the reconnecting roster watch writes it.
    std::shared_ptr<ConnectionStateSubject> connectionState() const;
    /// The serial queue that runs this client's connections, timers and deadlines.
    std::shared_ptr<ControlQueue> queue() const;

    /// This instance's control socket: the data home of the process environment and home
    /// directory + "/daemon/control.sock", shortened by `shortSocketPath`. Never follows the
    /// home a running daemon publishes.
    static QString defaultSocketPath();
    static QString defaultSocketPath(const DesktopIsolationCore::Environment &environment,
                                     const QString &home);

    /// `path` itself when shorter than 104 UTF-8 bytes; otherwise a short symbolic link to it
    /// (16 hex digits of its SHA-256 + ".sock") in `DesktopIsolationCore::trustedSocketFolder`
    /// of `XDG_RUNTIME_DIR`. When that folder is not trusted `path` comes back unchanged (its
    /// connection then fails as too long). Never fails.
    static QString shortSocketPath(const QString &path);
    static QString shortSocketPath(const QString &path,
                                   const DesktopIsolationCore::Environment &environment);

    /// Sends `cmd` with `args` on a connection of its own and ends with the first of: the
    /// reply line carrying the request's id (the whole line when its "ok" is true, else
    /// `ControlPlaneError::requestFailed` with its "error" or "unknown error"); the deadline
    /// (`timeout`, else the client's default: `ControlPlaneError::timeout(cmd)`); the end of
    /// the connection ("connection closed before response", `requestMayHaveBeenSent` true) or
    /// its failure (the connection's error); a stop request on `stop` (`RequestCancelled`; the
    /// socket is closed, no frame is sent). A token already stopped, a frame that does not
    /// encode, a missing socket file or a path too long end it before anything is opened.
    /// Resumes the caller exactly once.
    QCoro::Task<ControlResult<QJsonObject>>
    requestLine(QString cmd, JSONObject args = {},
                std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                std::stop_token stop = {}) const;

    /// `requestLine`, then the reply's "data" decoded as `T`: a missing "data" or a decode
    /// failure is `ControlPlaneError::protocolError` with the decoder's description.
    template <BrivaneCore::JsonDecodable T>
    QCoro::Task<ControlResult<T>>
    request(QString cmd, JSONObject args = {},
            std::optional<std::chrono::milliseconds> timeout = std::nullopt,
            std::stop_token stop = {}) const
    {
        return decodeReply<T>(requestLine(std::move(cmd), std::move(args), timeout, stop));
    }

    /// A streamed request, started at once on its own connection. Each line with the stream's
    /// id and "ok" true is handed whole to `decode` and its value yielded; "done" true ends the
    /// stream normally; "ok" false ends it with `requestFailed` ("stream error" without text);
    /// a decode failure ends it with `protocolError`; the connection's end ends it normally,
    /// its failure with that error (a missing socket or a path too long before anything is
    /// read). No deadline. When the consumer cancels or drops the stream, the cancel frame is
    /// sent on the same connection, which closes `kCancelCloseDelay` later.
    template <typename T>
    AsyncStream<T>
    streamRequest(QString cmd, JSONObject args,
                  std::function<BrivaneCore::Decoded<T>(const QJsonObject &line)> decode) const;

    /// "ping" without arguments.
    QCoro::Task<ControlResult<PingResult>> ping() const;

    /// "spawn-plain-terminal", with "windowName" only when `windowName` is not empty; the new
    /// pane's id. A reply without ok true and a pane id fails with "spawn-plain-terminal
    /// returned no paneId".
    QCoro::Task<ControlResult<QString>>
    spawnPersistentPlainTerminal(std::optional<QString> windowName = std::nullopt) const;

    /// Starts a live terminal attachment and returns it at once; failures end its `events`.
    std::shared_ptr<TerminalAttachSession>
    terminalAttach(const TerminalAttachRequest &request) const;

    // The typed commands: one request each, on the client's default time-out unless said
    // otherwise; failures of the request itself come back unchanged. Absent arguments are left
    // out of "args", integers go out as JSON numbers.

    using LocalRelayStatus = ControlPlaneCore::LocalRelayStatus;
    using EnableAutomationResult = ControlPlaneCore::EnableAutomationResult;
    using SelfVouchResult = ControlPlaneCore::SelfVouchResult;

    /// "relay-status": the daemon's link to the relay service.
    QCoro::Task<ControlResult<LocalRelayStatus>> relayStatus() const;
    /// "enable-macos-automation".
    QCoro::Task<ControlResult<EnableAutomationResult>> enableMacOSAutomation() const;
    /// "self-vouch" with all four arguments; gives up after `CommandTimeouts::kSelfVouch`.
    QCoro::Task<ControlResult<SelfVouchResult>>
    selfVouch(QString deviceId, QString requestId, qint64 userId, QString deviceName) const;
    /// "list-panes": the pane roster, in the daemon's order.
    QCoro::Task<ControlResult<QList<PaneEntry>>> listPanes() const;
    /// "get-agent-config".
    QCoro::Task<ControlResult<AgentSettings>> fetchAgentSettings() const;
    /// `fetchAgentSettings`, keeping only the agents.
    QCoro::Task<ControlResult<QList<AgentConfigEntry>>> fetchAgentConfig() const;
    /// "get-agent-config" with "checkUsability" true and "refresh"; "probeOnly" only when true;
    /// "kinds" whenever given, also empty. Gives up after `CommandTimeouts::kAgentUsability`.
    QCoro::Task<ControlResult<QList<AgentSettings::Availability>>>
    checkAgentUsability(std::optional<QList<QString>> kinds, bool refresh, bool probeOnly) const;
    /// "set-enabled-agents" with "enabled" (may be empty) and "confirmed" true.
    QCoro::Task<ControlResult<AgentSettings>> setEnabledAgents(QList<QString> enabled) const;
    /// "crew" with action "models": the catalog, absent when the daemon sent none.
    QCoro::Task<ControlResult<std::optional<ServedModelCatalog>>> fetchModelCatalog() const;
    /// "capture".
    QCoro::Task<ControlResult<PaneCapture>> capture(QString paneId) const;
    /// "claude-history", started at once, with "width" at least 1; each event line is read
    /// whole as one event. No deadline; cancelling the stream cancels the request.
    AsyncStream<ClaudeHistoryStreamEvent> claudeHistoryStream(QString paneId, int width) const;
    /// "send"; "submitKey" whenever given (also empty), "clientRequestId" in upper case.
    QCoro::Task<ControlResult<SendResult>>
    send(QString paneId, QString text, std::optional<QString> submitKey = std::nullopt,
         std::optional<QUuid> clientRequestId = std::nullopt) const;
    /// "send-key". Fails with the answer's "error", or "send-key failed", when its "ok" is
    /// false: the key was not delivered.
    QCoro::Task<ControlResult<void>> sendKey(QString paneId, QString key) const;
    /// "answer"; "choice" and "choices" (also empty) whenever given. The answer is not read.
    QCoro::Task<ControlResult<void>> answer(QString paneId, std::optional<int> choice,
                                            std::optional<QList<int>> choices) const;
    /// "send-image" with every image as {"base64", "ext"}, in order.
    QCoro::Task<ControlResult<ImageSendResult>>
    sendImage(QString paneId, QList<ImageAttachment> images, QString text) const;
    /// "tmux-source-list".
    QCoro::Task<ControlResult<TmuxSourceListResult>> tmuxSourceList() const;
    /// "tmux-source-set".
    QCoro::Task<ControlResult<TmuxSourceSetResult>> tmuxSourceSet(QString value) const;
    /// "resize-window": "mode" "auto" without `cols`, else "manual" and "cols".
    QCoro::Task<ControlResult<WindowResizeResult>>
    resizeWindow(QString paneId, std::optional<int> cols) const;
    /// "spawn-shell": the new pane's id; without ok true and a pane id it fails with
    /// "spawn-shell returned no paneId".
    QCoro::Task<ControlResult<QString>> spawnShell() const;
    /// "spawn-agent" with the kind as "model", "solo" true, and "agentRoot" and "goal" only
    /// when not empty: the new pane's id. Without ok true and a pane id it fails with the
    /// answer's "error", or "spawn-agent returned no paneId".
    QCoro::Task<ControlResult<QString>>
    spawnStandaloneAgent(QString kind, std::optional<QString> agentRoot,
                         std::optional<QString> goal) const;
    /// "attach-info"; "paneId" whenever given (also empty). Fails with "attach-info failed"
    /// unless the answer's "ok" is true.
    QCoro::Task<ControlResult<AttachInfoResult>> attachInfo(std::optional<QString> paneId) const;
    /// "kill".
    QCoro::Task<ControlResult<KillResult>> kill(QString paneId) const;
    /// "crew" with action "disband".
    QCoro::Task<ControlResult<CrewDisbandResult>> disbandCrew(QString project) const;
    /// "crew" with action "recover-manager" and `target` trimmed of white space; a target
    /// left empty fails with "target must be a non-empty string" and sends nothing. Gives up
    /// after `CommandTimeouts::kRecoverManager`.
    QCoro::Task<ControlResult<CrewRecoverManagerResult>> recoverManager(QString target) const;
    /// "runtime-info". A daemon that does not know the command fails with
    /// `ControlRuntimeInfoError`.
    QCoro::Task<ControlResult<ControlRuntimeInfo>> runtimeInfo() const;
    /// "crew-window-list".
    QCoro::Task<ControlResult<CrewWindowInventory>> crewWindowInventory() const;
    /// "crew-window-delete" with the entry's guard handed back unchanged; an entry that may not
    /// be removed fails with "Window removal is unavailable." and sends nothing. A refusal by
    /// the daemon is a result with `ok` false.
    QCoro::Task<ControlResult<CrewWindowDeleteResult>>
    deleteCrewWindow(CrewWindowEntry entry) const;

    /// "watch", started at once: the daemon's roster events until it ends the stream or the
    /// connection fails. Cancelling the stream cancels the request.
    AsyncStream<WatchEvent> watch() const;
    /// Roster events across daemon restarts and outages; never fails. Runs `watch()` again and
    /// again with waits from `backoff`, drives `connectionState()` and, before every cycle,
    /// hands `onDaemonGeneration` the daemon's session id (on the watch's thread). Cancelling
    /// or dropping the stream stops it. See `PaneRosterWatch::start`.
    AsyncStream<WatchEvent>
    watchPanesReconnecting(BackoffSchedule backoff,
                           std::function<void(std::optional<QString>)> onDaemonGeneration) const;

private:
    struct State;

    /// What the streamed-request machinery needs of the typed stream.
    struct StreamSink
    {
        /// Reads one line of the stream (on the queue); true when the line ended the stream.
        std::function<bool(const QString &requestId, const QString &line)> read;
        /// Ends the stream, with a failure or normally.
        std::function<void(std::optional<ControlError> failure)> finish;
        /// Installs what runs when the consumer stops: it is told whether it cancelled.
        std::function<void(std::function<void(bool cancelled)>)> onTermination;
    };

    void openStream(QString cmd, JSONObject args, StreamSink sink) const;

    template <BrivaneCore::JsonDecodable T>
    static QCoro::Task<ControlResult<T>> decodeReply(QCoro::Task<ControlResult<QJsonObject>> line)
    {
        const ControlResult<QJsonObject> reply = co_await line;
        if (!reply)
            co_return std::unexpected(reply.error());
        co_return replyData<T>(*reply);
    }

    std::shared_ptr<State> m_state;
};

template <typename T>
AsyncStream<T> ControlPlaneClient::streamRequest(
    QString cmd, JSONObject args,
    std::function<BrivaneCore::Decoded<T>(const QJsonObject &line)> decode) const
{
    auto [stream, continuation] = AsyncStream<T>::make();
    StreamSink sink;
    sink.read = [continuation, decode = std::move(decode)](const QString &requestId,
                                                           const QString &line) {
        StreamLineOutcome<T> outcome = readStreamLine<T>(line, requestId, decode);
        switch (outcome.kind) {
        case StreamLineOutcome<T>::Kind::Skip:
            return false;
        case StreamLineOutcome<T>::Kind::Yield:
            continuation->yield(std::move(*outcome.event));
            return false;
        case StreamLineOutcome<T>::Kind::End:
            continuation->finish(std::move(outcome.failure));
            return true;
        }
        return false;
    };
    sink.finish = [continuation](std::optional<ControlError> failure) {
        continuation->finish(std::move(failure));
    };
    sink.onTermination = [continuation](std::function<void(bool cancelled)> handler) {
        continuation->onTermination([handler = std::move(handler)](Termination reason) {
            handler(reason == Termination::Cancelled);
        });
    };
    openStream(std::move(cmd), std::move(args), std::move(sink));
    return std::move(stream);
}

} // namespace ControlPlaneCore
