/*
 * Keeps a data home to one daemon by means of an advisory `flock`, and records that daemon's
 * process id in a separate file. The lock decides who runs; the pid file is only information. An
 * `InstanceLock` owns one open descriptor, and the kernel drops the lock when that is closed, also
 * when the process dies, so a leftover lock file does not block the next start.
 */
#include "DaemonInstance.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

std::expected<InstanceLock, LockFailure> InstanceLock::acquire(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // The lock belongs to the open file, not the process: without O_CLOEXEC a program started by
    // the daemon could keep it held after the daemon ended.
    const int descriptor =
        ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return std::unexpected(LockFailure{false, u"cannot open the lock file "_s + path + u": "_s +
                                                      qt_error_string(errno)});
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved before the close, which may change errno.
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return std::unexpected(LockFailure{true, u"the lock "_s + path + u" is held"_s});
        return std::unexpected(
            LockFailure{false, u"cannot lock "_s + path + u": "_s + qt_error_string(error)});
    }
    return InstanceLock(descriptor);
}

bool InstanceLock::isHeld(const QString &path)
{
    // Opened without O_CREAT, so asking does not create the file; one that is missing or cannot be
    // opened counts as not held.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    // This separate open conflicts even with a lock held by the same process, so the daemon's own
    // lock is reported too.
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor); // also lets go of the lock when the probe took it
    return held;
}

// A descriptor of -1 means that nothing is owned, so destroying the moved-from object does not
// close the lock now held here.
InstanceLock::InstanceLock(InstanceLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        // The lock held so far is let go before the other's is taken over; otherwise its
        // descriptor would leak and stay locked.
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (m_descriptor < 0)
        return;
    ::close(m_descriptor);
    m_descriptor = -1;
}

std::expected<void, QString> writePidFile(const QString &path, qint64 pid)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(u"cannot write "_s + path + u": "_s + file.errorString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A failed write is remembered by QSaveFile and makes `commit` fail, so the check below covers
    // it.
    file.write(QByteArray::number(pid) + '\n');
    if (!file.commit())
        return std::unexpected(u"cannot write "_s + path + u": "_s + file.errorString());
    return {};
}

std::optional<qint64> readPidFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool valid = false;
    // Trimming removes the line feed: "4711\n" gives 4711, while "47 11" or an empty file is not
    // valid.
    const qint64 pid = file.read(64).trimmed().toLongLong(&valid);
    if (!valid || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace Daemon
