/*
 * Keeps one service process running: it reads the unit file, starts the program, waits for it to
 * exit and starts it again after a backoff delay, until a stop signal arrives. The signal handler
 * only writes a byte to a pipe; the loop polls that pipe and does the forking, reaping and
 * restarting in ordinary code. The write end of the pipe is a process-wide variable, so a process
 * can run one supervising loop at a time. The state file tells other processes which pid is the
 * service, paired with its kernel start time so that a reused pid is not mistaken for it.
 */
#include "ServiceSupervisor.h"

#include "RestartBackoff.h"
#include "ServiceControl.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace HostPlatform::ServiceControl {

namespace {

using Clock = RestartBackoff::Clock;

/// How long the service has to end after SIGTERM; shorter than the grace "bootout" gives the
/// supervisor, so a stuck service is killed here first.
constexpr auto kServiceStopGrace = 4s;
// The first three ask for a stop; SIGCHLD only wakes the loop so that it reaps.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};

int g_wakeWrite = -1;

void onSignal(int signal)
{
    // The write may change errno under code that was interrupted between a failed call and its
    // check.
    const int saved = errno;
    const char byte = signal == SIGCHLD ? 'c' : 's';
    [[maybe_unused]] const auto written = ::write(g_wakeWrite, &byte, 1);
    errno = saved;
}

/// The service's argument vector, prepared before any fork: after one only async-signal-safe
/// calls are allowed.
class Program
{
public:
    explicit Program(const QStringList &arguments)
    {
        // The pointers in m_argv lead into m_storage, so the storage is filled first and must stay
        // unchanged afterwards. The closing null is what execve needs to find the end.
        for (const QString &argument : arguments)
            m_storage.push_back(QFile::encodeName(argument));
        for (QByteArray &word : m_storage)
            m_argv.push_back(word.data());
        m_argv.push_back(nullptr);
    }

    /// Starts the program in this process's session and group with default signal handling;
    /// its pid, or -1 when fork failed.
    pid_t start(const sigset_t &originalMask) const
    {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        // Until execve the child shares the supervisor's wake pipe, so a handler still installed
        // would report the child's signals to the supervisor. A failed execve ends in status 127,
        // which the loop treats like any other exit of the service.
        for (const int signal : kSignals)
            ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        ::execve(m_argv[0], m_argv.data(), environ);
        ::_exit(127);
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_argv;
};

/// The supervising loop of one service.
class Supervisor
{
public:
    Supervisor(const QStringList &arguments, QString statePath)
        : m_program(arguments), m_statePath(std::move(statePath))
    {}

    int run()
    {
        int wake[2];
        // Non-blocking, so the handler cannot hang on a full pipe and draining ends once it is
        // empty; close-on-exec keeps both ends out of the service. The pipe must exist before the
        // handlers are installed.
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return 1;
        m_wakeRead = wake[0];
        g_wakeWrite = wake[1];
        // Signals blocked by whoever started the supervisor would never wake it, so they are
        // unblocked here; the inherited mask is saved and given back to the service.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, &m_originalMask);
        for (const int signal : kSignals) {
            struct sigaction action
            {
            };
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART | (signal == SIGCHLD ? SA_NOCLDSTOP : 0);
            ::sigaction(signal, &action, nullptr);
        }

        Clock::time_point nextStart = Clock::now();
        for (;;) {
            if (m_service.pid <= 0 && Clock::now() >= nextStart)
                startService(nextStart);
            // While the service runs, the wait has no limit and only a signal ends it.
            std::chrono::milliseconds wait{-1};
            if (m_service.pid <= 0) {
                // Rounded up: with 1.4 ms left, a wait of 1 ms would end early and the loop would
                // then spin on zero waits until the start is due.
                wait = std::chrono::ceil<std::chrono::milliseconds>(nextStart - Clock::now());
                wait = std::max(wait, 0ms);
            }
            if (waitForSignal(wait))
                break;
            if (reapService())
                nextStart = Clock::now() + m_backoff.delayAfterExit(m_startedAt, Clock::now());
        }
        // Reaping during the stop writes the state file again, so it is removed only afterwards.
        stopService();
        QFile::remove(m_statePath);
        return 0;
    }

private:
    void startService(Clock::time_point &nextStart)
    {
        m_startedAt = Clock::now();
        const pid_t pid = m_program.start(m_originalMask);
        if (pid < 0) {
            nextStart = Clock::now() + m_backoff.delayAfterExit(m_startedAt, Clock::now());
            return;
        }
        // The pid cannot be reused yet, because only this loop reaps it. A child that has already
        // ended gives no start time and is recorded with 0 until the next reap.
        m_service = {pid, processStartTime(pid).value_or(0)};
        writeSupervisorState(m_statePath, {m_service});
    }

