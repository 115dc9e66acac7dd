#include "ServiceControl.h"

#include "ServiceSupervisor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace HostPlatform::ServiceControl {

namespace {

constexpr int kRunTimeoutMs = 30'000;
constexpr int kProbeTimeoutMs = 5'000;
constexpr auto kStopGrace = 5s;
constexpr auto kKillGrace = 2s;
constexpr auto kStopPoll = 50ms;
/// How long "bootstrap" gives a new supervisor to record its service.
constexpr auto kSupervisorConfirmWait = 5s;
constexpr int kFailedStatus = 1;

/// "gui/<uid>/<label>" → "<label>"; empty for anything else.
QString labelOfTarget(const QString &target)
{
    const QStringList parts = target.split(u'/');
    if (parts.size() != 3 || parts[0] != u"gui"_s || parts[1].isEmpty() || parts[2].isEmpty())
        return {};
    return parts[2];
}

QString unitOfTarget(const QString &target)
{
    const QString label = labelOfTarget(target);
    return label.isEmpty() ? QString() : label + u".service"_s;
}

QStringList positional(const QStringList &arguments)
{
    QStringList result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-'))
            result << arguments[i];
    }
    return result;
}

/// `text` inside double quotes with the escapes systemd's unquoting reverses.
QString doubleQuoted(const QString &text, bool escapeDollar)
{
    QString quoted = u"\""_s;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        if (escapeDollar && c == u'$')
            quoted += u'$';
        quoted += c;
    }
    return quoted + u'"';
}

/// The words of a unit value: double-quoted words with the escapes of `doubleQuoted`, or bare
/// words. Nothing for an unterminated quote or an unknown escape.
std::optional<QStringList> unitWords(const QString &value, bool unescapeDollar)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = value.size();
    while (i < n) {
        if (value[i] == u' ' || value[i] == u'\t') {
            ++i;
            continue;
        }
        const bool quoted = value[i] == u'"';
        if (quoted)
            ++i;
        QString word;
        bool closed = !quoted;
        while (i < n) {
            const QChar c = value[i];
            if (quoted && c == u'"') {
                closed = true;
                ++i;
                break;
            }
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            if (c == u'\\') {
                if (!quoted || i + 1 >= n || (value[i + 1] != u'\\' && value[i + 1] != u'"'))
                    return std::nullopt;
                word += value[i + 1];
                i += 2;
                continue;
            }
            if ((c == u'%' || (unescapeDollar && c == u'$')) && i + 1 < n && value[i + 1] == c)
                ++i;
            word += c;
            ++i;
        }
        if (!closed)
            return std::nullopt;
        words << word;
    }
    return words;
}

// ---- supervised children: process records

std::optional<ProcessRecord> readPidFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    bool pidOk = false;
    bool startOk = fields.size() == 2;
    ProcessRecord recorded;
    recorded.pid = pid_t(fields.value(0).toInt(&pidOk));
    if (startOk)
        recorded.startTime = fields[1].toULongLong(&startOk);
    if (!pidOk || !startOk || recorded.pid <= 0)
        return ProcessRecord{}; // a damaged record: registered, never running
    return recorded;
}

bool writePidFile(const QString &path, const ProcessRecord &recorded)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QByteArray::number(recorded.pid) + ' ' + QByteArray::number(recorded.startTime) +
               '\n');
    return file.commit();
}

bool makeRecordFolder(const QString &pidFile)
{
    const QString folder = QFileInfo(pidFile).absolutePath();
    if (QFileInfo::exists(folder))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool waitForExit(const ProcessRecord &recorded, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (recorded.isAlive()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kStopPoll.count());
    }
    return true;
}

