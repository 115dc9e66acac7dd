#pragma once

#include <QByteArray>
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
            socket->write("HTTP/1.1 " + QByteArray::number(status) +
                          " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QHash<QTcpSocket *, QByteArray> m_pending;
};
