/*
 * Gets the local daemon installed, running and answering on its socket. A readiness check pings
 * first, provisions if there is no answer, then alternates service-manager polls with reloads
 * until the service has a pid, and finally waits for the socket. Provisioning work runs on a pool
 * thread and hands back an outcome, which is turned into member state and signals. Coroutines that
 * use members after an await first test a QPointer, because the driver may be destroyed while they
 * are suspended. Ping, poll, sleep, work, trust check and reload are function members that the
 * constructor fills with the real ones.
 */
#include "ProvisionDriver.h"

#include "DaemonReloadRepair.h"
#include "ProvisionLog.h"
#include "StatusPoller.h"
#include "StatusPollerUtilities.h"
#include "ToolRunner.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DaemonProvisionCore/DaemonProvision.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <TerminalViewerCore/CancellableSleep.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <TerminalViewerCore/CancellableSleep.h>

#include <QCoro/QCoroFuture>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcProvisionDriver, "com.bremaldoun.vaskel.DaemonProvision")

namespace VaskelDesktop {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;
using DaemonProvisionCore::DaemonReadinessOutcome;
using Provision::Failure;

constexpr auto kRolledBackNotice = "Nelvar restored the previous daemon and its support tools "
                                   "after an interrupted or unhealthy upgrade.";
// Bounds the reloads of one pingDaemon call, and separately the attempts counted in
// m_autostartAttempts.
constexpr int kMaxReloadTries = 3;
// Applies to each follow-up command on its own, so two hanging commands can hold their pool thread
// for about four minutes.
constexpr std::chrono::milliseconds kPostProvisionTimeout = 120s;

QCoro::Task<bool> pingSocket()
{
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        ProvisionDriver::kPingTimeout);
    // A ping without a result and a reply that is not alive both count as no answer.
    const auto result = co_await client.ping();
    co_return result && result->alive;
}

/// Asks the service manager whether the daemon service runs, and with which pid.
QCoro::Task<> pollServiceManager(QPointer<ProvisionDriver> driver)
{
    // The command runs in the pool so that waiting for launchctl does not block the calling
    // thread.
    const QFuture<Provision::CommandResult> answer = QtConcurrent::run([] {
        return Provision::runLaunchctlCommand({u"print"_s, Provision::serviceTarget(::getuid())});
    });
    const Provision::CommandResult print = co_await answer;
    if (!driver)
        co_return;
    const std::optional<qint64> pid = Provision::launchdPid(print.output);
    // Success alone is not enough: a service that is loaded but has no pid counts as not running.
    driver->setDaemonState(print.status == 0 && pid.has_value(), pid);
}

qint64 elapsedMs(ProvisionLog::Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ProvisionLog::Clock::now() - since)
        .count();
}

} // namespace

ProvisionDriver::ProvisionDriver(QObject *parent) : QObject(parent)
{
    m_ping = pingSocket;
    // The raw pointer is used only when the member is called, while the driver exists; the
    // QPointer made from it covers the time the poll is suspended.
    m_poll = [this]() { return pollServiceManager(QPointer(this)); };
    m_sleep = TerminalViewerCore::pauseFor;
    // Captures nothing of the driver, so it can finish on a pool thread after the driver is gone.
    // Folders are looked up anew for each run.
    m_work = [] {
        return performProvisionWork(provisionInputs(
            DesktopIsolationCore::VaskelIdentity::resolvedDataHome(), bundledResourcesFolder()));
    };
    m_trusted = [] {
        return Provision::hasTrustedReleaseSignature(ToolRunner::daemonExecutablePath());
    };
    auto *repair = new DaemonReloadRepair(this);
    m_reload = [repair] { repair->reloadDaemonService(); };
}

DaemonProvisionCore::SingleFlight<bool> &ProvisionDriver::sharedFlight()
{
    // One flight for the whole process, created on first use and shared by all drivers.
    static DaemonProvisionCore::SingleFlight<bool> flight;
    return flight;
}

void ProvisionDriver::setDaemonState(bool isRunning, std::optional<qint64> pid, bool fresh)
{
    m_isRunning = isRunning;
    m_pid = pid;
    m_daemonStatusFresh = fresh;
}

QCoro::Task<bool> ProvisionDriver::provisionShared()
{
    QPointer self(this);
    // The flight outlives any single driver, so the job holds a QPointer and answers false if its
    // driver is gone by the time it starts. The outcome is stored in the driver the job was made
    // for.
    const QCoro::Task<bool> shared = sharedFlight().run([self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        const QCoro::Task<bool> once = self->provisionDaemonOnce();
        co_return co_await once;
    });
    co_return co_await shared;
}

