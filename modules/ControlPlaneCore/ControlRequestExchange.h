#pragma once

#include "ControlPlaneError.h"
#include "LineAccumulator.h"

#include <QJsonValue>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <sys/types.h>

namespace ControlPlaneCore {

/// One request on a connection of its own: connect (5 s at most), check that the peer is this
/// user, write the request line, read lines until the one with the request's id, or the
/// deadline, or the end of the connection. Ends exactly once; `done` is queued after that.
/// Lives on the thread that made it.
class ControlRequestExchange : public QObject
{
    Q_OBJECT

public:
    ControlRequestExchange(QString socketPath, QByteArray requestLine, QString requestId,
                           QString cmd, std::chrono::milliseconds timeout,
                           QObject *parent = nullptr);
    ~ControlRequestExchange() override;

    /// Starts connecting and arms the deadline.
    void start();

    bool isDone() const { return m_done; }
    /// The outcome; meaningful once `isDone`.
    const ControlResult<QJsonValue> &result() const { return m_result; }

signals:
    void done();

private:
    void connected();
    void readLines();
    void disconnected();
    void failed(QLocalSocket::LocalSocketError error);
    void finish(ControlResult<QJsonValue> result);

    QString m_socketPath;
    QByteArray m_requestLine;
    QString m_requestId;
    QString m_cmd;
    std::chrono::milliseconds m_timeout;
    QLocalSocket *m_socket;
    QTimer m_deadline;
    QTimer m_connectTimer;
    LineAccumulator m_lines;
    bool m_ready = false;
    bool m_done = false;
    ControlResult<QJsonValue> m_result;
};

/// The user id of the process at the other end of the connected Unix socket `descriptor`;
/// absent when the kernel does not tell.
std::optional<uid_t> socketPeerUid(qintptr descriptor);

} // namespace ControlPlaneCore
