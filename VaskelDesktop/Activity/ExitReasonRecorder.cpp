#include "Activity/ExitReasonRecorder.h"

#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStringList>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::ExitReasonRecorder {

namespace {

Q_LOGGING_CATEGORY(lcExitReason, "com.bremaldoun.vaskel.exit-reason")

constexpr std::array kHandledSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr size_t kLineCapacity = 1024;
constexpr size_t kPathCapacity = 4096;
constexpr size_t kStatCapacity = 512;
constexpr auto kLogsFolder = "logs";
constexpr auto kLogFileName = "cmd-diag.log";

// Written once while arming, on the main thread; the hooks only read them afterwards.
bool g_armed = false;
int g_logFd = -1;
std::chrono::steady_clock::time_point g_start;
char *g_line = nullptr;
char *g_senderPath = nullptr;
char *g_parentPath = nullptr;
/// Held by the one handler that formats into the shared buffers.
std::atomic_flag g_writing = ATOMIC_FLAG_INIT;

const char *knownSignalName(int signo)
{
    switch (signo) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTERM:
        return "SIGTERM";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    default:
        return nullptr;
    }
}

/// Appends into a fixed buffer; no allocation, no locale, no library formatting, so it may run
/// inside a signal handler.
struct LineWriter
{
    char *buffer;
    size_t capacity;
    size_t length = 0;

    void append(char c)
    {
        if (length < capacity)
            buffer[length++] = c;
    }
    void append(const char *text)
    {
        while (*text)
            append(*text++);
    }
    void appendNumber(long long value)
    {
        char digits[24];
        int count = 0;
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            append('-');
        while (count > 0)
            append(digits[--count]);
    }
    void appendExecutable(const char *path) { append(*path ? path : "?"); }
    /// Ends the line with a line feed, overwriting the last byte when the line filled the buffer.
    size_t finish()
    {
        if (length < capacity) {
            buffer[length++] = '\n';
        } else if (capacity > 0) {
            buffer[capacity - 1] = '\n';
        }
        return length;
    }
};

size_t signalLine(char *buffer, size_t capacity, int signo, pid_t pid, pid_t sender,
                  const char *senderPath, pid_t senderParent, const char *senderParentPath)
{
    LineWriter line{buffer, capacity};
    line.append("EXIT-REASON kind=signal signo=");
    line.appendNumber(signo);
    line.append(" name=");
    if (const char *name = knownSignalName(signo)) {
        line.append(name);
    } else {
        line.append("SIG");
        line.appendNumber(signo);
    }
    line.append(" pid=");
    line.appendNumber(pid);
    line.append(" sender_pid=");
    line.appendNumber(sender);
    line.append(" sender=");
    line.appendExecutable(senderPath);
    line.append(" sender_ppid=");
    line.appendNumber(senderParent);
    line.append(" sender_parent=");
    line.appendExecutable(senderParentPath);
    return line.finish();
}

/// "/proc/<pid>/<entry>" into `path`.
void procPath(char *path, size_t capacity, pid_t pid, const char *entry)
{
    LineWriter writer{path, capacity - 1};
    writer.append("/proc/");
    writer.appendNumber(pid);
    writer.append('/');
    writer.append(entry);
    path[writer.length] = '\0';
}

/// Reads a small /proc file into `buffer` as a NUL-terminated text; its length, or -1.
ssize_t readProcFile(pid_t pid, const char *entry, char *buffer, size_t capacity)
{
    char path[64];
    procPath(path, sizeof path, pid, entry);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t count = ::read(fd, buffer, capacity - 1);
    ::close(fd);
    if (count < 0)
        return -1;
    buffer[count] = '\0';
    return count;
}

/// The executable of `pid` into `path` (its short name when the executable cannot be read);
/// returns its parent's id, or 0 when unknown. Signal-safe.
pid_t describeProcess(pid_t pid, char *path)
{
    char stat[kStatCapacity];
    pid_t parent = 0;
    if (const ssize_t count = readProcFile(pid, "stat", stat, sizeof stat); count > 0) {
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const char *cursor = nullptr;
        for (ssize_t i = count - 1; i >= 0; --i) {
            if (stat[i] == ')') {
                cursor = stat + i + 1;
                break;
            }
        }
        if (cursor && cursor[0] == ' ' && cursor[1] != '\0' && cursor[2] == ' ') {
            for (cursor += 3; *cursor >= '0' && *cursor <= '9'; ++cursor)
                parent = parent * 10 + (*cursor - '0');
        }
    }

    char exe[64];
    procPath(exe, sizeof exe, pid, "exe");
    const ssize_t length = ::readlink(exe, path, kPathCapacity - 1);
    if (length > 0) {
        path[length] = '\0';
        return parent;
    }
    path[0] = '\0';
    if (const ssize_t count = readProcFile(pid, "comm", path, kPathCapacity); count > 0) {
        if (path[count - 1] == '\n')
            path[count - 1] = '\0';
    }
    return parent;
}

