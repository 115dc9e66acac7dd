/*
 * Implements the `crew` commands and ties them to their words in `registerCrewCommandLine`. A
 * command is a coroutine that checks its arguments before it acts and ends with an exit status: 0
 * for success, `kUsageStatus` for bad arguments, 1 for other failures. `create`,
 * `createOperation`, `addWorker`, `releaseMember` and `replaceAgent` build a JSON object with an
 * "action" and hand it to the daemon through `sendCrew`, the last three by way of `askCrew`. The
 * others work on the data folder directly. Results go to `line.out()`, errors to `line.err()`.
 */
#include "CrewCommandLine.h"

#include "CommandLine.h"
#include "CrewFiles.h"
#include "CrewRegistryWriter.h"
#include "CrewWorktrees.h"
#include "DaemonContext.h"

#include <DesktopIsolationCore/Environment.h>

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

/// The console waits as long for a crew to start.
constexpr std::chrono::milliseconds kCreateTimeout = 45s;
/// The console waits as long for the other crew commands.
constexpr std::chrono::milliseconds kCommandTimeout = 45s;
/// How long "crew registry list" keeps trying a registry it cannot read yet.
constexpr std::chrono::milliseconds kRegistryWait = 10s;
// Pause between two tries; within the 10 s of `kRegistryWait` that makes about 200 tries at most.
constexpr std::chrono::milliseconds kRegistryRetry = 50ms;

/// Options of the form "--name value", and flags without a value.
struct Options
{
    // Keyed by the option as typed, dashes included. An option given twice keeps its last value.
    std::map<QString, QString> values;
    QStringList flags;
    QStringList positional;
};

// Sorts the words into options with a value, flags and positional words, and stops at the first
// error. It knows nothing of required options or of how many positional words are right; callers
// check that. "PANE --kind codex --recovery" gives one positional word, one value and one flag.
std::expected<Options, QString> parseOptions(const QStringList &arguments,
                                             const QStringList &valued, const QStringList &flags)
{
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (valued.contains(argument)) {
            if (i + 1 >= arguments.size())
                return std::unexpected(argument + u" needs a value"_s);
            // The next word is taken whatever it looks like, so "--task --fast" sets the task to
            // "--fast". `++i` keeps that word from being read again as an option.
            options.values[argument] = arguments.at(++i);
        } else if (flags.contains(argument)) {
            options.flags.append(argument);
        } else if (argument.startsWith(u"--"_s)) {
            // Tested after the known names, so what remains with two dashes is unknown. A word
            // with a single dash, such as "-x", counts as positional.
            return std::unexpected(u"unknown option "_s + argument);
        } else {
            options.positional.append(argument);
        }
    }
    return options;
}

// None means the option was not given; an option given as an empty string yields an empty string.
std::optional<QString> value(const Options &options, const QString &name)
{
    const auto it = options.values.find(name);
    if (it == options.values.end())
        return std::nullopt;
    return it->second;
}

// "paneId" is written in any case. The other fields appear when the record has them, so a missing
// key means unset, while a field set to an empty string is still written.
QJsonObject memberJson(const ControlPlaneCore::CrewRegistryMemberRecord &member)
{
    QJsonObject object{{"paneId"_L1, member.paneId}};
    // Pairs each key with a pointer into `member`, so the optionals are not copied. The table must
    // not outlive `member`.
    const std::pair<QLatin1StringView, const std::optional<QString> *> fields[] = {
        {"memberId"_L1, &member.memberId},         {"specialization"_L1, &member.specialization},
        {"role"_L1, &member.role},                 {"model"_L1, &member.model},
        {"branch"_L1, &member.branch},             {"worktreePath"_L1, &member.worktreePath},
        {"worktreeSlug"_L1, &member.worktreeSlug},
    };
    for (const auto &[key, field] : fields) {
        // The first star follows the pointer, the second opens the optional, so the optional has
        // to be tested before `**field`.
        if (*field)
            object.insert(key, **field);
    }
    return object;
}

