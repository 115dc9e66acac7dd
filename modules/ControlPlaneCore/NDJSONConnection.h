#pragma once

#include "ControlPlaneError.h"
#include "LineAccumulator.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace ControlPlaneCore {

class ControlQueue;

/// One newline-delimited JSON connection to a Unix-domain stream socket: reports when it is
/// ready, hands on every received line, writes lines, and reports its end exactly once.
///
/// Always held through `std::shared_ptr`. Confined to its queue: `start` may be called from
/// any thread, once, before anything can be reported; `send` and `close` only on the queue,
/// where every callback runs. The queue's timers and socket watches hold the connection
/// weakly: letting go of it closes the socket without calling `onClose`. Owners close it
/// before letting go.
class NDJSONConnection : public std::enable_shared_from_this<NDJSONConnection>
{
public:
    /// How long connecting may take before the connection ends.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    /// The longest socket path, in UTF-8 bytes, that fits a Unix-domain address here.
    static constexpr int kMaxSocketPathBytes = 103;

    /// A connection to `socketPath` on `queue`, not yet started; opens nothing. Fails, with
    /// `requestMayHaveBeenSent` false, when no file exists at the path (links followed):
    /// "socket not reachable (ENOENT): <path>"; then when the path has more than 103 UTF-8
    /// bytes: "socket path too long for AF_UNIX (<n> bytes, max 103): <path>".
    static std::expected<std::shared_ptr<NDJSONConnection>, DaemonUnavailable>
    create(const QString &socketPath, std::shared_ptr<ControlQueue> queue);

    ~NDJSONConnection();

    NDJSONConnection(const NDJSONConnection &) = delete;
    NDJSONConnection &operator=(const NDJSONConnection &) = delete;

    /// Keeps the callbacks and starts connecting on the queue, with a 5 s connect time-out.
    /// `onReady` runs once the socket is connected and its peer is this user, before anything
    /// is read; `onLine` once per received line (without its line feed), in order, until the
    /// connection has finished; `onClose` exactly once, when it finishes: with no error for an
    /// orderly end (the peer closed its side, or `close()` without error), otherwise with the
    /// cause. Before ready the cause is a `DaemonUnavailable` (`requestMayHaveBeenSent` false):
    /// "connect timeout after 5000ms", "socket not reachable (ECONNREFUSED): dial failed",
    /// "socket not reachable (ENOENT): dial failed", "socket peer is not this user: <path>",
    /// or the system's text of another error; after ready a `ConnectionError` with the system's
    /// text.
    void start(std::function<void()> onReady, std::function<void(const QString &line)> onLine,
               std::function<void(std::optional<ControlError> error)> onClose);

    /// Writes `line` and a line feed. Lines sent before ready go out once the peer is checked;
    /// after the end they are dropped. Queue only.
    void send(const QString &line);

    /// Ends the connection and reports `error` through `onClose`; later calls do nothing.
    /// Bytes of an unfinished last line are discarded. Queue only.
    void close(std::optional<ControlError> error = std::nullopt);

    /// True once the connection has ended. Any thread.
    bool isFinished() const { return m_finished.load(); }

    const QString &socketPath() const { return m_socketPath; }
    const std::shared_ptr<ControlQueue> &queue() const { return m_queue; }

private:
    class Channel;

    NDJSONConnection(QString socketPath, std::shared_ptr<ControlQueue> queue);

    void open();
    void dial();
    void becomeReady();
    void readAvailable();
    void flush();
    void failBeforeReady(int error);

    QString m_socketPath;
    std::shared_ptr<ControlQueue> m_queue;
    LineAccumulator m_accumulator;
    Channel *m_channel = nullptr;
    QByteArray m_outgoing;
    QByteArray m_readBuffer;
    bool m_ready = false;
    std::atomic<bool> m_finished = false;
    std::function<void()> m_onReady;
    std::function<void(const QString &)> m_onLine;
    std::function<void(std::optional<ControlError>)> m_onClose;
};

/// The user id of the process at the other end of the connected Unix socket `descriptor`;
/// absent when the kernel does not tell.
std::optional<uid_t> socketPeerUid(qintptr descriptor);

} // namespace ControlPlaneCore
