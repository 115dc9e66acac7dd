#pragma once

#include "CommandRegistry.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <expected>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace Daemon {

class ControlConnection;

/// The daemon's control socket: accepts the connections of this user's processes and serves
/// each with a `ControlConnection`. Main thread only.
///
/// The socket is bound under umask 077 and then set to 0600; its folder is the caller's to
/// make private. A connection whose peer is another user (`SO_PEERCRED`) is closed at once,
/// unanswered.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    /// Serves `registry`, which must outlive the server; `token` as for `ControlConnection`.
    ControlServer(const CommandRegistry &registry, std::optional<QString> token,
                  QObject *parent = nullptr);
    ~ControlServer() override;

    /// Listens on `socketPath`, whatever its length: a path too long for an AF_UNIX address is
    /// bound through a descriptor of its folder, and clients reach it through
    /// `ControlPlaneClient::shortSocketPath`. A file already there is removed only once
    /// connecting to it failed (nobody listens); when someone answers, listening fails. Fails
    /// with a text for the log and the user.
    std::expected<void, QString> listen(const QString &socketPath);

    /// Stops listening, removes the socket file and closes every connection. Idempotent.
    void close();

    bool isListening() const { return m_listener >= 0; }
    const QString &socketPath() const { return m_socketPath; }
    /// Connections open right now.
    int connectionCount() const { return int(m_connections.size()); }

signals:
    /// A connection of this user was accepted.
    void connectionAccepted();
    /// A connection ended (either side).
    void connectionClosed();
    /// A connection was refused because its peer is another user.
    void peerRefused();

private:
    void acceptPending();
    void forget(ControlConnection *connection);

    const CommandRegistry &m_registry;
    std::optional<QString> m_token;
    QString m_socketPath;
    int m_listener = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    /// Re-enables accepting after the process ran out of descriptors.
    QTimer m_acceptPause;
    std::vector<ControlConnection *> m_connections;
};

} // namespace Daemon
