#pragma once

#include "CommandRegistry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace Daemon {

Q_DECLARE_LOGGING_CATEGORY(lcControl)

/// One client of the control socket: newline-delimited JSON requests in, replies out. Lives on
/// the main thread and never blocks it: reads and writes are non-blocking, replies wait in a
/// buffer of this connection only.
///
/// Each line is one request {"id", "cmd", "args"?, "token"?}; unknown members are ignored.
/// A line that is not UTF-8 or not a JSON object is answered without id; a wrong "id",
/// "cmd" or "args", a missing or wrong token (when one is configured) and an unknown command
/// are answered with the id when it is a string. {"id", "cmd": "cancel"} cancels this
/// connection's stream with that id and is not answered. A line (or an unfinished line) over
/// `kMaxLineBytes` is answered {"ok": false, "error": "line too long"} and ends the connection;
/// a client that lets more than `kMaxPendingWriteBytes` of replies pile up is dropped.
///
/// A client that shuts down its write side (an unfinished last line counts as a line) still
/// gets every reply: the connection ends once its one-shot commands have answered, its streams
/// have closed and the replies are out. A client that closes entirely, and the server's own
/// end, cancel the open streams and drop the replies of one-shot commands still running.
class ControlConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxPendingWriteBytes = 64 * 1024 * 1024;
    /// How long an ending connection may take to hand over its last replies.
    static constexpr std::chrono::milliseconds kEndingGrace{5000};
    /// How often a half-closed client is checked for having closed entirely.
    static constexpr std::chrono::milliseconds kPeerCheckInterval{500};

    /// Serves the connected, non-blocking socket `descriptor`, which it takes over; its peer
    /// has been checked. `registry` must outlive the connection. With `token`, every request
    /// but a cancel frame must carry an equal "token".
    ControlConnection(int descriptor, const CommandRegistry &registry, std::optional<QString> token,
                      QObject *parent = nullptr);
    ~ControlConnection() override;

    /// Closes at once: open streams are cancelled, unsent replies dropped. Emits `closed`.
    void abort();

    bool isClosed() const { return m_descriptor < 0; }
    /// Streams of this connection not yet closed.
    int openStreamCount() const { return int(m_streams.size()); }

signals:
    /// The connection is closed (emitted once); the owner may delete it.
    void closed();

private:
    struct Request;

    void readAvailable();
    /// The client shut down its write side: no more requests, but it still reads.
    void peerFinishedWriting();
    /// Ends the half-closed connection when nothing is left to answer.
    void finishWhenIdle();
    /// True when the client closed its read side too, so nothing can reach it.
    bool peerGone() const;
    void takeLines();
    void handleLine(const QByteArray &line);
    void dispatch(Request request);
    void startStream(const QString &id, const StreamHandler &handler, const QJsonObject &args);
    void cancelStream(const QString &id);
    QCoro::Task<> runOneShot(QString id, OneShotHandler handler, QJsonObject args);
    bool tokenAccepted(const std::optional<QString> &token) const;

    void send(const QJsonObject &line);
    void flush();
    /// Stops reading and accepting replies; closes once the buffered replies are out.
    void endAfterFlush();
    void cancelStreams();
    void closeDescriptor();

    int m_descriptor = -1;
    const CommandRegistry &m_registry;
    /// SHA-256 of the configured token; empty when none is configured.
    QByteArray m_tokenDigest;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_input;
    /// How much of `m_input` is known to hold no line feed.
    qsizetype m_scanned = 0;
    QByteArray m_output;
    qsizetype m_outputOffset = 0;
    bool m_ending = false;
    QTimer m_endingTimer;
    /// The client shut down its write side.
    bool m_readClosed = false;
    /// One-shot commands dispatched and not yet answered.
    int m_running = 0;
    QTimer m_peerCheck;
    std::map<QString, std::shared_ptr<StreamReply>> m_streams;
};

} // namespace Daemon
