#pragma once

#include "DaemonProvisionWork.h"

#include <DaemonProvisionCore/SingleFlight.h>
#include <DaemonProvisionCore/SocketReadinessWait.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The main-thread half of daemon provisioning: funnels every request through one single-flight
/// guard, runs the blocking provisioning work on a worker thread, applies its outcome, sorts
/// failures into those shown to the user and those only logged, and brings the daemon to the
/// point where its control socket answers. Main thread only.
class ProvisionDriver : public QObject
{
    Q_OBJECT

public:
    /// A ping of the control socket: true when it answered.
    using Ping = std::function<QCoro::Task<bool>()>;
    /// One status poll; it updates `isRunning` and `pid` through `setDaemonState`.
    using StatusPoll = std::function<QCoro::Task<>()>;
    /// A task that ends after the given time.
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    /// The blocking provisioning run, called on a worker thread.
    using Work = std::function<ProvisionWorkOutcome()>;
    /// The trust check of the installed command-line tool; called on a worker thread.
    using TrustCheck = std::function<bool()>;

    /// How long one ping may take.
    static constexpr std::chrono::milliseconds kPingTimeout{1500};

    /// A driver with the real control socket, service manager and provisioning work.
    explicit ProvisionDriver(QObject *parent = nullptr);

    void setPing(Ping ping) { m_ping = std::move(ping); }
    void setStatusPoll(StatusPoll poll) { m_poll = std::move(poll); }
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }
    void setWork(Work work) { m_work = std::move(work); }
    void setTrustCheck(TrustCheck check) { m_trusted = std::move(check); }
    /// Starts a service reload; by default the reload repair job.
    void setReload(std::function<void()> reload) { m_reload = std::move(reload); }

    bool isRunning() const { return m_isRunning; }
    std::optional<qint64> pid() const { return m_pid; }
    bool daemonStatusFresh() const { return m_daemonStatusFresh; }
    std::optional<DaemonProvisionCore::DaemonProvision::Failure> daemonProvisionFailure() const
    {
        return m_failure;
    }
    std::optional<QString> daemonUpgradeNotice() const { return m_upgradeNotice; }
    std::optional<QString> daemonRollbackPinDigest() const { return m_rollbackPinDigest; }

    /// The daemon runs again: the published failure is over.
    void clearProvisionFailure() { m_failure.reset(); }
    /// The rollback pin was removed.
    void clearRollbackPinDigest() { m_rollbackPinDigest.reset(); }
    /// What the status poll learnt.
    void setDaemonState(bool isRunning, std::optional<qint64> pid, bool fresh = true);

    /// Pings; provisions when that fails; waits for the socket. Never throws.
    QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> pingDaemon();
    /// The shared provisioning run: true when a usable daemon is installed.
    QCoro::Task<bool> provisionShared();
    /// One provisioning run; callers go through `provisionShared`.
    QCoro::Task<bool> provisionDaemonOnce();
    /// Publishes or only logs `failure`.
    void reportProvisionFailure(DaemonProvisionCore::DaemonProvision::Failure failure);
    /// Up to three reloads of a daemon that does not run after start-up provisioning, each
    /// followed by a status poll; an untrusted tool is reported as `replacementFailed` instead.
    QCoro::Task<> retryAutostart();
    /// Resets the autostart retries (a new chain starts).
    void resetAutostartAttempts() { m_autostartAttempts = 0; }
    int autostartAttempts() const { return m_autostartAttempts; }
    /// After a first installation: "daemon auto-attach --json", then "daemon install-service
    /// --complete-provision", once per preferences store, on a worker thread.
    void runPostProvisionTasks();

    /// The environment of the post-provision commands: HOME, a plain PATH and the data home,
    /// so the tool acts on this console's data home and not on the default one.
    static DesktopIsolationCore::Environment postProvisionEnvironment(const QString &userHome,
                                                                      const QString &dataHome);
    static constexpr auto kPostProvisionTasksDoneKey =
        "com.bremaldoun.vaskel-status.postProvisionTasksDone";

    /// The process-wide guard every provisioning request passes.
    static DaemonProvisionCore::SingleFlight<bool> &sharedFlight();

signals:
    /// A presentable failure was published for the first time.
    void provisionFailurePresented(DaemonProvisionCore::DaemonProvision::Failure failure);
    /// A `provisioned` outcome replaced an untrusted daemon.
    void identityUpgraded(const std::optional<QString> &untrustedNotice);
    /// A first installation finished.
    void freshInstallFinished();

private:
    QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> socketWait();
    /// The trust check on a worker thread: it reads and hashes the whole daemon executable.
    QCoro::Task<bool> trustedOffMain() const;
    bool apply(const ProvisionWorkOutcome &outcome);

    Ping m_ping;
    StatusPoll m_poll;
    Sleep m_sleep;
    Work m_work;
    TrustCheck m_trusted;
    std::function<void()> m_reload;

    bool m_isRunning = false;
    std::optional<qint64> m_pid;
    bool m_daemonStatusFresh = false;
    std::optional<DaemonProvisionCore::DaemonProvision::Failure> m_failure;
    std::optional<QString> m_upgradeNotice;
    std::optional<QString> m_rollbackPinDigest;
    int m_autostartAttempts = 0;
};

/// The shipped resources folder of this executable: "<prefix>/libexec/nelvar" beside its
/// "<prefix>/bin"; nothing when that folder does not exist.
std::optional<QString> bundledResourcesFolder();

/// The provisioning inputs for `home` from the resources folder.
ProvisionWorkInputs provisionInputs(const QString &home, const std::optional<QString> &resources);

} // namespace VaskelDesktop
