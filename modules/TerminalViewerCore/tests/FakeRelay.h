#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace TerminalViewerCore::Testing {

/// A scripted HTTP/1.1 server on 127.0.0.1 standing in for the relay's pane API. It records
/// every request exactly as it arrived (target with its raw query, headers, body) and answers
/// with what the handler returns; a handler that returns nothing leaves the request
/// unanswered. Each answer closes its connection. Serves while the test's event loop turns.
class FakeRelay : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        /// Path and query as sent ("/api/panes?daemonId=7").
        QByteArray target;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        /// The path part of `target`.
        QByteArray path() const;
        /// The raw query of `target` (after "?"), empty without one.
        QByteArray query() const;
        /// The first header named `name` (case-insensitive).
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        /// Written instead of a proper answer when set.
        std::optional<QByteArray> raw;
    };

    using Handler = std::function<std::optional<Reply>(const Request &request)>;

    explicit FakeRelay(QObject *parent = nullptr);
    ~FakeRelay() override;

    bool isListening() const { return m_server.isListening(); }
    /// "http://127.0.0.1:<port>".
    QUrl baseUrl() const;

    /// Answers every request; without a handler every request gets 200 and "{}".
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    /// Every request answered with `status` and `body`.
    void answerAll(int status, QByteArray body,
                   QList<std::pair<QByteArray, QByteArray>> headers = {});

    QList<Request> requests() const { return m_requests; }
    /// Connections accepted so far.
    int connectionCount() const { return m_connections; }
    /// Turns the event loop until `count` requests arrived or `timeoutMs` passed.
    bool waitForRequests(int count, int timeoutMs = 5000);

signals:
    void requestReceived();

private:
    struct Peer;

    void accept();
    void read(Peer &peer);

    QTcpServer m_server;
    Handler m_handler;
    std::vector<std::unique_ptr<Peer>> m_peers;
    QList<Request> m_requests;
    int m_connections = 0;
};

} // namespace TerminalViewerCore::Testing
