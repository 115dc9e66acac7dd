/*
 * Reloads the daemon's launchd job through a fixed series of launchctl calls. A run takes the
 * generation lock, installs a missing plist, boots out a loaded job, then bootstraps and
 * kickstarts it, with repair passes if that did not take. Success is judged by asking launchctl
 * print, not by the status of bootstrap or kickstart. The launchctl calls, pauses and error lines
 * go through the effects struct. The QObject at the end runs one job at a time on a worker thread
 * and reports the result by signal.
 */
#include "DaemonReloadRepair.h"

#include "ProvisionLog.h"
#include "ToolRunner.h"

#include <DaemonProvisionCore/DaemonAutostart.h>
#include <DaemonProvisionCore/GenerationInstall.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcReloadRepair, "com.bremaldoun.vaskel.DaemonProvision")

namespace VaskelDesktop {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;
namespace Isolation = DesktopIsolationCore::DesktopIsolation;

constexpr auto kPrefix = "phase=reload.";
// At most 20 pauses of 100 ms, so about 2 s plus the time of the print calls.
constexpr int kBootoutPolls = 20;
constexpr auto kBootoutPollInterval = 100ms;
// Each failed attempt is followed by the pause, the last one too: four failures cost 4 × 300 ms =
// 1.2 s.
constexpr int kBootstrapAttempts = 4;
constexpr auto kBootstrapRetryPause = 300ms;
constexpr int kRepairPasses = 3;
constexpr std::chrono::seconds kInstallServiceTimeout{60};

class ReloadJob
{
public:
    ReloadJob(const ReloadJobInputs &in, const ReloadJobEffects &fx) : m_in(in), m_fx(fx) {}

    ReloadJobResult run()
    {
        phase(u"begin"_s);
        // Taken before anything else, because Deferred promises that nothing was touched. The lock
        // object stays in scope until run returns, so it spans all the steps below.
        const auto lock = Provision::GenerationInstall(m_in.home, m_in.plistPath).acquireLock();
        if (!lock) {
            phase(u"deferred-for-provision"_s);
            return ReloadJobResult::Deferred;
        }
        // Bootstrap needs a plist on disk. The install reports no result here; if it failed, the
        // loaded checks further down show it.
        if (!QFileInfo::exists(m_in.plistPath))
            m_fx.installService(m_in.daemonPath);
        phase(u"plist.end"_s);
        const Provision::CommandResult print = m_fx.runLaunchctl({u"print"_s, m_in.target});
        if (print.status == 0) {
            const auto program = DaemonProvisionCore::DaemonAutostart::launchAgentProgram(
                print.output);
            // A different executable is only logged: the job is booted out and loaded again either
            // way.
            if (program && *program != m_in.daemonPath) {
                qCWarning(lcReloadRepair,
                          "Autostart uses LaunchAgent executable %s and installed executable %s",
                          qUtf8Printable(*program), qUtf8Printable(m_in.daemonPath));
            }
            m_fx.runLaunchctl({u"bootout"_s, m_in.target});
            // Bootout can return before launchd has dropped the job, and a bootstrap in that
            // window can fail. The wait ends at the first print with a non-zero status; after the
            // last poll the run goes on regardless.
            for (int poll = 0; poll < kBootoutPolls && loaded(); ++poll)
                m_fx.pause(kBootoutPollInterval);
        }
        phase(u"bootout.end"_s);
        bootstrap();
        phase(u"bootstrap.end"_s);
        m_fx.runLaunchctl({u"kickstart"_s, m_in.target});
        phase(u"kickstart.end"_s);
        if (loaded()) {
            phase(u"repair.end"_s);
            return ReloadJobResult::Loaded;
        }
        // The loop ends only by its returns, at the latest in pass 3. With the round above, that
        // makes up to four bootstrap rounds, or 16 bootstrap calls.
        for (int pass = 1;; ++pass) {
            bootstrap();
            m_fx.runLaunchctl({u"kickstart"_s, m_in.target});
            if (loaded()) {
                phase(u"repair.end"_s);
                m_fx.writeStandardError(
                    u"[daemon-reload] ✓ job loaded after %1 repair pass(es)\n"_s.arg(pass));
                return ReloadJobResult::Loaded;
            }
            if (pass == kRepairPasses) {
                phase(u"repair.end"_s);
                m_fx.writeStandardError(u"[daemon-reload] ✗ job still not loaded after %1 repair "
                                        "pass(es) — giving up this cycle\n"_s.arg(kRepairPasses));
                return ReloadJobResult::GaveUp;
            }
        }
    }

private:
    bool loaded() const { return m_fx.runLaunchctl({u"print"_s, m_in.target}).status == 0; }

