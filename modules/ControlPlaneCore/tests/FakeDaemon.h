#pragma once

#include <TestSupport/ShortSocketFolder.h>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ControlPlaneCore {

/// A scripted stand-in for the daemon's control socket, for tests. It listens on "control.sock"
/// in a temporary folder of its own, on the thread that made it (the test's main thread): it
/// serves only while that thread runs its event loop (QTRY_*, QSignalSpy::wait,
/// `waitForRequests`, QCoro::waitFor).
///
/// Every line a client sends is recorded (parsed as a JSON object; a line that is not one is
/// recorded as an empty object) and handed to the handler with the connection it came on,
/// which answers as the test wants: lines, raw bytes, a close, or nothing. Without a handler
/// the daemon stays silent. With `setReading(false)` it accepts connections but never reads
/// them. `refusingSocketPath()` and `stalledSocketPath()` give sockets that refuse or never
/// accept connections.
///
/// ```cpp
/// FakeDaemon daemon;
/// daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
///     peer.send(FakeDaemon::okReply(request, QJsonObject{{u"alive"_s, true}}));
///     peer.close();
/// });
/// ```
class FakeDaemon : public QObject
{
    Q_OBJECT

public:
    /// One accepted client connection. Owned by the daemon and kept after it closed, so a test
    /// may hold on to it and write later (events of a stream, say).
    class Peer
    {
    public:
        /// Writes `line` as compact JSON and a line feed.
        void send(const QJsonObject &line);
        /// Writes `bytes` exactly as given (split lines, invalid UTF-8, several lines at once).
        void send(const QByteArray &bytes);
        /// Closes this connection after writing what was sent before.
        void close();
        /// False once either side closed the connection.
        bool isConnected() const;
        /// The lines received on this connection, oldest first.
        const QList<QJsonObject> &receivedLines() const { return m_lines; }

    private:
        friend class FakeDaemon;
        explicit Peer(QLocalSocket *socket) : m_socket(socket) {}

        QPointer<QLocalSocket> m_socket;
        QByteArray m_buffer;
        QList<QJsonObject> m_lines;
    };

    using Handler = std::function<void(Peer &peer, const QJsonObject &request)>;

    explicit FakeDaemon(QObject *parent = nullptr);
    ~FakeDaemon() override;

    /// False when the socket could not be set up; check it first.
    bool isListening() const;
    /// The listening socket's path.
    QString socketPath() const;
    /// The temporary folder holding the sockets; removed with the daemon.
    QString folder() const;

    /// Runs `handler` for every received line, in arrival order.
    void setHandler(Handler handler);
    /// With false, connections are accepted but never read nor answered. Default true.
    void setReading(bool reading);

    /// Every line received on any connection, oldest first.
    QList<QJsonObject> receivedLines() const;
    /// The same lines as their raw bytes, without the line feed.
    QList<QByteArray> receivedRawLines() const { return m_rawLines; }
    /// Every connection accepted so far, oldest first.
    QList<Peer *> peers() const;
    /// How many accepted connections are still open.
    int openConnectionCount() const;

    /// Turns the event loop until `count` lines have been received in all, or `timeout`
    /// passed; true when they have.
    bool waitForRequests(int count, std::chrono::milliseconds timeout);

    /// A reply line for `request`: {"id": its id, "ok": true, "data": `data`}.
    static QJsonObject okReply(const QJsonObject &request, const QJsonValue &data);
    /// A failure line for `request`: {"id": its id, "ok": false, "error": `error`}.
    static QJsonObject errorReply(const QJsonObject &request, const QString &error);

    /// A socket file in `folder()` that nobody listens on: connecting to it is refused
    /// (ECONNREFUSED). Empty when it could not be made.
    QString refusingSocketPath();
    /// A socket in `folder()` that listens but never accepts, with its backlog already full:
    /// connecting to it waits forever. Empty when it could not be made.
    QString stalledSocketPath();
    /// Makes a socket file at `path` that nobody listens on; true on success.
    static bool makeRefusingSocket(const QString &path);

signals:
    /// A client connected.
    void connectionAccepted();
    /// A line arrived; the handler has already run.
    void lineReceived(const QJsonObject &line);
    /// A client connection ended (closed by either side).
    void connectionClosed();

private:
    void acceptPending();
    void readFrom(Peer &peer);

    TestSupport::ShortSocketFolder m_dir;
    QLocalServer m_server;
    Handler m_handler;
    bool m_reading = true;
    std::vector<std::unique_ptr<Peer>> m_peers;
    QList<QByteArray> m_rawLines;
    QList<QJsonObject> m_lines;
    std::vector<int> m_stalledDescriptors;
};

} // namespace ControlPlaneCore
