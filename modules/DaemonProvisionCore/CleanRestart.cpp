/*
 * Replaces a registered daemon job with a fresh one by driving launchctl step by step, with the
 * process lookup, the kill and the pauses passed in as functions. The job is printed to find its
 * PID, the process is checked and terminated, the job is booted out, its removal is polled, and
 * only then is the plist bootstrapped. The short overload supplies the real system calls, with
 * processExecutable answering which binary a PID runs. Separately, renderRestartTransaction runs a
 * renderer and accepts its output only after checking it.
 */
#include "CleanRestart.h"

#include <QFile>

#include <limits>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

// Together with the interval below this bounds the wait at about 2 seconds: 20 pauses of 100 ms,
// plus the time the print calls take.
constexpr int kRemovalPolls = 20;
constexpr auto kRemovalPollInterval = 100ms;
constexpr QLatin1StringView kDeletedSuffix(" (deleted)");

} // namespace

CleanRestartResult cleanRestart(uint uid, const QString &plistPath, const QString &daemonPath,
                                const LaunchctlRunner &runLaunchctl,
                                const ProcessPathLookup &processPath, const Terminate &terminate,
                                const std::function<void()> &wait)
{
    const QString target = serviceTarget(uid);
    const QString domain = serviceDomain(uid);

    // A failed print or one without a PID means there is no process to stop, so the code goes
    // straight on to bootout.
    const CommandResult printed = runLaunchctl({u"print"_s, target});
    if (const std::optional<qint64> pid =
            printed.status == 0 ? launchdPid(printed.output) : std::nullopt) {
        // An empty lookup result also compares unequal to daemonPath, so a process whose
        // executable cannot be read is left running.
        if (processPath(*pid) != daemonPath) {
            return CleanRestartResult::failed(u"launchd reported PID "_s + QString::number(*pid) +
                                              u", but it was not the expected daemon executable"_s);
        }
        if (!terminate(*pid)) {
            return CleanRestartResult::failed(
                u"could not terminate the existing daemon process (PID "_s +
                QString::number(*pid) + u')');
        }
    }
    // The status is dropped because bootout also fails for a job that is not loaded; the print
    // calls below decide whether it is gone.
    runLaunchctl({u"bootout"_s, target});
    for (int poll = 0; poll < kRemovalPolls; ++poll) {
        if (runLaunchctl({u"print"_s, target}).status != 0)
            break;
        wait();
    }
    // Asks once more, since the loop also ends after its last pause without having checked again.
    if (runLaunchctl({u"print"_s, target}).status == 0)
        return CleanRestartResult::failed(u"launchd did not finish removing the old daemon job"_s);
    const CommandResult bootstrapped = runLaunchctl({u"bootstrap"_s, domain, plistPath});
    if (bootstrapped.status != 0) {
        return CleanRestartResult::failed(u"launchctl bootstrap failed (exit "_s +
                                          QString::number(bootstrapped.status) + u')');
    }
    return CleanRestartResult::restarted();
}

CleanRestartResult cleanRestart(uint uid, const QString &plistPath, const QString &daemonPath)
{
    const Terminate sigterm = [](qint64 pid) {
        // Zero and negative values would make kill signal process groups, and larger ones would
        // change in the cast to pid_t.
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            return false;
        return ::kill(pid_t(pid), SIGTERM) == 0;
    };
    return cleanRestart(uid, plistPath, daemonPath, runLaunchctlCommand, processExecutable,
                        sigterm, [] { pauseThread(kRemovalPollInterval); });
}

std::optional<QString> processExecutable(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    const QString link = u"/proc/"_s + QString::number(pid) + u"/exe"_s;
    const QByteArray encodedLink = QFile::encodeName(link);
    char buffer[4096];
    const ssize_t length = ::readlink(encodedLink.constData(), buffer, sizeof buffer);
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // is treated as a failure.
    if (length <= 0 || std::size_t(length) >= sizeof buffer)
        return std::nullopt;
    const QString target = QFile::decodeName(QByteArray(buffer, length));
    if (!target.endsWith(kDeletedSuffix))
        return target;
    // The link text alone cannot tell a removed file from one really named "... (deleted)":
    // the inode it leads to can, having no names left.
    struct stat info = {};
    // stat follows the link to the running file's inode. With no names left, "/opt/d (deleted)"
    // becomes "/opt/d"; with a link count of 1 the text is kept whole.
    if (::stat(encodedLink.constData(), &info) != 0)
        return std::nullopt;
    return info.st_nlink == 0 ? target.chopped(kDeletedSuffix.size()) : target;
}

std::optional<QString> renderRestartTransaction(const QString &renderer, const QString &daemonBin,
                                                const QString &previousBin, const ToolRunner &run)
{
    const CommandResult rendered =
        run(renderer, {u"daemon"_s, u"restart-transaction"_s, u"--daemon-bin"_s, daemonBin,
                       u"--previous-bin"_s, previousBin});
    if (rendered.status != 0 || rendered.output.isEmpty() ||
        !rendered.output.contains(QLatin1StringView(restartTransactionMarker)))
        return std::nullopt;
    return rendered.output;
}

std::optional<QString> renderRestartTransaction(const QString &renderer, const QString &daemonBin,
                                                const QString &previousBin)
{
    return renderRestartTransaction(
        renderer, daemonBin, previousBin, [](const QString &executable, const QStringList &args) {
            return runDaemonCommand(executable, args, std::nullopt, false);
        });
}

} // namespace DaemonProvisionCore::DaemonProvision
