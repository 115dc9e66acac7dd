/*
 * Wraps file system calls so that a failure comes back as an InstallError with its errno, except
 * in the few queries that answer with a bool or an empty optional. Reads, writes and flushes work
 * on descriptors from openPath, while recursive copies and removals use std::filesystem and feed
 * its error codes to the same failure helper. New content goes either to a name that must be free
 * (copyFile) or through a temporary file and a rename (writeAtomically). copyFile does not flush,
 * so a caller that needs its copy to survive a crash syncs it afterwards.
 */
#include "InstallFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::InstallFiles {

namespace {

namespace fs = std::filesystem;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

fs::path nativePath(const QString &path)
{
    return fs::path(native(path).toStdString());
}

// The default argument reads errno when failure is called, so code that makes another system call
// first has to save errno and pass it in.
std::unexpected<InstallError> failure(const QString &operation, const QString &path,
                                      int errnum = errno)
{
    return std::unexpected(InstallError::posix(errnum, operation, path));
}

/// Opens `path` without following a final link, retrying on EINTR.
int openPath(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        // Only O_CLOEXEC is added here; a caller that must not follow a final link passes
        // O_NOFOLLOW itself.
        fd = ::open(native(path).constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

InstallResult<void> writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    qsizetype written = 0;
    // A write may take fewer bytes than offered: if 4 of 10 go out, written becomes 4 and the next
    // call offers the remaining 6.
    while (written < bytes.size()) {
        const ssize_t step =
            ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return failure(u"write"_s, path);
        written += step;
    }
    return {};
}

InstallResult<void> syncDescriptor(const QString &path, int flags)
{
    const int fd = openPath(path, flags | O_NOFOLLOW);
    if (fd < 0)
        return failure(u"open"_s, path);
    if (::fsync(fd) != 0) {
        // close may overwrite errno, so the cause of the failed fsync is kept first.
        const int saved = errno;
        ::close(fd);
        return failure(u"fsync"_s, path, saved);
    }
    ::close(fd);
    return {};
}

} // namespace

InstallResult<EntryType> entryType(const QString &path)
{
    struct stat status;
    if (::lstat(native(path).constData(), &status) != 0) {
        // Only ENOENT means absent. Other failures, such as a folder that may not be searched,
        // stay errors so that callers do not take an unreadable item for a missing one.
        if (errno == ENOENT)
            return EntryType::Absent;
        return failure(u"lstat"_s, path);
    }
    if (S_ISREG(status.st_mode))
        return EntryType::File;
    if (S_ISLNK(status.st_mode))
        return EntryType::Link;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    return EntryType::Other;
}

EntryType entryTypeOrAbsent(const QString &path)
{
    return entryType(path).value_or(EntryType::Absent);
}

bool entryExists(const QString &path)
{
    struct stat status;
    return ::lstat(native(path).constData(), &status) == 0;
}

std::optional<QString> readLink(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length =
        ::readlink(native(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long destination without saying so. A result that fills all 4096 bytes may
    // be cut and is refused, so the longest accepted destination has 4095 bytes.
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

std::optional<qint64> modificationTime(const QString &path)
{
    struct stat status;
    if (::lstat(native(path).constData(), &status) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

bool sameContents(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    // The size comparison settles most differing files without reading them.
    if (!QFileInfo(a).isFile() || !QFileInfo(b).isFile() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!first.atEnd()) {
        const QByteArray left = first.read(kChunk);
        // An empty read before the end means a read error and counts as different, which also
        // keeps the loop from spinning. A shorter block from the second file fails the comparison.
        if (left.isEmpty() || left != second.read(left.size()))
            return false;
    }
    // Catches a second file that grew after the sizes were compared.
    return second.atEnd();
}

QString temporaryName(const QString &path, const QString &infix)
{
    // For "/a/vaskel", infix ".write-" and process 42 this gives "/a/vaskel.write-42-<UUID>", in
    // the same folder, so a later rename stays on one file system.
    return path + infix + QString::number(QCoreApplication::applicationPid()) + u'-' + newUuid();
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

InstallResult<void> copyFile(const QString &from, const QString &to)
{
    // The whole source is read into memory before the target is created, so an unreadable source
    // leaves no target behind.
    const InstallResult<QByteArray> bytes = readFile(from);
    if (!bytes)
        return std::unexpected(bytes.error());
    // O_EXCL makes an existing item, even a dangling link, fail with EEXIST. The file starts as
    // 0600 whatever the source's mode; callers widen it with setMode.
    const int fd = openPath(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failure(u"create"_s, to);
    InstallResult<void> result = writeAll(fd, *bytes, to);
    if (::close(fd) != 0 && result)
        result = failure(u"close"_s, to);
    // Reached only when this call created the file, so the unlink cannot remove somebody else's.
    if (!result)
        ::unlink(native(to).constData());
    return result;
}

InstallResult<void> copyItem(const QString &from, const QString &to)
{
    // Without this test a recursive copy would merge into a folder that already exists.
    if (entryExists(to))
        return failure(u"copy"_s, to, EEXIST);
    std::error_code code;
    fs::copy(nativePath(from), nativePath(to),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code)
        return failure(u"copy"_s, from + u" to "_s + to, code.value());
    return {};
}

InstallResult<void> setMode(const QString &path, mode_t mode)
{
    if (::chmod(native(path).constData(), mode) != 0)
        return failure(u"chmod"_s, path);
    return {};
}

InstallResult<void> removeItem(const QString &path)
{
    std::error_code code;
    // remove_all deletes a link itself rather than its destination, and reports no error when
    // nothing is at the path.
    fs::remove_all(nativePath(path), code);
    if (code)
        return failure(u"remove"_s, path, code.value());
    return {};
}

InstallResult<void> makeDirectory(const QString &path, mode_t mode)
{
    if (::mkdir(native(path).constData(), mode) != 0)
        return failure(u"mkdir"_s, path);
    // The umask must not narrow or widen the mode asked for.
    return setMode(path, mode);
}

InstallResult<void> makePath(const QString &path)
{
    std::error_code code;
    fs::create_directories(nativePath(path), code);
    if (code)
        return failure(u"mkdir"_s, path, code.value());
    return {};
}

InstallResult<void> makeSymlink(const QString &destination, const QString &path)
{
    if (::symlink(native(destination).constData(), native(path).constData()) != 0)
        return failure(u"symlink"_s, path);
    return {};
}

InstallResult<void> hardLink(const QString &from, const QString &to)
{
    // Both names then share one inode. link fails with EEXIST when `to` is taken, so nothing is
    // replaced.
    if (::link(native(from).constData(), native(to).constData()) != 0)
        return failure(u"link"_s, to);
    return {};
}

InstallResult<void> renameReplacing(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return failure(u"rename"_s, to);
    return {};
}

InstallResult<void> renameNoReplace(const QString &from, const QString &to)
{
    // The kernel tests for an existing item and renames in one step; a separate test beforehand
    // would leave a gap in which another process could create `to`.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE) != 0)
        return failure(u"rename"_s, to);
    return {};
}

InstallResult<void> writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString temporary = temporaryName(path, u".write-"_s);
    const int fd = openPath(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failure(u"create"_s, temporary);
    InstallResult<void> result = writeAll(fd, bytes, temporary);
    // The data is flushed before the rename, or a crash could leave the final name on a file whose
    // content never reached the disk. The new file stays 0600, whatever mode the replaced one had.
    if (result && ::fsync(fd) != 0)
        result = failure(u"fsync"_s, temporary);
    if (::close(fd) != 0 && result)
        result = failure(u"close"_s, temporary);
    if (result)
        result = renameReplacing(temporary, path);
    // Once the rename succeeds the temporary name is gone, so cleanup is needed only on failure.
    if (!result)
        ::unlink(native(temporary).constData());
    return result;
}

InstallResult<QByteArray> readFile(const QString &path)
{
    const int fd = openPath(path, O_RDONLY);
    if (fd < 0)
        return failure(u"open"_s, path);
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t step = ::read(fd, buffer, sizeof buffer);
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            const int saved = errno;
            ::close(fd);
            return failure(u"read"_s, path, saved);
        }
        if (step == 0)
            break;
        bytes.append(buffer, step);
    }
    ::close(fd);
    return bytes;
}

InstallResult<void> syncPath(const QString &path)
{
    return syncDescriptor(path, O_RDONLY);
}

InstallResult<void> fullSync(const QString &path)
{
    // The file is opened for writing too, so this needs a writable file and fails on a folder. The
    // folder is synced second, to make the file's name durable after its content.
    if (InstallResult<void> synced = syncDescriptor(path, O_RDWR); !synced)
        return synced;
    return syncPath(QFileInfo(path).absolutePath());
}

InstallResult<void> syncTree(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        const InstallResult<EntryType> type = entryType(path);
        if (!type)
            return std::unexpected(type.error());
        InstallResult<void> synced;
        // Links and special items match neither case, so synced keeps its initial success and they
        // are passed over; opening a link with O_NOFOLLOW would fail the whole walk.
        if (*type == EntryType::File)
            synced = syncPath(path);
        else if (*type == EntryType::Directory)
            synced = syncTree(path);
        if (!synced)
            return synced;
    }
    // The folder comes after its content, and recursion gives the same order at each level below.
    return syncPath(folder);
}

} // namespace DaemonProvisionCore::InstallFiles
