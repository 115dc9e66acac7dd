#pragma once

#include "DaemonPaths.h"

#include <DesktopIsolationCore/Environment.h>

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace Daemon {

/// The build of this executable, as compiled in.
struct DaemonBuild
{
    /// The marketing version, such as "0.1.0".
    QString version;
    /// The source revision; "unbuilt" outside a checkout, "+dirty" appended for local changes.
    QString buildSha;
    /// How many commits lead to the revision; absent outside a checkout.
    std::optional<qint64> commits;
    /// When the revision was committed; invalid outside a checkout.
    QDateTime builtAt;

    static DaemonBuild current();

    bool operator==(const DaemonBuild &) const = default;
};

/// What every command handler may need to know about the running daemon. Made once at start,
/// before any command is registered; lives, unchanged, as long as the daemon.
struct DaemonContext
{
    /// The daemon's environment when it started.
    DesktopIsolationCore::Environment environment;
    DaemonPaths paths;
    /// Every request must carry an equal "token" when set; from `CONTROL_TOKEN` (an
    /// empty value configures none).
    std::optional<QString> controlToken;
    QDateTime startedAt;
    DaemonBuild build;
    qint64 pid = 0;
    /// A fresh random id for this run of the daemon: a new value means a new daemon.
    QString sessionId;

    /// The context of a daemon starting now in `environment`, `home` being the account
    /// directory used without `HOME`.
    static DaemonContext create(const DesktopIsolationCore::Environment &environment,
                                const QString &home);
};

/// The configured control token of `environment`: `CONTROL_TOKEN` when not empty.
std::optional<QString> configuredControlToken(const DesktopIsolationCore::Environment &environment);

} // namespace Daemon
