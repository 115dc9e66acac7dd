#pragma once

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/types.h>

/// The user service manager behind the launchd-style verbs the console speaks: "list",
/// "print <target>", "bootout <target>", "kickstart [-k] <target>" and
/// "bootstrap <domain> <unit file>", where a target is "gui/<uid>/<label>" and the unit file is
/// "<label>.service". Where `systemctl --user` answers they run as its commands on the unit
/// "<label>.service"; otherwise the service runs under a supervisor of its own session that
/// starts it again when it ends (`SupervisedChildren`), recorded under the data home its unit
/// names.
///
/// Answers keep launchctl's shapes: "print" exits 0 exactly while the service is registered and
/// prints "state = <state>" and, while a process runs, "pid = <pid>"; "list" prints one
/// "<pid or ->\t<status>\t<label>" line per registered service.
namespace HostPlatform::ServiceControl {

/// The status "print", "bootout" and "kickstart" give for a service that is not registered.
inline constexpr int kNotRegisteredStatus = 113;

struct Result
{
    int status = -1; ///< exit status; -1 when the service manager could not be started
    QString output;  ///< standard output when captured and valid UTF-8, else empty

    bool ok() const { return status == 0; }
    bool operator==(const Result &) const = default;
};

/// Runs one verb: its arguments and whether to capture the output.
using Runner = std::function<Result(const QStringList &arguments, bool captureOutput)>;

/// What a service's unit file says: the launchd service record's fields.
struct ServiceDefinition
{
    QString label;                                  ///< `X-Label` of `[Unit]`
    QStringList programArguments;                   ///< the words of `ExecStart`
    QList<std::pair<QString, QString>> environment; ///< `Environment` lines, in order
    bool runAtLoad = true;                          ///< `WantedBy=default.target` in `[Install]`
    bool keepAlive = true;                          ///< `Restart=always`

    /// The unit file's text, with `description` as its `Description`. The caller keeps control
    /// characters out of every field; no unit line can carry one.
    QString unitText(const QString &description) const;
    /// The `Environment` line `unitText` writes for `name` set to `value`.
    static QString environmentLine(const QString &name, const QString &value);
    /// Reads a unit file written by `unitText` (bare words and assignments are read too).
    /// Nothing for an unterminated quote, an unknown escape or a second `ExecStart`.
    static std::optional<ServiceDefinition> fromUnitText(const QString &text);

    /// The last value given to `name`, or nothing.
    std::optional<QString> environmentValue(const QString &name) const;

    bool operator==(const ServiceDefinition &) const = default;
};

/// The `systemctl --user` argument lists for one verb; empty when the verb is not understood.
QList<QStringList> systemctlCommands(const QStringList &arguments);

/// The launchctl-shaped answer of "print" from `systemctl show` output with the properties
/// LoadState, ActiveState, UnitFileState and MainPID. Registered means loaded and enabled, or
/// loaded and not inactive.
Result printFromSystemctlShow(const QString &showOutput);

/// The launchctl-shaped answer of "list" from `systemctl list-units --plain --no-legend` output.
QString listFromSystemctlUnits(const QString &unitsOutput);

/// The pid file of the service `label` whose unit is `definition`:
/// `<VASKEL_HOME of the unit>/daemon/<label>.service.pid`; empty when the unit names no
/// absolute data home.
QString servicePidFile(const QString &label, const ServiceDefinition &definition);

/// The unit file of the service whose supervisor runs for the data home `dataHome`, found by
/// the pid files it holds (`servicePidFile`), whichever account home or label installed it.
/// Only a live process of this user that runs "daemon supervise <unit>" counts, its unit file
/// and the unit's folder this user's and writable by no one else, the unit naming `dataHome`
/// and the label of its pid file. Empty when there is none.
QString supervisedUnitOfDataHome(const QString &dataHome);

/// The program and arguments that supervise the unit file at `unitPath`, whose service is
/// `definition`.
using SupervisorCommand =
    std::function<QStringList(const ServiceDefinition &definition, const QString &unitPath)>;

/// `<the service's program> daemon supervise <unit file>`: every unit this system writes runs
/// the daemon, whose command line has that mode (`superviseUnit`).
QStringList daemonSupervisor(const ServiceDefinition &definition, const QString &unitPath);

/// Supervised children: each service runs under a supervisor (`superviseUnit`) started from its
/// unit file in `unitFolder` as the leader of a session of its own, with the unit's
/// environment over `environment`. The supervisor starts the service again whenever it exits,
/// until "bootout" or `stop`. The pid file (`servicePidFile`) records the supervisor, with its
/// start time so a reused pid never passes for it; "print" and "list" give the service's own
/// pid, which the supervisor records beside it. Verbs on one service take turns. Blocking;
/// safe from any thread.
class SupervisedChildren
{
public:
    explicit SupervisedChildren(
        QString unitFolder,
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
        SupervisorCommand supervisor = daemonSupervisor);

