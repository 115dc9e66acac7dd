/*
 * Derives the daemon's file locations from the environment by joining strings, without touching
 * the disk. The socket, lock and pid file lie under the data home, so each data home has its own
 * set, but the log follows the account's state folder.
 */
#include "DaemonPaths.h"

#include <DesktopIsolationCore/DataHome.h>

using namespace Qt::StringLiterals;

namespace Daemon {

using DesktopIsolationCore::joinPath;

DaemonPaths DaemonPaths::resolve(const DesktopIsolationCore::Environment &environment,
                                 const QString &home)
{
    DaemonPaths paths;
    paths.dataHome = DesktopIsolationCore::DataHome::resolve(environment, home);
    paths.daemonFolder = joinPath(paths.dataHome, u"daemon"_s);
    paths.socket = joinPath(paths.daemonFolder, u"control.sock"_s);
    paths.lockFile = joinPath(paths.daemonFolder, u"daemon.lock"_s);
    paths.pidFile = joinPath(paths.daemonFolder, u"daemon.pid"_s);

    const QString account = environment.value(u"HOME"_s, home);
    // An unset variable gives an empty string, which fails the check for a leading slash just as
    // "state" does; "/s" is used as it stands.
    QString state = environment.value(u"XDG_STATE_HOME"_s);
    // A relative XDG base is invalid and must be ignored.
    if (!state.startsWith(u'/'))
        state = joinPath(account, u".local/state"_s);
    paths.logFile = joinPath(state, u"Nelvar/logs/daemon-stdout.log"_s);
    return paths;
}

} // namespace Daemon