// Follows the rule of `memberJson`: the four keys set here are written in any case, with "members"
// an empty array for a crew without members, and the optional texts are left out when unset.
QJsonObject crewJson(const ControlPlaneCore::CrewRegistryRecord &crew)
{
    QJsonArray members;
    for (const auto &member : crew.members)
        members.append(memberJson(member));
    QJsonObject object{{"crewId"_L1, crew.crewId},
                       {"project"_L1, crew.project},
                       {"managerPaneId"_L1, crew.managerPaneId},
                       {"members"_L1, members}};
    const std::pair<QLatin1StringView, const std::optional<QString> *> fields[] = {
        {"displayName"_L1, &crew.displayName},
        {"managerModel"_L1, &crew.managerModel},
        {"workerModel"_L1, &crew.workerModel},
        {"lifecycle"_L1, &crew.lifecycle},
    };
    for (const auto &[key, field] : fields) {
        if (*field)
            object.insert(key, **field);
    }
    return object;
}

QString describe(const ControlPlaneCore::CrewRegistryDatabaseError &error)
{
    using Kind = ControlPlaneCore::CrewRegistryDatabaseError::Kind;
    // There is no `default`, so compilers that check enum switches can point out a kind added
    // later. The return after the switch covers a value outside the enum.
    switch (error.kind) {
    case Kind::MissingFile:
        return u"no crew registry at "_s + error.text;
    case Kind::OpenFailed:
        return u"cannot open the crew registry: "_s + error.text;
    case Kind::QueryFailed:
        return u"cannot read the crew registry: "_s + error.text;
    case Kind::NotInitialized:
        return u"the crew registry was never initialised: "_s + error.text;
    }
    return error.text;
}

// The compact form has no line breaks, so a reply takes exactly one line of output and scripts can
// read it line by line.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// Sends "crew" with `args` to the daemon; its reply's data, or none (said on standard error)
/// when the daemon could not be asked.
QCoro::Task<std::optional<QJsonObject>> sendCrew(CommandLine &line, QJsonObject args,
                                                 std::chrono::milliseconds timeout)
{
    const auto converted = ControlPlaneCore::JSONValue::fromJson(args);
    // The socket path goes through `shortSocketPath` because an AF_UNIX address holds a limited
    // number of bytes and the data folder may lie deep.
    const DaemonPaths paths = line.paths();
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::shortSocketPath(paths.socket, line.environment()),
        configuredControlToken(line.environment()), timeout);
    // The task is held in a local, so it lives until the await below is over. The other commands
    // here do the same.
    const QCoro::Task<ControlPlaneCore::ControlResult<QJsonObject>> asking =
        client.requestLine(u"crew"_s, *converted->objectValue(), timeout);
    const auto reply = co_await asking;
    if (!reply) {
        line.err() << "vaskel: " << ControlPlaneCore::describe(reply.error()) << '\n';
        co_return std::nullopt;
    }
    // A reply whose "data" is missing or not an object becomes an empty object. Callers then find
    // no "ok" or "status" in it and report failure, so this case needs no check of its own.
    co_return reply->value("data"_L1).toObject();
}

// Arguments come by value because a coroutine can outlive the caller's list; the copy lives in its
// frame.
QCoro::Task<int> create(CommandLine &line, QStringList arguments)
{
    const auto args = crewCreateArguments(arguments);
    if (!args) {
        line.err() << "vaskel: " << args.error() << '\n';
        co_return CommandLine::kUsageStatus;
    }
    const QCoro::Task<std::optional<QJsonObject>> sending = sendCrew(line, *args, kCreateTimeout);
    const std::optional<QJsonObject> data = co_await sending;
    if (!data)
        co_return 1;
    // Printed before the verdict is known, so a refused crew also leaves its reply on standard
    // output, next to the error text on standard error. `askCrew` differs: it prints there on
    // success only.
    line.out() << compact(*data) << '\n';
    if (!data->value("ok"_L1).toBool()) {
        line.err() << "vaskel: " << data->value("error"_L1).toString(u"crew create failed"_s)
                   << '\n';
        co_return 1;
    }
    co_return 0;
}

/// Takes `option`'s value out of `arguments`; none when it is not there or has no value.
std::optional<QString> takeOption(QStringList &arguments, const QString &option)
{
    // Looks at the first occurrence. From "--operation-id A --size 2" it returns "A" and leaves
    // "--size 2". An option standing last, without a value, stays in `arguments`.
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    // Copied before `remove`, which would invalidate a reference into the list.
    const QString given = arguments.at(at + 1);
    arguments.remove(at, 2);
    return given;
}