    Result run(const QStringList &arguments, bool captureOutput) const;

    /// The pid file of `label`, or empty when its unit file is missing or names no data home.
    QString pidFilePath(const QString &label) const;

    /// True while the supervisor of `label` runs.
    bool isSupervising(const QString &label) const;

    /// A deliberate stop: ends the supervisor of `label` and its service, which stays down
    /// while the service stays registered ("print" gives "state = not running"); "kickstart"
    /// or "bootstrap" starts it again. `kNotRegisteredStatus` when it is not registered.
    Result stop(const QString &label) const;

private:
    Result print(const QString &label) const;
    Result bootstrap(const QString &unitPath) const;
    Result bootout(const QString &label) const;
    Result kickstart(const QString &label, bool kill) const;
    Result list() const;
    Result stopSupervisor(const QString &label) const;

    QString m_unitFolder;
    QProcessEnvironment m_environment;
    SupervisorCommand m_supervisor;
};

/// Starts `program` with `arguments` and exactly `environment` as the leader of a session of its
/// own, its standard streams on the null device, detached from this process: an intermediate
/// child exits at once, so the program is never this process's zombie. Gives its pid, or the
/// `errno` of the step that failed (its `execve` included).
std::expected<pid_t, int> spawnDetached(const QString &program, const QStringList &arguments,
                                        const QProcessEnvironment &environment);

/// Runs `systemctl --user` with `command` in `environment`, the program found on its `PATH`;
/// standard input and error on the null device. Blocking, for at most 30 seconds; status -1
/// when it is not found, does not start, crashes or runs out of time.
Result
runSystemctl(const QStringList &command, bool captureOutput,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

/// Runs a verb with `systemctl --user`.
Result runSystemd(const QStringList &arguments, bool captureOutput);

/// True when `systemctl --user` answers; asked once per process.
bool systemdAnswers();

/// Runs the verb synchronously on the caller's thread: through systemd where it answers, else
/// as a supervised child with unit files in `$HOME/.config/systemd/user`.
Result run(const QStringList &arguments, bool captureOutput);

/// A scripted service manager for tests: each verb answers from its queue of results, the last
/// one repeating; a verb without a script answers `kNotRegisteredStatus`. Records every call.
class ScriptedServiceControl
{
public:
    /// Queues `results` for `verb`, after those already queued.
    void script(const QString &verb, const QList<Result> &results);
    /// The arguments of every call so far, in order.
    QList<QStringList> calls() const;
    /// The calls whose first argument is `verb`.
    QList<QStringList> calls(const QString &verb) const;
    /// A runner that answers from this script; the script must outlive it.
    Runner runner();

    Result answer(const QStringList &arguments);

private:
    mutable std::mutex m_lock;
    QMap<QString, QList<Result>> m_results;
    QList<QStringList> m_calls;
};

} // namespace HostPlatform::ServiceControl
