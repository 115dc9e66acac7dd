/*
 * Creates folders that only this user can enter and then looks at what really stands at the path,
 * so success rests on that check and not on what mkdir returned. A folder that already exists is
 * therefore fine as long as its type, owner and mode fit. ensurePrivateDirectory reports a refusal
 * as text and trustedSocketFolder as an empty string.
 */
#include "PrivateDirectory.h"

#include "Environment.h"

#include <QStringList>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore {

void makePrivateDirectories(const QString &path)
{
    // Every prefix starts with a slash, so `path` must be absolute: "/a/b" makes "/a" and then
    // "/a/b".
    QString partial;
    for (const QString &component : path.split(u'/', Qt::SkipEmptyParts)) {
        partial += u'/' + component;
        ::mkdir(partial.toLocal8Bit().constData(), 0700);
    }
}

std::optional<QString> ensurePrivateDirectory(const QString &path)
{
    const QByteArray native = path.toLocal8Bit();
    // ENOENT means a parent is missing; an existing folder gives EEXIST and goes straight to the
    // check below.
    if (::mkdir(native.constData(), 0700) != 0 && errno == ENOENT) {
        makePrivateDirectories(path);
    }
    struct stat info
    {
    };
    // lstat does not follow a link, so a link to a directory fails S_ISDIR.
    if (::lstat(native.constData(), &info) != 0)
        return u"cannot create the private folder "_s + path;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0777) != 0700) {
        return u"the private folder "_s + path +
               u" is not a directory owned by this user with mode 0700"_s;
    }
    return std::nullopt;
}

QString trustedSocketFolder(const QString &runtimeDirectory)
{
    // The longest name placed in it ("/<16 hex>.sock") must still fit a socket address.
    constexpr qsizetype kLongestEntryBytes = 22;
    // A Linux socket address holds 108 bytes including the final NUL. The folder may thus take 107
    // - 22 = 85 bytes; "/run/user/1000/vaskel-sock" takes 26.
    constexpr qsizetype kMaxSocketPathBytes = 107;
    QString folder = u"/tmp/vaskel-sock-%1"_s.arg(::getuid());
    if (!runtimeDirectory.isEmpty()) {
        const QString runtimeFolder = joinPath(runtimeDirectory, u"vaskel-sock"_s);
        if (runtimeFolder.toUtf8().size() + kLongestEntryBytes <= kMaxSocketPathBytes)
            folder = runtimeFolder;
    }
    const QByteArray native = folder.toLocal8Bit();
    ::mkdir(native.constData(), 0700);
    struct stat info
    {
    };
    // The mask 07777 also covers the setuid, setgid and sticky bits, so mode 01700 is refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700)
        return {};
    return folder;
}

} // namespace DesktopIsolationCore
