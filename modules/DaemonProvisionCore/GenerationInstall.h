#pragma once

#include "InstallError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace DaemonProvisionCore::DaemonProvision {

/// Replaces `<home>/bin` while the daemon runs, as a crash-safe transaction. The next
/// generation is staged as a full copy of `bin`, proven by the caller's handshake, made
/// durable and recorded in a pending record; only then is the running service stopped and the
/// staged folder exchanged with `bin` in one atomic rename. A new daemon that does not come up
/// healthy is rolled back, and a process that dies after the pending record was written is
/// rolled back by the next `recover`. Everything that talks to the service manager or runs the
/// daemon is passed in by the caller.
///
/// All operations are synchronous and block on file I/O and on the steps passed in. One
/// transaction per data home at a time: the caller holds the generation lock (`withLock`),
/// calls `recover` first and `replace` at most once.
class GenerationInstall
{
public:
    /// The codes of `InstallError::Domain::Generation`.
    enum class FailureCase { UnsafeLayout, RolledBack, Unhealthy, PreviousServiceKept };

    /// "Cannot recover daemon generation at <text>".
    static InstallError unsafeLayout(const QString &text);
    /// "Previous daemon generation restored: <cause>", wrapping `cause`.
    static InstallError rolledBack(const InstallError &cause);
    /// "New daemon did not pass its launch and worker health gate".
    static InstallError unhealthy();
    /// "The staged daemon handshake failed. The previous daemon stayed running."
    static InstallError previousServiceKept();

    static constexpr auto kLockName = ".daemon-generation-lock";
    static constexpr auto kPendingName = ".daemon-generation-pending";
    static constexpr auto kStageName = ".daemon-generation-stage";
    /// The generation marker inside `bin`: the token of the transaction that installed it.
    static constexpr auto kMarkerName = ".daemon-generation";

    /// Exchanges two folders atomically; 0 on success, else an errno. EINVAL, ENOSYS,
    /// EOPNOTSUPP and EXDEV mean the file system cannot do it.
    using Exchange = std::function<int(const QString &first, const QString &second)>;

    /// The service steps that a rollback needs.
    struct ServiceSteps
    {
        /// Stops the running daemon service (and its watchdog).
        std::function<InstallResult<void>()> stop;
        /// Registers and starts the daemon service from its service file.
        std::function<InstallResult<void>()> start;
        /// Registers the watchdog job again.
        std::function<InstallResult<void>()> resumeWatchdog;
    };

    /// The steps of one install.
    struct ReplaceSteps
    {
        /// Writes the new generation into the given staged `bin`, a copy of the live one.
        std::function<InstallResult<void>(const QString &stagedBin)> stage;
        /// The bytes of the service file to create when none exists.
        std::function<InstallResult<QByteArray>()> renderPlist;
        /// True when the daemon staged in the given folder answers its handshake.
        std::function<bool(const QString &stagedBin)> checkStagedEndpoint;
        /// The launch and worker health gate of the started service.
        std::function<bool()> healthy;
        ServiceSteps service;
    };

    /// The held generation lock; closing the descriptor releases it.
    class Lock
    {
    public:
        explicit Lock(int fd) : m_fd(fd) {}
        Lock(Lock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
        Lock &operator=(Lock &&other) noexcept;
        ~Lock();

        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        int m_fd;
    };

    /// `home` is the data home, `plistPath` the daemon's service file. `exchange` defaults to
    /// `renameat2` with RENAME_EXCHANGE.
    GenerationInstall(QString home, QString plistPath, Exchange exchange = {});

    const QString &home() const { return m_home; }
    const QString &plist() const { return m_plist; }

    /// Creates the home, opens ".daemon-generation-lock" (0600) and takes an exclusive
    /// non-blocking flock. A held lock fails at once with EWOULDBLOCK.
    [[nodiscard]] InstallResult<Lock> acquireLock() const;

    /// Runs `body` (which returns an `InstallResult`) while holding the generation lock.
    template <typename Body> auto withLock(Body &&body) const -> std::invoke_result_t<Body>
    {
        const InstallResult<Lock> lock = acquireLock();
        if (!lock)
            return std::unexpected(lock.error());
        return std::forward<Body>(body)();
    }

    /// Installs one new generation. Refuses over a pending record, a `bin` that is not a real
    /// folder, a registered service without its service file and a file system that cannot
    /// exchange folders atomically; a failed handshake is `previousServiceKept`. Until the
    /// pending record is written the running daemon is untouched and a failure leaves no stage
    /// or record behind; after it, a failure rolls back through `recover` and is `rolledBack`
    /// with its cause (or `recover`'s own error).
    [[nodiscard]] InstallResult<void> replace(bool wasRegistered, bool watchdogWasRegistered,
                                              const ReplaceSteps &steps) const;

    /// Finishes an interrupted transaction by restoring the previous generation; true when a
    /// pending record was found and handled. Inconsistent markers are `unsafeLayout` with the
    /// pending record's path and change nothing; a failure leaves the record for the next try.
    [[nodiscard]] InstallResult<bool> recover(const ServiceSteps &steps) const;

    /// `renameat2(RENAME_EXCHANGE)`.
    static int exchangeFolders(const QString &first, const QString &second);

private:
    QString path(const char *name) const { return m_home + u'/' + QLatin1StringView(name); }
    QString binPath() const;
    QString stagePath() const;
    QString stagedBinPath() const;

    InstallResult<void> removeStage() const;
    InstallResult<void> exchange(const QString &first, const QString &second) const;
    InstallResult<void> probeExchange() const;
    InstallResult<void> swapGenerations() const;
    InstallResult<void> finishTransaction() const;
    InstallResult<void> syncHomeAndBarrier() const;
    /// The service file the transaction writes after the swap; absent when one existed.
    using RenderedPlist = std::optional<QByteArray>;
    InstallResult<RenderedPlist> prepare(bool wasRegistered, bool watchdogWasRegistered,
                                         const ReplaceSteps &steps) const;
    InstallResult<void> commit(bool watchdogWasRegistered, const RenderedPlist &plist,
                               const ReplaceSteps &steps) const;
    InstallResult<void> writePlist(const QByteArray &bytes) const;
    bool markerHolds(const QString &bin, const QString &token) const;

    QString m_home;
    QString m_plist;
    Exchange m_exchange;
};

} // namespace DaemonProvisionCore::DaemonProvision
