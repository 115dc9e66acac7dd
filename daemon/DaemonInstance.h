#pragma once

#include <QString>

#include <expected>
#include <optional>

namespace Daemon {

/// Why the instance lock was not taken.
struct LockFailure
{
    /// True when another process holds it: a daemon of this data home is running.
    bool held = false;
    QString description;

    bool operator==(const LockFailure &) const = default;
};

/// The lock that allows one daemon per data home: an exclusive `flock` on the lock file, held
/// while the object lives. The descriptor is not inherited by child processes.
class InstanceLock
{
public:
    /// Takes the lock on `path` (created 0600 when missing) without waiting.
    static std::expected<InstanceLock, LockFailure> acquire(const QString &path);
    /// True when some process holds the lock on `path` right now.
    static bool isHeld(const QString &path);

    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    ~InstanceLock();

    /// Lets go of the lock; the file stays. Idempotent.
    void release();

private:
    explicit InstanceLock(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor = -1;
};

/// Writes `pid` and a line feed to `path`, replacing it at once (0600).
std::expected<void, QString> writePidFile(const QString &path, qint64 pid);
/// The process id in `path`; absent when the file is missing or holds no positive number.
std::optional<qint64> readPidFile(const QString &path);

} // namespace Daemon
