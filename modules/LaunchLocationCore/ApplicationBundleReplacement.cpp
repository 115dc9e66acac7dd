/*
 * Swaps an installed application tree for a new copy and keeps the old tree recoverable. The
 * install function checks the identifiers, passes an existing tree to moveToTrash, copies the new
 * one in, and calls restoreFromTrash if that copy fails. Changes on disk go through the
 * FileManager it is given, while identifiers are read directly with QFile. A trashed item and its
 * .trashinfo record share one name: the record is written first and is dropped only when the item
 * is no longer in the Trash. File system errors travel back as values with a readable description.
 */
#include "ApplicationBundleReplacement.h"

#include "InstallTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LaunchLocationCore::ApplicationBundleReplacement {

namespace {

namespace fs = std::filesystem;

using Error = ApplicationBundleReplacementError;

// Uses the same byte encoding as QFile, so both APIs reach the same file for names outside ASCII.
fs::path nativePath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

Error fileSystemError(std::error_code code, const QString &description)
{
    return {Error::Kind::FileSystem, code.value(), description};
}

QString reason(std::error_code code)
{
    return QString::fromLocal8Bit(code.message());
}

// An empty result means the tree is accepted. A tree without a readable identifier is refused like
// a foreign one, and the message then shows <unreadable>.
std::optional<Error> validateBundleIdentifier(const QString &bundlePath)
{
    const std::optional<QString> identifier = bundleIdentifier(bundlePath);
    if (isOwnBundleIdentifier(identifier))
        return std::nullopt;
    return Error{Error::Kind::Refused, kRefusalCode,
                 u"Refusing application replacement: "_s + bundlePath +
                     u" has bundle identifier "_s + identifier.value_or(u"<unreadable>"_s) +
                     u", expected "_s + vaskelBundleIdentifier + u" or a legacy identifier."_s};
}

/// The trash's record of where a trashed item came from and when.
QByteArray trashInfo(const QString &originalPath, const QDateTime &deletedAt)
{
    // Slashes are exempt from the percent encoding, so "/opt/My App" is stored as "/opt/My%20App".
    // A line break in a path is encoded too and cannot start a new key. Date and time are
    // formatted separately, which leaves out any zone offset.
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(originalPath, "/") +
           "\nDeletionDate=" + deletedAt.date().toString(Qt::ISODate).toLatin1() + 'T' +
           deletedAt.time().toString(u"HH:mm:ss"_s).toLatin1() + '\n';
}

QString infoFileFor(const QString &trashDirectory, const QString &trashedName)
{
    return trashDirectory + u"/info/"_s + trashedName + u".trashinfo"_s;
}

/// Moves the tree at `destination` into the trash; where it lies there now.
std::expected<QString, Error> moveToTrash(const QString &destination, const QString &trashDirectory,
                                          FileManager &files)
{
    // The item goes under "files" and its record under "info". Both folders must exist before a
    // name is chosen and the record created.
    const QString filesFolder = trashDirectory + u"/files"_s;
    for (const QString &folder : {filesFolder, trashDirectory + u"/info"_s}) {
        if (const std::error_code code = files.createDirectory(folder)) {
            return std::unexpected(fileSystemError(
                code, u"Couldn't create the Trash folder %1: %2."_s.arg(folder, reason(code))));
        }
    }
    // A name counts as free only when neither folder uses it. A record left without its item still
    // blocks the name, because createFile would fail on it.
    const QString name =
        trashName(QFileInfo(destination).fileName(), [&](const QString &candidate) {
            return files.fileExists(filesFolder + u'/' + candidate) ||
                   files.fileExists(infoFileFor(trashDirectory, candidate));
        });
    const QString trashed = filesFolder + u'/' + name;
    const QString infoFile = infoFileFor(trashDirectory, name);
    // The record comes before the move, so an item doesn't land in the Trash without its origin.
    // If this step fails, the old tree has not been touched.
    if (const std::error_code code =
            files.createFile(infoFile, trashInfo(destination, QDateTime::currentDateTime()))) {
        return std::unexpected(fileSystemError(
            code, u"Couldn't record %1 in the Trash: %2."_s.arg(destination, reason(code))));
    }

    // A move stays on one file system; the copy below is the way across.
    if (!files.moveItem(destination, trashed))
        return trashed;
    // Reached after any failed move, not just one between file systems. The copy leaves the
    // original in place until it is complete.
    if (const std::error_code code = files.copyItem(destination, trashed)) {
        // The old copy is still whole where it was; only the partial copy goes.
        if (files.fileExists(destination) && files.fileExists(trashed))
            static_cast<void>(files.removeItem(trashed));
        // If the partial copy could not be removed, its record stays as well, so the leftover can
        // still be identified in the Trash.
        if (!files.fileExists(trashed))
            static_cast<void>(files.removeItem(infoFile));
        return std::unexpected(fileSystemError(
            code, u"Couldn't move %1 to the Trash: %2."_s.arg(destination, reason(code))));
    }
    if (const std::error_code code = files.removeItem(destination)) {
        // The removal may have taken part of the old copy already, so the whole copy in the
        // Trash stays: it may be the only one left.
        return std::unexpected(fileSystemError(
            code, u"Couldn't remove %1: %2. Its previous copy is kept in the Trash at %3."_s.arg(
                      destination, reason(code), trashed)));
    }
    // Only the copy route ends here; a successful move has returned above.
    return trashed;
}

/// Puts the tree from the trash back at `destination`, best effort; nothing is reported.
void restoreFromTrash(const QString &trashed, const QString &destination,
                      const QString &trashDirectory, FileManager &files)
{
    // Needs a free destination, because moveItem and copyItem both refuse an existing target;
    // install clears it first. A returned error code tests true, so this branch is the fallback
    // for a failed move.
    if (files.moveItem(trashed, destination)) {
        if (files.copyItem(trashed, destination)) {
            // The copy in the Trash stays whole; only the partial one goes.
            static_cast<void>(files.removeItem(destination));
            // Leaves the record in place too, since the item is still in the Trash.
            return;
        }
        static_cast<void>(files.removeItem(trashed));
    }
    // Checked again because removing the trashed copy may have failed. The record goes only when
    // its item is really gone.
    if (!files.fileExists(trashed))
        static_cast<void>(
            files.removeItem(infoFileFor(trashDirectory, QFileInfo(trashed).fileName())));
}

} // namespace

