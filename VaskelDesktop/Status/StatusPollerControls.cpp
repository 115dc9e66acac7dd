// The user's controls of the daemon (start, restart, stop, quit, rollback pin) and the work
// behind them. Part of StatusPoller; split from StatusPoller.cpp to keep each file readable.

#include "StatusPoller.h"

#include "DaemonActivity.h"
#include "DaemonPrompts.h"
#include "ErrorAlertPresenter.h"
#include "ProvisionDriver.h"
#include "ProvisionNotices.h"
#include "StatusPollerUtilities.h"
#include "TmuxPreflight.h"

#include <SharedUI/LanguageManager.h>

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QDateTime>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString displayName()
{
    return QString(BrivaneCore::BrandKit::displayName);
}

} // namespace

// The launch is detached, so its outcome is not known here. The poll after kPollAfterStart is what
// brings the new daemon state into the poller, and the pause gives the service time to come up
// first. The QPointer covers a poller destroyed during that pause.
void StatusPoller::startDaemon()
{
    const QString binary = m_services.daemonBinaryPath();
    if (DaemonPrompts::startAction(m_services.fileExists(binary)) ==
        DaemonPrompts::StartAction::ShowBinaryMissing) {
        showErrorAlert(DaemonPrompts::startBinaryMissingText(binary));
        return;
    }
    m_services.launchDetached(binary, {u"daemon"_s, u"install-service"_s});
    QPointer self(this);
    m_services.runAfter(kPollAfterStart, [self] {
        if (self)
            self->poll();
    });
}

void StatusPoller::restartDaemon()
{
    const QString binary = m_services.daemonBinaryPath();
    // The choice rests on three facts read now: whether a restart is already under way, whether
    // the binary exists, and whether this desktop may install the service. Ignore ends without an
    // alert and leaves both flags below untouched.
    switch (DaemonPrompts::restartAction(m_isRestartingDaemon, m_services.fileExists(binary),
                                         m_services.mayInstallService())) {
    case DaemonPrompts::RestartAction::Ignore:
        return;
    case DaemonPrompts::RestartAction::ShowBinaryMissing:
        showErrorAlert(DaemonPrompts::restartBinaryMissingText(binary));
        return;
    case DaemonPrompts::RestartAction::Restart:
        break;
    }
    // Both flags go up before any work starts, since m_isRestartingDaemon is what the next call
    // hands to restartAction. They come down at different times in runCleanRestart:
    // m_expectingStop when the restart returns, the restarting flag only after a later poll.
    setRestarting(true);
    m_expectingStop = true;
    QCoro::connect(runCleanRestart(binary), this, [] {});
}

QCoro::Task<> StatusPoller::runCleanRestart(QString daemonPath)
{
    QPointer self(this);
    // The callback is copied out of m_services so that the worker thread holds its own copy and
    // does not touch the poller, which may be destroyed while the restart runs.
    const auto restart = m_services.cleanRestart;
    const QFuture<DaemonProvisionCore::DaemonProvision::CleanRestartResult> running =
        QtConcurrent::run([restart, daemonPath] { return restart(daemonPath); });
    const auto result = co_await running;
    // The poller may have gone during the wait. The result lives in the coroutine's own frame, but
    // members do not, so this check must stay ahead of the first member access.
    if (!self)
        co_return;
    m_expectingStop = false;
    if (result.failure) {
        // Linux's service manager stands where launchctl would: the check names its command.
        showErrorAlert(displayName() + u" could not cleanly restart its daemon.\n\n"_s +
                       *result.failure + u"\n\n"_s +
                       LanguageManager::localized("daemon_provision_failure.restart.manual") +
                       u"\n\nCheck with: systemctl --user status "_s +
                       DesktopIsolationCore::DesktopIsolation::launchLabel() + u".service"_s);
    }
    // This runs after a failed restart as well as a good one, otherwise the restarting flag would
    // stay up after a failure. The flag falls in the poll's callback, not before it, so the
    // restarting state covers the pause and the poll too.
    m_services.runAfter(kPollAfterStart, [self] {
        if (!self)
            return;
        self->poll([self] {
            if (self)
                self->setRestarting(false);
        });
    });
}