/// "crew create-operation": a "crew create" under an operation id, printing the daemon's
/// receipt `{"status": …}`; the same id again prints that operation's receipt as it is now.
QCoro::Task<int> createOperation(CommandLine &line, QStringList arguments)
{
    // These two are taken out first because `crewCreateArguments` does not know them and would
    // refuse them as unknown options.
    const std::optional<QString> operation = takeOption(arguments, u"--operation-id"_s);
    const std::optional<QString> source = takeOption(arguments, u"--tmux-source"_s);
    auto args = crewCreateArguments(arguments);
    if (!operation || !source || !args) {
        // The order of the tests matters: `args.error()` is reached when both options are present,
        // and then `args` must be the one that failed. Reading the error of a successful result
        // would be undefined.
        line.err() << "vaskel: "
                   << (!operation ? u"crew create-operation needs --operation-id UUID"_s
                       : !source  ? u"crew create-operation needs --tmux-source SOURCE"_s
                                  : args.error())
                   << '\n';
        co_return CommandLine::kUsageStatus;
    }
    // Replaces the "create" that `crewCreateArguments` put under the same key; the remaining
    // fields are sent as for a plain create.
    args->insert("action"_L1, "create-operation"_L1);
    args->insert("operationId"_L1, *operation);
    args->insert("tmuxSource"_L1, *source);
    const QCoro::Task<std::optional<QJsonObject>> sending = sendCrew(line, *args, kCreateTimeout);
    const std::optional<QJsonObject> data = co_await sending;
    if (!data)
        co_return 1;
    // Success is judged by "status" being an object, not by "ok". The rest of the reply is dropped
    // from the output.
    if (!data->value("status"_L1).isObject()) {
        line.err() << "vaskel: "
                   << data->value("error"_L1).toString(u"crew create-operation failed"_s) << '\n';
        co_return 1;
    }
    line.out() << compact(QJsonObject{{"status"_L1, data->value("status"_L1)}}) << '\n';
    co_return 0;
}

// Writes the report through `CrewFiles` without asking the daemon. It awaits nothing and is a
// coroutine so that it has the signature `bind` expects.
QCoro::Task<int> status(CommandLine &line, QStringList arguments)
{
    const auto options = parseOptions(
        arguments,
        {u"--pane"_s, u"--role"_s, u"--model"_s, u"--state"_s, u"--context-pct"_s, u"--task"_s},
        {});
    if (!options || !options->positional.isEmpty() || !value(*options, u"--pane"_s)) {
        line.err() << "vaskel: " << (options ? u"crew status needs --pane PANE"_s : options.error())
                   << '\n';
        co_return CommandLine::kUsageStatus;
    }
    // Options not given stay empty in the report, which keeps "not reported" apart from an empty
    // text.
    CrewFiles::PaneStatusReport report{.paneId = *value(*options, u"--pane"_s),
                                       .role = value(*options, u"--role"_s),
                                       .model = value(*options, u"--model"_s),
                                       .state = value(*options, u"--state"_s),
                                       .contextPct = std::nullopt,
                                       .task = value(*options, u"--task"_s)};
    if (const auto pct = value(*options, u"--context-pct"_s)) {
        // "42.5" is accepted and "42%" is not. A bad number ends the command before anything is
        // written.
        bool ok = false;
        report.contextPct = pct->toDouble(&ok);
        if (!ok) {
            line.err() << "vaskel: --context-pct needs a number, not " << *pct << '\n';
            co_return CommandLine::kUsageStatus;
        }
    }
    if (const auto written = CrewFiles::writePaneStatus(line.paths().dataHome, report);
        !written) {
        line.err() << "vaskel: " << written.error() << '\n';
        co_return 1;
    }
    co_return 0;
}