FileManager::~FileManager() = default;

bool FileManager::fileExists(const QString &path)
{
    // The error_code overloads here and below report failures without throwing, as the callers
    // handle codes and not exceptions.
    std::error_code code;
    return fs::exists(nativePath(path), code);
}

std::error_code FileManager::createDirectory(const QString &path)
{
    std::error_code code;
    // Folders that already exist are no error, so callers need not check first.
    fs::create_directories(nativePath(path), code);
    return code;
}

std::error_code FileManager::moveItem(const QString &from, const QString &to)
{
    std::error_code code;
    // Looks at the link itself, so even a dangling link counts as occupied. Without the check,
    // rename would silently replace an existing file.
    if (fs::exists(fs::symlink_status(nativePath(to), code)))
        return std::make_error_code(std::errc::file_exists);
    // Rename cannot cross file systems and then returns an error with the source unchanged.
    // moveToTrash and restoreFromTrash answer that with a copy.
    fs::rename(nativePath(from), nativePath(to), code);
    return code;
}

std::error_code FileManager::copyItem(const QString &from, const QString &to)
{
    std::error_code code;
    if (fs::exists(fs::symlink_status(nativePath(to), code)))
        return std::make_error_code(std::errc::file_exists);
    // Copying links as links keeps a relative link inside the tree pointing into the new copy, and
    // avoids duplicating what it points to.
    fs::copy(nativePath(from), nativePath(to),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    return code;
}

std::error_code FileManager::removeItem(const QString &path)
{
    std::error_code code;
    // A missing path gives no error, so cleanup may call this when nothing was created. Links are
    // removed, not followed.
    fs::remove_all(nativePath(path), code);
    return code;
}

std::error_code FileManager::createFile(const QString &path, const QByteArray &contents)
{
    // O_EXCL makes the check and the creation one step, so two writers cannot both claim the same
    // record name.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return {errno, std::generic_category()};
    qsizetype written = 0;
    // One write may take fewer bytes than asked. With 100 bytes and a first step of 60, the next
    // round starts at offset 60 and asks for 40.
    while (written < contents.size()) {
        const ssize_t step =
            ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        // Interrupted by a signal before writing anything: try again with the same offset.
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            // Saved first, because close and unlink may overwrite errno.
            const std::error_code code(errno, std::generic_category());
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return code;
        }
        written += step;
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0)
        return {errno, std::generic_category()};
    return {};
}

