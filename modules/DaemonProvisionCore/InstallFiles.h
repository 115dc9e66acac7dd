#pragma once

#include "InstallError.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

/// File primitives of the daemon install, on the POSIX calls themselves so that every failure
/// carries its errno. Nothing here follows a final symbolic link unless it says so.
namespace DaemonProvisionCore::InstallFiles {

using DaemonProvision::InstallError;
using DaemonProvision::InstallResult;

enum class EntryType { Absent, File, Link, Directory, Other };

/// The type of the item at `path`, not following a final link.
InstallResult<EntryType> entryType(const QString &path);
/// `entryType`, with any failure read as absent.
EntryType entryTypeOrAbsent(const QString &path);
/// Whether anything (a dangling link too) is at `path`.
bool entryExists(const QString &path);
/// The destination of the link at `path`; absent when it is no link.
std::optional<QString> readLink(const QString &path);
/// The modification time in nanoseconds, not following a final link; absent when unreadable.
std::optional<qint64> modificationTime(const QString &path);
/// True when both paths (links followed) are readable regular files with the same bytes.
bool sameContents(const QString &a, const QString &b);

/// "<path>.install-<pid>-<UUID>" or another temporary name beside `path`.
QString temporaryName(const QString &path, const QString &infix);
/// An upper-case UUID string of 36 characters.
QString newUuid();

/// Copies the file at `from` (links followed) to the new file `to`, which must not exist.
InstallResult<void> copyFile(const QString &from, const QString &to);
/// Copies an item and everything in it, links as links, permissions kept; `to` must not exist.
InstallResult<void> copyItem(const QString &from, const QString &to);
InstallResult<void> setMode(const QString &path, mode_t mode);
/// Removes an item and everything in it; a missing item is no error.
InstallResult<void> removeItem(const QString &path);
/// Creates the folder `path` (its parent must exist).
InstallResult<void> makeDirectory(const QString &path, mode_t mode = 0755);
/// Creates `path` and any missing folders above it.
InstallResult<void> makePath(const QString &path);
InstallResult<void> makeSymlink(const QString &destination, const QString &path);
InstallResult<void> hardLink(const QString &from, const QString &to);
/// Renames over whatever is at `to`.
InstallResult<void> renameReplacing(const QString &from, const QString &to);
/// Renames only when nothing is at `to` (EEXIST otherwise).
InstallResult<void> renameNoReplace(const QString &from, const QString &to);
/// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`.
InstallResult<void> writeAtomically(const QString &path, const QByteArray &bytes);
/// The whole content of a regular file (links followed).
InstallResult<QByteArray> readFile(const QString &path);

/// fsync of the item at `path` (a file or a folder).
InstallResult<void> syncPath(const QString &path);
/// The strongest barrier this system has: fsync of the file, then of its folder.
InstallResult<void> fullSync(const QString &path);
/// fsync of every regular file below `folder`, then of the folders, then of `folder`.
InstallResult<void> syncTree(const QString &folder);

} // namespace DaemonProvisionCore::InstallFiles
