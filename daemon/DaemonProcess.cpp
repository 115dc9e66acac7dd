#include "DaemonProcess.h"

#include "ControlServer.h"
#include "DaemonFiles.h"
#include "DaemonLog.h"
#include "WorkInFlight.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

/// The write end of the pipe that turns a stop signal into an event of the main loop.
int g_signalPipe = -1;

void onBrokenPipe(int) {}

void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe, &byte, 1);
    errno = saved;
}

} // namespace

DaemonProcess::DaemonProcess(DaemonContext context, InstanceLock lock)
    : m_context(std::move(context)), m_lock(std::move(lock))
{
    m_drain.setInterval(10);
    connect(&m_drain, &QTimer::timeout, this, &DaemonProcess::finishStop);
}

std::expected<std::unique_ptr<DaemonProcess>, StartFailure>
DaemonProcess::start(DaemonContext context, const Registration &registration)
{
    const DaemonPaths paths = context.paths;
    if (const std::optional<QString> refused = makePrivateFolder(paths.daemonFolder))
        return std::unexpected(StartFailure{false, *refused});
    std::expected<InstanceLock, LockFailure> lock = InstanceLock::acquire(paths.lockFile);
    if (!lock) {
        if (!lock.error().held)
            return std::unexpected(StartFailure{false, lock.error().description});
        QString running = u"a daemon is already running for "_s + paths.dataHome;
        if (const std::optional<qint64> pid = readPidFile(paths.pidFile))
            running += u" (pid "_s + QString::number(*pid) + u')';
        return std::unexpected(StartFailure{true, running});
    }

    std::unique_ptr<DaemonProcess> process(new DaemonProcess(std::move(context), std::move(*lock)));
    if (registration)
        registration(process->m_registry, process->m_context);
    process->m_server =
        new ControlServer(process->m_registry, process->m_context.controlToken, process.get());
    if (const auto listening = process->m_server->listen(paths.socket); !listening)
        return std::unexpected(StartFailure{false, listening.error()});
    if (const auto written = writePidFile(paths.pidFile, process->m_context.pid); !written) {
        process->m_server->close();
        return std::unexpected(StartFailure{false, written.error()});
    }
    process->m_running = true;
    qCInfo(lcDaemon).noquote() << "daemon" << process->m_context.build.version << "started, pid"
                               << process->m_context.pid << "data home"
                               << process->m_context.paths.dataHome;
    return process;
}

DaemonProcess::~DaemonProcess()
{
    stop();
    if (m_drain.isActive()) {
        m_drainDeadline = QDeadlineTimer(0);
        finishStop();
    }
    if (m_signalNotifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        const int readEnd = int(m_signalNotifier->socket());
        delete m_signalNotifier;
        ::close(readEnd);
        ::close(std::exchange(g_signalPipe, -1));
    }
}

void DaemonProcess::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_server->close();
    // A command still running holds a coroutine that only the event loop can finish; the
    // lock is kept meanwhile, so no second daemon starts beside the work of this one.
    m_drainDeadline = QDeadlineTimer(kDrainLimit);
    m_drain.start();
    finishStop();
}

void DaemonProcess::finishStop()
{
    const int inFlight = WorkInFlight::count();
    if (inFlight > 0 && !m_drainDeadline.hasExpired())
        return;
    m_drain.stop();
    if (inFlight > 0)
        qCWarning(lcDaemon) << "stopping with" << inFlight << "commands still running";
    // Only our own pid file: a daemon that started after us has its own lock and file.
    if (readPidFile(m_context.paths.pidFile) == m_context.pid)
        QFile::remove(m_context.paths.pidFile);
    m_lock.release();
    qCInfo(lcDaemon) << "daemon stopped, pid" << m_context.pid;
    emit stopped();
}

void DaemonProcess::stopOnSignals()
{
    if (m_signalNotifier)
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcDaemon) << "cannot watch stop signals:" << qt_error_string(errno);
        return;
    }
    g_signalPipe = ends[1];
    m_signalNotifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this, readEnd = ends[0]] {
        char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        qCInfo(lcDaemon) << "stop signal received";
        stop();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A reader of standard output that went away must not end the daemon. A handler rather
    // than SIG_IGN: an ignored SIGPIPE would be inherited by tmux and the shells it starts.
    struct sigaction broken
    {
    };
    broken.sa_handler = onBrokenPipe;
    sigemptyset(&broken.sa_mask);
    ::sigaction(SIGPIPE, &broken, nullptr);
}

} // namespace Daemon

#include "moc_DaemonProcess.cpp"
