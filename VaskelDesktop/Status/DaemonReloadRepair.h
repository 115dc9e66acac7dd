#pragma once

#include <DaemonProvisionCore/ServicePlist.h>

#include <QObject>
#include <QString>

#include <functional>

namespace VaskelDesktop {

/// How one reload job ended.
enum class ReloadJobResult {
    /// The service manager knows the job again.
    Loaded,
    /// Still not loaded after three repair passes.
    GaveUp,
    /// A provisioning run holds the generation lock; nothing was touched.
    Deferred,
};

/// What one reload job works on, computed on the main thread.
struct ReloadJobInputs
{
    QString daemonPath;
    QString target;
    QString domain;
    QString plistPath;
    /// The data home whose generation lock the job takes.
    QString home;
};

/// What a reload job does to the outside world.
struct ReloadJobEffects
{
    DaemonProvisionCore::DaemonProvision::LaunchctlRunner runLaunchctl;
    /// Runs "<daemon> daemon install-service" to its end (bounded; output drained).
    std::function<void(const QString &daemonPath)> installService;
    DaemonProvisionCore::DaemonProvision::Pause pause;
    std::function<void(const QString &line)> writeStandardError;

    static ReloadJobEffects system();
};

/// The inputs for this instance: the installed tool, its service and the resolved data home.
ReloadJobInputs reloadJobInputs();

/// Unloads a loaded daemon service, loads and starts it again, and repairs for up to three
/// passes while the service manager does not know it. Blocking; writes "phase=reload." lines.
ReloadJobResult runReloadJob(const ReloadJobInputs &inputs, const ReloadJobEffects &effects);

/// Queues reload jobs on a worker thread, one at a time. Main thread only.
class DaemonReloadRepair : public QObject
{
    Q_OBJECT

public:
    using Job = std::function<ReloadJobResult()>;

    /// Reloads with the real service manager.
    explicit DaemonReloadRepair(QObject *parent = nullptr);

    void setJob(Job job) { m_job = std::move(job); }
    bool reloadInFlight() const { return m_inFlight; }

    /// Queues a job unless one is in flight or this instance may not install services.
    void reloadDaemonService();

signals:
    /// A job ended; `reloadInFlight` is false again. The status poll follows this.
    void reloadFinished(VaskelDesktop::ReloadJobResult result);

private:
    Job m_job;
    bool m_inFlight = false;
};

} // namespace VaskelDesktop
