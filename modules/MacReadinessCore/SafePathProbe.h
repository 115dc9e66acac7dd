#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

/// Finding a command-line tool without a login shell: in the usual tool folders of the home and
/// the system, or on the search path through `which`. Any thread may call these.
namespace MacReadinessCore::SafePathProbe {

/// Whether an executable file named `name` lies in one of the candidate folders: the tool folders
/// under `home` (.local/bin, bin, .npm-global/bin, .bun/bin, .cargo/bin, .local/share/mise/shims,
/// .asdf/shims, .fnm/current/bin, the bin folder of each installed nvm node version), Linuxbrew
/// (/home/linuxbrew/.linuxbrew/bin, then .linuxbrew/bin under `home`), /usr/local/bin, /usr/bin
/// and /bin. A `name` beginning with "/" is tested as a path. Starts no process; cannot fail.
bool existsInCandidateDirs(const QString &name, const QString &home);

/// The candidate folders of `home` named at existsInCandidateDirs, in the order given there.
QStringList candidateDirectories(const QString &home);

/// A search path: `inherited` unless it is empty, then the candidate folders of `home`.
QString augmentedPath(const QString &home, const QString &inherited);

/// Whether `which name` succeeds within `timeout`, with this instance's child environment and its
/// PATH extended by the candidate folders. `which` is /usr/bin/which, else `command -v` through
/// /bin/sh. False when it cannot start, exits non-zero or outlives `timeout` (it is then killed).
/// Blocks the calling thread.
bool onPathViaWhich(const QString &name, const QString &home, std::chrono::milliseconds timeout);

namespace detail {

/// Runs `program` with `arguments` in `environment`, output discarded; true when it exits with
/// status 0 within `timeout`. A child still running at the time-out is killed and reaped.
bool exitsWithSuccess(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, std::chrono::milliseconds timeout);

} // namespace detail

} // namespace MacReadinessCore::SafePathProbe
