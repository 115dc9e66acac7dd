#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QString>

namespace Daemon {

/// Where the daemon keeps its files. All paths are absolute; nothing is created here.
struct DaemonPaths
{
    /// The platform's data home (NELVAR_HOME and its earlier names, else ~/.nelvar).
    QString dataHome;
    /// `<data home>/daemon`: private to the user (0700).
    QString daemonFolder;
    /// `<daemon folder>/control.sock`: the control socket (0600).
    QString socket;
    /// `<daemon folder>/daemon.lock`: held (flock) by the one running daemon of this data home.
    QString lockFile;
    /// `<daemon folder>/daemon.pid`: the running daemon's process id and a line feed.
    QString pidFile;
    /// `$XDG_STATE_HOME/Nelvar/logs/daemon-stdout.log`, `~/.local/state/…` without the variable.
    QString logFile;

    /// The paths for `environment`; `home` is the account directory used when the environment
    /// holds no `HOME`.
    static DaemonPaths resolve(const DesktopIsolationCore::Environment &environment,
                               const QString &home);

    bool operator==(const DaemonPaths &) const = default;
};

} // namespace Daemon
