/*
 * Publishes the daemon's state as small files for other programs to read. `DaemonFileFacts::from`
 * picks the facts out of the context, `writeDaemonFiles` writes the full set once, and
 * `StatusFileRefresher` then repeats the `writeStatusFiles` part on a timer. The content goes
 * through `writeFileAtomically`, which replaces a file by renaming a finished one over it.
 * Failures are gathered as texts instead of ending the run, so one bad file does not hold back the
 * others. The daemon folder has to exist first, which is the job of `makePrivateFolder`.
 */
#include "DaemonFiles.h"

#include "DaemonContext.h"
#include "DaemonLog.h"
#include "RegistrySchema.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

using DesktopIsolationCore::joinPath;

QString daemonFile(const DaemonPaths &paths, const char *name)
{
    return joinPath(paths.daemonFolder, QString::fromLatin1(name));
}

std::expected<void, QString> writeJson(const QString &path, const QJsonObject &object)
{
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact), 0600);
}

// Adds the error text of a failed step and nothing for a successful one, so an empty list means
// that all steps worked.
void collect(QStringList &problems, const std::expected<void, QString> &outcome)
{
    if (!outcome)
        problems << outcome.error();
}

/// Writes all of `bytes` to `fd`; false with errno set on failure.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes: if 60 of 100 are taken, the next round starts
        // at offset 60 and asks for the remaining 40.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // A signal that arrives before anything was written is no failure; the same piece is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The error text carries the path but not the token, since callers collect these texts and may log
// them.
std::expected<void, QString> writeTokenFile(const DaemonPaths &paths, const QString &token)
{
    const QString path = daemonFile(paths, kTokenFileName);
    // A line break would let the value end the line early and smuggle in another entry.
    if (token.contains(u'\n') || token.contains(u'\r'))
        return std::unexpected(u"DAEMON_TOKEN holds a line break; "_s + path + u" not written"_s);
    return writeFileAtomically(path, "DAEMON_TOKEN=" + token.toUtf8() + '\n', 0600);
}

} // namespace

DaemonFileFacts DaemonFileFacts::from(const DaemonContext &context)
{
    DaemonFileFacts facts;
    facts.accountHome =
        context.environment.value(u"HOME"_s, DesktopIsolationCore::platformHomeDirectory());
    facts.pid = context.pid;
    facts.startedAt = context.startedAt;
    if (const QString token = context.environment.value(u"DAEMON_TOKEN"_s); !token.isEmpty())
        facts.daemonToken = token;
    // The session id is new for each run, so readers of the presence file can tell a restarted
    // daemon from the earlier one.
    facts.generation = context.sessionId;
    return facts;
}

