/*
 * Implements the commands that install, supervise, restart and uninstall the daemon, count its
 * panes, check for tmux and move a legacy data home. registerServiceCommands() ties the command
 * words to coroutines, which check their arguments before doing anything else and return the exit
 * status: a usage error has its own status, other failures give 1. Installing turns the
 * environment into paths, a label and a unit text, writes the unit, then starts it through systemd
 * or, failing that, through a supervisor. The restart script and the home move are plain functions
 * that can also be called without the command line.
 */
#include "ServiceCommands.h"

#include "CommandLine.h"
#include "DaemonContext.h"
#include "DaemonFiles.h"
#include "DaemonInstance.h"
#include "ServiceUnit.h"
#include "UninstallPlan.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/DataHome.h>
#include <HostPlatform/ServiceControl.h>
#include <HostPlatform/ServiceSupervisor.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

using DesktopIsolationCore::Environment;
using DesktopIsolationCore::joinPath;

constexpr std::chrono::milliseconds kAutoAttachTimeout = 10s;
constexpr int kVersionProbeTimeoutMs = 2000;
/// The oldest tmux the console accepts from the system's search directories.
constexpr int kMinimumTmuxMinor = 2;
constexpr auto kMigrationRecordName = ".nelvar-home-migration.json";
/// The file that a generation install of the console leaves in the data home's `bin`.
constexpr auto kGenerationMarkerName = ".daemon-generation";

/// What the arguments after a command's words held: flags, and options with their values.
struct Options
{
    QStringList flags;
    std::map<QString, QString> values;
};

/// Reads `arguments` as flags from `flagNames` and options from `valueNames`, each at most once;
/// the text of the first problem otherwise.
std::expected<Options, QString> parseOptions(const QStringList &arguments,
                                             const QStringList &flagNames,
                                             const QStringList &valueNames)
{
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // A repeated argument is an error, not a case of the last one winning, so contradictory
        // values never pass silently.
        if (options.flags.contains(argument) || options.values.contains(argument))
            return std::unexpected(argument + u" is given twice"_s);
        if (flagNames.contains(argument)) {
            options.flags << argument;
        } else if (valueNames.contains(argument)) {
            if (i + 1 >= arguments.size())
                return std::unexpected(argument + u" needs a value"_s);
            // Takes the next argument as it stands and steps past it: "--confirm abc --execute"
            // stores abc, then goes on at --execute. A value that starts with dashes is therefore
            // accepted as a value.
            options.values[argument] = arguments[++i];
        } else {
            return std::unexpected(u"unknown argument "_s + argument);
        }
    }
    return options;
}

int usageError(CommandLine &commandLine, const QString &problem)
{
    commandLine.err() << "vaskel: " << problem << '\n' << commandLine.usage();
    return CommandLine::kUsageStatus;
}

