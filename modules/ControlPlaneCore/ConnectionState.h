#pragma once

#include <QMetaType>
#include <QObject>

#include <mutex>

namespace ControlPlaneCore {

/// How reachable the daemon looks to the client's reconnecting pane-roster watch, its only
/// writer. A plain request never changes it.
struct ConnectionState
{
    enum class Kind {
        Idle,         ///< no reconnecting watch runs; the initial value
        Connecting,   ///< a watch started and has delivered no event yet
        Connected,    ///< the watch delivered an event since its last failure
        Reconnecting, ///< the watch failed `attempt` times in a row and waits to try again
        Unavailable,  ///< the watch's last failure was `DaemonUnavailable`; it keeps retrying
    };

    Kind kind = Kind::Idle;
    /// 1 or more; meaningful only for `Reconnecting`.
    int attempt = 0;

    static ConnectionState idle() { return {Kind::Idle, 0}; }
    static ConnectionState connecting() { return {Kind::Connecting, 0}; }
    static ConnectionState connected() { return {Kind::Connected, 0}; }
    static ConnectionState reconnecting(int attempt) { return {Kind::Reconnecting, attempt}; }
    static ConnectionState unavailable() { return {Kind::Unavailable, 0}; }

    /// Same kind and, for `Reconnecting`, the same attempt.
    bool operator==(const ConnectionState &other) const
    {
        return kind == other.kind && (kind != Kind::Reconnecting || attempt == other.attempt);
    }
};

/// The client's current connection state, shared by every copy of the client. Read and written
/// from any thread; `changed` is emitted on the writing thread, only when the value changes.
/// Connect with a context object to get it on another thread.
class ConnectionStateSubject : public QObject
{
    Q_OBJECT

public:
    /// Starts at `idle`.
    explicit ConnectionStateSubject(QObject *parent = nullptr);

    ConnectionState value() const;
    void send(ConnectionState state);

signals:
    void changed(ControlPlaneCore::ConnectionState state);

private:
    mutable std::mutex m_mutex;
    ConnectionState m_value;
};

} // namespace ControlPlaneCore

Q_DECLARE_METATYPE(ControlPlaneCore::ConnectionState)
