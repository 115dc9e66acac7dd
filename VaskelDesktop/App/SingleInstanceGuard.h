#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace VaskelDesktop {

/// The running console's end of the hand-off: a second launch of the same console passes its
/// command-line arguments (a `brivane://` link, say) over a local socket next to the
/// single-instance lock and exits. The socket is created owner-only and only peers of this user
/// are heard. Main thread; `handOff` may run on any thread and needs no event loop.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    /// How long a launch waits for the running console to take its arguments.
    static constexpr std::chrono::milliseconds kHandOffTimeout{2000};
    /// The largest message a peer may send.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    /// `holdsLock` says whether this process claimed the lock; only then does it listen.
    SingleInstanceGuard(const QString &socketPath, bool holdsLock, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    QString socketPath() const;
    bool holdsLock() const;
    bool isListening() const;

    /// Starts taking hand-offs; needs the application object. A stale socket file in the way is
    /// removed and listening tried once more. False when this process does not hold the lock,
    /// or (logged as a warning) when the socket cannot be created; the console then runs on
    /// without hand-offs.
    bool listen();

    /// Hands `arguments` to the console listening at `socketPath` and waits for its
    /// confirmation. The socket must be this user's, and so must the process behind it; with
    /// `expectedPid` that process must be the lock holder. Retries a socket that is not up yet
    /// until `timeout` has passed.
    static bool handOff(const QString &socketPath, const QStringList &arguments,
                        std::optional<qint32> expectedPid,
                        std::chrono::milliseconds timeout = kHandOffTimeout);

signals:
    /// The arguments a later launch handed over (without its program name).
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptPending();
    void readFrom(QLocalSocket *socket);

    QString m_socketPath;
    bool m_holdsLock = false;
    QLocalServer *m_server = nullptr;
};

} // namespace VaskelDesktop
