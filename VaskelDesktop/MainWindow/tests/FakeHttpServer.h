#pragma once

#include <QByteArray>
#include <QHash>

#include <functional>
#include <utility>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

/// A loopback HTTP server that answers every request with one scripted status and body, or
/// closes the connection without an answer. It records each request line.
class FakeHttpServer : public QTcpServer
{
public:
    int status = 200;
    QByteArray body;
    bool dropConnections = false;
    QStringList requestLines;
    /// When set, answers each request line with a status and body of its own.
    std::function<std::pair<int, QByteArray>(const QString &requestLine)> answer;

    FakeHttpServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray &pending = m_pending[socket];
            pending += socket->readAll();
            if (!pending.contains("\r\n\r\n"))
                return;
            requestLines << QString::fromLatin1(pending.left(pending.indexOf("\r\n")));
            if (dropConnections) {
                socket->abort();
                return;
            }
            auto [code, content] = answer ? answer(requestLines.last())
                                          : std::pair<int, QByteArray>(status, body);
            socket->write("HTTP/1.1 " + QByteArray::number(code) +
                          " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n" +
                          content);
            socket->disconnectFromHost();
        });
    }

    QHash<QTcpSocket *, QByteArray> m_pending;
};