/// SIGTERM to the supervisor's process group (its own session: it leads it; the service is in
/// it too), then SIGKILL when it outlasts the grace.
bool stopProcess(const ProcessRecord &recorded)
{
    if (!recorded.isAlive())
        return true;
    const pid_t target = ::getpgid(recorded.pid) == recorded.pid ? -recorded.pid : recorded.pid;
    ::kill(target, SIGTERM);
    if (waitForExit(recorded, kStopGrace))
        return true;
    if (recorded.isAlive())
        ::kill(target, SIGKILL);
    return waitForExit(recorded, kKillGrace);
}

/// An exclusive lock on a service's records for one verb: two verbs on one service never
/// interleave, so two supervisors never run for it.
class RecordLock
{
public:
    explicit RecordLock(const QString &pidFile)
    {
        if (pidFile.isEmpty() || !makeRecordFolder(pidFile))
            return;
        m_fd = ::open(QFile::encodeName(pidFile + u".lock"_s).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RecordLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

private:
    int m_fd = -1;
};

/// The service a live supervisor runs now, from the state beside its pid file; nothing while it
/// waits to start it again.
std::optional<ProcessRecord> runningService(const QString &pidFile)
{
    const auto state = readSupervisorState(supervisorStatePath(pidFile));
    if (!state || !state->service || !state->service->isAlive())
        return std::nullopt;
    return state->service;
}

Result failed()
{
    return {kFailedStatus, {}};
}

} // namespace

// ---- detached processes

std::expected<pid_t, int> spawnDetached(const QString &program, const QStringList &arguments,
                                        const QProcessEnvironment &environment)
{
    // Everything the children touch is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    const std::size_t argumentCount = storage.size();
    for (const QString &entry : environment.toStringList())
        storage.push_back(entry.toLocal8Bit());
    std::vector<char *> argv;
    std::vector<char *> envp;
    for (std::size_t i = 0; i < storage.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(storage[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(errno);
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(error);
    }
    if (intermediate == 0) {
        ::close(report[0]);
        const pid_t service = ::fork();
        if (service != 0) {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &service, sizeof service);
            if (service < 0) {
                [[maybe_unused]] const auto reported = ::write(report[1], &error, sizeof error);
            }
            ::_exit(service > 0 ? 0 : 1);
        }
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    pid_t service = -1;
    int failure = 0;
    const ssize_t gotPid = ::read(report[0], &service, sizeof service);
    const ssize_t gotError = ::read(report[0], &failure, sizeof failure);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (gotError == sizeof failure)
        return std::unexpected(failure);
    if (gotPid != sizeof service || service <= 0 || gotError > 0)
        return std::unexpected(ECHILD);
    return service;
}

// ---- unit files

QString ServiceDefinition::unitText(const QString &description) const
{
    QString text = u"[Unit]\nDescription="_s + description + u"\nX-Label="_s + label +
                   u"\n\n[Service]\nExecStart="_s;
    QStringList words;
    for (const QString &argument : programArguments)
        words << doubleQuoted(argument, true);
    text += words.join(u' ') + u'\n';
    for (const auto &[name, value] : environment)
        text += environmentLine(name, value) + u'\n';
    text += keepAlive ? u"Restart=always\nRestartSec=2\n"_s : u"Restart=no\n"_s;
    if (runAtLoad)
        text += u"\n[Install]\nWantedBy=default.target\n"_s;
    return text;
}

QString ServiceDefinition::environmentLine(const QString &name, const QString &value)
{
    return u"Environment="_s + doubleQuoted(name + u'=' + value, false);
}

std::optional<ServiceDefinition> ServiceDefinition::fromUnitText(const QString &text)
{
    ServiceDefinition definition;
    definition.runAtLoad = false;
    definition.keepAlive = false;
    bool haveExecStart = false;
    QString section;
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (section == u"Unit"_s && key == u"X-Label"_s) {
            definition.label = value;
        } else if (section == u"Service"_s && key == u"ExecStart"_s) {
            const auto words = unitWords(value, true);
            if (haveExecStart || !words)
                return std::nullopt;
            haveExecStart = true;
            definition.programArguments = *words;
        } else if (section == u"Service"_s && key == u"Environment"_s) {
            const auto words = unitWords(value, false);
            if (!words)
                return std::nullopt;
            for (const QString &assignment : *words) {
                const qsizetype split = assignment.indexOf(u'=');
                if (split <= 0)
                    return std::nullopt;
                definition.environment.append({assignment.left(split), assignment.mid(split + 1)});
            }
        } else if (section == u"Service"_s && key == u"Restart"_s) {
            definition.keepAlive = value == u"always"_s;
        } else if (section == u"Install"_s && key == u"WantedBy"_s) {
            definition.runAtLoad = value.split(u' ', Qt::SkipEmptyParts)
                                       .contains(u"default.target"_s);
        }
    }
    return definition;
}

std::optional<QString> ServiceDefinition::environmentValue(const QString &name) const
{
    std::optional<QString> found;
    for (const auto &[key, value] : environment) {
        if (key == name)
            found = value;
    }
    return found;
}

// ---- systemd

Result runSystemctl(const QStringList &command, bool captureOutput,
                    const QProcessEnvironment &environment)
{
    const QString program = QStandardPaths::findExecutable(
        u"systemctl"_s, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
    if (program.isEmpty())
        return {};
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{u"--user"_s} + command);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return {};
    process.waitForFinished(kRunTimeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Result result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (captureOutput) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(process.readAllStandardOutput());
        result.output = decoder.hasError() ? QString() : text;
    }
    return result;
}

QList<QStringList> systemctlCommands(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return {};
    const QString verb = arguments.first();
    const QStringList targets = positional(arguments);
    if (verb == u"list"_s && arguments.size() == 1)
        return {{u"list-units"_s, u"--all"_s, u"--no-legend"_s, u"--plain"_s,
                 u"--type=service"_s}};
    if (verb == u"bootstrap"_s && targets.size() == 2) {
        const QString unit = QFileInfo(targets[1]).fileName();
        if (!unit.endsWith(u".service"_s))
            return {};
        return {{u"daemon-reload"_s}, {u"enable"_s, u"--now"_s, unit}};
    }
    if (targets.size() != 1)
        return {};
    const QString unit = unitOfTarget(targets[0]);
    if (unit.isEmpty())
        return {};
    if (verb == u"print"_s)
        return {{u"show"_s, u"--property=LoadState,ActiveState,UnitFileState,MainPID"_s, unit}};
    if (verb == u"bootout"_s)
        return {{u"disable"_s, u"--now"_s, unit}};
    if (verb == u"kickstart"_s)
        return {{arguments.contains(u"-k"_s) ? u"restart"_s : u"start"_s, unit}};
    return {};
}

Result printFromSystemctlShow(const QString &showOutput)
{
    QMap<QString, QString> properties;
    for (const QString &line : showOutput.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            properties.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    const QString active = properties.value(u"ActiveState"_s);
    const QString fileState = properties.value(u"UnitFileState"_s);
    const bool enabled = fileState == u"enabled"_s || fileState == u"enabled-runtime"_s;
    const bool registered = properties.value(u"LoadState"_s) == u"loaded"_s &&
                            (enabled || (!active.isEmpty() && active != u"inactive"_s));
    if (!registered)
        return {kNotRegisteredStatus, {}};
    QString output = u"state = "_s + active + u'\n';
    bool ok = false;
    const qint64 pid = properties.value(u"MainPID"_s).toLongLong(&ok);
    if (ok && pid > 0)
        output += u"pid = "_s + QString::number(pid) + u'\n';
    return {0, output};
}

QString listFromSystemctlUnits(const QString &unitsOutput)
{
    QString output;
    for (const QString &line : unitsOutput.split(u'\n', Qt::SkipEmptyParts)) {
        const QString unit = line.trimmed().section(u' ', 0, 0, QString::SectionSkipEmpty);
        if (unit.endsWith(u".service"_s))
            output += u"-\t0\t"_s + unit.chopped(8) + u'\n';
    }
    return output;
}

Result runSystemd(const QStringList &arguments, bool captureOutput)
{
    const QList<QStringList> commands = systemctlCommands(arguments);
    if (commands.isEmpty())
        return {};
    const QString verb = arguments.first();
    if (verb == u"print"_s) {
        const Result shown = runSystemctl(commands.first(), true);
        if (shown.status != 0)
            return {shown.status == -1 ? -1 : kNotRegisteredStatus, {}};
        Result printed = printFromSystemctlShow(shown.output);
        if (!captureOutput)
            printed.output.clear();
        return printed;
    }
    Result result;
    for (const QStringList &command : commands) {
        result = runSystemctl(command, captureOutput || verb == u"list"_s);
        if (result.status != 0)
            break;
    }
    if (verb == u"list"_s)
        result.output = captureOutput ? listFromSystemctlUnits(result.output) : QString();
    return result;
}

bool systemdAnswers()
{
    static const bool answers = [] {
        const Result probed = runSystemctl({u"show"_s, u"--property=Version"_s}, true);
        return probed.status == 0 && probed.output.startsWith(u"Version="_s);
    }();
    return answers;
}

Result run(const QStringList &arguments, bool captureOutput)
{
    if (systemctlCommands(arguments).isEmpty())
        return {};
    if (systemdAnswers())
        return runSystemd(arguments, captureOutput);
    const QString home = qEnvironmentVariableIsEmpty("HOME") ? QDir::homePath()
                                                             : qEnvironmentVariable("HOME");
    return SupervisedChildren(home + u"/.config/systemd/user"_s).run(arguments, captureOutput);
}

// ---- supervised children

QString servicePidFile(const QString &label, const ServiceDefinition &definition)
{
    const std::optional<QString> home = definition.environmentValue(u"VASKEL_HOME"_s);
    if (label.isEmpty() || !home || !QDir::isAbsolutePath(*home))
        return {};
    return QDir::cleanPath(*home) + u"/daemon/"_s + label + u".service.pid"_s;
}

namespace {

/// True when `path` is this user's and no one else may write it; symbolic links are not followed.
bool isPrivatelyOwned(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/// The arguments of a live process of this user; empty for anyone else's.
QStringList commandLineOf(const ProcessRecord &process)
{
    const QString folder = u"/proc/"_s + QString::number(process.pid);
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || info.st_uid != ::getuid())
        return {};
    QFile file(folder + u"/cmdline"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    if (text.endsWith('\0'))
        text.chop(1);
    QStringList words;
    for (const QByteArray &word : text.split('\0'))
        words << QFile::decodeName(word);
    // Read before the check, so a pid reused meanwhile cannot pass for the process.
    return process.isAlive() ? words : QStringList();
}

} // namespace

QString supervisedUnitOfDataHome(const QString &dataHome)
{
    if (!QDir::isAbsolutePath(dataHome))
        return {};
    const QString suffix = u".service.pid"_s;
    const QDir records(QDir::cleanPath(dataHome) + u"/daemon"_s);
    for (const QString &name : records.entryList({u"*"_s + suffix}, QDir::Files, QDir::Name)) {
        const QString label = name.chopped(suffix.size());
        const QString pidFile = records.filePath(name);
        const auto recorded = readPidFile(pidFile);
        if (!recorded || !recorded->isAlive())
            continue;
        const QStringList words = commandLineOf(*recorded);
        if (words.size() != 4 || words[1] != u"daemon"_s || words[2] != u"supervise"_s)
            continue;
        const QFileInfo unit(words[3]);
        if (!unit.isAbsolute() || unit.fileName() != label + u".service"_s ||
            !isPrivatelyOwned(unit.absolutePath()) || !isPrivatelyOwned(unit.absoluteFilePath()))
            continue;
        QFile file(unit.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto definition = ServiceDefinition::fromUnitText(QString::fromUtf8(file.readAll()));
        if (!definition || QFileInfo(servicePidFile(label, *definition)).canonicalFilePath() !=
                               QFileInfo(pidFile).canonicalFilePath())
            continue;
        return unit.absoluteFilePath();
    }
    return {};
}

QStringList daemonSupervisor(const ServiceDefinition &definition, const QString &unitPath)
{
    return {definition.programArguments.value(0), u"daemon"_s, u"supervise"_s, unitPath};
}

SupervisedChildren::SupervisedChildren(QString unitFolder, QProcessEnvironment environment,
                                       SupervisorCommand supervisor)
    : m_unitFolder(std::move(unitFolder)), m_environment(std::move(environment)),
      m_supervisor(std::move(supervisor))
{
}

Result SupervisedChildren::run(const QStringList &arguments, bool captureOutput) const
{
    if (systemctlCommands(arguments).isEmpty())
        return {};
    const QString verb = arguments.first();
    const QStringList targets = positional(arguments);
    Result result;
    if (verb == u"list"_s) {
        result = list();
    } else if (verb == u"print"_s) {
        result = print(labelOfTarget(targets[0]));
    } else {
        const QString label = verb == u"bootstrap"_s ? QFileInfo(targets[1]).fileName().chopped(8)
                                                     : labelOfTarget(targets[0]);
        const RecordLock lock(pidFilePath(label));
        if (verb == u"bootstrap"_s)
            result = bootstrap(targets[1]);
        else if (verb == u"bootout"_s)
            result = bootout(label);
        else
            result = kickstart(label, arguments.contains(u"-k"_s));
    }
    if (!captureOutput)
        result.output.clear();
    return result;
}

QString SupervisedChildren::pidFilePath(const QString &label) const
{
    QFile file(m_unitFolder + u'/' + label + u".service"_s);
    if (label.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const auto definition = ServiceDefinition::fromUnitText(QString::fromUtf8(file.readAll()));
    return definition ? servicePidFile(label, *definition) : QString();
}

bool SupervisedChildren::isSupervising(const QString &label) const
{
    const auto recorded = readPidFile(pidFilePath(label));
    return recorded && recorded->isAlive();
}

Result SupervisedChildren::stop(const QString &label) const
{
    const RecordLock lock(pidFilePath(label));
    return stopSupervisor(label);
}

Result SupervisedChildren::print(const QString &label) const
{
    const QString pidFile = pidFilePath(label);
    const auto recorded = readPidFile(pidFile);
    if (!recorded)
        return {kNotRegisteredStatus, {}};
    if (!recorded->isAlive())
        return {0, u"state = not running\n"_s};
    const std::optional<ProcessRecord> service = runningService(pidFile);
    if (!service)
        return {0, u"state = spawn scheduled\n"_s};
    return {0, u"state = running\npid = "_s + QString::number(service->pid) + u'\n'};
}

Result SupervisedChildren::bootstrap(const QString &unitPath) const
{
    const QFileInfo unit(unitPath);
    if (unit.canonicalPath() != QFileInfo(m_unitFolder).canonicalFilePath() ||
        !unit.fileName().endsWith(u".service"_s))
        return failed();
    const QString label = unit.fileName().chopped(8);
    const QString pidFile = pidFilePath(label);
    if (pidFile.isEmpty())
        return failed();
    if (const auto recorded = readPidFile(pidFile); recorded && recorded->isAlive())
        return {0, {}};

    QFile file(unitPath);
    if (!file.open(QIODevice::ReadOnly))
        return failed();
    const auto definition = ServiceDefinition::fromUnitText(QString::fromUtf8(file.readAll()));
    if (!definition || definition->programArguments.isEmpty() ||
        !QDir::isAbsolutePath(definition->programArguments.first()))
        return failed();
    const QStringList supervisor = m_supervisor(*definition, unit.absoluteFilePath());
    if (supervisor.isEmpty() || !makeRecordFolder(pidFile))
        return failed();
    const QString statePath = supervisorStatePath(pidFile);
    QFile::remove(statePath);
    QProcessEnvironment environment = m_environment;
    for (const auto &[name, value] : definition->environment)
        environment.insert(name, value);
    const auto pid = spawnDetached(supervisor.first(), supervisor.mid(1), environment);
    if (!pid)
        return failed();
    const ProcessRecord recorded{*pid, processStartTime(*pid).value_or(0)};
    if (!writePidFile(pidFile, recorded)) {
        stopProcess(recorded);
        return failed();
    }
    // A supervisor that cannot run this unit ends at once, before it records the service.
    const QDeadlineTimer confirmed(kSupervisorConfirmWait);
    while (!QFileInfo::exists(statePath)) {
        if (!recorded.isAlive())
            return failed();
        if (confirmed.hasExpired())
            break;
        QThread::msleep(kStopPoll.count());
    }
    return {0, {}};
}

Result SupervisedChildren::stopSupervisor(const QString &label) const
{
    const QString pidFile = pidFilePath(label);
    const auto recorded = readPidFile(pidFile);
    if (!recorded)
        return {kNotRegisteredStatus, {}};
    if (!stopProcess(*recorded))
        return failed();
    // A supervisor that was killed leaves its state behind.
    QFile::remove(supervisorStatePath(pidFile));
    return {0, {}};
}

Result SupervisedChildren::bootout(const QString &label) const
{
    const Result stopped = stopSupervisor(label);
    if (!stopped.ok())
        return stopped;
    return QFile::remove(pidFilePath(label)) ? Result{0, {}} : failed();
}

Result SupervisedChildren::kickstart(const QString &label, bool kill) const
{
    const auto recorded = readPidFile(pidFilePath(label));
    if (!recorded)
        return {kNotRegisteredStatus, {}};
    if (recorded->isAlive()) {
        if (!kill)
            return {0, {}};
        if (!stopProcess(*recorded))
            return failed();
    }
    return bootstrap(m_unitFolder + u'/' + label + u".service"_s);
}

Result SupervisedChildren::list() const
{
    QString output;
    const QStringList units =
        QDir(m_unitFolder).entryList({u"*.service"_s}, QDir::Files, QDir::Name);
    for (const QString &unit : units) {
        const QString label = unit.chopped(8);
        const QString pidFile = pidFilePath(label);
        const auto recorded = readPidFile(pidFile);
        if (!recorded)
            continue;
        const std::optional<ProcessRecord> service =
            recorded->isAlive() ? runningService(pidFile) : std::nullopt;
        output += (service ? QString::number(service->pid) : u"-"_s) + u"\t0\t"_s + label +
                  u'\n';
    }
    return {0, output};
}

// ---- scripted fake

void ScriptedServiceControl::script(const QString &verb, const QList<Result> &results)
{
    std::lock_guard guard(m_lock);
    m_results[verb] += results;
}

QList<QStringList> ScriptedServiceControl::calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

QList<QStringList> ScriptedServiceControl::calls(const QString &verb) const
{
    QList<QStringList> matching;
    for (const QStringList &call : calls()) {
        if (call.value(0) == verb)
            matching << call;
    }
    return matching;
}

Runner ScriptedServiceControl::runner()
{
    return [this](const QStringList &arguments, bool) { return answer(arguments); };
}

Result ScriptedServiceControl::answer(const QStringList &arguments)
{
    std::lock_guard guard(m_lock);
    m_calls << arguments;
    QList<Result> &queue = m_results[arguments.value(0)];
    if (queue.isEmpty())
        return {kNotRegisteredStatus, {}};
    return queue.size() == 1 ? queue.first() : queue.takeFirst();
}

} // namespace HostPlatform::ServiceControl
