#include "DaemonReloadGate.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonProvisionCore::DaemonReloadGate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = 50ms;
constexpr auto kPingRetryPause = 150ms;
constexpr auto kPingLimit = 2s;
constexpr int kStopWaits = 10;

/// A process the check started. It is stopped and reaped when it goes out of scope, so no path
/// out of the check leaves it running or as a zombie.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    /// Starts `executable` with `arguments`, `environment` and `workingDirectory`, standard
    /// streams on the null device. False when it could not be started.
    bool start(const QString &executable, const QStringList &arguments,
               const QStringList &environment, const QString &workingDirectory)
    {
        std::vector<QByteArray> argumentBytes{QFile::encodeName(executable)};
        for (const QString &argument : arguments)
            argumentBytes.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> environmentBytes;
        for (const QString &entry : environment)
            environmentBytes.push_back(entry.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);
        const QByteArray directory = QFile::encodeName(workingDirectory);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        m_pid = pid;
        return true;
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    /// Whether it still runs; reaps it once it has exited.
    bool running()
    {
        if (!started() || m_status)
            return false;
        int status = 0;
        const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
        if (reaped == 0)
            return true;
        // An error (no such child) counts as gone: nothing is left to wait for.
        m_status = reaped == m_pid ? status : -1;
        return false;
    }

    /// True when it exited by itself with status 0.
    bool succeeded() const
    {
        return m_status && *m_status != -1 && WIFEXITED(*m_status) && WEXITSTATUS(*m_status) == 0;
    }

    /// SIGTERM, up to ten waits of 50 ms while it runs, then SIGKILL; then reaps it.
    void stop()
    {
        if (!running())
            return;
        ::kill(m_pid, SIGTERM);
        for (int wait = 0; wait < kStopWaits && running(); ++wait)
            std::this_thread::sleep_for(kPollInterval);
        if (!running())
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

/// Creates `path` with mode 0700 and no intermediate folders, and checks that what is there now
/// is a real folder of this user with exactly that mode.
bool makePrivateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0)
        return false;
    // The umask may have taken bits away; the mode must be exactly 0700 either way.
    if (::chmod(name.constData(), 0700) != 0)
        return false;
    struct stat info
    {
    };
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

bool isSocket(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

/// Where shared temporary folders go: $XDG_RUNTIME_DIR when set, else /tmp.
QString temporaryBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? u"/tmp"_s : runtime;
}

/// The private world's folders, all below `root`.
struct PrivateWorld
{
    QString root;
    QString home;
    QString product;
    QString tmux;
    QString tmuxUser;
    QString socket;
};

PrivateWorld privateWorld(const QString &root)
{
    const QString tmux = root + u"/tmux"_s;
    const QString tmuxUser = tmux + u"/tmux-"_s + QString::number(::getuid());
    return {root, root + u"/home"_s, root + u"/product"_s,
            tmux, tmuxUser,          tmuxUser + u"/default"_s};
}

QStringList privateEnvironment(const PrivateWorld &world, const QString &tmuxExecutable)
{
    const QString tmuxFolder = QFileInfo(tmuxExecutable).absolutePath();
    return {u"HOME="_s + world.home,
            u"TMPDIR="_s + world.root,
            u"TMUX_TMPDIR="_s + world.tmux,
            u"BRIVANE_HOME="_s + world.product,
            u"VASKEL_HOME="_s + world.product,
            u"PLIMSOR_HOME="_s + world.product,
            u"VASKEL_HOME_INTENTIONAL=1"_s,
            u"VASKEL_FIXTURE_HOME=1"_s,
            u"PATH="_s + tmuxFolder + u":/usr/bin:/bin:/usr/sbin:/sbin"_s,
            u"SHELL=/bin/sh"_s,
            u"TERM=xterm-256color"_s};
}

/// Steps after the folders exist: the processes are stopped by their owners on every return.
bool runCheck(const PrivateWorld &world, const QString &binary, const QString &tmuxExecutable,
              Clock::time_point deadline)
{
    const QStringList environment = privateEnvironment(world, tmuxExecutable);
    Child tmux;
    if (!tmux.start(tmuxExecutable, {u"-D"_s, u"-S"_s, world.socket, u"-f"_s, u"/dev/null"_s},
                    environment, world.home))
        return false;
    while (tmux.running() && Clock::now() < deadline && !isSocket(world.socket))
        std::this_thread::sleep_for(kPollInterval);
    if (!tmux.running() || Clock::now() >= deadline)
        return false;

    Child daemon;
    if (!daemon.start(binary, {u"daemon"_s, u"start"_s}, environment, world.home) ||
        !daemon.running())
        return false;
    const QStringList pingArguments{u"daemon"_s,
                                    u"ping"_s,
                                    u"--expect-pid"_s,
                                    QString::number(daemon.pid()),
                                    u"--require-workers"_s,
                                    u"--timeout-ms"_s,
                                    u"1000"_s};
    while (tmux.running()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        const Clock::time_point pingDeadline =
            std::min<Clock::time_point>(now + kPingLimit, deadline);
        Child ping;
        if (ping.start(binary, pingArguments, environment, world.home)) {
            while (ping.running() && Clock::now() < pingDeadline)
                std::this_thread::sleep_for(kPollInterval);
            // A ping stopped for lasting too long is a failure, whatever it exits with.
            const bool answered = !ping.running();
            ping.stop();
            if (answered && ping.succeeded())
                return daemon.running() && tmux.running();
        }
        std::this_thread::sleep_for(kPingRetryPause);
        if (!daemon.running())
            return false;
    }
    return false;
}

} // namespace

bool stagedEndpointIsReady(const QString &binary, const QString &tmux, double timeoutSeconds)
{
    const PrivateWorld world =
        privateWorld(temporaryBase() + u"/brivane-upgrade-"_s +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!makePrivateFolder(world.root))
        return false;
    bool ready = false;
    if (makePrivateFolder(world.home) && makePrivateFolder(world.product) &&
        makePrivateFolder(world.tmux) && makePrivateFolder(world.tmuxUser)) {
        // Not-a-number and negative budgets are none; a day stands for any longer one.
        const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 86400.0) : 0.0;
        const auto budget =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        ready = runCheck(world, binary, tmux, Clock::now() + budget);
    }
    QDir(world.root).removeRecursively();
    return ready;
}

bool mayReload(bool provisionInstallRunning, double waitedSeconds, double maxWaitSeconds)
{
    return !provisionInstallRunning || waitedSeconds >= maxWaitSeconds;
}

bool shouldRepair(bool loaded, int repairAttemptsUsed, int maxRepairAttempts)
{
    return !loaded && repairAttemptsUsed < maxRepairAttempts;
}

} // namespace DaemonProvisionCore::DaemonReloadGate