// Takes exactly three words, so a task of several words must reach the program as one quoted
// argument: CREW PANE fix tests would count as four and be refused.
QCoro::Task<int> routerAssign(CommandLine &line, QStringList arguments)
{
    const auto options = parseOptions(arguments, {u"--tag"_s}, {});
    if (!options || options->positional.size() != 3) {
        line.err() << "vaskel: "
                   << (options ? u"crew router assign needs CREW PANE TASK"_s : options.error())
                   << '\n';
        co_return CommandLine::kUsageStatus;
    }
    const QStringList &words = options->positional;
    const auto assigned = CrewFiles::assignTask(line.paths().dataHome, words[0], words[1],
                                                words[2], value(*options, u"--tag"_s));
    if (!assigned) {
        line.err() << "vaskel: " << assigned.error() << '\n';
        co_return 1;
    }
    line.out() << compact({{"ok"_L1, true}, {"taskId"_L1, *assigned}}) << '\n';
    co_return 0;
}

// Has no options and therefore skips `parseOptions`; a word starting with two dashes counts here
// as CREW or PANE.
QCoro::Task<int> routerComplete(CommandLine &line, QStringList arguments)
{
    if (arguments.size() != 2) {
        line.err() << "vaskel: crew router complete needs CREW PANE\n";
        co_return CommandLine::kUsageStatus;
    }
    const auto completed =
        CrewFiles::completeTask(line.paths().dataHome, arguments[0], arguments[1]);
    if (!completed) {
        line.err() << "vaskel: " << completed.error() << '\n';
        co_return 1;
    }
    line.out() << compact({{"ok"_L1, true}, {"completed"_L1, *completed}}) << '\n';
    co_return 0;
}

// Reads the registry from the data folder, so it works without asking the daemon. With no crews it
// prints an empty "crews" array and succeeds.
QCoro::Task<int> registryList(CommandLine &line, QStringList arguments)
{
    if (!arguments.isEmpty()) {
        line.err() << "vaskel: crew registry list takes no arguments\n";
        co_return CommandLine::kUsageStatus;
    }
    // The daemon may hold the registry locked for a moment while it writes a crew.
    QElapsedTimer waited;
    waited.start();
    auto crews = ControlPlaneCore::CrewRegistryDatabase::load(line.paths().dataHome);
    // A missing file is final and reported at once. Other errors, a failed query for instance, are
    // retried. The time is tested before each pause, so the last try can end a little after the 10
    // s.
    while (!crews &&
           crews.error().kind != ControlPlaneCore::CrewRegistryDatabaseError::Kind::MissingFile &&
           std::chrono::milliseconds(waited.elapsed()) < kRegistryWait) {
        QThread::msleep(kRegistryRetry.count());
        crews = ControlPlaneCore::CrewRegistryDatabase::load(line.paths().dataHome);
    }
    if (!crews) {
        line.err() << "vaskel: " << describe(crews.error()) << '\n';
        co_return 1;
    }
    QJsonArray list;
    for (const auto &crew : *crews)
        list.append(crewJson(crew));
    line.out() << compact({{"crews"_L1, list}}) << '\n';
    co_return 0;
}

/// Sends "crew" with `args` to the daemon and prints its reply; 0 when it says ok, else the
/// reply's error (or `fallback`) goes to standard error and the status is 1.
QCoro::Task<int> askCrew(CommandLine &line, QJsonObject args, QString fallback,
                         std::optional<QString> success = std::nullopt)
{
    // No reply at all and a reply without "ok" both end in status 1, but `sendCrew` has already
    // written the message for the first, so nothing is added there.
    const QCoro::Task<std::optional<QJsonObject>> sending =
        sendCrew(line, std::move(args), kCommandTimeout);
    const std::optional<QJsonObject> ack = co_await sending;
    if (!ack)
        co_return 1;
    if (!ack->value("ok"_L1).toBool()) {
        line.err() << "vaskel: " << ack->value("error"_L1).toString(fallback) << '\n';
        co_return 1;
    }
    // `success`, when given, takes the place of the JSON reply: `releaseMember` and `replaceAgent`
    // print a sentence, `addWorker` prints the reply.
    line.out() << (success ? *success : compact(*ack)) << '\n';
    co_return 0;
}

