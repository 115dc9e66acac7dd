#pragma once

#include "ControlPlaneError.h"

#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace ControlPlaneCore {

/// The daemon's answer to "ping".
struct PingResult
{
    bool alive = false;
    double ts = 0;
};

/// A handle on the local daemon's control socket. It keeps no connection: every request opens
/// its own, sends one line, waits for the reply that carries its id and closes. Cheap to make;
/// a request in flight needs nothing of the client after it started, so the client may be
/// dropped while requests run. Requests run on the calling thread's event loop.
class ControlPlaneClient
{
public:
    /// How long a connection may take to become ready.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    /// Socket paths of this many UTF-8 bytes or more do not fit a Unix-domain address.
    static constexpr int kMaxSocketPathBytes = 103;

    /// Keeps the three values; opens nothing and cannot fail.
    ControlPlaneClient(QString socketPath, std::optional<QString> token,
                       std::chrono::milliseconds requestTimeout);

    const QString &socketPath() const { return m_socketPath; }
    const std::optional<QString> &token() const { return m_token; }
    std::chrono::milliseconds defaultRequestTimeout() const { return m_requestTimeout; }

    /// This instance's control socket: the data home of the process environment and home
    /// directory + "/daemon/control.sock", shortened by `shortSocketPath`. Never follows the
    /// home a running daemon publishes.
    static QString defaultSocketPath();
    static QString defaultSocketPath(const DesktopIsolationCore::Environment &environment,
                                     const QString &home);

    /// `path` itself when shorter than 104 UTF-8 bytes; otherwise a short symbolic link to it
    /// in a private folder: "$XDG_RUNTIME_DIR/vaskel-sock", else "/tmp/vaskel-sock-<uid>". The
    /// folder is created 0700; when it is not a real folder owned by this user with mode 0700
    /// it is not trusted and `path` comes back unchanged (its connection then fails as too
    /// long). Never fails.
    static QString shortSocketPath(const QString &path);
    static QString shortSocketPath(const QString &path,
                                   const DesktopIsolationCore::Environment &environment);

    /// Sends `cmd` with `args` and returns the reply's "data". The deadline is `timeout`, or the
    /// client's default. Refuses a socket whose peer is not this user before writing anything.
    QCoro::Task<ControlResult<QJsonValue>>
    request(QString cmd, QJsonObject args = {},
            std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    /// "ping" without arguments.
    QCoro::Task<ControlResult<PingResult>> ping() const;

    /// "spawn-plain-terminal", with "windowName" only when `windowName` is not empty; the new
    /// pane's id. A reply without ok true and a pane id fails with "spawn-plain-terminal
    /// returned no paneId".
    QCoro::Task<ControlResult<QString>>
    spawnPersistentPlainTerminal(std::optional<QString> windowName = std::nullopt) const;

private:
    QString m_socketPath;
    std::optional<QString> m_token;
    std::chrono::milliseconds m_requestTimeout;
};

} // namespace ControlPlaneCore
