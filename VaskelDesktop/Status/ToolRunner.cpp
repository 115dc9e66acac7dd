/*
 * Starts the daemon's executable in three ways: detached, bounded with a plain result, or waited
 * for with a detailed result and optional input. Each runner asks the isolation gate first, then
 * `prepare` sets program, arguments, environment and a null standard input, which the runners that
 * feed input replace with a pipe. Waited runs go through start, input, wait and read in that
 * order, and `stop` ends one that overruns or whose input fails. No state is shared between calls.
 * The remaining helpers find the executable, build the pairing arguments, read a process's age and
 * defer work to the main thread.
 */
#include "ToolRunner.h"

#include <DaemonProvisionCore/DaemonInstallSlot.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <HostPlatform/ServiceSupervisor.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop::ToolRunner {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

constexpr auto kQrTokenVariable = "VASKEL_QR_DAEMON_TOKEN";
constexpr std::chrono::milliseconds kTerminateGrace{250};
constexpr std::chrono::milliseconds kKillGrace{1000};

QProcessEnvironment childEnvironment()
{
    DesktopIsolationCore::Environment environment =
        Isolation::childEnvironment(DesktopIsolationCore::processEnvironment());
    // A credential in this process's own environment would otherwise be inherited by every child.
    environment.remove(QLatin1StringView(kQrTokenVariable));
    return DesktopIsolationCore::toProcessEnvironment(environment);
}

void prepare(QProcess &process, const QString &executablePath, const QStringList &arguments)
{
    process.setProgram(executablePath);
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment());
    // The child reads end of file at once instead of waiting on this process's standard input.
    // Callers that send input must undo this before starting.
    process.setStandardInputFile(QProcess::nullDevice());
}

/// Terminates, then kills, a process that outlived its deadline.
void stop(QProcess &process)
{
    // The tool may already have ended by itself, for instance when a write to it failed; there is
    // then nothing to signal.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The two graces add up, so stopping a stubborn process can block the caller for about 1.25 s
    // beyond its own deadline.
    if (process.waitForFinished(int(kTerminateGrace.count())))
        return;
    process.kill();
    process.waitForFinished(int(kKillGrace.count()));
}