QCoro::Task<int> addWorker(CommandLine &line, QStringList arguments)
{
    const auto options =
        parseOptions(arguments, {u"--crew"_s, u"--count"_s, u"--agent"_s, u"--worktree"_s}, {});
    if (!options || !options->positional.isEmpty() || !value(*options, u"--crew"_s)) {
        line.err() << "vaskel: "
                   << (options ? u"crew add-worker needs --crew CREW"_s : options.error()) << '\n';
        co_return CommandLine::kUsageStatus;
    }
    bool countOk = true;
    // Without --count one worker is asked for. "3" is sent as the number 3, while "0", "-2" and
    // "two" are refused here and the daemon is not asked.
    const int count = value(*options, u"--count"_s).value_or(u"1"_s).toInt(&countOk);
    if (!countOk || count < 1) {
        line.err() << "vaskel: --count needs a whole number from 1\n";
        co_return CommandLine::kUsageStatus;
    }
    QJsonObject args{{"action"_L1, "add-worker"_L1},
                     {"crewId"_L1, *value(*options, u"--crew"_s)},
                     {"count"_L1, count}};
    // Left out of the request when not given, so the daemon can tell that from an empty value.
    if (const auto agent = value(*options, u"--agent"_s))
        args.insert("agent"_L1, *agent);
    if (const auto worktree = value(*options, u"--worktree"_s))
        args.insert("worktree"_L1, *worktree);
    const QCoro::Task<int> asking = askCrew(line, args, u"add-worker failed"_s);
    co_return co_await asking;
}

QCoro::Task<int> releaseMember(CommandLine &line, QStringList arguments)
{
    const auto options = parseOptions(arguments, {u"--pane"_s}, {});
    if (!options || !options->positional.isEmpty() || !value(*options, u"--pane"_s)) {
        line.err() << "vaskel: "
                   << (options ? u"crew release needs --pane PANE"_s : options.error()) << '\n';
        co_return CommandLine::kUsageStatus;
    }
    // Copied out because the pane goes both into the request and into the sentence printed on
    // success.
    const QString pane = *value(*options, u"--pane"_s);
    const QCoro::Task<int> asking =
        askCrew(line, {{"action"_L1, "release"_L1}, {"paneId"_L1, pane}}, u"release failed"_s,
                u"Released "_s + pane + u"; its worktree, if any, stays."_s);
    co_return co_await asking;
}

// Removes a member's worktree in two steps, the worktree first and its registry entry second. If
// the first step fails the entry stays, so the worktree is still on record and the command can be
// run again.
QCoro::Task<int> removeWorktree(CommandLine &line, QStringList arguments)
{
    const auto options = parseOptions(arguments, {}, {u"--local-only"_s});
    // --local-only is required although it changes nothing further down: the caller has to spell
    // it out for the command to run.
    if (!options || options->positional.size() != 1 ||
        !options->flags.contains(u"--local-only"_s)) {
        line.err() << "vaskel: "
                   << (options ? u"crew worktree remove needs SLUG --local-only"_s
                               : options.error())
                   << '\n';
        co_return CommandLine::kUsageStatus;
    }
    const QString slug = options->positional.first();
    const QString dataHome = line.paths().dataHome;
    const auto recorded = CrewRegistryWriter::worktrees(dataHome);
    if (!recorded) {
        line.err() << "vaskel: " << recorded.error() << '\n';
        co_return 1;
    }
    const auto found = std::find_if(recorded->cbegin(), recorded->cend(),
                                    [&](const CrewWorktreeRow &row) { return row.slug == slug; });
    if (found == recorded->cend()) {
        line.err() << "vaskel: no crew worktree " << slug << " in the registry\n";
        co_return 1;
    }
    // `found` is merely the first match. With a slug recorded twice, acting on it would leave
    // another member pointing to a worktree that is gone, so the command stops before touching
    // anything.
    if (std::count_if(recorded->cbegin(), recorded->cend(),
                      [&](const CrewWorktreeRow &row) { return row.slug == slug; }) > 1) {
        line.err() << "vaskel: crew worktree " << slug
                   << " is recorded for several members; remove it by hand\n";
        co_return 1;
    }
    const QCoro::Task<std::expected<QString, QString>> removing = CrewWorktrees::remove(
        DesktopIsolationCore::toProcessEnvironment(line.environment()), dataHome, *found);
    const auto removed = co_await removing;
    if (!removed) {
        line.err() << "vaskel: " << removed.error() << '\n';
        co_return 1;
    }
    // The entry is addressed by crew and pane, not by slug, with the values of the row found
    // above.
    if (const auto dropped =
            CrewRegistryWriter::dropWorktree(dataHome, found->crewId, found->paneId);
        !dropped) {
        line.err() << "vaskel: " << dropped.error() << '\n';
        co_return 1;
    }
    line.out() << *removed << '\n';
    co_return 0;
}