    /// Waits for a signal for at most `limit`, forever when it is negative; true when a stop
    /// was asked for.
    bool waitForSignal(std::chrono::milliseconds limit)
    {
        pollfd entry{m_wakeRead, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(limit.count()));
        // A signal can interrupt poll itself; its byte then stays in the pipe and makes the next
        // poll return at once.
        if (ready <= 0)
            return false;
        bool stop = false;
        char bytes[64];
        ssize_t got = 0;
        // Drains everything queued, so a stop request counts even among child notices, as in
        // "ccs".
        while ((got = ::read(m_wakeRead, bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < got; ++i)
                stop = stop || bytes[i] == 's';
        }
        return stop;
    }

    /// Reaps every ended child; true when the service was one of them.
    bool reapService()
    {
        bool ended = false;
        pid_t pid = 0;
        int status = 0;
        // Several child exits can merge into one SIGCHLD, hence the loop.
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (pid == m_service.pid)
                ended = true;
        }
        if (ended) {
            m_service = {};
            writeSupervisorState(m_statePath, {});
        }
        return ended;
    }

    void stopService()
    {
        if (m_service.pid <= 0)
            return;
        ::kill(m_service.pid, SIGTERM);
        const auto deadline = Clock::now() + kServiceStopGrace;
        // Reap first: the service may have ended before the stop was read.
        while (!reapService() && Clock::now() < deadline)
            waitForSignal(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        // The pid is still set only if the grace ran out without a reap. SIGKILL cannot be caught,
        // so this wait may block.
        if (m_service.pid > 0) {
            ::kill(m_service.pid, SIGKILL);
            while (::waitpid(m_service.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    Program m_program;
    QString m_statePath;
    RestartBackoff m_backoff;
    ProcessRecord m_service;
    Clock::time_point m_startedAt;
    sigset_t m_originalMask{};
    int m_wakeRead = -1;
};

} // namespace

// A missing or ended process has no start time, which compares unequal to any recorded one.
bool ProcessRecord::isAlive() const
{
    return pid > 0 && processStartTime(pid) == startTime;
}

// Start time in clock ticks since boot, or nothing when the process is gone, unreadable or a
// zombie; an ended but unreaped process thus counts as dead.
std::optional<quint64> processStartTime(pid_t pid)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold spaces and parentheses: fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skips ") ", so field n of the stat line lands at index n - 3: 22 - 3 = 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields[19].toULongLong(&ok);
    return ok ? std::optional(start) : std::nullopt;
}

// "sync.service.pid" becomes "sync.service.state" in the same folder.
QString supervisorStatePath(const QString &pidFile)
{
    return pidFile.endsWith(u".pid"_s) ? pidFile.chopped(4) + u".state"_s : pidFile + u".state"_s;
}

// Accepts "waiting", giving a state without a service, or "running <pid> <start time>", such as
// "running 4321 98765". Anything else, an empty file included, gives nothing.
std::optional<SupervisorState> readSupervisorState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields == QList<QByteArray>{"waiting"})
        return SupervisorState{};
    if (fields.size() != 3 || fields[0] != "running")
        return std::nullopt;
    bool pidOk = false;
    bool startOk = false;
    const ProcessRecord service{pid_t(fields[1].toInt(&pidOk)), fields[2].toULongLong(&startOk)};
    if (!pidOk || !startOk || service.pid <= 0)
        return std::nullopt;
    return SupervisorState{service};
}

bool writeSupervisorState(const QString &path, const SupervisorState &state)
{
    // The text goes to a temporary file that replaces the old one on commit, so a reader never
    // sees half a record.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (state.service) {
        file.write("running " + QByteArray::number(state.service->pid) + ' ' +
                   QByteArray::number(state.service->startTime) + '\n');
    } else {
        file.write("waiting\n");
    }
    return file.commit();
}

// Returns 1 when the unit cannot be used, otherwise blocks until a stop and returns 0. The program
// path must be absolute because execve does not search PATH. The unit's environment is not applied
// here: the service inherits this process's own.
int superviseUnit(const QString &unitPath)
{
    const QFileInfo unit(unitPath);
    QFile file(unitPath);
    if (!unit.fileName().endsWith(u".service"_s) || !file.open(QIODevice::ReadOnly))
        return 1;
    const auto definition = ServiceDefinition::fromUnitText(QString::fromUtf8(file.readAll()));
    if (!definition || definition->programArguments.isEmpty() ||
        !QFileInfo(definition->programArguments.first()).isAbsolute())
        return 1;
    // Dropping the 8 characters of ".service" leaves the label: "sync.service" gives "sync".
    const QString pidFile = servicePidFile(unit.fileName().chopped(8), *definition);
    if (pidFile.isEmpty())
        return 1;
    return Supervisor(definition->programArguments, supervisorStatePath(pidFile)).run();
}

} // namespace HostPlatform::ServiceControl