Result install(const QString &source, const QString &destination, const QString &trashDirectory,
               FileManager &fileManager)
{
    // Cleaning drops a trailing slash. Without it, "/opt/App/" would give moveToTrash an empty
    // file name.
    const QString from = QDir::cleanPath(source);
    const QString to = QDir::cleanPath(destination);
    if (const std::optional<Error> refusal = validateBundleIdentifier(from))
        return std::unexpected(*refusal);

    // Stays empty when nothing was at the destination. Then a failed copy has nothing to restore,
    // and the caller sees that no old copy was trashed.
    std::optional<QString> trashed;
    if (fileManager.fileExists(to)) {
        // An unrelated application at the destination is never replaced.
        if (const std::optional<Error> refusal = validateBundleIdentifier(to))
            return std::unexpected(*refusal);
        std::expected<QString, Error> moved = moveToTrash(to, trashDirectory, fileManager);
        // Stops before the new copy is started, as the destination may still hold the old tree.
        if (!moved)
            return std::unexpected(moved.error());
        trashed = *moved;
    }

    if (const std::error_code code = fileManager.copyItem(from, to)) {
        // A partial copy would block the restore, which refuses an existing destination.
        static_cast<void>(fileManager.removeItem(to));
        if (trashed && fileManager.fileExists(*trashed))
            restoreFromTrash(*trashed, to, trashDirectory, fileManager);
        // The caller gets the copy's error whether or not the restore worked.
        return std::unexpected(
            fileSystemError(code, u"Couldn't copy %1 to %2: %3."_s.arg(from, to, reason(code))));
    }
    // Nothing marks a downloaded tree here, so the new copy needs no clearing.
    return ApplicationBundleReplacementResult{trashed};
}

std::optional<QString> bundleIdentifier(const QString &bundlePath)
{
    QFile file(bundlePath + u'/' + InstallTree::kBundleIdentifierFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first line counts. Trimming removes its line ending, and a line of nothing but
    // whitespace is treated as absent.
    const QString identifier = QString::fromUtf8(file.readLine()).trimmed();
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

bool isOwnBundleIdentifier(const std::optional<QString> &identifier)
{
    if (!identifier)
        return false;
    // Legacy identifiers are accepted so that a copy installed under an earlier one can still be
    // replaced.
    return *identifier == vaskelBundleIdentifier ||
           std::ranges::any_of(legacyBundleIdentifiers,
                               [&](QLatin1StringView legacy) { return *identifier == legacy; });
}

QString trashName(const QString &name, const std::function<bool(const QString &)> &isTaken)
{
    if (!isTaken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at the very start is not an extension: ".app" becomes ".app 2". Only the last dot
    // splits, so "a.tar.gz" becomes "a.tar 2.gz".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // There is no upper limit; the loop ends when isTaken first answers false, so the callback
    // must do so for some number.
    for (int counter = 2;; ++counter) {
        const QString candidate = base + u' ' + QString::number(counter) + extension;
        if (!isTaken(candidate))
            return candidate;
    }
}

QString homeTrashDirectory(const QString &xdgDataHome, const QString &homeDirectory)
{
    // An empty or relative value fails this test and falls through to the default under the home
    // folder. With "/data/" the result is "/data/Trash".
    if (xdgDataHome.startsWith(u'/'))
        return QDir::cleanPath(xdgDataHome) + u"/Trash"_s;
    return QDir::cleanPath(homeDirectory) + u"/.local/share/Trash"_s;
}

} // namespace LaunchLocationCore::ApplicationBundleReplacement
