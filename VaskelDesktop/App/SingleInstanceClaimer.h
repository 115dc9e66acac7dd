#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The single-instance lock: an advisory lock on "app-single-instance.lock" in the data home,
/// whose file holds the holder's process id in decimal without a newline. Uses no Qt event
/// machinery, so it runs before the application object exists. Main thread. The launch-safety
/// step owns the process-wide claimer.
class SingleInstanceClaimer
{
public:
    static constexpr auto kLockFileName = "app-single-instance.lock";
    static constexpr auto kSkipGuardKey = "VASKEL_SKIP_SINGLE_INSTANCE_GUARD";

    enum class Result {
        Claimed,   ///< this process holds the lock
        Unclaimed, ///< go on without the lock (skipped, or an installed build that lost it)
        HandedOff, ///< the running instance took this launch's arguments; stop with status 0
        Refused,   ///< stop with status 1
    };

    using PidPredicate = std::function<bool(qint32 pid)>;

    QString lockPath;
    bool skipGuard = false;
    /// Whether this is an installed production build; the answer when the lock cannot be taken.
    bool isInstalled = false;
    PidPredicate isAlive;
    /// Whether this launch may hand its arguments to the holder.
    PidPredicate mayHandOffTo;
    /// Hands this launch's arguments to the holder; true once the holder confirmed them.
    PidPredicate handOff;
    /// The open lock file; -1 until opened. Closed only when the claimer is destroyed.
    int lockFD = -1;

    SingleInstanceClaimer() = default;
    ~SingleInstanceClaimer();
    SingleInstanceClaimer(const SingleInstanceClaimer &) = delete;
    SingleInstanceClaimer &operator=(const SingleInstanceClaimer &) = delete;

    /// Takes the lock with up to `attempts` extra tries. A live holder that may take this launch
    /// is handed the arguments; a holder that is not alive or unknown is retried at once.
    Result claim(int attempts);

    /// The hand-off socket that sits next to the lock file.
    QString socketPath() const;

    /// The holder's id as the lock file at `path` names it: UTF-8, trimmed, a decimal 32-bit
    /// integer with an optional sign; absent for anything else.
    static std::optional<qint32> holderPid(const QString &path);
    /// Signal 0 is accepted; a permission failure counts as not alive.
    static bool isProcessAlive(qint32 pid);
    /// Whether `pid` runs this very `executable`, on any channel; a holder whose executable was
    /// replaced on disk since it started still counts.
    static bool runsSameExecutable(qint32 pid, const QString &executable);

private:
    bool tryLock();
};

} // namespace VaskelDesktop
