/*
 * Accepts local connections, collects bytes for each until a full HTTP request is there, records
 * it and writes the handler's reply. `accept` creates a `Peer` per socket and ties its `readyRead`
 * to `read`, which does the parsing and answering. Everything runs from signals, so nothing is
 * served unless the owning thread's event loop turns.
 */
#include "FakeRelay.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>

namespace TerminalViewerCore::Testing {

// The guarded pointer turns null when the socket is deleted. Peers are held by `unique_ptr`, so
// the raw pointer captured in `accept` stays valid while the vector grows.
struct FakeRelay::Peer
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
};

QByteArray FakeRelay::Request::path() const
{
    // Splits at the first question mark only: "/a?b?c" has the path "/a" and the query "b?c".
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray FakeRelay::Request::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

std::optional<QByteArray> FakeRelay::Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

FakeRelay::FakeRelay(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeRelay::accept);
    // Port 0 lets the system choose a free port; `baseUrl` reads the one actually assigned.
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeRelay::~FakeRelay()
{
    // The sockets are children of this object and are deleted only in the `QObject` destructor,
    // after the members are gone. Aborting here ends the connections while the peers still exist.
    for (const auto &peer : m_peers) {
        if (peer->socket)
            peer->socket->abort();
    }
}

QUrl FakeRelay::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeRelay::answerAll(int status, QByteArray body,
                          QList<std::pair<QByteArray, QByteArray>> headers)
{
    m_handler = [status, body, headers](const Request &) -> std::optional<Reply> {
        return Reply{status, body, headers, std::nullopt};
    };
}

bool FakeRelay::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void FakeRelay::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connections;
        socket->setParent(this);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        Peer *raw = peer.get();
        m_peers.push_back(std::move(peer));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { read(*raw); });
    }
}

void FakeRelay::read(Peer &peer)
{
    if (!peer.socket)
        return;
    // A request may arrive in pieces; whatever is incomplete stays in the buffer for the next
    // call.
    peer.buffer += peer.socket->readAll();
    for (;;) {
        const qsizetype headEnd = peer.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which the later
        // `trimmed` calls remove.
        const QList<QByteArray> lines = peer.buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // With the blank line found at 50 and a length of 10, 64 bytes are needed: 4 for the
        // separator. Until then nothing is removed, and the next call parses the head again.
        if (peer.buffer.size() < headEnd + 4 + length)
            return;
        request.body = peer.buffer.mid(headEnd + 4, length);
        peer.buffer.remove(0, headEnd + 4 + length);
        // Recorded before the handler runs, so `requests()` already includes the request being
        // answered.
        m_requests.append(request);

        const std::optional<Reply> reply =
            m_handler ? m_handler(request) : std::optional<Reply>(Reply{200, "{}", {}, {}});
        emit requestReceived();
        // Without a reply the connection stays open and the loop looks for a further request in
        // the buffer. The socket is checked again because the handler or a slot may have led to
        // its deletion.
        if (!reply || !peer.socket)
            continue;
        QByteArray out;
        if (reply->raw) {
            out = *reply->raw;
        } else {
            out = "HTTP/1.1 " + QByteArray::number(reply->status) + " Scripted\r\n";
            for (const auto &[name, value] : reply->headers)
                out += name + ": " + value + "\r\n";
            out += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n" + reply->body;
        }
        peer.socket->write(out);
        // Closes only after the pending bytes are written, so the reply is not cut off.
        peer.socket->disconnectFromHost();
        return;
    }
}

} // namespace TerminalViewerCore::Testing

#include "moc_FakeRelay.cpp"