QCoro::Task<bool> ProvisionDriver::provisionDaemonOnce()
{
    // In this mode nothing is installed. The answer is false, but the failure is cleared so that
    // none is reported for it.
    if (ProvisionLog::isBuildSmokeMode(DesktopIsolationCore::processEnvironment())) {
        ProvisionLog::logBuildSmokeSkip();
        m_failure.reset();
        co_return false;
    }
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    // An isolated instance provisions its own daemon, in its own data home, under its scoped
    // label; one without such a label may not touch any daemon service.
    if (Isolation::isIsolated() &&
        !Isolation::permits(Isolation::HostAction::daemonServiceInstall)) {
        // Nothing is installed on this path; the answer is just whether the tool's file already
        // exists.
        m_failure.reset();
        co_return QFileInfo(ToolRunner::daemonExecutablePath()).isFile();
    }
    const auto start = ProvisionLog::Clock::now();
    ProvisionLog::appendProvisionLog(u"phase=provision.begin"_s);
    QPointer self(this);
    // The pool thread works on a copy, so it does not read a member of a driver that may be
    // destroyed meanwhile.
    const Work work = m_work;
    const QFuture<ProvisionWorkOutcome> running = QtConcurrent::run([work] { return work(); });
    const ProvisionWorkOutcome outcome = co_await running;
    // Logged before the driver is tested, so the begin entry gets its end entry even if the driver
    // has gone.
    ProvisionLog::appendProvisionLog(u"phase=provision.end elapsedMs="_s +
                                     QString::number(elapsedMs(start)));
    if (!self)
        co_return false;
    co_return apply(outcome);
}

// Every kind but Fail leaves a daemon in place, clears the failure and returns true. The kinds
// differ in what they do with the notice and the rollback pin, which outlive the call.
bool ProvisionDriver::apply(const ProvisionWorkOutcome &outcome)
{
    using Kind = ProvisionWorkOutcome::Kind;
    switch (outcome.kind) {
    case Kind::KeptPreviousGeneration:
        m_failure.reset();
        // The notice stays through a later KeepInstalled and is cleared by Provisioned.
        m_upgradeNotice = outcome.notice;
        return true;
    case Kind::KeepInstalled:
        m_failure.reset();
        // Assigned even when empty, so a pin that has been lifted disappears from the state as
        // well.
        m_rollbackPinDigest = outcome.rollbackPinDigest;
        if (outcome.embeddedIsOlder) {
            qCCritical(lcProvisionDriver,
                       "provisionDaemonIfNeeded: REFUSING to replace — trusted embedded daemon "
                       "build is OLDER than the trusted installed one.");
        }
        if (outcome.rollbackPinDigest) {
            qCInfo(lcProvisionDriver,
                   "provisionDaemonIfNeeded: keeping operator-pinned rollback daemon sha256=%s…; "
                   "automatic updates remain paused until explicitly resumed.",
                   qUtf8Printable(*outcome.rollbackPinDigest));
        }
        return true;
    case Kind::Provisioned:
        // The signals go out before the state below is cleared, so a directly connected slot still
        // sees the previous failure and notice.
        if (outcome.identityUpgraded)
            emit identityUpgraded(outcome.untrustedNotice);
        if (outcome.freshInstall) {
            runPostProvisionTasks();
            emit freshInstallFinished();
        }
        m_failure.reset();
        m_upgradeNotice.reset();
        m_rollbackPinDigest.reset();
        return true;
    case Kind::Fail:
        break;
    }
    // A failure without a stated reason is treated as ReplacementFailed.
    const Failure failure = outcome.failure.value_or(Failure::ReplacementFailed);
    // Set before the report, which may emit a signal, so that a slot can already read the notice.
    if (failure == Failure::ReplacementRolledBack)
        m_upgradeNotice = QString::fromLatin1(kRolledBackNotice);
    reportProvisionFailure(failure);
    return false;
}

void ProvisionDriver::reportProvisionFailure(Failure failure)
{
    // Failures not meant for the user are still persisted and logged, but any published one is
    // cleared and no signal is sent.
    if (!Provision::shouldPresentToUser(failure)) {
        m_failure.reset();
        ProvisionLog::persistProvisionFailure(failure, failure == Failure::SidecarSyncFailed
                                                           ? u"nonBlockingDiagnostic"_s
                                                           : u"diagnosticOnly"_s);
        qCInfo(lcProvisionDriver, "provisionDaemonIfNeeded: %s logged without user remediation UI.",
               qUtf8Printable(Provision::rawValue(failure)));
        return;
    }
    // Compared before the assignment. The same failure twice in a row is persisted twice but
    // announced once; after a reset it is announced again.
    const bool alreadyPublished = m_failure == failure;
    m_failure = failure;
    m_daemonStatusFresh = false;
    ProvisionLog::persistProvisionFailure(failure);
    if (alreadyPublished)
        return;
    emit provisionFailurePresented(failure);
}

