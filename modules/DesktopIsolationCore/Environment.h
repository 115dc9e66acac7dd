#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

namespace DesktopIsolationCore {

/// An environment as a map from variable name to value.
using Environment = QMap<QString, QString>;

/// The environment of this process. Until `freezeProcessEnvironment` it is read from `environ`
/// at every call; from then on it is the snapshot taken then, changed only through
/// `setProcessEnvironmentValue` and `removeProcessEnvironmentValue`, and `environ` is never
/// read again: the web engine rewrites it (freeing what a reader walks) while other threads
/// run. Safe on any thread.
Environment processEnvironment();

/// Takes the snapshot every later `processEnvironment` returns; later calls do nothing. Main
/// thread, before anything that changes the environment behind this module's back (the web
/// engine) starts.
void freezeProcessEnvironment();
/// Whether the snapshot has been taken.
bool processEnvironmentFrozen();

/// Sets `name` in this process's environment (and in the snapshot once taken).
void setProcessEnvironmentValue(const QString &name, const QString &value);
/// Removes `name` from this process's environment (and from the snapshot once taken).
void removeProcessEnvironmentValue(const QString &name);

/// `environment` in the form `QProcess` takes, for a child process.
QProcessEnvironment toProcessEnvironment(const Environment &environment);

/// The home directory of this process as the platform reports it: `HOME` when it was set at the
/// first call, else the user database. Captured once, so later changes to `HOME` (sealing
/// rewrites it for child processes) do not move it.
QString platformHomeDirectory();

/// The home directory of the real user id in the user database, or empty when there is none.
QString passwdHomeOfRealUser();

/// `base` and `component` joined with exactly one separator between them.
QString joinPath(const QString &base, const QString &component);

/// Tilde expansion (against the platform home), removal of empty and "." components, resolution
/// of ".." and removal of a trailing separator. No symbolic link is resolved.
QString standardizedPath(const QString &path);

/// `path` with its symbolic links resolved; the part that does not exist is kept as written.
QString resolvingSymlinks(const QString &path);

/// Whether two paths name the same directory after their symbolic links are resolved.
bool sameDirectory(const QString &a, const QString &b);

} // namespace DesktopIsolationCore
