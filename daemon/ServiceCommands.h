#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QString>

#include <expected>

namespace Daemon {

class CommandLine;

/// The line every restart script holds, by which its readers recognise one.
inline constexpr auto kRestartTransactionMarker = "vaskel daemon restart transaction";

/// Adds the service, setup and removal commands to `commandLine`, which must outlive them:
/// "daemon install-service [--print-plist | --complete-provision] [--daemon-bin PATH]" (print
/// the service unit, or write and start it; --complete-provision, which the console runs after
/// its own install, takes only a daemon in the data home's `bin` and never restarts a running
/// service; without a user service manager it runs the daemon under a supervisor),
/// "daemon supervise UNIT" (that supervisor; not in the usage text),
/// "daemon restart-transaction --daemon-bin PATH --previous-bin PATH",
/// "daemon auto-attach [--json]", "install-managed-tmux [URL SHA256 SIZE]", "home migrate" and
/// "uninstall (--dry-run | --execute --confirm PLAN) [--json] [--remove-local-data]".
void registerServiceCommands(CommandLine &commandLine);

/// A POSIX shell script that restarts the daemon from `daemonBin` and, when it does not come
/// up answering, goes back to `previousBin`. Holds `kRestartTransactionMarker` on a line of
/// its own; both paths are quoted so the shell reads them back unchanged.
QString restartTransactionScript(const QString &daemonBin, const QString &previousBin);

/// Moves an earlier data-home folder of the account (`HOME` of `environment`, else `home`)
/// into the canonical one, recording the move in `<account>/.nelvar-home-migration.json`
/// while it runs. Gives what it did; fails, moving nothing, when both folders hold data or the
/// move fails.
std::expected<QString, QString> migrateHome(const DesktopIsolationCore::Environment &environment,
                                            const QString &home);

} // namespace Daemon