QCoro::Task<int> replaceAgent(CommandLine &line, QStringList arguments)
{
    const auto options =
        parseOptions(arguments, {u"--kind"_s, u"--observed-model"_s}, {u"--recovery"_s});
    // --recovery must be given, like --local-only for `removeWorktree`; its presence is checked
    // here and it is not passed on in the request.
    if (!options || options->positional.size() != 1 || !value(*options, u"--kind"_s) ||
        !options->flags.contains(u"--recovery"_s)) {
        line.err() << "vaskel: "
                   << (options ? u"crew replace needs PANE --kind KIND --recovery"_s
                               : options.error())
                   << '\n';
        co_return CommandLine::kUsageStatus;
    }
    // TMUX is "<socket>,<server pid>,<session>": the daemon checks both against its own server.
    const QStringList tmux = line.environment().value(u"TMUX"_s).split(u',');
    // "/tmp/tmux-1000/default,4321,0" gives three parts, of which the first two are used. An unset
    // variable splits into one empty part and is refused. The status is 1 because the arguments
    // are right and the environment is not.
    if (tmux.size() < 3 || tmux[0].isEmpty() || tmux[1].isEmpty()) {
        line.err() << "vaskel: crew replace runs inside the crew's tmux server (TMUX is not set)\n";
        co_return 1;
    }
    const QString pane = options->positional.first();
    // The server pid is sent as text, just as it stands in TMUX; it is not checked to be a number
    // here.
    QJsonObject args{{"action"_L1, "replace"_L1},
                     {"paneId"_L1, pane},
                     {"kind"_L1, *value(*options, u"--kind"_s)},
                     {"tmuxSocket"_L1, tmux[0]},
                     {"tmuxServerPid"_L1, tmux[1]}};
    if (const auto model = value(*options, u"--observed-model"_s))
        args.insert("observedModel"_L1, *model);
    const QCoro::Task<int> asking =
        askCrew(line, args, u"replace failed"_s,
                u"Restarted "_s + *value(*options, u"--kind"_s) + u" in "_s + pane + u"."_s);
    co_return co_await asking;
}

} // namespace

// Turns the words of "crew create" into the daemon's request, or returns the first error found.
// `create` sends the result as it is; `createOperation` changes the action and adds two fields. It
// has no side effects.
std::expected<QJsonObject, QString> crewCreateArguments(const QStringList &arguments)
{
    const auto options = parseOptions(
        arguments,
        {u"--project"_s, u"--size"_s, u"--model"_s, u"--task"_s, u"--agent"_s,
         u"--manager-model"_s, u"--worker-agents"_s, u"--agent-root"_s},
        {u"--create-directory"_s});
    if (!options)
        return std::unexpected(options.error());
    if (!options->positional.isEmpty())
        return std::unexpected(u"unexpected argument "_s + options->positional.first());
    // Tested in this order, so with several missing the message names the first. The dereferences
    // further down rely on this loop.
    for (const QString &required : {u"--project"_s, u"--size"_s, u"--model"_s}) {
        if (!value(*options, required))
            return std::unexpected(u"crew create needs "_s + required);
    }
    bool sizeOk = false;
    // "3" gives 3; "three" and "2.5" fail.
    const int size = value(*options, u"--size"_s)->toInt(&sizeOk);
    if (!sizeOk)
        return std::unexpected(u"--size needs a whole number"_s);
    QJsonObject args{{"action"_L1, "create"_L1},
                     {"project"_L1, *value(*options, u"--project"_s)},
                     {"size"_L1, size},
                     {"model"_L1, *value(*options, u"--model"_s)}};
    const std::pair<QString, QLatin1StringView> texts[] = {
        {u"--task"_s, "task"_L1},
        {u"--agent"_s, "agent"_L1},
        {u"--manager-model"_s, "managerModel"_L1},
        {u"--agent-root"_s, "agentRoot"_L1},
    };
    // Optional texts are copied under the daemon's key names, for example --manager-model as
    // "managerModel". A key is absent when its option was not given.
    for (const auto &[option, key] : texts) {
        if (const auto given = value(*options, option))
            args.insert(key, *given);
    }
    if (const auto workers = value(*options, u"--worker-agents"_s)) {
        // Empty parts are dropped, so "claude,,codex" counts as two kinds. With size 3, "claude"
        // becomes three times "claude", three kinds are taken in order, and two kinds are an
        // error.
        const QStringList kinds = workers->split(u',', Qt::SkipEmptyParts);
        // One kind stands for every worker.
        QJsonArray array;
        // `value(i)` yields an empty string past the end where `at(i)` would be out of bounds. A
        // list of the wrong length is therefore harmless here, and the check below discards the
        // array.
        for (int i = 0; i < size; ++i)
            array.append(kinds.size() == 1 ? kinds.first() : kinds.value(i));
        if (kinds.size() != 1 && kinds.size() != size)
            return std::unexpected(u"--worker-agents needs one kind, or one per worker"_s);
        args.insert("workerAgentKinds"_L1, array);
    }
    // Sent when true and otherwise left out, so the request carries no false value.
    if (options->flags.contains(u"--create-directory"_s))
        args.insert("createDirectoryIfMissing"_L1, true);
    return args;
}