void handleSignal(int signo, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    // A second signal arriving while a line is being formatted skips its line.
    if (g_line && g_senderPath && g_parentPath && !g_writing.test_and_set()) {
        // Only a signal sent by a process carries a sender; the kernel's own (a fault) has none.
        const pid_t sender = info && info->si_code <= 0 ? info->si_pid : 0;
        g_senderPath[0] = '\0';
        g_parentPath[0] = '\0';
        pid_t parent = 0;
        if (sender > 0) {
            parent = describeProcess(sender, g_senderPath);
            if (parent > 0)
                describeProcess(parent, g_parentPath);
        }
        const size_t length = signalLine(g_line, kLineCapacity, signo, ::getpid(), sender,
                                         g_senderPath, parent, g_parentPath);
        if (g_logFd >= 0)
            static_cast<void>(::write(g_logFd, g_line, length));
        static_cast<void>(::write(STDERR_FILENO, g_line, length));
    }
    errno = savedErrno;
    // The disposition is the default again, so this ends the process the signal's own way.
    ::raise(signo);
}

QString orderlyLine(const char *kind, const char *detail)
{
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - g_start);
    return u"EXIT-REASON kind="_s + QLatin1String(kind) + u" pid="_s +
           QString::number(QCoreApplication::applicationPid()) + u" uptime_s="_s +
           QString::number(uptime.count()) + u" detail="_s + QLatin1String(detail);
}

void recordWillTerminate()
{
    const QString line = orderlyLine("applicationWillTerminate", "QCoreApplication::aboutToQuit");
    qCInfo(lcExitReason).noquote() << line;
    terminalDiagLog(line);
    flushTerminalDiagLog();
}

/// Runs while the process exits, when Qt's own statics may be gone: the entry is formatted and
/// written to the log directly, after every line queued before it.
void recordAtExit()
{
    flushTerminalDiagLog();
    if (g_logFd < 0)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03dZ] ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(now.tv_nsec / 1000000));
    const QByteArray entry =
        QByteArray(stamp) + orderlyLine("atexit", "exit() reached").toUtf8() + '\n';
    static_cast<void>(::write(g_logFd, entry.constData(), size_t(entry.size())));
}

} // namespace

QList<int> handledSignals()
{
    return {kHandledSignals.begin(), kHandledSignals.end()};
}

QString signalName(int signo)
{
    if (const char *name = knownSignalName(signo))
        return QLatin1String(name);
    return u"SIG"_s + QString::number(signo);
}

bool isDisabled()
{
    return qgetenv(kDisableKey) == "0";
}

bool isArmed()
{
    return g_armed;
}

void arm()
{
    if (g_armed || isDisabled())
        return;
    g_armed = true;
    g_start = std::chrono::steady_clock::now();

    const QString folder = DesktopIsolationCore::joinPath(
        DesktopIsolationCore::VaskelIdentity::resolvedDataHome(), QLatin1String(kLogsFolder));
    QDir().mkpath(folder);
    const QByteArray path =
        DesktopIsolationCore::joinPath(folder, QLatin1String(kLogFileName)).toLocal8Bit();
    g_logFd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    // Reserved now and never freed: the handler must not allocate.
    g_line = new char[kLineCapacity];
    g_senderPath = new char[kPathCapacity];
    g_parentPath = new char[kPathCapacity];

    QStringList names;
    for (const int signo : kHandledSignals) {
        struct sigaction action
        {
        };
        action.sa_sigaction = handleSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        ::sigaction(signo, &action, nullptr);
        names << signalName(signo);
    }

    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &recordWillTerminate);
    std::atexit(recordAtExit);

    terminalDiagLog(u"EXIT-REASON recorder armed signals="_s + names.join(u',') + u" fd="_s +
                    QString::number(g_logFd));
}

} // namespace VaskelDesktop::ExitReasonRecorder