    void bootstrap() const
    {
        for (int attempt = 0; attempt < kBootstrapAttempts; ++attempt) {
            // Bootstrapping a job that is already loaded fails too, so running out of attempts is
            // no verdict; the caller asks loaded() afterwards.
            if (m_fx.runLaunchctl({u"bootstrap"_s, m_in.domain, m_in.plistPath}).status == 0)
                return;
            m_fx.pause(kBootstrapRetryPause);
        }
    }

    void phase(const QString &step) const
    {
        ProvisionLog::logProvisionPhase(step, QLatin1StringView(kPrefix), m_start);
    }

    // Held by reference, so both must outlive the job; runReloadJob ensures this by running it to
    // the end before it returns.
    const ReloadJobInputs &m_in;
    const ReloadJobEffects &m_fx;
    ProvisionLog::Clock::time_point m_start = ProvisionLog::Clock::now();
};

} // namespace

ReloadJobEffects ReloadJobEffects::system()
{
    ReloadJobEffects effects;
    effects.runLaunchctl = [](const QStringList &arguments) {
        return Provision::runLaunchctlCommand(arguments);
    };
    effects.installService = [](const QString &daemonPath) {
        ToolRunner::runDaemonCommandBounded(daemonPath, {u"daemon"_s, u"install-service"_s},
                                            kInstallServiceTimeout);
    };
    effects.pause = [](std::chrono::milliseconds duration) { Provision::pauseThread(duration); };
    effects.writeStandardError = [](const QString &line) {
        // The temporary byte array lives until the end of this statement, long enough for fputs.
        std::fputs(line.toUtf8().constData(), stderr);
    };
    return effects;
}

ReloadJobInputs reloadJobInputs()
{
    const uint uid = ::getuid();
    // Filled by position, and every field is a QString: a swapped target and domain would still
    // compile.
    return {ToolRunner::daemonExecutablePath(), Provision::serviceTarget(uid),
            Provision::serviceDomain(uid),
            Isolation::daemonPlistPath(DesktopIsolationCore::platformHomeDirectory()),
            DesktopIsolationCore::VaskelIdentity::resolvedDataHome()};
}

ReloadJobResult runReloadJob(const ReloadJobInputs &inputs, const ReloadJobEffects &effects)
{
    ReloadJob job(inputs, effects);
    return job.run();
}

DaemonReloadRepair::DaemonReloadRepair(QObject *parent) : QObject(parent)
{
    m_job = [] { return runReloadJob(reloadJobInputs(), ReloadJobEffects::system()); };
}

void DaemonReloadRepair::reloadDaemonService()
{
    // A request made while a job is in flight is dropped, not remembered for later.
    if (!Isolation::permits(Isolation::HostAction::daemonServiceInstall) || m_inFlight)
        return;
    m_inFlight = true;
    auto *watcher = new QFutureWatcher<ReloadJobResult>(this);
    // Connected before setFuture, so that even a job that ends at once is reported.
    connect(watcher, &QFutureWatcher<ReloadJobResult>::finished, this, [this, watcher] {
        // The deletion waits for the event loop, so result() below is still valid. The flag is
        // cleared before the signal, which lets a slot start the next reload.
        watcher->deleteLater();
        m_inFlight = false;
        emit reloadFinished(watcher->result());
    });
    // The worker gets its own copy and never touches this object, so a later setJob does not
    // affect a running job.
    const Job job = m_job;
    watcher->setFuture(QtConcurrent::run([job] { return job(); }));
}

} // namespace VaskelDesktop

#include "moc_DaemonReloadRepair.cpp"