// Keeps a plain pointer to `commandLine` in the handlers it adds, so they must not be called once
// that object is gone.
void registerCrewCommandLine(CommandLine &commandLine)
{
    CommandLine *line = &commandLine;
    // Wraps a command function into a handler. The lambda is no coroutine itself: it calls one and
    // returns its task. The words are copied into the command's by-value parameter at that moment,
    // so the task does not depend on the caller's list.
    const auto bind = [line](QCoro::Task<int> (*command)(CommandLine &, QStringList)) {
        return [line, command](const QStringList &arguments) { return command(*line, arguments); };
    };
    // The list holds the words that select the command, followed by its usage text. Options in
    // square brackets may be left out; this text has to be kept in step with `crewCreateArguments`
    // by hand.
    commandLine.add({u"crew"_s, u"create"_s},
                    u"crew create --project NAME --size N --model MODEL [--task TASK] "
                    u"[--agent KIND] [--manager-model MODEL] [--worker-agents KIND[,KIND…]] "
                    u"[--agent-root DIR] [--create-directory]"_s,
                    bind(&create));
    commandLine.add({u"crew"_s, u"create-operation"_s},
                    u"crew create-operation --operation-id UUID --tmux-source SOURCE "
                    u"--project NAME --size N --model MODEL [--task TASK] [--agent KIND] "
                    u"[--worker-agents KIND[,KIND…]] [--agent-root DIR]"_s,
                    bind(&createOperation));
    commandLine.add({u"crew"_s, u"status"_s},
                    u"crew status --pane PANE [--role R] [--model M] [--state S] "
                    u"[--context-pct N] [--task T]"_s,
                    bind(&status));
    commandLine.add({u"crew"_s, u"router"_s, u"assign"_s},
                    u"crew router assign CREW PANE TASK [--tag TAG]"_s, bind(&routerAssign));
    commandLine.add({u"crew"_s, u"router"_s, u"complete"_s},
                    u"crew router complete CREW PANE"_s, bind(&routerComplete));
    commandLine.add({u"crew"_s, u"registry"_s, u"list"_s}, u"crew registry list"_s,
                    bind(&registryList));
    commandLine.add({u"crew"_s, u"add-worker"_s},
                    u"crew add-worker --crew CREW [--count N] [--agent KIND] [--worktree SLUG]"_s,
                    bind(&addWorker));
    commandLine.add({u"crew"_s, u"release"_s}, u"crew release --pane PANE"_s, bind(&releaseMember));
    // --local-only here and --recovery below stand without brackets because their commands refuse
    // to run without them.
    commandLine.add({u"crew"_s, u"worktree"_s, u"remove"_s},
                    u"crew worktree remove SLUG --local-only"_s, bind(&removeWorktree));
    commandLine.add({u"crew"_s, u"replace"_s},
                    u"crew replace PANE --kind KIND --recovery [--observed-model MODEL]"_s,
                    bind(&replaceAgent));
}

} // namespace Daemon