QString utf8(const QByteArray &bytes)
{
    // One bad or cut-off sequence makes the whole text empty, so callers do not see replacement
    // characters but cannot tell bad output from none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

bool exitedNormally(const QProcess &process)
{
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

QString daemonExecutablePath(const QString &home, const QString &userHome)
{
    // The absent second argument means that no service file is consulted for the slot.
    const auto slot = DaemonProvisionCore::DaemonInstallSlot::path(
        home, std::nullopt, QLatin1StringView(Isolation::productionLaunchLabel));
    if (!slot)
        return home + u"/bin/.refused-daemon-layout"_s;
    if (QFileInfo::exists(*slot))
        return *slot;
    const QString earlier = userHome + u"/.plimsor/bin/plimsor"_s;
    if (QFileInfo::exists(earlier))
        return earlier;
    // Neither file exists, so the slot is returned as the place where the tool belongs. Callers
    // must still expect a missing file.
    return *slot;
}

QString daemonExecutablePath()
{
    return daemonExecutablePath(DesktopIsolationCore::VaskelIdentity::resolvedDataHome(),
                                DesktopIsolationCore::platformHomeDirectory());
}

void launchDaemonCommandDetached(const QStringList &arguments)
{
    launchDaemonCommandDetached(daemonExecutablePath(), arguments);
}

void launchDaemonCommandDetached(const QString &executablePath, const QStringList &arguments)
{
    // Both refusals are silent; the caller learns nothing about whether the tool started.
    if (!Isolation::permitsDaemonCommand(arguments) || !QFileInfo::exists(executablePath))
        return;
    QProcess process;
    prepare(process, executablePath, arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The child is not tied to the local `QProcess`, so it goes on running when that object is
    // destroyed here.
    process.startDetached();
}

BoundedResult runDaemonCommandBounded(const QString &executablePath, const QStringList &arguments,
                                      std::chrono::milliseconds timeout)
{
    // The default result, -1 with no output, also stands for a failed start and a timeout, so the
    // caller cannot tell these apart.
    if (!Isolation::permitsDaemonCommand(arguments) || !QFileInfo::exists(executablePath))
        return {};
    QProcess process;
    prepare(process, executablePath, arguments);
    // Standard error is dropped by the kernel, so a chatty tool never blocks on it.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(int(timeout.count())))
        return {};
    // QProcess keeps reading the pipe while it waits, so the output never fills it.
    if (!process.waitForFinished(int(std::max<qint64>(timeout.count(), 1)))) {
        stop(process);
        return {};
    }
    // After a crash the partial output is withheld. A normal exit with a non-zero code still
    // returns its output.
    if (!exitedNormally(process))
        return {process.exitCode(), std::nullopt};
    return {process.exitCode(), utf8(process.readAllStandardOutput())};
}

DaemonCommandResult runDaemonCommand(const QString &executablePath, const QStringList &arguments,
                                     const std::optional<QString> &qrToken)
{
    if (!Isolation::permitsDaemonCommand(arguments)) {
        return {u"refused: an isolated instance does not run `vaskel %1`"_s.arg(
                    arguments.join(u' ')),
                -1,
                {},
                {}};
    }
    QProcess process;
    prepare(process, executablePath, arguments);
    QByteArray token;
    if (qrToken) {
        // The limit counts UTF-8 bytes, not characters: 2000 characters of three bytes each make
        // 6000 and are refused, though 2000 is below 4096.
        token = qrToken->toUtf8();
        if (token.isEmpty() || token.size() > kMaxQrTokenBytes)
            return {u"Invalid QR credential"_s, -1, {}, {}};
        // An empty file name cancels the null device set by `prepare`, so standard input becomes a
        // pipe that can be written.
        process.setStandardInputFile({});
        // Whatever the tool prints while it holds the credential is discarded and cannot end up in
        // the result.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.start(qrToken ? QIODevice::WriteOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        // With a credential the caller gets a fixed text in place of the process's own error
        // message.
        const QString error = qrToken ? u"QR daemon launch failed"_s : process.errorString();
        return {error, -1, {}, {}};
    }
    if (qrToken) {
        // The credential fits the pipe buffer; it travels on standard input only.
        if (process.write(token) != token.size() || !process.waitForBytesWritten()) {
            stop(process);
            return {u"QR credential input failed"_s, -1, {}, {}};
        }
        // Closing the pipe gives the tool its end of file; one that reads to the end would
        // otherwise wait until the timeout.
        process.closeWriteChannel();
    } else {
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(int(std::chrono::milliseconds(kWaitedRunTimeout).count()))) {
        stop(process);
        return {u"timed out after %1 s"_s.arg(kWaitedRunTimeout.count()), -1, {}, {}};
    }
    // A crash gives -1 without a launch error, so success needs both an absent error and a code of
    // 0.
    const int status = exitedNormally(process) ? process.exitCode() : -1;
    if (qrToken)
        return {std::nullopt, status, {}, {}};
    return {std::nullopt, status, utf8(process.readAllStandardOutput()),
            utf8(process.readAllStandardError())};
}

DaemonCommandResult runDaemonCommandWithInput(const QString &executablePath,
                                              const QStringList &arguments, const QString &input,
                                              std::chrono::milliseconds timeout)
{
    if (!Isolation::permitsDaemonCommand(arguments)) {
        return {
            u"refused: an isolated instance does not run `vaskel %1`"_s.arg(arguments.join(u' ')),
            -1,
            {},
            {}};
    }
    const QByteArray bytes = input.toUtf8();
    // A line feed inside the input would end the tool's read early, so it is refused. The limit
    // excludes the line feed added below, so up to 4097 bytes are written.
    if (bytes.isEmpty() || bytes.size() > kMaxQrTokenBytes || bytes.contains('\n'))
        return {u"Invalid pairing input"_s, -1, {}, {}};
    QProcess process;
    prepare(process, executablePath, arguments);
    process.setStandardInputFile({});
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted())
        return {process.errorString(), -1, {}, {}};
    // One line fits the pipe buffer; the tool reads up to its line feed.
    if (process.write(bytes + '\n') != bytes.size() + 1 || !process.waitForBytesWritten()) {
        stop(process);
        return {u"pairing input failed"_s, -1, {}, {}};
    }
    process.closeWriteChannel();
    // A negative timeout would make `waitForFinished` wait without limit; the floor turns 0 or -5
    // into 1 ms.
    if (!process.waitForFinished(int(std::max<qint64>(timeout.count(), 1)))) {
        stop(process);
        return {u"timed out after %1 ms"_s.arg(timeout.count()), -1, {}, {}};
    }
    const int status = exitedNormally(process) ? process.exitCode() : -1;
    return {std::nullopt, status, utf8(process.readAllStandardOutput()),
            utf8(process.readAllStandardError())};
}

QStringList qrApplyArguments(const QString &relayURL)
{
    // The credential is not among these; `--daemon-token-stdin` goes with passing it as `qrToken`
    // to `runDaemonCommand`.
    return {u"daemon"_s,    u"apply-qr-token"_s, u"--daemon-token-stdin"_s,
            u"--relay-url"_s, relayURL,           u"--force"_s};
}

std::optional<double> processElapsedSeconds(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<quint64> ticks = HostPlatform::ServiceControl::processStartTime(pid_t(pid));
    QFile uptimeFile(u"/proc/uptime"_s);
    if (!ticks || !uptimeFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool uptimeOk = false;
    // The first field of the file is the number of seconds since boot.
    const double uptime = uptimeFile.readAll().split(' ').value(0).toDouble(&uptimeOk);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!uptimeOk || ticksPerSecond <= 0)
        return std::nullopt;
    // The start time counts clock ticks since boot. With an uptime of 5000 s, 450000 ticks and 100
    // ticks per second, the age is 5000 - 4500 = 500 s. Rounding between the two sources could
    // give a tiny negative age, hence the floor at 0.
    return std::max(0.0, uptime - double(*ticks) / double(ticksPerSecond));
}

void runOnMainAfter(double seconds, std::function<void()> function)
{
    // The application object as context runs the function on its thread, even when the caller's
    // thread has no event loop. Fractions of a millisecond are cut off: 0.0015 s becomes 1 ms.
    QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)),
                       QCoreApplication::instance(), std::move(function));
}

} // namespace VaskelDesktop::ToolRunner