// Member state is read here, on the calling thread, and the worker gets only copies. The timeout
// bounds the panes command alone; the log check follows it, so the whole answer can take longer
// than the timeout.
void StatusPoller::checkQuitActivity(std::chrono::milliseconds timeout,
                                     std::function<void(QuitActivity)> completion)
{
    const QString binary = m_services.daemonBinaryPath();
    const bool agentRunning = m_preflight->hasAgentRunning();
    const bool serving = m_isActivelyServing;
    const QString logPath = m_services.daemonStdoutLogPath();
    const auto runBounded = m_services.runBounded;
    const auto logShows = m_services.logShowsActivity;
    const QFuture<QuitActivity> collecting = QtConcurrent::run([=] {
        const ToolRunner::BoundedResult panes =
            runBounded(binary, DaemonActivity::panesArguments(), timeout);
        // When the poller already knows the daemon is serving, the short circuit spares the log
        // read. The log check takes its time in seconds with a fraction, so 1500 ms is passed as
        // 1.5.
        const bool logActive =
            serving || logShows(logPath, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        return DaemonActivity::assessQuitActivity(DaemonActivity::panesOutput(panes),
                                                  agentRunning, logActive);
    });
    QCoro::connect(StatusPollerUtilities::awaited(collecting), this,
                   [completion = std::move(completion)](const QuitActivity &activity) {
                       completion(activity);
                   });
}

QString StatusPoller::quitWarningText(const QuitActivity &activity)
{
    return VaskelDesktop::quitWarningText(activity);
}

// Works in two stages: the stop command must be accepted, then confirmStop must see the daemon
// gone. An accepted command alone never yields true. If the poller is destroyed on the way,
// completion is not called at all.
void StatusPoller::stopDaemon(std::function<void(bool stopped)> completion)
{
    m_expectingStop = true;
    const QString binary = m_services.daemonBinaryPath();
    const auto runBounded = m_services.runBounded;
    const QFuture<bool> stopping = QtConcurrent::run([runBounded, binary] {
        const ToolRunner::BoundedResult result =
            runBounded(binary, {u"daemon"_s, u"stop"_s}, kStopTimeout);
        // Both conditions are needed: an exit code of 0 without any output value still counts as a
        // refused stop.
        return result.exitCode == 0 && result.output.has_value();
    });
    QPointer self(this);
    QCoro::connect(StatusPollerUtilities::awaited(stopping), this, [self, completion = std::move(completion)](bool accepted) {
        if (!self)
            return;
        if (!accepted) {
            self->m_expectingStop = false;
            self->showErrorAlert(u"Could not stop the "_s + displayName() + u" daemon. "_s +
                                 displayName() + u" is still running."_s);
            completion(false);
            return;
        }
        // confirmStop reads m_isRunning, so a poll has to come first; without it the value would
        // date from before the stop command.
        self->poll([self, completion] {
            if (self)
                self->confirmStop(0, completion);
        });
    });
}

// Checks up to three times. Attempts 0 and 1 that still find the daemon running each pause, poll
// and call again with the next number; attempt 2 gives up, reports the error and answers false. A
// daemon that exits during the second pause is therefore still confirmed, at attempt 2.
void StatusPoller::confirmStop(int attempt, std::function<void(bool)> completion)
{
    if (!m_isRunning) {
        completion(true);
        return;
    }
    if (attempt <= 1) {
        QPointer self(this);
        m_services.runAfter(kStopConfirmPause, [self, attempt, completion] {
            if (!self)
                return;
            self->poll([self, attempt, completion] {
                if (self)
                    self->confirmStop(attempt + 1, completion);
            });
        });
        return;
    }
    m_expectingStop = false;
    showErrorAlert(displayName() +
                   u" could not confirm that the daemon stopped. The desktop will remain open."_s);
    completion(false);
}

void StatusPoller::clearRollbackPin()
{
    // The pin in the data home is cleared before the driver's copy of its digest. If that fails,
    // the driver keeps its digest and no provisioning starts, so the two stay in step.
    if (const auto failure = DaemonPrompts::clearRollbackPin(m_services.dataHome())) {
        showErrorAlert(*failure);
        return;
    }
    m_driver->clearRollbackPinDigest();
    syncProvisionState();
    QCoro::connect(reprovisionDaemon(), this, [] {});
}

void StatusPoller::showErrorAlert(const QString &message)
{
    m_errors->showErrorAlert(message);
}

void StatusPoller::dismissProvisionAlert()
{
    if (m_notices->failureAlertOpen())
        m_notices->closeFailureAlert();
}

QCoro::Task<> StatusPoller::reprovisionDaemon()
{
    QPointer self(this);
    auto provision = m_driver->provisionShared();
    const bool provisioned = co_await std::move(provision);
    if (!self)
        co_return;
    // The sync comes before the early return so that a failed provisioning also reaches the
    // poller's visible state.
    syncProvisionState();
    if (!provisioned || !m_services.fileExists(m_services.daemonBinaryPath()))
        co_return;
    // Attempts are reset only once provisioning succeeded and the binary exists. The poll then
    // runs before autostartIfNeeded, so that decision is made on current daemon state.
    m_driver->resetAutostartAttempts();
    poll([self] {
        if (self)
            self->autostartIfNeeded();
    });
}

// Hands the poller's latest view of the daemon to the driver, then lets the driver do the ping.
// The outcome is returned even when the poller has gone meanwhile, and only the sync is skipped.
QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> StatusPoller::pingDaemon()
{
    QPointer self(this);
    m_driver->setDaemonState(m_isRunning, m_pid, m_daemonStatusFresh);
    auto readiness = m_driver->pingDaemon();
    const auto outcome = co_await std::move(readiness);
    if (self)
        syncProvisionState();
    co_return outcome;
}

} // namespace VaskelDesktop