std::expected<void, QString> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                                 unsigned permissions)
{
    // The temporary file sits in the target's own folder because a rename is atomic only within
    // one file system. Process id and random number keep writers apart, as in
    // "automation.json.tmp-4711-9f3c".
    const QString temporary = path + u".tmp-"_s + QString::number(::getpid()) + u'-' +
                              QString::number(QRandomGenerator::global()->generate(), 16);
    const QByteArray native = QFile::encodeName(temporary);
    const auto failed = [&path](int error) {
        return std::unexpected(u"cannot write "_s + path + u": "_s + qt_error_string(error));
    };
    // O_EXCL makes the call fail when the name already exists, even as a link, so the bytes go
    // only into a file created here.
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                          mode_t(permissions));
    if (fd < 0)
        return failed(errno);
    // The umask may have taken bits away from what was asked for.
    bool ok = ::fchmod(fd, mode_t(permissions)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept now because the close below may change errno before the error text is made.
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(native.constData(), QFile::encodeName(path).constData()) != 0) {
        // If `ok` still holds, the rename was the step that failed and errno is its own; it must
        // be read before the unlink can overwrite it.
        const int cause = ok ? errno : error;
        ::unlink(native.constData());
        return failed(cause);
    }
    // The rename itself must reach the disk too.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Failing to open or sync the folder is not reported: the new content is already in place
    // under its name.
    if (const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

// The result is the reason for a refusal, so an empty optional means success.
std::optional<QString> makePrivateFolder(const QString &folder)
{
    // The outcome is judged by the checks that follow, which look at what is really at the path.
    DesktopIsolationCore::makePrivateDirectories(folder);
    const QByteArray native = QFile::encodeName(folder);
    struct stat info
    {
    };
    // lstat does not follow a link in the last part of the path, so a link to a folder shows up as
    // a link and is refused below.
    if (::lstat(native.constData(), &info) != 0)
        return u"cannot create "_s + folder + u": "_s + qt_error_string(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return folder + u" is not a folder of this user"_s;
    // The mask 07777 also covers the setuid, setgid and sticky bits: a folder with mode 02700 is
    // reset to 0700 as well, while one already at 0700 is not touched.
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return u"cannot make "_s + folder + u" private: "_s + qt_error_string(errno);
    return std::nullopt;
}

QStringList writeStatusFiles(const DaemonPaths &paths, const QString &generation,
                             const QDateTime &now)
{
    QStringList problems;
    // JSON numbers are doubles here; milliseconds since 1970 have about 13 digits, well below
    // 2^53, so no precision is lost. All files of one round share this stamp.
    const double ts = double(now.toMSecsSinceEpoch());
    const QJsonObject granted{{u"granted"_s, true}, {u"ts"_s, ts}};
    collect(problems, writeJson(daemonFile(paths, kAutomationFileName), granted));
    collect(problems, writeJson(daemonFile(paths, kAccessibilityFileName), granted));
    const QString denial = daemonFile(paths, kAutomationDenialFileName);
    // A missing denial file is the wanted state, so ENOENT does not count as a problem.
    if (::unlink(QFile::encodeName(denial).constData()) != 0 && errno != ENOENT)
        problems << u"cannot remove "_s + denial + u": "_s + qt_error_string(errno);
    collect(problems, writeJson(daemonFile(paths, kPresenceFileName),
                                QJsonObject{{u"connected"_s, false},
                                            {u"ts"_s, ts},
                                            {u"generation"_s, generation},
                                            {u"observed"_s, true}}));
    return problems;
}

QStringList writeDaemonFiles(const DaemonPaths &paths, const DaemonFileFacts &facts)
{
    QStringList problems;
    const QJsonObject identity{
        {u"home"_s, paths.dataHome},
        {u"pid"_s, facts.pid},
        {u"startedAtMs"_s, double(facts.startedAt.toMSecsSinceEpoch())},
    };
    // The identity file goes to the account's home, not the data home, and names the data home
    // inside, so it leads a reader from the one to the other.
    collect(problems, writeJson(joinPath(facts.accountHome, QString::fromLatin1(kIdentityFileName)),
                                identity));
    problems << writeStatusFiles(paths, facts.generation, QDateTime::currentDateTimeUtc());
    collect(problems, RegistrySchema::ensure(paths.dataHome));
    if (facts.daemonToken)
        collect(problems, writeTokenFile(paths, *facts.daemonToken));
    return problems;
}

// The constructor only starts the timer; the first rewrite comes one interval later. The files
// should therefore already have been written by `writeDaemonFiles`.
StatusFileRefresher::StatusFileRefresher(DaemonPaths paths, QString generation, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_generation(std::move(generation)),
      m_timer(new QTimer(this))
{
    m_timer->setInterval(kInterval);
    connect(m_timer, &QTimer::timeout, this, &StatusFileRefresher::refresh);
    m_timer->start();
}

void StatusFileRefresher::refresh()
{
    // A problem is only logged; the timer keeps running, so the next tick tries again.
    for (const QString &problem :
         writeStatusFiles(m_paths, m_generation, QDateTime::currentDateTimeUtc()))
        qCWarning(lcDaemon).noquote() << problem;
}

} // namespace Daemon

#include "moc_DaemonFiles.cpp"