int failure(CommandLine &commandLine, const QString &problem)
{
    commandLine.err() << "vaskel: " << problem << '\n';
    return 1;
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString shellQuoted(const QString &text)
{
    // Inside single quotes the shell treats every character but the quote itself literally. Each
    // quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    // Without this a path with spaces would split into several words in the restart script.
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

QString findProgram(const Environment &environment, const QString &name)
{
    // Searches the PATH of the given environment, which need not be that of this process. If it is
    // missing or empty the list is empty, and Qt then falls back to the process's own PATH.
    return QStandardPaths::findExecutable(
        name, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
}

QByteArray fileContent(const QString &path)
{
    // A missing or unreadable file gives empty content, so installService() sees a first install
    // as a changed unit.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- daemon install-service

/// The data home the console installed `daemonBin` into: the folder above its `bin`, which
/// carries the generation marker of that install; nothing for any other file.
std::optional<QString> installedDataHome(const QString &daemonBin)
{
    // For /data/x/bin/vaskel the result is /data/x, provided that the program is a file and
    // /data/x/bin holds the marker. The marker is what tells such an install from any other
    // program in a folder called bin.
    const QFileInfo program(daemonBin);
    const QDir bin = program.absoluteDir();
    if (!program.isFile() || bin.dirName() != u"bin"_s ||
        !QFileInfo(bin.filePath(QString::fromLatin1(kGenerationMarkerName))).isFile())
        return std::nullopt;
    return QFileInfo(bin.absolutePath()).absolutePath();
}

/// `environment` naming `dataHome` in every home variable.
Environment namingDataHome(Environment environment, const QString &dataHome)
{
    // All the variables are set, not just one, so none of them can still point to another home
    // when paths and label are resolved later.
    for (const QString &name : daemonHomeVariables())
        environment.insert(name, dataHome);
    return environment;
}

// Writes the unit for the daemon and makes sure that the service runs. The steps up to the unit
// text touch no files of the service, which is why --print-plist and the refusals can end there.
// After the unit is written there are two routes: systemd if it manages this unit, otherwise a
// supervisor, which is started only if neither it nor another daemon is already running.
QCoro::Task<int> installService(CommandLine &commandLine, QStringList arguments)
{
    const auto options = parseOptions(arguments, {u"--print-plist"_s, u"--complete-provision"_s},
                                      {u"--daemon-bin"_s});
    if (!options)
        co_return usageError(commandLine, options.error());
    const bool completeProvision = options->flags.contains(u"--complete-provision"_s);
    if (completeProvision && options->flags.contains(u"--print-plist"_s))
        co_return usageError(commandLine, u"--complete-provision does not go with --print-plist"_s);
    const auto given = options->values.find(u"--daemon-bin"_s);
    // Without --daemon-bin the service runs the program that is executing this command.
    const QString daemonBin =
        given != options->values.end() ? given->second : QCoreApplication::applicationFilePath();
    Environment environment = commandLine.environment();
    if (completeProvision) {
        // The console finishes the install of the copy it put into a data home, and the
        // service it completes is that home's, whatever the caller's environment defaults to.
        const std::optional<QString> installedHome = installedDataHome(daemonBin);
        if (!installedHome) {
            co_return failure(commandLine, daemonBin + u" is not a daemon installed in a data "_s
                                                       u"home; nothing was changed"_s);
        }
        // A home named outright by the caller must be the one the program sits in. Otherwise the
        // command would complete the service of a different home than the caller meant, so it
        // stops before writing.
        const auto named = DesktopIsolationCore::DataHome::explicitHome(environment);
        if (named && !DesktopIsolationCore::sameDirectory(*named, *installedHome)) {
            co_return failure(commandLine, daemonBin + u" is installed in "_s + *installedHome +
                                               u", not in the data home "_s + *named +
                                               u"; nothing was changed"_s);
        }
        environment = namingDataHome(std::move(environment), *installedHome);
    }
    // Paths, label and unit all come from the same environment, which --complete-provision may
    // have rewritten above; resolving any of them earlier could mix two homes.
    const DaemonPaths paths = DaemonPaths::resolve(environment, commandLine.home());
    const QString label = daemonServiceLabel(environment, commandLine.home());
    const auto unit = daemonServiceUnit(label, daemonBin, paths.dataHome);
    if (!unit)
        co_return failure(commandLine, unit.error());
    const QByteArray text = daemonUnitText(*unit).toUtf8();
    if (options->flags.contains(u"--print-plist"_s)) {
        commandLine.out() << QString::fromUtf8(text);
        co_return 0;
    }

    const QString unitPath = serviceUnitPath(environment, commandLine.home(), label);
    const QString unitName = label + u".service"_s;
    if (!QDir().mkpath(QFileInfo(unitPath).absolutePath()))
        co_return failure(commandLine, u"cannot create "_s + QFileInfo(unitPath).absolutePath());
    // Has to be found out before the write, after which file and text are equal. It decides below
    // whether a running service must be restarted.
    const bool changed = fileContent(unitPath) != text;
    // The unit is written even when unchanged, which also covers a file that could not be read for
    // the comparison.
    if (const auto written = writeFileAtomically(unitPath, text, 0644); !written)
        co_return failure(commandLine, written.error());

    if (SystemdUser::managesUnit(environment, unitName, unitPath)) {
        const SystemdUser::Result enabled = SystemdUser::run(environment, {u"enable"_s, unitName});
        // A changed unit names another program or home: the running service must pick it up,
        // unless the console has just started it and waits for it to answer.
        const QString verb = changed && !completeProvision ? u"restart"_s : u"start"_s;
        // When enabling fails its result stands in for that of the start, so the unit is not
        // started and the message shows the exit status of the step that failed.
        const SystemdUser::Result started =
            enabled.ok() ? SystemdUser::run(environment, {verb, unitName}) : enabled;
        if (!started.ok()) {
            co_return failure(commandLine, u"systemctl --user could not enable and start "_s +
                                               unitName + u" (exit "_s +
                                               QString::number(started.status) + u')');
        }
        commandLine.out() << "service " << unitName << " enabled and started\n";
        co_return 0;
    }

    // No user service manager reads this unit: a supervisor of our own runs it instead.
    namespace Service = HostPlatform::ServiceControl;
    // The supervisor works from the folder that holds the unit and gets the environment chosen
    // above, so a provisioned home reaches it as well.
    const Service::SupervisedChildren children(
        QFileInfo(unitPath).absolutePath(),
        DesktopIsolationCore::toProcessEnvironment(environment));
    const QString target = serviceTarget(label);
    // Three cases follow. A service already supervised is restarted only for a changed unit
    // outside provisioning; a daemon that holds the lock without this supervisor is left running;
    // only when neither is there does a new supervisor start. Asking for the supervisor first
    // keeps a supervised daemon from being taken for one started by hand.
    if (children.isSupervising(label)) {
        if (!changed || completeProvision) {
            commandLine.out() << "wrote " << unitPath
                              << "; the daemon service is already running\n";
            co_return 0;
        }
        if (!children.run({u"kickstart"_s, u"-k"_s, target}, false).ok())
            co_return failure(commandLine, u"cannot restart the daemon service "_s + unitName);
    } else if (InstanceLock::isHeld(paths.lockFile)) {
        // A daemon started by hand: it is left alone.
        commandLine.out() << "wrote " << unitPath << "; the daemon is already running\n";
        // The section keeps the first two parts of the target: of a/b/c it is a/b, the part
        // without the service itself.
        co_return 0;
    } else if (!children.run({u"bootstrap"_s, target.section(u'/', 0, 1), unitPath}, false).ok()) {
        co_return failure(commandLine, u"cannot start "_s + daemonBin +
                                           u" under its supervisor ("_s + unitPath + u')');
    }
    const Service::Result printed = children.run({u"print"_s, target}, true);
    // Everything after the first "pid = " is kept and trimmed, so output ending in "pid = 42"
    // gives 42. Without that text the result is empty and the message leaves the process id out.
    const QString pid = printed.output.section(u"pid = "_s, 1).trimmed();
    commandLine.out() << "wrote " << unitPath << "; no user service manager answers, so the daemon"
                      << " was started on its own, under a supervisor"
                      << (pid.isEmpty() ? QString() : u" (pid "_s + pid + u')') << '\n';
    co_return 0;
}

// ---- daemon supervise

QCoro::Task<int> supervise(CommandLine &commandLine, QStringList arguments)
{
    // An absolute path means the same file whatever folder the supervisor is started in.
    if (arguments.size() != 1 || !QDir::isAbsolutePath(arguments.first()))
        co_return usageError(commandLine, u"daemon supervise takes the path of a unit file"_s);
    co_return HostPlatform::ServiceControl::superviseUnit(arguments.first());
}

// ---- daemon restart-transaction

QCoro::Task<int> restartTransaction(CommandLine &commandLine, QStringList arguments)
{
    const auto options = parseOptions(arguments, {}, {u"--daemon-bin"_s, u"--previous-bin"_s});
    if (!options)
        co_return usageError(commandLine, options.error());
    // The parser accepts only these two names and each just once, so two values mean that both
    // were given.
    if (options->values.size() != 2)
        co_return usageError(commandLine, u"--daemon-bin and --previous-bin are both needed"_s);
    // Only prints the script; nothing is stopped or started until the caller runs it.
    commandLine.out() << restartTransactionScript(options->values.at(u"--daemon-bin"_s),
                                                  options->values.at(u"--previous-bin"_s));
    co_return 0;
}

// ---- daemon auto-attach

QCoro::Task<int> autoAttach(CommandLine &commandLine, QStringList arguments)
{
    // The flag is accepted but its value is not kept, because the answer is JSON with or without
    // it.
    if (const auto options = parseOptions(arguments, {u"--json"_s}, {}); !options)
        co_return usageError(commandLine, options.error());
    const Environment &environment = commandLine.environment();
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::shortSocketPath(commandLine.paths().socket,
                                                              environment),
        configuredControlToken(environment), kAutoAttachTimeout);
    const QCoro::Task<ControlPlaneCore::ControlResult<QJsonObject>> listing =
        client.requestLine(u"list-panes"_s);
    const ControlPlaneCore::ControlResult<QJsonObject> reply = co_await listing;
    // The error goes to standard output as JSON with "ok" false, so a caller that parses the
    // output gets an answer in both cases; the status of 1 says the same.
    if (!reply) {
        commandLine.out() << compactJson({{u"ok"_s, false},
                                          {u"error"_s, ControlPlaneCore::describe(reply.error())}})
                          << '\n';
        co_return 1;
    }
    // The daemon already serves every pane of its tmux server: there is nothing to attach.
    const qsizetype panes = reply->value(u"data"_s).toObject().value(u"panes"_s).toArray().size();
    // A reply without "data" or "panes" counts as 0 panes, because missing JSON values convert to
    // empty ones.
    commandLine.out() << compactJson(
                             {{u"ok"_s, true}, {u"panes"_s, panes}, {u"attached"_s, QJsonArray()}})
                      << '\n';
    co_return 0;
}

// ---- install-managed-tmux

struct TmuxVersion
{
    QString text;
    int major = 0;
    int minor = 0;
};

// Runs the program with -V and reads its answer; absent when it cannot be started, does not end in
// time, fails or prints something else.
std::optional<TmuxVersion> tmuxVersion(const QString &program)
{
    QProcess process;
    // With no input to wait for, the probe cannot stop at a terminal prompt, and its error text
    // does not mix with the JSON this command prints.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {u"-V"_s});
    // Also false when the program could not be started. After the kill the second wait lets the
    // process end, so the QProcess is not destroyed while its child still runs.
    if (!process.waitForFinished(kVersionProbeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // "tmux 3.4a" gives the text 3.4a with major 3 and minor 4; the letter and a third number play
    // no part in comparisons. A development build such as "tmux next-3.5" does not match and
    // counts as no version.
    static const QRegularExpression pattern(
        u"^tmux (([0-9]+)\\.([0-9]+)(?:\\.[0-9]+)?[a-z]?)\\s*$"_s);
    const QRegularExpressionMatch match =
        pattern.match(QString::fromUtf8(process.readAllStandardOutput()));
    if (process.exitCode() != 0 || !match.hasMatch())
        return std::nullopt;
    return TmuxVersion{match.captured(1), match.captured(2).toInt(), match.captured(3).toInt()};
}

QCoro::Task<int> installManagedTmux(CommandLine &commandLine, QStringList arguments)
{
    // The console passes the managed build's address, digest and size; tmux comes from the
    // system's packages here, so they are accepted and not used.
    if (!arguments.isEmpty() && arguments.size() != 3)
        co_return usageError(commandLine,
                             u"install-managed-tmux takes URL SHA256 SIZE or nothing"_s);
    const Environment &environment = commandLine.environment();
    const QString named = environment.value(u"VASKEL_TMUX"_s);
    // A program named by the variable is used without a search, and there is no fallback to PATH
    // if it does not work.
    const QString program = named.isEmpty() ? findProgram(environment, u"tmux"_s) : named;
    const std::optional<TmuxVersion> version =
        program.isEmpty() ? std::nullopt : tmuxVersion(program);
    // Reached both when no program was found and when the one found gave no readable version. The
    // JSON comes before the failure text, so a caller that reads the output gets "installed"
    // either way.
    if (!version) {
        commandLine.out() << compactJson({{u"installed"_s, false}}) << '\n';
        co_return failure(commandLine, u"tmux is not installed; install the tmux package of "
                                       u"this system (for example: sudo apt install tmux)"_s);
    }
    // The minor number counts only for major 3: 3.1 is too old, 3.2 is enough, and 4.0 passes
    // although its minor is below 2.
    const bool usable =
        version->major > 3 || (version->major == 3 && version->minor >= kMinimumTmuxMinor);
    // "installed" here means usable: a tmux 3.1 is reported with its path and version but with
    // "installed" false, and the command then fails.
    commandLine.out() << compactJson({{u"installed"_s, usable},
                                      {u"managed"_s, false},
                                      {u"path"_s, program},
                                      {u"version"_s, version->text}})
                      << '\n';
    if (!usable)
        co_return failure(commandLine, u"tmux "_s + version->text + u" at "_s + program +
                                           u" is too old; 3.2 or later is needed"_s);
    co_return 0;
}

// ---- home migrate

QCoro::Task<int> homeMigrate(CommandLine &commandLine, QStringList arguments)
{
    if (!arguments.isEmpty())
        co_return usageError(commandLine, u"home migrate takes no arguments"_s);
    // Having nothing to migrate is a success with a message, so running the command again ends
    // with status 0.
    const auto migrated = migrateHome(commandLine.environment(), commandLine.home());
    if (!migrated)
        co_return failure(commandLine, migrated.error());
    commandLine.out() << *migrated << '\n';
    co_return 0;
}

// ---- uninstall

QCoro::Task<int> uninstall(CommandLine &commandLine, QStringList arguments)
{
    const auto options = parseOptions(
        arguments, {u"--dry-run"_s, u"--execute"_s, u"--json"_s, u"--remove-local-data"_s},
        {u"--confirm"_s});
    if (!options)
        co_return usageError(commandLine, options.error());
    const bool dryRun = options->flags.contains(u"--dry-run"_s);
    const bool execute = options->flags.contains(u"--execute"_s);
    const auto confirmed = options->values.find(u"--confirm"_s);
    // Equal values mean that both flags or neither were given, and either is an error: nothing is
    // removed by default.
    if (dryRun == execute)
        co_return usageError(commandLine, u"give one of --dry-run and --execute"_s);
    // Refuses --execute without a plan and a plan without --execute. Past this check `confirmed`
    // points to a value whenever `execute` is true, which the dereference further down needs.
    if (execute != (confirmed != options->values.end()))
        co_return usageError(commandLine, u"--confirm PLAN goes with --execute, and only there"_s);
    const bool removeLocalData = options->flags.contains(u"--remove-local-data"_s);
    const UninstallScope scope =
        UninstallScope::resolve(commandLine.environment(), commandLine.home());

    if (dryRun) {
        // The same scope and choice about local data go into the plan and into the execution, so a
        // caller has to repeat --remove-local-data in both runs.
        commandLine.out() << compactJson(Uninstall::plan(scope, removeLocalData).toJson()) << '\n';
        co_return 0;
    }
    // The value of --confirm is handed on as given. The output is JSON in both modes, with or
    // without --json.
    const auto executed = Uninstall::execute(scope, confirmed->second, removeLocalData);
    if (!executed)
        co_return failure(commandLine, executed.error());
    commandLine.out() << compactJson(executed->toJson()) << '\n';
    co_return 0;
}

} // namespace

// Builds a shell script that stops the daemon, installs the new build and pings it up to 20 times.
// A pause of one second follows each failed ping, so it takes at least 20 seconds to give up. It
// exits with 1 after going back, even if the previous build then starts, so a status of 0 means
// that the new build answered.
QString restartTransactionScript(const QString &daemonBin, const QString &previousBin)
{
    // %1 the marker, %2 and %3 the quoted paths of the new and the previous build.
    static const QString script = uR"sh(#!/bin/sh
# %1
# Restarts the daemon from the new build; goes back to the previous build when the new one
# does not answer.
new_bin=%2
previous_bin=%3

answers() {
    attempt=0
    while [ "$attempt" -lt 20 ]; do
        "$1" daemon ping --require-workers --timeout-ms 1000 >/dev/null 2>&1 && return 0
        attempt=$((attempt + 1))
        sleep 1
    done
    return 1
}

"$new_bin" daemon stop
if "$new_bin" daemon install-service --daemon-bin "$new_bin" && answers "$new_bin"; then
    exit 0
fi
"$new_bin" daemon stop
"$previous_bin" daemon install-service --daemon-bin "$previous_bin"
exit 1
)sh"_s;
    // All three values go in with one call, which replaces the markers in a single pass. With
    // chained calls a path that contains "%3" would itself be filled in.
    return script.arg(QLatin1StringView(kRestartTransactionMarker), shellQuoted(daemonBin),
                      shellQuoted(previousBin));
}

// Moves a legacy data home to the canonical place with one rename. The expected value is a
// message, for a move as well as for nothing to do; the error is used when something stood in the
// way or failed. A small record next to the homes marks a move in progress, so that a later run
// can tidy up after an interrupted one.
std::expected<QString, QString> migrateHome(const Environment &environment, const QString &home)
{
    namespace DataHome = DesktopIsolationCore::DataHome;
    const QString account = environment.value(u"HOME"_s, home);
    const QString canonical = DataHome::canonicalHome(account);
    const QString record = joinPath(account, QString::fromLatin1(kMigrationRecordName));
    // The canonical home and the legacy ones are the places this function may touch. An explicit
    // home elsewhere is the user's own choice and ends the migration; paths are standardized first
    // so that different spellings of one folder compare equal.
    QStringList known{DesktopIsolationCore::standardizedPath(canonical)};
    for (const QString &legacy : DataHome::legacyHomes(account))
        known << DesktopIsolationCore::standardizedPath(legacy);
    if (const auto named = DataHome::explicitHome(environment);
        named && !known.contains(DesktopIsolationCore::standardizedPath(*named)))
        return u"the data home "_s + *named + u" is a custom one; nothing to migrate"_s;

    std::optional<QString> legacy = DataHome::existingLegacyHome(account);
    // A legacy path can lead to the canonical folder itself, for example through a symbolic link.
    // There is then nothing to move.
    if (legacy && DesktopIsolationCore::sameDirectory(*legacy, canonical))
        legacy.reset();
    if (!legacy) {
        // A record without a source left means an earlier run already moved the folder.
        if (QFile::exists(record) && !QFile::remove(record))
            return std::unexpected(u"cannot remove "_s + record);
        return u"nothing to migrate"_s;
    }

    const QFileInfo target(canonical);
    // The link is tested on its own because exists() follows it: a link to nowhere would look like
    // a free place.
    if (target.isSymLink() || (target.exists() && !target.isDir()))
        return std::unexpected(canonical + u" is in the way; nothing was moved"_s);
    const QJsonObject entry{{u"source"_s, *legacy},
                            {u"destination"_s, canonical},
                            {u"startedAtMs"_s, double(QDateTime::currentMSecsSinceEpoch())}};
    // Written before the rename, so an interruption at any later point leaves a trace. If even
    // this fails, nothing has been moved yet.
    if (const auto written =
            writeFileAtomically(record, QJsonDocument(entry).toJson(QJsonDocument::Compact), 0600);
        !written)
        return std::unexpected(written.error());
    // One rename: it replaces an empty canonical folder and refuses one that holds anything.
    if (::rename(QFile::encodeName(*legacy).constData(),
                 QFile::encodeName(canonical).constData()) != 0) {
        // Kept at once, because removing the record can overwrite errno.
        const int error = errno;
        QFile::remove(record);
        // Systems may report a folder that is not empty with either of these codes. Other errors,
        // such as a target on another file system, which rename cannot reach, get the general
        // message below.
        if (error == ENOTEMPTY || error == EEXIST)
            return std::unexpected(u"both "_s + *legacy + u" and "_s + canonical +
                                   u" hold data; nothing was moved"_s);
        return std::unexpected(u"cannot move "_s + *legacy + u" to "_s + canonical + u": "_s +
                               qt_error_string(error));
    }
    // The result is not checked: the data has moved, and a record left behind is removed by the
    // next run, which finds no legacy home.
    QFile::remove(record);
    return u"moved "_s + *legacy + u" to "_s + canonical;
}

void registerServiceCommands(CommandLine &commandLine)
{
    using Command = QCoro::Task<int> (*)(CommandLine &, QStringList);
    // The stored handlers refer to `commandLine` itself, so it must stay in place for as long as
    // they can run.
    const auto add = [&commandLine](QStringList words, QString usage, Command command) {
        commandLine.add(std::move(words), std::move(usage),
                        [&commandLine, command](const QStringList &arguments) {
                            // The arguments are copied into the coroutine's by-value parameter, so
                            // they remain valid when it suspends and the caller's list is gone.
                            return command(commandLine, arguments);
                        });
    };
    add({u"daemon"_s, u"install-service"_s},
        u"daemon install-service [--print-plist | --complete-provision] [--daemon-bin PATH]"_s,
        installService);
    // The supervisor a service runs under where no user service manager answers.
    add({u"daemon"_s, u"supervise"_s}, QString(), supervise);
    add({u"daemon"_s, u"restart-transaction"_s},
        u"daemon restart-transaction --daemon-bin PATH --previous-bin PATH"_s, restartTransaction);
    add({u"daemon"_s, u"auto-attach"_s}, u"daemon auto-attach [--json]"_s, autoAttach);
    add({u"install-managed-tmux"_s}, u"install-managed-tmux [URL SHA256 SIZE]"_s,
        installManagedTmux);
    add({u"home"_s, u"migrate"_s}, u"home migrate"_s, homeMigrate);
    add({u"uninstall"_s},
        u"uninstall (--dry-run | --execute --confirm PLAN) [--json] [--remove-local-data]"_s,
        uninstall);
}

} // namespace Daemon