QCoro::Task<DaemonReadinessOutcome> ProvisionDriver::socketWait()
{
    QPointer self(this);
    auto measuring = StatusPollerUtilities::processAgeSeconds(m_pid);
    const std::optional<double> age = co_await std::move(measuring);
    // The number of tries depends on how long the process has been alive, measured from the last
    // recorded pid.
    const int budget = DaemonProvisionCore::SocketReadinessWait::maxAttempts(age);
    for (int attempts = 0;; ++attempts) {
        if (!self)
            co_return DaemonReadinessOutcome::notRunning;
        const QCoro::Task<bool> ping = m_ping();
        if (co_await ping)
            co_return DaemonReadinessOutcome::ready;
        if (!self)
            co_return DaemonReadinessOutcome::notRunning;
        // Tested after the ping, so a budget of 2 means three pings with two pauses between them,
        // then timedOut.
        if (attempts >= budget)
            co_return DaemonReadinessOutcome::timedOut;
        // The interval is in seconds and is cut to whole milliseconds: 0.5 would give 500.
        const QCoro::Task<> pause = m_sleep(std::chrono::milliseconds(
            qint64(DaemonProvisionCore::SocketReadinessWait::intervalSeconds * 1000)));
        co_await pause;
    }
}

QCoro::Task<DaemonReadinessOutcome> ProvisionDriver::pingDaemon()
{
    QPointer self(this);
    // A daemon that already answers is ready at once, without any provisioning.
    const QCoro::Task<bool> first = m_ping();
    if (co_await first)
        co_return DaemonReadinessOutcome::ready;
    if (!self)
        co_return DaemonReadinessOutcome::notRunning;
    const QCoro::Task<bool> provisioned = provisionShared();
    // The await stands first, so the QPointer is tested after the suspension and not before it.
    if (!co_await provisioned || !self)
        co_return DaemonReadinessOutcome::notRunning;
    // Read before the second ping, because setDaemonState may change it while the ping is pending.
    const bool wasRunning = m_isRunning;
    const QCoro::Task<bool> second = m_ping();
    const bool answered = co_await second;
    if (!self)
        co_return DaemonReadinessOutcome::notRunning;
    // The second ping decides only for a service already recorded as running. Otherwise the loop
    // below polls first, which also records the pid that socketWait needs.
    if (wasRunning) {
        if (answered)
            co_return DaemonReadinessOutcome::ready;
        const QCoro::Task<DaemonReadinessOutcome> wait = socketWait();
        co_return co_await wait;
    }
    for (int tries = 0;; ++tries) {
        const QCoro::Task<> poll = m_poll();
        co_await poll;
        if (!self)
            co_return DaemonReadinessOutcome::notRunning;
        if (m_isRunning) {
            const QCoro::Task<DaemonReadinessOutcome> wait = socketWait();
            co_return co_await wait;
        }
        // Checked after the poll so that the last reload is still followed by one. If the service
        // stays down there are four polls and three reloads, with pauses of 4, 6 and 6 seconds.
        if (tries == kMaxReloadTries)
            co_return DaemonReadinessOutcome::notRunning;
        // Asked again in each round, as the file may change during the pauses. Without a true
        // answer no reload is made.
        const QCoro::Task<bool> trust = trustedOffMain();
        if (!co_await trust || !self)
            co_return DaemonReadinessOutcome::notRunning;
        m_reload();
        const QCoro::Task<> pause = m_sleep(tries == 0 ? 4s : 6s);
        co_await pause;
        if (!self)
            co_return DaemonReadinessOutcome::notRunning;
    }
}

QCoro::Task<bool> ProvisionDriver::trustedOffMain() const
{
    // The check is copied into the job and no member is used after the await, so no QPointer is
    // needed here.
    const QFuture<bool> answer = QtConcurrent::run([check = m_trusted] { return check(); });
    co_return co_await answer;
}

