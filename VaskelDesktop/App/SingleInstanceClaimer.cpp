/*
 * Decides at launch whether this process takes the lock, hands its arguments to the holder, or has
 * to do without. claim() tries the lock, reads the holder's id from the file when that fails, and
 * asks the callbacks about that process. The kernel's lock is what counts; the id only serves to
 * find the holder. Closing the descriptor gives up the lock, so it stays open.
 */
#include "App/SingleInstanceClaimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kSocketFileName = "app-instance.sock";
constexpr auto kReplacedSuffix = " (deleted)";

QString executableOf(qint32 pid)
{
    return QFile::symLinkTarget(u"/proc/"_s + QString::number(pid) + u"/exe"_s);
}

} // namespace

SingleInstanceClaimer::~SingleInstanceClaimer()
{
    if (lockFD >= 0)
        ::close(lockFD);
}

SingleInstanceClaimer::Result SingleInstanceClaimer::claim(int attempts)
{
    if (skipGuard)
        return Result::Unclaimed;
    const Result lost = isInstalled ? Result::Unclaimed : Result::Refused;

    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    const QByteArray path = QFile::encodeName(lockPath);
    if (lockFD >= 0)
        ::close(lockFD);
    // Close-on-exec keeps programs started later from inheriting the descriptor, and with it the
    // lock.
    lockFD = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFD < 0)
        return lost;

    // There is no wait between tries: with attempts at 1 and a dead holder, the lock is tried
    // twice before the loss is reported. At 0 a live holder is not offered the hand-off.
    for (;;) {
        if (tryLock())
            return Result::Claimed;
        const std::optional<qint32> holder = holderPid(lockPath);
        if (holder && isAlive(*holder)) {
            if (attempts <= 0 || !mayHandOffTo(*holder))
                return lost;
            if (handOff(*holder))
                return Result::HandedOff;
            --attempts;
            continue;
        }
        if (attempts <= 0)
            return lost;
        --attempts;
    }
}

QString SingleInstanceClaimer::socketPath() const
{
    return QFileInfo(lockPath).absolutePath() + u'/' + QLatin1String(kSocketFileName);
}

bool SingleInstanceClaimer::tryLock()
{
    if (::flock(lockFD, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Without truncation, 678 written over 12345 would read 67845. A failure here still returns
    // true because the lock is already held.
    if (::ftruncate(lockFD, 0) != 0 || ::lseek(lockFD, 0, SEEK_SET) != 0)
        return true;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    [[maybe_unused]] const ssize_t written = ::write(lockFD, pid.constData(), size_t(pid.size()));
    return true;
}

std::optional<qint32> SingleInstanceClaimer::holderPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return qint32(value);
}

bool SingleInstanceClaimer::isProcessAlive(qint32 pid)
{
    // For 0 and negative ids kill addresses groups of processes, so such an id from the file must
    // not reach it.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

bool SingleInstanceClaimer::runsSameExecutable(qint32 pid, const QString &executable)
{
    // An unreadable link gives an empty path, which must not match an empty executable.
    if (pid <= 0 || executable.isEmpty())
        return false;
    QString running = executableOf(pid);
    // The kernel's name for an executable that a rebuild or an update replaced.
    if (running.endsWith(QLatin1String(kReplacedSuffix)))
        running.chop(qsizetype(std::strlen(kReplacedSuffix)));
    return running == executable;
}

} // namespace VaskelDesktop
