#pragma once

#include "HttpExchange.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace DevRelay {

class RelayService;
class WebSocketHub;

/// The WebSockets of the relay: each paired daemon's outbound link, and the console's terminal
/// attach sockets bridged over those links. Requests for a daemon's panes go out on its link
/// and come back as replies; terminal frames pass through unopened. The exchange is described
/// in devrelay/README.md. Main thread only.
class DaemonLinks : public QObject
{
    Q_OBJECT

public:
    explicit DaemonLinks(RelayService &service);
    ~DaemonLinks() override;

    void attachHub(WebSocketHub *hub);

    bool isConnected(qint64 daemonId) const;
    /// Closes the daemon's link (its token was replaced or revoked).
    void dropDaemon(qint64 daemonId);

    /// Sends one request to the daemon; `done` gets its reply, or 502 when the link is down or
    /// goes down, or 504 when the daemon does not answer within the settings' reply time-out
    /// (which bounds a terminal open as well), or within `wait` when given.
    void forward(qint64 daemonId, const QJsonObject &request, std::function<void(HttpReply)> done,
                 std::optional<std::chrono::milliseconds> wait = std::nullopt);

private:
    void onUpgrade(quint64 socket, const QString &target, const HeaderList &headers);
    void onMessage(quint64 socket, bool binary, const QByteArray &data);
    void onClosed(quint64 socket, quint16 code, const QByteArray &reason);

    void openLink(quint64 socket, const HttpRequest &request);
    void openTerminal(quint64 socket, const HttpRequest &request);
    void onLinkText(qint64 daemonId, const QJsonObject &message);
    void onLinkBinary(qint64 daemonId, const QByteArray &data);
    void finishTerminalOpen(quint32 stream, const HttpReply *refusal);
    void sendToLink(qint64 daemonId, const QJsonObject &message);
    void refuse(quint64 socket, const HttpRequest &request, HttpReply reply);
    void storeDaemonReport(qint64 daemonId, const QJsonObject &message);

    struct Pending
    {
        qint64 daemonId = 0;
        std::function<void(HttpReply)> done;
        QTimer *timer = nullptr;
    };
    struct Terminal
    {
        quint64 client = 0;
        qint64 daemonId = 0;
        QString sessionId;
        HttpRequest request;
        bool opened = false;
        QTimer *openTimer = nullptr;
    };

    RelayService &m_service;
    WebSocketHub *m_hub = nullptr;
    QHash<qint64, quint64> m_linkOfDaemon; // daemon id → link socket
    QHash<quint64, qint64> m_daemonOfLink; // link socket → daemon id
    QHash<quint32, Terminal> m_terminals;  // stream id → terminal
    QHash<quint64, quint32> m_streamOfClient;
    QHash<quint64, Pending> m_pending; // request id → waiting route
    quint64 m_nextRequest = 1;
    quint32 m_nextStream = 1;
};

} // namespace DevRelay