QCoro::Task<> ProvisionDriver::retryAutostart()
{
    QPointer self(this);
    // self has to come first: the loop returns here straight from an await, and the other
    // conditions read members. The counter is a member that is not reset here, so repeated calls
    // share the three attempts.
    while (self && m_autostartAttempts < kMaxReloadTries && !m_isRunning) {
        ++m_autostartAttempts;
        const QCoro::Task<bool> trust = trustedOffMain();
        const bool trusted = co_await trust;
        if (!self)
            co_return;
        // Here a failed trust check is reported as a failure, whereas pingDaemon just answers
        // notRunning.
        if (!trusted) {
            reportProvisionFailure(Failure::ReplacementFailed);
            co_return;
        }
        m_reload();
        // The counter has already been raised, so 1 is the first attempt and gets the shorter
        // pause.
        const QCoro::Task<> pause = m_sleep(m_autostartAttempts == 1 ? 4s : 6s);
        co_await pause;
        if (!self)
            co_return;
        const QCoro::Task<> poll = m_poll();
        co_await poll;
    }
}

DesktopIsolationCore::Environment ProvisionDriver::postProvisionEnvironment(const QString &userHome,
                                                                            const QString &dataHome)
{
    // HOME, PATH and the data home are given explicitly, so the search path does not depend on how
    // the application was started.
    return DesktopIsolationCore::DesktopIsolation::childEnvironment(
        {{u"HOME"_s, userHome},
         {u"PATH"_s, u"/usr/local/bin:/usr/local/sbin:/usr/bin:/bin"_s},
         {u"NELVAR_HOME"_s, dataHome}});
}

void ProvisionDriver::runPostProvisionTasks()
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    // Tested before the done flag, so an instance without permission does not mark the tasks as
    // done.
    if (!Isolation::permits(Isolation::HostAction::skillInstall))
        return;
    const auto defaults = Isolation::defaults();
    const QString key = QString::fromLatin1(kPostProvisionTasksDoneKey);
    if (defaults->boolValue(key).value_or(false))
        return;
    // Set before the commands run, so they are started once even if they fail or the application
    // quits in between.
    defaults->setValue(key, true);
    const QString tool = ToolRunner::daemonExecutablePath();
    const DesktopIsolationCore::Environment environment =
        postProvisionEnvironment(DesktopIsolationCore::platformHomeDirectory(),
                                 DesktopIsolationCore::VaskelIdentity::resolvedDataHome());
    // Nobody waits for these follow-up commands; they only log.
    QThreadPool::globalInstance()->start([tool, environment] {
        // Returns the exit code, or -1 if the command did not start, ran out of time or crashed.
        // Only a failed start fills startError, which is how the caller tells these cases apart.
        const auto run = [&](const QStringList &arguments, QString *startError) {
            QProcess process;
            process.setProcessEnvironment(DesktopIsolationCore::toProcessEnvironment(environment));
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            process.start(tool, arguments);
            if (!process.waitForStarted()) {
                *startError = process.errorString();
                return -1;
            }
            if (!process.waitForFinished(int(kPostProvisionTimeout.count()))) {
                process.kill();
                // The second wait lets the killed child end before its QProcess is destroyed.
                process.waitForFinished();
                return -1;
            }
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        };
        QString startError;
        run({u"daemon"_s, u"auto-attach"_s, u"--json"_s}, &startError);
        // The first command's result is dropped; clearing its error keeps it from being logged as
        // a failure of the second.
        startError.clear();
        const int status =
            run({u"daemon"_s, u"install-service"_s, u"--complete-provision"_s}, &startError);
        // A failed start also returns -1, so the error text is tested first to log the more
        // telling entry.
        if (!startError.isEmpty())
            ProvisionLog::appendProvisionLog(u"phase=account-setup.failed error="_s + startError);
        else if (status != 0)
            ProvisionLog::appendProvisionLog(u"phase=account-setup.failed exit="_s +
                                             QString::number(status));
    });
}

std::optional<QString> bundledResourcesFolder()
{
    const QString folder =
        QDir(QCoreApplication::applicationDirPath()).filePath(u"../libexec/nelvar"_s);
    // Without the folder there is nothing embedded to install from, and callers get none instead
    // of a path that does not exist.
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    // Resolves the "..": an executable in /opt/app/bin gives /opt/app/libexec/nelvar.
    return QDir::cleanPath(folder);
}

ProvisionWorkInputs provisionInputs(const QString &home, const std::optional<QString> &resources)
{
    ProvisionWorkInputs inputs;
    inputs.home = home;
    inputs.resources = resources;
    inputs.embeddedDaemon = Provision::embeddedDaemonURL(resources);
    // Without resources the tmux path keeps its default value, as there is no folder to build it
    // from.
    if (resources)
        inputs.embeddedTmux = *resources + u"/tmux-bundled"_s;
    return inputs;
}

} // namespace VaskelDesktop

#include "moc_ProvisionDriver.cpp"
