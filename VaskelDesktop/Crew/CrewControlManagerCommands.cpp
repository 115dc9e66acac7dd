// The team commands of the crew roster store: creating, growing, editing, restarting and
// removing teams, groups and panes on this machine (daemon and tool) or another (relay).
#include "CrewControlManager.h"

#include "CrewNamingRules.h"

#include "SharedUI/LanguageManager.h"
#include "Settings/TmuxSourceSettingsModel.h"

#include <BrivaneCore/CrewDirectoryError.h>
#include <ControlPlaneCore/JSONValue.h>
#include <RelayClientCore/RelayClient.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using BrivaneCore::CrewDirectoryError;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayCrewCreateResult;
using RelayClientCore::RelayError;
using RelayClientCore::RelayFailure;
using RelayClientCore::RelayResult;

namespace VaskelDesktop {

namespace {

// Shared by the team and agent-group paths as the text for a spawn state that is still Spawning
// once its coroutine reaches the end.
constexpr auto kTeamCreationIncomplete = "Team creation did not complete.";
const QString kNoRelayAccount = u"Sign in to reach another machine through the relay."_s;

// Callable without a manager object, so the coroutine lambdas can use it without going through
// their self pointer.
QString localized(const QString &key)
{
    return LanguageManager::localized(key);
}

// Turns the Qt JSON built by the commands into the argument type the control client takes. A value
// that does not convert to a JSON object yields an empty argument object, not an error, so callers
// see no failure from this step.
ControlPlaneCore::JSONObject toArguments(const QJsonObject &object)
{
    const auto value = ControlPlaneCore::JSONValue::fromJson(object);
    if (value && value->objectValue())
        return *value->objectValue();
    return {};
}

/// What a thrown relay failure shows: a relay error's message, else its description.
QString relayFailureText(const RelayFailure &failure)
{
    // The variant holds either a RelayError, whose own message is shown as it is, or another kind
    // of failure such as the refusal from noRelayAccount, which is described by the relay library.
    if (const auto *error = std::get_if<RelayError>(&failure))
        return error->message;
    return RelayClientCore::failureDescription(failure);
}

// Serves as the starting value of the relay results below. When relayClient() returns null the
// call is skipped and this refusal is still in the result, so a missing account takes the same
// failure branch as a call that went wrong.
RelayFailure noRelayAccount()
{
    return RelayClientCore::RelayCallRefused{
        RelayClientCore::RelayCallRefused::Code::UserAuthenticationRequired, kNoRelayAccount};
}

/// A relay text through the console's failure-text mapping.
QString mappedFailureText(const QString &text)
{
    // The text goes in as the error output and again as the fallback, with empty standard output,
    // so a relay text is worded by the same rules as a failed command-line run and there is still
    // something to show if no rule applies.
    return CrewCommandRunner::failureMessage({}, text, text);
}

// Stricter than parsing alone: the raw text must name a kind and that kind must also have a
// display label. createTeam applies this to every requested worker kind, while its manager kind
// only has to parse.
bool isKnownAgentKind(const QString &raw)
{
    const auto kind = TerminalViewerCore::paneAgentKindFromRaw(raw);
    return kind && TerminalViewerCore::displayLabel(*kind);
}

// Picks the --model value for performCreateTeam from the manager's kind: claude gives sonnet,
// cursor gives auto and every other kind gives default. The match is exact, so different casing
// also ends at default.
QString teamModelFor(const QString &kind)
{
    return kind == u"claude"_s ? u"sonnet"_s : kind == u"cursor"_s ? u"auto"_s : u"default"_s;
}

/// The pane that stands for a group's window: its first own agent pane, else its first own pane.
std::optional<QString> groupPane(const CrewInfo &group)
{
    // A member with a takeoverHomeWindowId is skipped in both passes, since its home is another
    // window and addressing it could hit the wrong one. With a taken-over %1, a shell %2 and a
    // worker %3 the answer is %3; without %3 it is %2; with %1 alone there is no answer and the
    // rename and close commands do nothing.
    for (const CrewMember &member : group.members) {
        if (!member.takeoverHomeWindowId && member.role != u"shell"_s)
            return member.paneId;
    }
    for (const CrewMember &member : group.members) {
        if (!member.takeoverHomeWindowId)
            return member.paneId;
    }
    return std::nullopt;
}

/// A decimal signed 64-bit integer, an optional sign and digits only.
bool isServerGeneration(const QString &text)
{
    // Compiled on first use and then shared by later calls.
    static const QRegularExpression pattern(u"^[+-]?[0-9]+$"_s);
    if (!pattern.match(text).hasMatch())
        return false;
    // The pattern settles which characters are allowed and the conversion adds the range check:
    // 9223372036854775808 matches the pattern but is one above the largest signed 64-bit value, so
    // ok comes back false.
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

} // namespace

// Sets a member and emits its change signal, but only for a real change. T is deduced from both
// the member and the value, so the two types must match exactly; that is why callers write
// std::optional<QString>() to clear a field where a bare std::nullopt would not compile.
template <typename T>
void CrewControlManager::assign(T &member, T value, void (CrewControlManager::*changed)())
{
    // Equal values return before the emit, so listeners are not woken by a repeated assignment and
    // a receiver that writes the same value back cannot start a loop.
    if (member == value)
        return;
    // The member is stored before the signal goes out, so a receiver that reads it back during the
    // emit sees the new value.
    member = std::move(value);
    emit(this->*changed)();
}

// This flag is the lock shared by the group edits, both renames, the specialization change, the
// restart and the member removal: each returns early while it is set. Whoever sets it must clear
// it on every exit path, or these commands stay blocked. The one exception is an exit because
// *alive is false, where the manager must not be touched at all.
void CrewControlManager::setMutationInFlight(bool inFlight)
{
    assign(m_mutationInFlight, inFlight, &CrewControlManager::mutationInFlightChanged);
}

// Reads the source from the scope on each call and keeps no copy, so the answer follows the
// current selection.
QString CrewControlManager::currentSource() const
{
    return m_deps.scope().tmuxSource;
}

std::optional<QString> CrewControlManager::remoteUnavailableMessage(const QString &action) const
{
    // Gives no message for the local machine, so callers can treat a value as the reason to stop.
    // It guards the commands here that have no relay branch: restart, stopping a task, removing a
    // team, closing a terminal and removing a member.
    const MachineTarget machine = m_deps.scope().machine;
    if (machine.isLocal())
        return std::nullopt;
    return action + u" isn't available yet for a remote machine ("_s + machine.name +
           u") \u2014 switch to it directly, or select This Mac."_s;
}

// ---- Team creation ----

void CrewControlManager::createCrew(const QString &project, int workerCount, const QString &model,
                                    const std::optional<QString> &task, const QString &kind,
                                    const std::optional<QString> &managerModel,
                                    const std::optional<QStringList> &workerAgentKinds,
                                    const std::optional<QString> &agentRoot)
{
    // The confirmation type doubles as the carrier of the whole request. If the directory turns
    // out to be missing, performCrewCreate can park this same value and send it again later
    // without asking for the inputs twice. The empty second field is the resolved path, which is
    // not known yet.
    PendingDirectoryConfirmation request{QUuid::createUuid(), {}, project, workerCount, model,
                                         task, kind, managerModel, workerAgentKinds, agentRoot};
    startCrewCreate(std::move(request), false);
}

// Second half of the missing-directory path: takes the parked request and sends it through
// startCrewCreate again, this time with permission to create the directory. Without a parked
// request it does nothing.
void CrewControlManager::confirmPendingDirectoryCreation()
{
    if (!m_pendingDirectoryConfirmation)
        return;
    // Copied out first, because the next statement empties the optional and a reference into it
    // would be left without a value.
    PendingDirectoryConfirmation request = *m_pendingDirectoryConfirmation;
    assign(m_pendingDirectoryConfirmation, std::optional<PendingDirectoryConfirmation>(),
           &CrewControlManager::pendingDirectoryConfirmationChanged);
    startCrewCreate(std::move(request), true);
}

// Common entry of createCrew and confirmPendingDirectoryCreation. It normalizes and checks the
// request, resets the results of the previous attempt, and hands over to the coroutine. Since a
// confirmed request passes here again, the checks must accept values that have already been
// normalized.
void CrewControlManager::startCrewCreate(PendingDirectoryConfirmation request, bool createDirectory)
{
    request.project = request.project.trimmed();
    // A missing root and a blank one both end as nullopt, so later code only has to ask whether
    // agentRoot has a value and need not test for empty text.
    const QString root = request.agentRoot.value_or(QString()).trimmed();
    request.agentRoot = root.isEmpty() ? std::nullopt : std::optional(root);
    if (request.project.isEmpty()) {
        assign(m_spawnState, SpawnState::failed(u"Project name is required."_s),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    // Only absolute paths and paths under the home directory pass: "/work/app" and "~/app" are
    // accepted, while "app", "./app" and a lone "~" are refused. A relative path has no clear base
    // here, because the team may be created by another process or on another machine.
    if (request.agentRoot && !root.startsWith(u'/') && !root.startsWith(u"~/"_s)) {
        assign(m_spawnState, SpawnState::failed(localized(u"crew.create.dir_error.invalid_path"_s)),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    // Both ends are inclusive: 1 and kMaxWorkerCount are accepted, 0 and kMaxWorkerCount + 1 are
    // not. The message builds its upper bound from the same constant, so the two stay in step.
    if (request.workerCount < 1 || request.workerCount > kMaxWorkerCount) {
        assign(m_spawnState,
               SpawnState::failed(u"Worker count must be 1\u2013%1."_s.arg(kMaxWorkerCount)),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    // One creation at a time: a valid request that arrives during another one is dropped without a
    // message. createTeam uses the same state, so the two ways of making a team also exclude each
    // other.
    if (m_spawnState.kind == SpawnState::Kind::Spawning)
        return;
    // A confirmation or crew id left from an earlier attempt is cleared before the state becomes
    // Spawning, so a listener that reacts to Spawning cannot pair the new attempt with an old
    // result.
    assign(m_pendingDirectoryConfirmation, std::optional<PendingDirectoryConfirmation>(),
           &CrewControlManager::pendingDirectoryConfirmationChanged);
    assign(m_lastCreatedCrewId, std::optional<QString>(), &CrewControlManager::lastCreatedCrewIdChanged);
    assign(m_spawnState, SpawnState::spawning(), &CrewControlManager::spawnStateChanged);
    performCrewCreate(std::move(request), createDirectory);
}

// Sends the creation through the relay or the local daemon, folds both replies into one Outcome,
// and turns that into the spawn state, a parked confirmation or an error text. The request is
// taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> CrewControlManager::performCrewCreate(PendingDirectoryConfirmation request,
                                                    bool createDirectory)
{
    // The flag is shared and held by the coroutine itself, so it can still be read when the
    // manager may be gone. After each co_await it has to be tested before any member is used;
    // returning at that point is the only thing that is still allowed.
    const std::shared_ptr<bool> alive = m_alive;
    // Read once, before the first suspension, so the branch and the daemon id belong to the
    // machine that was selected at the start even if the selection changes during the call.
    const MachineTarget machine = m_deps.scope().machine;
    struct Outcome
    {
        // The common form of a relay reply and a daemon reply. Exactly one side applies: either
        // the fields copied from a reply, or thrown, when no usable reply came back. The field
        // order matters, since both branches fill it by position.
        bool ok = false;
        std::optional<QString> crewId;
        bool partial = false;
        std::optional<QString> error;
        std::optional<QString> errorCode;
        std::optional<QString> resolvedPath;
        /// A failure of the call itself.
        std::optional<QString> thrown;
    } outcome;
    if (!machine.isLocal()) {
        // Starts as the sign-in refusal and is overwritten only if a client exists and the call
        // has returned.
        RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
        if (const std::shared_ptr<RelayClient> client = m_deps.relayClient()) {
            RelayClient::CrewCreateOptions options;
            options.daemonId = machine.id;
            options.project = request.project;
            options.workerCount = request.workerCount;
            options.model = request.model;
            options.task = request.task;
            options.kind = request.kind;
            options.managerModel = request.managerModel;
            options.workerAgentKinds = request.workerAgentKinds;
            options.agentRoot = request.agentRoot;
            options.createDirectoryIfMissing = createDirectory;
            QCoro::Task<RelayResult<RelayCrewCreateResult>> creating =
                client->createCrew(std::move(options));
            result = co_await creating;
        }
        if (!*alive)
            co_return;
        // Filled by position, so the order must follow the declaration of Outcome. The relay
        // branch sets partial to a fixed false, which means a successful relay creation publishes
        // whatever crew id the reply holds.
        if (result)
            outcome = {result->ok,         result->crewId,       false, result->error,
                       result->errorCode,  result->resolvedPath, {}};
        else
            outcome.thrown = relayFailureText(result.error());
    } else {
        // The daemon form of the request. Optional keys are added only when they carry something,
        // and the claude kind is expressed by leaving the agent key out. A request for claude with
        // no task therefore has just action, project, size and model.
        QJsonObject args{{u"action"_s, u"create"_s},
                         {u"project"_s, request.project},
                         {u"size"_s, request.workerCount},
                         {u"model"_s, request.model}};
        if (request.kind != u"claude"_s)
            args.insert(u"agent"_s, request.kind);
        // The task is trimmed for the daemon, and one made only of blanks is left out, while the
        // relay branch above hands the task on as it was given.
        if (const QString task = request.task.value_or(QString()).trimmed(); !task.isEmpty())
            args.insert(u"task"_s, task);
        if (request.managerModel && !request.managerModel->isEmpty())
            args.insert(u"managerModel"_s, *request.managerModel);
        if (request.workerAgentKinds && !request.workerAgentKinds->isEmpty())
            args.insert(u"workerAgentKinds"_s, QJsonArray::fromStringList(*request.workerAgentKinds));
        if (request.agentRoot)
            args.insert(u"agentRoot"_s, *request.agentRoot);
        if (createDirectory)
            args.insert(u"createDirectoryIfMissing"_s, true);
        QCoro::Task<ControlResult<CrewActionAck>> creating =
            m_deps.client.request<CrewActionAck>(u"crew"_s, toArguments(args), kCreateTimeout);
        const ControlResult<CrewActionAck> ack = co_await creating;
        if (!*alive)
            co_return;
        // A missing partial flag counts as complete. A reply with ok set to false still lands here
        // with its error fields; only a failed call sets thrown.
        if (ack)
            outcome = {ack->ok,        ack->crewId,       ack->partial.value_or(false), ack->error,
                       ack->errorCode, ack->resolvedPath, {}};
        else
            outcome.thrown = ControlPlaneCore::describe(ack.error());
    }

    if (outcome.ok) {
        // A partial creation counts as done but leaves no created crew id, so nothing that follows
        // m_lastCreatedCrewId will move to a team that is only half there.
        assign(m_lastCreatedCrewId, outcome.partial ? std::nullopt : outcome.crewId,
               &CrewControlManager::lastCreatedCrewIdChanged);
        // All four texts go into one arg() call, which replaces the markers in a single pass. With
        // chained calls a project named "%2" would itself be filled in with the worker count. That
        // overload takes strings only, hence the QString::number.
        assign(m_spawnState,
               SpawnState::done(u"Agent team created for \u201c%1\u201d (1 mgr + %2 %3 workers, "
                                u"%4)."_s.arg(request.project, QString::number(request.workerCount),
                                              request.kind, request.model)),
               &CrewControlManager::spawnStateChanged);
        // The done state is published before the reload, so the success shows without waiting for
        // the new roster.
        QCoro::Task<> reloading = loadCrews();
        co_await reloading;
        if (!*alive)
            co_return;
    } else {
        // A thrown failure has only its text to classify, whereas a reply can also give an error
        // code and the path it resolved. Passing nullopt for the other two keeps reply fields from
        // being mixed with a failed call.
        const auto directory =
            outcome.thrown ? CrewDirectoryError::classify(std::nullopt, std::nullopt, outcome.thrown)
                           : CrewDirectoryError::classify(outcome.errorCode, outcome.resolvedPath,
                                                          outcome.error);
        // A missing directory is a question, not a failure: the request is parked and the user can
        // confirm it. Other directory errors get their own wording, and everything else shows the
        // raw error text.
        if (directory && directory->kind() == CrewDirectoryError::Kind::DirectoryNotFound) {
            PendingDirectoryConfirmation parked = request;
            // A fresh id makes each parked request a different value, so assign sees a change even
            // when the same project and path fail twice in a row.
            parked.id = QUuid::createUuid();
            // The path as the daemon or relay resolved it is preferred; the root the user typed is
            // the fallback when the error named none.
            parked.resolvedPath = !directory->path().isEmpty() ? directory->path()
                                                               : request.agentRoot.value_or(QString());
            // The state leaves Spawning before the confirmation is published, because
            // startCrewCreate drops any request that arrives while it is Spawning, including the
            // confirmed one.
            assign(m_spawnState, SpawnState(), &CrewControlManager::spawnStateChanged);
            assign(m_pendingDirectoryConfirmation, std::optional(parked),
                   &CrewControlManager::pendingDirectoryConfirmationChanged);
        } else if (directory) {
            assign(m_spawnState, SpawnState::failed(CrewNamingRules::directoryErrorMessage(*directory)),
                   &CrewControlManager::spawnStateChanged);
        } else {
            // The text is chosen in a fixed order: the failure of the call, then the error in the
            // reply, then the fixed wording.
            assign(m_spawnState,
                   SpawnState::failed(outcome.thrown.value_or(
                       outcome.error.value_or(u"crew create failed"_s))),
                   &CrewControlManager::spawnStateChanged);
        }
    }
    if (m_spawnState.kind == SpawnState::Kind::Spawning)
        assign(m_spawnState, SpawnState::failed(QString::fromLatin1(kTeamCreationIncomplete)),
               &CrewControlManager::spawnStateChanged);
}

void CrewControlManager::createTeam(const QString &project, const QStringList &agentKinds,
                                    const std::optional<QString> &task,
                                    const std::optional<QString> &managerAgent,
                                    const std::optional<QString> &managerModel)
{
    // createTeam builds a team of mixed kinds with the command-line tool, one worker for each
    // kind. It shares m_spawnState and m_lastCreatedCrewId with createCrew but does not use the
    // directory confirmation.
    const QString trimmed = project.trimmed();
    // Duplicates are dropped and the order of first appearance is kept, so claude, cursor, claude
    // becomes claude, cursor and the team gets two workers. The first entry matters, since it is
    // the worker made together with the team.
    QStringList kinds;
    for (const QString &kind : agentKinds) {
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    if (trimmed.isEmpty()) {
        assign(m_spawnState, SpawnState::failed(u"Project name is required."_s),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    // The empty test is needed on its own because std::all_of is true for an empty range, and
    // kinds.first() below requires an entry. An unknown kind, a remote machine or a running
    // creation ends the call without changing the state.
    if (kinds.isEmpty() || !std::all_of(kinds.begin(), kinds.end(), isKnownAgentKind) ||
        !m_deps.scope().machine.isLocal() || m_spawnState.kind == SpawnState::Kind::Spawning)
        return;
    assign(m_lastCreatedCrewId, std::optional<QString>(), &CrewControlManager::lastCreatedCrewIdChanged);
    assign(m_spawnState, SpawnState::spawning(), &CrewControlManager::spawnStateChanged);
    // A manager kind that is absent or does not parse falls back to the first worker kind, so the
    // manager always has a kind to run as.
    const QString managerKind =
        managerAgent && TerminalViewerCore::paneAgentKindFromRaw(*managerAgent) ? *managerAgent
                                                                                : kinds.first();
    performCreateTeam(trimmed, kinds, task, managerKind, managerModel);
}

// Creates the team with one worker in the first run of the tool, then adds the remaining kinds one
// by one. The parameters are values because they are still needed after the first suspension, when
// the caller's references may be gone.
QCoro::Task<> CrewControlManager::performCreateTeam(QString project, QStringList kinds,
                                                    std::optional<QString> task,
                                                    QString managerKind,
                                                    std::optional<QString> managerModel)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Size is fixed at 1 since only the first kind is created here. For a cursor manager this
    // gives --size 1 --model auto, followed further down by --agent cursor; for claude it gives
    // --model sonnet and no --agent.
    QStringList create{u"crew"_s,     u"create"_s, u"--project"_s, project,
                       u"--size"_s,   u"1"_s,      u"--model"_s,   teamModelFor(managerKind)};
    if (const QString first = task.value_or(QString()).trimmed(); !first.isEmpty())
        create << u"--task"_s << first;
    if (managerKind != u"claude"_s)
        create << u"--agent"_s << managerKind;
    // Separate from --model above, which is derived from the manager's kind; this one is passed
    // only when the caller chose a model for the manager.
    if (managerModel && !managerModel->isEmpty())
        create << u"--manager-model"_s << *managerModel;
    create << u"--worker-agents"_s << kinds.first();
    QCoro::Task<RunResult> creating = m_runner.runCLI(create);
    const RunResult created = co_await creating;
    if (!*alive)
        co_return;
    // If the first run fails there is no team to extend, so the coroutine ends here and does not
    // reload the roster.
    if (created.exitCode != 0) {
        assign(m_spawnState,
               SpawnState::failed(CrewCommandRunner::failureMessage(
                   created.stdoutText, created.stderrText, u"Create team failed"_s)),
               &CrewControlManager::spawnStateChanged);
        co_return;
    }
    // The id has to be read from the tool's output, and add-worker cannot be called without it. A
    // run that succeeded but printed no id is reported as a partial team, and the roster is still
    // reloaded so that whatever was created can show up.
    const std::optional<QString> crewId = CrewCommandRunner::createdCrewId(created.stdoutText);
    if (!crewId) {
        assign(m_spawnState, SpawnState::failed(localized(u"coding_agents.partial_team"_s)),
               &CrewControlManager::spawnStateChanged);
    } else {
        // Published before the other workers are added and kept if one of them fails, so the team
        // can be found even when it is incomplete.
        assign(m_lastCreatedCrewId, crewId, &CrewControlManager::lastCreatedCrewIdChanged);
        std::optional<QString> failure;
        // Starts at 1 because kind 0 came with the team. The runs go one after another and stop at
        // the first failure: with claude, cursor and a third kind, a failing cursor leaves a team
        // with the claude worker and the third kind is not tried.
        for (qsizetype i = 1; i < kinds.size() && !failure; ++i) {
            const QStringList add{u"crew"_s,    u"add-worker"_s, u"--crew"_s,  *crewId,
                                  u"--count"_s, u"1"_s,          u"--agent"_s, kinds.at(i)};
            QCoro::Task<RunResult> adding = m_runner.runCLI(add);
            const RunResult added = co_await adding;
            if (!*alive)
                co_return;
            // The kind is the fallback text, so even a run that printed nothing useful tells which
            // worker could not be added.
            if (added.exitCode != 0)
                failure = CrewCommandRunner::failureMessage(added.stdoutText, added.stderrText,
                                                            kinds.at(i));
        }
        assign(m_spawnState,
               failure ? SpawnState::failed(localized(u"coding_agents.partial_team"_s) + u' ' +
                                            *failure)
                       : SpawnState::done(localized(u"coding_agents.team_created"_s)),
               &CrewControlManager::spawnStateChanged);
    }
    // Reached for a complete team, a partial one and a missing id alike, since in each of these
    // the tool may have changed the roster.
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    if (*alive && m_spawnState.kind == SpawnState::Kind::Spawning)
        assign(m_spawnState, SpawnState::failed(u"Create team did not complete."_s),
               &CrewControlManager::spawnStateChanged);
}

// ---- Agent groups ----

void CrewControlManager::createAgentGroup(int count, const QString &kind,
                                          const std::optional<QString> &name)
{
    // Accepts 2, 4, 6 and 8 only. The check comes before the Spawning test and works on a state of
    // its own, so creating a group does not interfere with creating a team.
    if (count < 2 || count > 8 || count % 2 != 0) {
        assign(m_groupSpawnState, SpawnState::failed(localized(u"crew.groups.grow"_s)),
               &CrewControlManager::groupSpawnStateChanged);
        return;
    }
    if (m_groupSpawnState.kind == SpawnState::Kind::Spawning)
        return;
    assign(m_groupSpawnState, SpawnState::spawning(), &CrewControlManager::groupSpawnStateChanged);
    // The lambda captures nothing and receives all it needs as parameters, which are copied into
    // the coroutine. Captures would live in the lambda object, which is destroyed at the end of
    // this statement while the coroutine is still waiting. The other commands below that start a
    // lambda coroutine follow the same rule.
    [](CrewControlManager *self, std::shared_ptr<bool> alive, int count, QString kind,
       std::optional<QString> name) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        bool ok = false;
        std::optional<QString> failure;
        if (!machine.isLocal()) {
            RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> creating =
                    client->createAgentGroup(machine.id, count, kind, name);
                result = co_await creating;
            }
            if (!*alive)
                co_return;
            // In both branches failure is set exactly when ok stays false; the failed state below
            // dereferences it without a further test and depends on that.
            if (result && result->ok)
                ok = true;
            else
                failure = result ? result->error.value_or(u"Team creation failed"_s)
                                 : relayFailureText(result.error());
        } else {
            // The agent kind travels under the key "model" in the group requests, both here and in
            // addToAgentGroup.
            QJsonObject args{{u"count"_s, count}, {u"model"_s, kind}};
            if (const QString window = name.value_or(QString()).trimmed(); !window.isEmpty())
                args.insert(u"windowName"_s, window);
            QCoro::Task<ControlResult<CrewActionAck>> creating =
                self->m_deps.client.request<CrewActionAck>(u"agent-group-create"_s,
                                                           toArguments(args), kCreateTimeout);
            const ControlResult<CrewActionAck> ack = co_await creating;
            if (!*alive)
                co_return;
            if (ack && ack->ok)
                ok = true;
            else
                failure = ack ? ack->error.value_or(u"Team creation failed"_s)
                              : ControlPlaneCore::describe(ack.error());
        }
        if (ok) {
            self->assign(self->m_groupSpawnState,
                         SpawnState::done(u"Team (no manager) created (%1 %2 panes)."_s.arg(
                             QString::number(count), kind)),
                         &CrewControlManager::groupSpawnStateChanged);
            // Only a successful creation reloads the roster; after a failure the group state alone
            // changes.
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        } else {
            self->assign(self->m_groupSpawnState, SpawnState::failed(*failure),
                         &CrewControlManager::groupSpawnStateChanged);
        }
        if (self->m_groupSpawnState.kind == SpawnState::Kind::Spawning)
            self->assign(self->m_groupSpawnState,
                         SpawnState::failed(QString::fromLatin1(kTeamCreationIncomplete)),
                         &CrewControlManager::groupSpawnStateChanged);
    }(this, m_alive, count, kind, name);
}

// Adds panes to an existing group, which is addressed by its window id. A group without one is
// ignored, as is a call made while another mutation runs.
void CrewControlManager::addToAgentGroup(const CrewInfo &group, int count)
{
    if (!group.isAgentGroup || !group.windowId || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    // Cleared at the start so that a success left from an earlier command cannot be read as the
    // result of this one. The other commands that report through this flag do the same.
    assign(m_mutationSucceeded, false, &CrewControlManager::mutationSucceededChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString windowId, int count,
       QString kind) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        bool ok = false;
        QString failure;
        if (!machine.isLocal()) {
            RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> adding =
                    client->addToAgentGroup(machine.id, windowId, kind, count);
                result = co_await adding;
            }
            if (!*alive)
                co_return;
            // The operands must keep this order: reading ok from a result that holds an error is
            // undefined behavior.
            ok = result && result->ok;
            if (!ok)
                failure = result ? result->error.value_or(u"Couldn't add agents"_s)
                                 : relayFailureText(result.error());
        } else {
            const QJsonObject args{{u"windowId"_s, windowId}, {u"count"_s, count}, {u"model"_s, kind}};
            QCoro::Task<ControlResult<CrewActionAck>> adding =
                self->m_deps.client.request<CrewActionAck>(u"agent-group-add"_s, toArguments(args),
                                                           kCreateTimeout);
            const ControlResult<CrewActionAck> ack = co_await adding;
            if (!*alive)
                co_return;
            ok = ack && ack->ok;
            if (!ok)
                failure = ack ? ack->error.value_or(u"Couldn't add agents"_s)
                              : ControlPlaneCore::describe(ack.error());
        }
        if (ok) {
            // Success and its message are published before the reload, while the in-flight flag
            // stays set until the reload has returned. The next edit therefore cannot start in
            // between, against the old roster.
            self->assign(self->m_mutationSucceeded, true, &CrewControlManager::mutationSucceededChanged);
            self->setActionMessage(localized(u"window.name.mutation_succeeded"_s));
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        } else {
            self->setActionMessage(failure);
        }
        // Shared end of both outcomes. The texts and flags are already in place, so a listener
        // that wakes up on the cleared lock finds the final result.
        self->setMutationInFlight(false);
    }(this, m_alive, *group.windowId, count, group.agentGroupKind.value_or(u"claude"_s));
}

void CrewControlManager::renameAgentGroup(const CrewInfo &group, const QString &name)
{
    // validateWindowName returns a value when it has an objection, so a value here means the name
    // is refused. The call then ends without a message.
    if (!group.isAgentGroup || CrewNamingRules::validateWindowName(name))
        return;
    // The rename is addressed by a pane, not by the window id, so a group without a pane of its
    // own cannot be renamed from here.
    const std::optional<QString> pane = groupPane(group);
    if (!pane || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    assign(m_mutationSucceeded, false, &CrewControlManager::mutationSucceededChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString paneId,
       QString name) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        bool ok = false;
        // With no relay client ok simply stays false, and finishRename shows its general failure
        // text. The errors inside relay or daemon replies are not shown for renames.
        if (!machine.isLocal()) {
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> renaming =
                    client->renameAgentGroup(machine.id, paneId, name);
                const auto result = co_await renaming;
                if (!*alive)
                    co_return;
                ok = result && result->ok;
            }
        } else {
            const QJsonObject args{{u"paneId"_s, paneId}, {u"name"_s, name}};
            QCoro::Task<ControlResult<Ack::Ok>> renaming =
                self->m_deps.client.request<Ack::Ok>(u"agent-group-rename"_s, toArguments(args));
            const ControlResult<Ack::Ok> ack = co_await renaming;
            if (!*alive)
                co_return;
            ok = ack && ack->ok;
        }
        QCoro::Task<> finishing = self->finishRename(alive, ok, name);
        co_await finishing;
    }(this, m_alive, *pane, name.trimmed());
}

// Common end of renameAgentGroup and renameTeam. It takes over the lock its caller set and
// releases it on failure at once, on success after the reload. The alive flag is passed in because
// this coroutine suspends as well.
QCoro::Task<> CrewControlManager::finishRename(std::shared_ptr<bool> alive, bool ok, QString name)
{
    if (!ok) {
        setActionMessage(localized(u"window.name.rename_failed"_s));
        setMutationInFlight(false);
        co_return;
    }
    setActionMessage(localized(u"window.name.renamed"_s).arg(name));
    assign(m_mutationSucceeded, true, &CrewControlManager::mutationSucceededChanged);
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    // Nothing but the flag is left to do after the reload, so one test of alive covers both the
    // check and the release.
    if (*alive)
        setMutationInFlight(false);
}

void CrewControlManager::closeAgentGroup(const CrewInfo &group)
{
    // Both ids are required because the two routes address the group differently: the relay closes
    // it by pane, the local daemon kills it by window. The pane is demanded locally too, so a
    // group made up only of taken-over panes is left alone.
    if (!group.isAgentGroup || !group.windowId)
        return;
    const std::optional<QString> pane = groupPane(group);
    if (!pane || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    assign(m_mutationSucceeded, false, &CrewControlManager::mutationSucceededChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString paneId,
       QString windowId) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        std::optional<QString> failure;
        if (!machine.isLocal()) {
            RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> closing =
                    client->closeAgentGroup(machine.id, paneId);
                result = co_await closing;
            }
            if (!*alive)
                co_return;
            // The relay can fail in two ways, a call that did not get through and a reply that
            // says no, and each has its own source for the text.
            if (!result)
                failure = relayFailureText(result.error());
            else if (!result->ok)
                failure = result->error.value_or(u"Couldn't close group"_s);
        } else {
            const QJsonObject args{{u"windowId"_s, windowId}};
            QCoro::Task<ControlResult<Ack::Killed>> closing =
                self->m_deps.client.request<Ack::Killed>(u"kill"_s, toArguments(args));
            const ControlResult<Ack::Killed> killed = co_await closing;
            if (!*alive)
                co_return;
            // For the local kill only a failed request counts as a failure, the same reading as in
            // closeTerminal.
            if (!killed)
                failure = ControlPlaneCore::describe(killed.error());
        }
        if (failure) {
            self->setActionMessage(*failure);
        } else {
            self->assign(self->m_mutationSucceeded, true, &CrewControlManager::mutationSucceededChanged);
            self->setActionMessage(localized(u"window.name.mutation_succeeded"_s));
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        }
        self->setMutationInFlight(false);
    }(this, m_alive, *pane, *group.windowId);
}

// ---- Team and member edits ----

void CrewControlManager::renameTeam(const CrewInfo &team, const QString &displayName)
{
    // Agent groups have their own rename, and a loose window has no team to rename. A refused name
    // also ends the call silently, before the lock is taken.
    if (team.isAgentGroup || team.isLooseWindow || CrewNamingRules::validateWindowName(displayName))
        return;
    if (m_mutationInFlight)
        return;
    setMutationInFlight(true);
    assign(m_mutationSucceeded, false, &CrewControlManager::mutationSucceededChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId,
       QString name) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        bool ok = false;
        if (!machine.isLocal()) {
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> renaming =
                    client->renameCrew(machine.id, crewId, name);
                const auto result = co_await renaming;
                if (!*alive)
                    co_return;
                ok = result && result->ok;
            }
        } else {
            // A team is addressed by its crew id, so no pane has to be found, and the name has
            // already been trimmed by the call below.
            const QJsonObject args{
                {u"action"_s, u"rename"_s}, {u"crewId"_s, crewId}, {u"displayName"_s, name}};
            QCoro::Task<ControlResult<Ack::OkError>> renaming =
                self->m_deps.client.request<Ack::OkError>(u"crew"_s, toArguments(args));
            const ControlResult<Ack::OkError> ack = co_await renaming;
            if (!*alive)
                co_return;
            ok = ack && ack->ok;
        }
        QCoro::Task<> finishing = self->finishRename(alive, ok, name);
        co_await finishing;
    }(this, m_alive, team.crewId, displayName.trimmed());
}

void CrewControlManager::setSpecialization(const QString &crewId, const QString &memberId,
                                           const std::optional<QString> &specialization)
{
    // The selected machine and the machine the roster was loaded from must both be local. The ids
    // are checked against m_crews, and right after a switch that list may still describe the other
    // machine.
    if (!m_deps.scope().machine.isLocal() || !m_rosterMachine || !m_rosterMachine->isLocal() ||
        m_mutationInFlight)
        return;
    const auto team = std::find_if(m_crews.begin(), m_crews.end(),
                                   [&](const CrewInfo &crew) { return crew.crewId == crewId; });
    if (team == m_crews.end())
        return;
    // Only a worker of this team qualifies; a manager or a member of another team ends the call
    // before the lock is taken.
    const bool known = std::any_of(team->members.begin(), team->members.end(),
                                   [&](const CrewMember &member) {
                                       return member.memberId == memberId &&
                                              member.role == u"worker"_s;
                                   });
    if (!known)
        return;
    setMutationInFlight(true);
    // The old message and its error mark are cleared together, so an earlier failure does not stay
    // visible while this change is running.
    setActionMessage(std::nullopt);
    assign(m_actionMessageIsError, false, &CrewControlManager::actionMessageIsErrorChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId, QString memberId,
       std::optional<QString> specialization) -> QCoro::Task<> {
        // Without a specialization the key is still sent, with an explicit JSON null. Leaving it
        // out would not tell the daemon that an empty value was meant.
        QJsonObject args{{u"action"_s, u"set-specialization"_s},
                         {u"crewId"_s, crewId},
                         {u"memberId"_s, memberId},
                         {u"specialization"_s,
                          specialization ? QJsonValue(*specialization) : QJsonValue()}};
        QCoro::Task<ControlResult<CrewActionAck>> setting =
            self->m_deps.client.request<CrewActionAck>(u"crew"_s, toArguments(args), kCreateTimeout);
        const ControlResult<CrewActionAck> ack = co_await setting;
        if (!*alive)
            co_return;
        // Success shows no text of its own: the reloaded roster is the feedback, and the message
        // cleared at the start stays empty.
        if (ack && ack->ok) {
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (*alive)
                self->setMutationInFlight(false);
            co_return;
        }
        // The error mark is raised before the text is set, the same order as on the failure paths
        // of performRestart and recoverManager.
        self->assign(self->m_actionMessageIsError, true, &CrewControlManager::actionMessageIsErrorChanged);
        self->setActionMessage(ack ? ack->error.value_or(localized(u"Couldn\u2019t update role"_s))
                                   : ControlPlaneCore::describe(ack.error()));
        self->setMutationInFlight(false);
    }(this, m_alive, crewId, memberId, specialization);
}

// ---- Adding workers ----

std::optional<QString> CrewControlManager::workerCapRefusal(const QString &crewId,
                                                           int adding) const
{
    // Returns the text that refuses an addition, or nothing when it may go ahead. A team that is
    // not in the roster and an agent group are not limited here.
    const auto team = std::find_if(m_crews.begin(), m_crews.end(),
                                   [&](const CrewInfo &crew) { return crew.crewId == crewId; });
    if (team == m_crews.end() || team->isAgentGroup)
        return std::nullopt;
    const bool ceo = !team->isLooseWindow && team->isCeoTeam();
    // Every entry in members counts toward the limit, whatever its role. A CEO team with 2 members
    // may take 1 more, since 2 + 1 is 3, but not 2 more, since that makes 4. A loose window is
    // never treated as a CEO team and gets the general limit.
    const qsizetype limit = ceo ? 3 : kMaxWorkerCount;
    if (team->members.size() + adding <= limit)
        return std::nullopt;
    return localized(ceo ? u"macos.crew.ceo_worker_cap_reached"_s
                         : u"macos.crew.worker_cap_reached"_s);
}

QCoro::Task<ControlResult<CrewActionAck>>
CrewControlManager::requestAddWorker(QString crewId, int count, std::optional<QString> kind,
                                     std::optional<QString> worktree) const
{
    // Shared request of addWorkers and addWorkerInWorktree. Each call makes a new request id, so
    // two additions with the same values are still two different requests.
    QJsonObject args{{u"action"_s, u"add-worker"_s},
                     {u"crewId"_s, crewId},
                     {u"count"_s, count},
                     {u"requestId"_s, u"macos-add-worker-"_s +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()}};
    if (kind)
        args.insert(u"agent"_s, *kind);
    if (worktree)
        args.insert(u"worktree"_s, *worktree);
    QCoro::Task<ControlResult<CrewActionAck>> adding =
        m_deps.client.request<CrewActionAck>(u"crew"_s, toArguments(args), kAddWorkerTimeout);
    ControlResult<CrewActionAck> ack = co_await adding;
    // A reply that says no is turned into an error, so the callers have one failure path and may
    // take a present value to mean success. No member is used after the suspension, which is why
    // there is no alive flag in this coroutine.
    if (ack && !ack->ok)
        co_return std::unexpected(
            ControlPlaneError::requestFailed(ack->error.value_or(u"add-worker failed"_s)));
    co_return ack;
}

void CrewControlManager::addWorkers(const QString &crewId, int count,
                                    const std::optional<QString> &kind)
{
    // The marker is shared with addWorkerInWorktree and is not tied to one team: while any
    // addition runs, a further one is ignored, even for a different crew.
    if (m_addingWorkersCrewId)
        return;
    // Checked before the marker is set, so a refusal leaves nothing to undo.
    if (const auto refusal = workerCapRefusal(crewId, count)) {
        setActionMessage(*refusal);
        return;
    }
    assign(m_addingWorkersCrewId, std::optional(crewId), &CrewControlManager::addingWorkersCrewIdChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId, int count,
       std::optional<QString> kind) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        const QString added = u"Added %1 agents to the team."_s.arg(count);
        std::optional<QString> message;
        bool reload = false;
        if (machine.isLocal()) {
            QCoro::Task<ControlResult<CrewActionAck>> adding =
                self->requestAddWorker(crewId, count, kind, std::nullopt);
            const ControlResult<CrewActionAck> ack = co_await adding;
            if (!*alive)
                co_return;
            // The value is present only for an accepted addition, so its presence alone decides
            // about the reload. An unconfirmed startup is still a success: the agents exist, only
            // the wording differs.
            reload = ack.has_value();
            message = !ack ? ControlPlaneCore::describe(ack.error())
                      : ack->startupState == u"unconfirmed"_s
                          ? u"Agents created. Startup is still unconfirmed."_s
                          : added;
        } else {
            RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayCrewCreateResult>> adding =
                    client->addCrewWorkers(machine.id, crewId, count, kind);
                result = co_await adding;
            }
            if (!*alive)
                co_return;
            reload = result && result->ok;
            // Texts that came from the other side go through the shared failure mapping, while a
            // call that was refused locally, such as one without an account, is described
            // directly.
            if (reload)
                message = added;
            else if (result)
                message = mappedFailureText(result->error.value_or(u"add-worker failed"_s));
            else if (const auto *error = std::get_if<RelayError>(&result.error()))
                message = mappedFailureText(error->message);
            else
                message = RelayClientCore::failureDescription(result.error());
        }
        // Each path above has set a message, so the dereference holds for success and failure,
        // local and remote.
        self->setActionMessage(*message);
        if (reload) {
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        }
        // Cleared last, after the reload when there is one, so no second addition can pass the cap
        // check against a roster that lacks the new workers.
        self->assign(self->m_addingWorkersCrewId, std::optional<QString>(),
                     &CrewControlManager::addingWorkersCrewIdChanged);
    }(this, m_alive, crewId, count, kind);
}

void CrewControlManager::addWorkerInWorktree(const QString &crewId,
                                             const std::optional<QString> &kind,
                                             const QString &branch,
                                             std::function<void(bool)> completion)
{
    // Calling an empty std::function throws, so a caller that passes none gets a callback that
    // does nothing and the code below can call it without a test.
    if (!completion)
        completion = [](bool) {};
    if (m_addingWorkersCrewId)
        return;
    // Exactly one worker is made for a branch, so the cap is checked with 1.
    if (const auto refusal = workerCapRefusal(crewId, 1)) {
        setActionMessage(*refusal);
        completion(false);
        return;
    }
    if (!m_deps.scope().machine.isLocal()) {
        setActionMessage(localized(u"macos.agents.branch_local_only"_s));
        return;
    }
    // The typed branch is reduced to a slug, and from here on only the slug is used: for the
    // request, the messages and the recorded failure. No value means that the text cannot become a
    // branch name.
    const std::optional<QString> slug = CrewNamingRules::normalizedBranchSlug(branch);
    if (!slug) {
        setActionMessage(localized(u"macos.agents.branch_invalid"_s));
        return;
    }
    assign(m_addingWorkersCrewId, std::optional(crewId), &CrewControlManager::addingWorkersCrewIdChanged);
    // The failure of the previous attempt is dropped once this one really starts, so a refused
    // call above leaves it in place.
    assign(m_worktreeAddFailure, std::optional<WorktreeAddFailure>(),
           &CrewControlManager::worktreeAddFailureChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId,
       std::optional<QString> kind, QString slug, std::function<void(bool)> completion)
        -> QCoro::Task<> {
        QCoro::Task<ControlResult<CrewActionAck>> adding =
            self->requestAddWorker(crewId, 1, kind, slug);
        const ControlResult<CrewActionAck> ack = co_await adding;
        if (!*alive)
            co_return;
        if (ack) {
            self->setActionMessage(ack->startupState == u"unconfirmed"_s
                                       ? u"Agent created. Startup is still unconfirmed."_s
                                       : localized(u"macos.agents.branch_started"_s).arg(slug));
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
            // Runs after the reload has returned, so the receiver does not have to wait for it. At
            // this point the marker is still set, and another addition started from inside the
            // callback would be ignored.
            completion(true);
        } else {
            const QString description = ControlPlaneCore::describe(ack.error());
            // Errors with a known key are stored with the crew and slug they belong to and are
            // shown in localized words. For an unknown error nothing is stored and the raw
            // description is shown.
            const std::optional<QString> key = CrewNamingRules::worktreeErrorKey(description);
            self->assign(self->m_worktreeAddFailure,
                         key ? std::optional(WorktreeAddFailure{crewId, slug, *key}) : std::nullopt,
                         &CrewControlManager::worktreeAddFailureChanged);
            self->setActionMessage(key ? localized(*key) : description);
            completion(false);
        }
        self->assign(self->m_addingWorkersCrewId, std::optional<QString>(),
                     &CrewControlManager::addingWorkersCrewIdChanged);
    }(this, m_alive, crewId, kind, *slug, std::move(completion));
}

// ---- Plain terminals, standalone agents, the model catalog ----

void CrewControlManager::spawnPlainTerminal(const QString &label)
{
    // Terminals have their own spawn state, so they can be created while a team or a standalone
    // agent is still on its way.
    if (m_plainTerminalSpawnState.kind == SpawnState::Kind::Spawning)
        return;
    // Trimmed first and cut second, so leading blanks do not use up the allowed length. The result
    // may be empty, which later means no window name.
    const QString name =
        CrewNamingRules::leftCharacters(label.trimmed(), CrewNamingRules::kMaxWindowNameLength);
    // Taken once and passed into the coroutine, so the credential check and the request concern
    // the same machine even if the selection changes in between.
    const MachineTarget machine = m_deps.scope().machine;
    if (!machine.isLocal() && !m_deps.hasUsableRelayCredential()) {
        assign(m_plainTerminalSpawnState,
               SpawnState::failed(u"Sign in to create a terminal on a remote machine \u2014 "
                                  u"without a relay account the pane would land on This Mac "
                                  u"instead."_s),
               &CrewControlManager::plainTerminalSpawnStateChanged);
        return;
    }
    assign(m_plainTerminalSpawnState, SpawnState::spawning(),
           &CrewControlManager::plainTerminalSpawnStateChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, MachineTarget machine,
       QString name) -> QCoro::Task<> {
        // An empty name becomes nullopt and is left out of the daemon request; the done message
        // then shows the word terminal in its place.
        const std::optional<QString> windowName =
            name.isEmpty() ? std::nullopt : std::optional(name);
        std::optional<QString> pane;
        QString failure;
        if (machine.isLocal()) {
            QJsonObject args;
            if (windowName)
                args.insert(u"windowName"_s, *windowName);
            QCoro::Task<ControlResult<ControlPlaneCore::SpawnPlainTerminalResult>> spawning =
                self->m_deps.client.request<ControlPlaneCore::SpawnPlainTerminalResult>(
                    u"spawn-plain-terminal"_s, toArguments(args));
            const auto reply = co_await spawning;
            if (!*alive)
                co_return;
            // A local success needs both the ok flag and a pane id. A reply that lacks either gets
            // a fixed text, and a failed call is described instead.
            if (reply && reply->ok && reply->paneId)
                pane = reply->paneId;
            else
                failure = reply ? u"spawn-plain-terminal returned no paneId"_s
                                : ControlPlaneCore::describe(reply.error());
        } else {
            RelayResult<QString> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<QString>> spawning =
                    client->spawnPlainTerminal(windowName, machine.id);
                result = co_await spawning;
            }
            if (!*alive)
                co_return;
            if (result)
                pane = *result;
            else
                failure = relayFailureText(result.error());
        }
        // The presence of a pane id decides between done and failed; the failure text is filled
        // only when there is none. The roster is not reloaded by this command.
        self->assign(self->m_plainTerminalSpawnState,
                     pane ? SpawnState::done(u"Terminal \u201c%1\u201d created (%2)."_s.arg(
                                windowName.value_or(u"terminal"_s), *pane))
                          : SpawnState::failed(failure),
                     &CrewControlManager::plainTerminalSpawnStateChanged);
    }(this, m_alive, machine, name);
}

// Starts a single agent outside any team, with the same course as spawnPlainTerminal: own state,
// credential check for a remote machine, one call, then done with the pane id or failed with a
// text.
void CrewControlManager::spawnStandaloneAgent(const QString &kind,
                                              const std::optional<QString> &agentRoot,
                                              const std::optional<QString> &prompt)
{
    if (m_standaloneAgentSpawnState.kind == SpawnState::Kind::Spawning)
        return;
    const MachineTarget machine = m_deps.scope().machine;
    if (!machine.isLocal() && !m_deps.hasUsableRelayCredential()) {
        assign(m_standaloneAgentSpawnState,
               SpawnState::failed(u"Sign in to create an agent on a remote machine \u2014 without "
                                  u"a relay account the pane would land on This Mac instead."_s),
               &CrewControlManager::standaloneAgentSpawnStateChanged);
        return;
    }
    // Blank text counts as not given, so neither route receives an empty directory or an empty
    // prompt.
    const auto nonEmpty = [](const std::optional<QString> &text) -> std::optional<QString> {
        const QString trimmed = text.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    };
    assign(m_standaloneAgentSpawnState, SpawnState::spawning(),
           &CrewControlManager::standaloneAgentSpawnStateChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, MachineTarget machine, QString kind,
       std::optional<QString> root, std::optional<QString> goal) -> QCoro::Task<> {
        std::optional<QString> pane;
        QString failure;
        if (machine.isLocal()) {
            QCoro::Task<ControlResult<QString>> spawning =
                self->m_deps.client.spawnStandaloneAgent(kind, root, goal);
            const ControlResult<QString> result = co_await spawning;
            if (!*alive)
                co_return;
            if (result)
                pane = *result;
            else
                failure = ControlPlaneCore::describe(result.error());
        } else {
            RelayResult<QString> result = std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<QString>> spawning =
                    client->spawnStandaloneAgent(kind, root, goal, machine.id);
                result = co_await spawning;
            }
            if (!*alive)
                co_return;
            if (result)
                pane = *result;
            else
                failure = relayFailureText(result.error());
        }
        // Both texts are filled in by one arg() call, so a percent sign in the first cannot be
        // taken for the second marker. A pane id such as %12 is one reason to keep it this way.
        self->assign(self->m_standaloneAgentSpawnState,
                     pane ? SpawnState::done(u"Agent \u201c%1\u201d created (%2)."_s.arg(kind, *pane))
                          : SpawnState::failed(failure),
                     &CrewControlManager::standaloneAgentSpawnStateChanged);
    }(this, m_alive, machine, kind, nonEmpty(agentRoot), nonEmpty(prompt));
}

QCoro::Task<std::optional<ControlPlaneCore::ServedModelCatalog>>
CrewControlManager::loadModelCatalog() const
{
    // A remote machine, a failed call and a daemon that has no catalog all come back as nullopt.
    // Callers cannot tell them apart and get no error text.
    if (!m_deps.scope().machine.isLocal())
        co_return std::nullopt;
    QCoro::Task<ControlResult<std::optional<ControlPlaneCore::ServedModelCatalog>>> fetching =
        m_deps.client.fetchModelCatalog();
    const auto catalog = co_await fetching;
    co_return catalog ? *catalog : std::nullopt;
}

// ---- Restart, recovery, stop, removal, close ----

std::optional<QStringList> CrewControlManager::replaceArguments(const ControlPlaneCore::PaneEntry &pane)
{
    // Builds the tool arguments that replace an exited agent, or nothing when the pane does not
    // qualify: it must have exited, must not be a manager, must have an id such as %12 and must
    // have a recognized kind. An id of "12" or "%1a" is refused.
    static const QRegularExpression paneId(u"^%[0-9]+$"_s);
    if (pane.agentStatus != u"exited"_s || pane.role == u"manager"_s ||
        !paneId.match(pane.paneId).hasMatch() || !CrewRosterMerge::isAgentKindText(pane.agentKind))
        return std::nullopt;
    // For an exited claude pane %12 this gives crew replace %12 --kind claude --recovery, with
    // --observed-model and the model added when one is known.
    QStringList arguments{u"crew"_s,       u"replace"_s,  pane.paneId,
                          u"--kind"_s,     *pane.agentKind, u"--recovery"_s};
    if (pane.model && !pane.model->isEmpty())
        arguments << u"--observed-model"_s << *pane.model;
    return arguments;
}

// Takes any pane id, not just a manager's; performRestart finds out which sort of pane it is. The
// lock is set here and must be released on every way out of that coroutine.
void CrewControlManager::restartManager(const QString &paneId)
{
    if (const auto refusal = remoteUnavailableMessage(u"Restart"_s)) {
        setActionMessage(*refusal);
        return;
    }
    if (m_mutationInFlight)
        return;
    setMutationInFlight(true);
    performRestart(paneId);
}

QCoro::Task<> CrewControlManager::performRestart(QString paneId)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString unavailable = localized(u"macos.agent.restart_unavailable"_s);
    // The panes are listed anew instead of being taken from the roster, because whether the agent
    // has exited decides everything below and the roster may be behind.
    QCoro::Task<ControlResult<QList<ControlPlaneCore::PaneEntry>>> listing =
        m_deps.client.listPanes();
    const auto panes = co_await listing;
    if (!*alive)
        co_return;
    if (!panes) {
        setActionMessage(ControlPlaneCore::describe(panes.error()));
        setMutationInFlight(false);
        co_return;
    }
    const auto pane = std::find_if(panes->begin(), panes->end(),
                                   [&](const auto &entry) { return entry.paneId == paneId; });
    // A pane that is gone and a pane whose agent still runs get the same answer, so a live agent
    // is not replaced from here.
    if (pane == panes->end() || pane->agentStatus != u"exited"_s) {
        setActionMessage(unavailable);
        setMutationInFlight(false);
        co_return;
    }
    // A manager is restored through the daemon by its project. A manager without a project goes to
    // the other branch, where replaceArguments turns managers down, so it ends with the
    // unavailable text.
    if (pane->role == u"manager"_s && pane->crewProject) {
        const QJsonObject args{{u"action"_s, u"restore-manager"_s}, {u"project"_s, *pane->crewProject}};
        QCoro::Task<ControlResult<Ack::OkError>> restoring =
            m_deps.client.request<Ack::OkError>(u"crew"_s, toArguments(args));
        const ControlResult<Ack::OkError> ack = co_await restoring;
        if (!*alive)
            co_return;
        if (!ack) {
            setActionMessage(ControlPlaneCore::describe(ack.error()));
            setMutationInFlight(false);
            co_return;
        }
        // A reply that says no shows its reason but still goes on to the reload at the end, unlike
        // a failed call, which stops above.
        setActionMessage(ack->ok ? localized(u"macos.agent.manager_restore_requested"_s)
                                 : ack->error.value_or(unavailable));
    } else {
        const std::optional<QStringList> arguments = replaceArguments(*pane);
        // The socket and the server generation are required to reach the tmux server that holds
        // the pane. Without them the tool could end up at a different server, where the same pane
        // id may belong to something else.
        if (!arguments || !pane->tmuxSocket || pane->tmuxSocket->isEmpty() ||
            !pane->tmuxServerGeneration || !isServerGeneration(*pane->tmuxServerGeneration)) {
            setActionMessage(unavailable);
            setMutationInFlight(false);
            co_return;
        }
        // Written in the form tmux uses for its own variable, three fields split by commas. A
        // socket /tmp/tmux-501/default with generation 4242 gives "/tmp/tmux-501/default,4242,0".
        // The integer check above keeps stray commas out of the second field.
        const QMap<QString, QString> tmux{
            {u"TMUX"_s, *pane->tmuxSocket + u',' + *pane->tmuxServerGeneration + u",0"_s}};
        // Runs the tool itself, with no script, and with the TMUX value added; stopCurrentTask
        // uses the same runner the other way round, with a script and no tool.
        QCoro::Task<RunResult> replacing =
            m_runner.run(std::nullopt, m_runner.toolPath(), *arguments, tmux, kScriptTimeout);
        const RunResult run = co_await replacing;
        if (!*alive)
            co_return;
        // A replace the tool refused is a failure: its reason is shown and nothing reloads.
        if (run.exitCode != 0) {
            assign(m_actionMessageIsError, true, &CrewControlManager::actionMessageIsErrorChanged);
            setActionMessage(
                CrewCommandRunner::failureMessage(run.stdoutText, run.stderrText, unavailable));
            setMutationInFlight(false);
            co_return;
        }
        // Standard output is placed before the error output, so when both exist the line shown is
        // looked for in the regular output first.
        const QString output =
            run.stderrText.isEmpty() ? run.stdoutText : run.stdoutText + u'\n' + run.stderrText;
        setActionMessage(CrewCommandRunner::firstOutputLine(output).value_or(unavailable));
    }
    // Both kinds of restart meet here. The lock is held over the reload, so the pane cannot be
    // restarted again while the roster still shows it as exited.
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    if (*alive)
        setMutationInFlight(false);
}

void CrewControlManager::recoverManager(const QString &crewId)
{
    // The trimmed id is used for the guard, the request and the marker alike. A blank id or a
    // recovery already running for any team ends the call. The marker is separate from the
    // mutation lock, so a recovery may run beside an edit.
    const QString target = crewId.trimmed();
    if (target.isEmpty() || m_recoveringCrewId)
        return;
    assign(m_recoveringCrewId, std::optional(target), &CrewControlManager::recoveringCrewIdChanged);
    setActionMessage(std::nullopt);
    assign(m_actionMessageIsError, false, &CrewControlManager::actionMessageIsErrorChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString target) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        const QString failed = localized(u"macos.crew.recover_failed"_s);
        bool ok = false;
        QString message;
        if (!machine.isLocal()) {
            RelayResult<RelayClient::CrewRecoverManagerResult> result =
                std::unexpected(noRelayAccount());
            if (const auto client = self->m_deps.relayClient()) {
                QCoro::Task<RelayResult<RelayClient::CrewRecoverManagerResult>> recovering =
                    client->recoverManager(target);
                result = co_await recovering;
            }
            if (!*alive)
                co_return;
            // message stays empty exactly when ok is true, and the success branch below brings its
            // own text.
            ok = result && result->ok;
            // A reply that says no shows its own reason when it has one, while a failed call puts
            // the general text in front of the details, so the user can see that the recovery
            // itself did not get through.
            if (result && !ok)
                message = result->error ? mappedFailureText(*result->error) : failed;
            else if (!result)
                message = failed + u": "_s +
                          (std::holds_alternative<RelayError>(result.error())
                               ? mappedFailureText(std::get<RelayError>(result.error()).message)
                               : RelayClientCore::failureDescription(result.error()));
        } else {
            QCoro::Task<ControlResult<ControlPlaneCore::CrewRecoverManagerResult>> recovering =
                self->m_deps.client.recoverManager(target);
            const auto result = co_await recovering;
            if (!*alive)
                co_return;
            ok = result && result->ok;
            if (result && !ok)
                message = result->error.value_or(failed);
            else if (!result)
                message = failed + u": "_s + ControlPlaneCore::describe(result.error());
        }
        // Only a started recovery reloads the roster. The marker is cleared after that reload, so
        // the button or command tied to it stays blocked until the new state has been asked for.
        if (ok) {
            self->assign(self->m_actionMessageIsError, false,
                         &CrewControlManager::actionMessageIsErrorChanged);
            self->setActionMessage(localized(u"macos.crew.recover_started"_s));
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        } else {
            self->assign(self->m_actionMessageIsError, true,
                         &CrewControlManager::actionMessageIsErrorChanged);
            self->setActionMessage(message);
        }
        self->assign(self->m_recoveringCrewId, std::optional<QString>(),
                     &CrewControlManager::recoveringCrewIdChanged);
    }(this, m_alive, target);
}

void CrewControlManager::stopCurrentTask(const QString &crewId, const QString &paneId)
{
    // The work is done by a script in this machine's data directory, so a remote selection is
    // refused before anything runs.
    if (const auto refusal = remoteUnavailableMessage(u"Stopping a task"_s)) {
        setActionMessage(*refusal);
        return;
    }
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId,
       QString paneId) -> QCoro::Task<> {
        // The path is built from dataHome on each call, and the router gets the crew and pane as
        // separate arguments, so no quoting is needed for them.
        const QString script = self->m_deps.dataHome + u"/crew/bin/crew-router.sh"_s;
        const QStringList arguments{u"complete"_s, crewId, paneId};
        QCoro::Task<RunResult> running =
            self->m_runner.run(script, std::nullopt, arguments, {}, kScriptTimeout);
        const RunResult run = co_await running;
        if (!*alive)
            co_return;
        if (run.exitCode != 0) {
            self->setActionMessage(
                CrewCommandRunner::failureMessage(run.stdoutText, run.stderrText, u"stop failed"_s));
        } else {
            const QString output =
                run.stderrText.isEmpty() ? run.stdoutText : run.stdoutText + u'\n' + run.stderrText;
            // The first line the script printed is shown, and the fixed text names the pane if it
            // printed nothing usable.
            self->setActionMessage(
                CrewCommandRunner::firstOutputLine(output).value_or(u"Stopped %1."_s.arg(paneId)));
        }
        // The roster is reloaded after a failure too, since the script may have changed something
        // before it stopped. Nothing is touched afterwards, so alive is not tested again.
        QCoro::Task<> reloading = self->loadCrews();
        co_await reloading;
    }(this, m_alive, crewId, paneId);
}

// The crew id only marks which team is being removed; the request itself names the project. The
// marker also keeps a second removal from starting, whichever team it is for.
void CrewControlManager::disbandTeam(const QString &crewId, const QString &project)
{
    if (m_removingCrewId)
        return;
    if (const auto refusal = remoteUnavailableMessage(u"Remove"_s)) {
        setActionMessage(*refusal);
        return;
    }
    assign(m_removingCrewId, std::optional(crewId), &CrewControlManager::removingCrewIdChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString project) -> QCoro::Task<> {
        QCoro::Task<ControlResult<ControlPlaneCore::CrewDisbandResult>> disbanding =
            self->m_deps.client.disbandCrew(project);
        const auto result = co_await disbanding;
        if (!*alive)
            co_return;
        if (!result)
            self->setActionMessage(u"Remove failed: "_s + ControlPlaneCore::describe(result.error()));
        else if (result->ok)
            self->setActionMessage(u"Removed agent team for \u201c%1\u201d."_s.arg(project));
        else
            self->setActionMessage(result->error.value_or(u"Remove failed."_s));
        // Cleared before the reload, unlike the marker for adding workers, so a new removal can
        // start while the roster is still loading.
        self->assign(self->m_removingCrewId, std::optional<QString>(),
                     &CrewControlManager::removingCrewIdChanged);
        // Reloads after success and failure alike, because a removal that failed may have taken
        // part of the team away.
        QCoro::Task<> reloading = self->loadCrews();
        co_await reloading;
    }(this, m_alive, project);
}

void CrewControlManager::closeTerminal(const QString &windowId)
{
    if (const auto refusal = remoteUnavailableMessage(u"Close terminal"_s)) {
        setActionMessage(*refusal);
        return;
    }
    // The window id is all the daemon needs. A failed close returns without a reload, since the
    // roster has no reason to differ; a successful one reloads so the window disappears from the
    // list.
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString windowId) -> QCoro::Task<> {
        const QJsonObject args{{u"windowId"_s, windowId}};
        QCoro::Task<ControlResult<Ack::Killed>> closing =
            self->m_deps.client.request<Ack::Killed>(u"kill"_s, toArguments(args));
        const ControlResult<Ack::Killed> killed = co_await closing;
        if (!*alive)
            co_return;
        if (!killed) {
            self->setActionMessage(u"Close terminal failed: "_s +
                                   ControlPlaneCore::describe(killed.error()));
            co_return;
        }
        self->setActionMessage(u"Closed terminal window."_s);
        QCoro::Task<> reloading = self->loadCrews();
        co_await reloading;
    }(this, m_alive, windowId);
}

MemberRemovalContext CrewControlManager::removalContext(const QString &crewId,
                                                        const CrewMember &member) const
{
    // Records the member together with the machine and tmux source of this moment. The removal
    // compares against this record later, so a confirmation that was left open cannot act on a
    // different machine, source or member.
    const CrewRosterScope scope = m_deps.scope();
    return MemberRemovalContext::of(crewId, member, scope.machine, scope.tmuxSource);
}

// Compares the record with the roster and scope as they are now; false means the user was looking
// at something that has since changed.
bool CrewControlManager::removalContextIsCurrent(const MemberRemovalContext &context) const
{
    const CrewRosterScope scope = m_deps.scope();
    return context.isCurrent(m_crews, scope.machine, scope.tmuxSource);
}

void CrewControlManager::removeMember(const MemberRemovalContext &context, bool deleteBranch)
{
    if (const auto refusal = remoteUnavailableMessage(localized(u"macos.agents.remove_member"_s))) {
        setActionMessage(*refusal);
        return;
    }
    // An outdated context ends the call silently: the member it describes is no longer the one on
    // screen.
    if (!removalContextIsCurrent(context) || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    performMemberRemoval(context, deleteBranch);
}

// Releases the member's pane first and only then, if asked, removes its worktree. The checks are
// repeated between the steps, because the selection and the roster can change while the tool runs.
QCoro::Task<> CrewControlManager::performMemberRemoval(MemberRemovalContext context,
                                                       bool deleteBranch)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Checked once more although removeMember has just done so: setting the lock emitted a signal,
    // and its receivers may have changed the roster or the scope.
    if (!removalContextIsCurrent(context)) {
        setMutationInFlight(false);
        co_return;
    }
    const QStringList release{u"crew"_s, u"release"_s, u"--pane"_s, context.paneId};
    QCoro::Task<RunResult> releasing = m_runner.runCLI(release);
    const RunResult released = co_await releasing;
    if (!*alive)
        co_return;
    // Asks for the scope anew at each use. A copy taken once would still hold the values from
    // before a suspension and defeat the checks below.
    const auto scope = [this] { return m_deps.scope(); };
    // Stands before the exit code test, so after a switch to another machine or source neither a
    // failure nor a success of the old target is shown there. The roster is not part of this
    // check, since the member may rightly be gone from it after the release.
    if (!context.targetUnchanged(scope().machine, scope().tmuxSource)) {
        setMutationInFlight(false);
        co_return;
    }
    if (released.exitCode != 0) {
        setActionMessage(CrewCommandRunner::failureMessage(released.stdoutText, released.stderrText,
                                                           u"remove member failed"_s));
        setMutationInFlight(false);
        co_return;
    }
    setActionMessage(localized(u"macos.agents.member_removed"_s));
    // Deleting the branch needs the user's wish, a slug, a worktree that still passes the check
    // against the current roster and scope, and a directory that exists on disk. If any of these
    // is missing the member is still removed and the worktree is simply left as it is.
    if (deleteBranch && context.worktreeSlug &&
        context.worktreeRemovalStillSafe(m_crews, scope().machine, scope().tmuxSource) &&
        context.worktreePath && QFileInfo::exists(*context.worktreePath)) {
        const QStringList remove{u"crew"_s, u"worktree"_s, u"remove"_s, *context.worktreeSlug,
                                 u"--local-only"_s};
        QCoro::Task<RunResult> removing = m_runner.runCLI(remove);
        const RunResult removed = co_await removing;
        if (!*alive)
            co_return;
        // The release is already done and is not taken back. A failed removal of the worktree only
        // replaces the success message.
        if (removed.exitCode != 0)
            setActionMessage(CrewCommandRunner::failureMessage(
                removed.stdoutText, removed.stderrText, localized(u"macos.agents.branch_dirty"_s)));
        else if (removed.stdoutText.contains(u"KEEPING BRANCH"_s))
            setActionMessage(localized(u"macos.agents.branch_unmerged_kept"_s) + u'\n' +
                             removed.stdoutText);
    }
    // Reached whether or not the worktree was removed, because the released member has changed the
    // roster in either case.
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    if (*alive)
        setMutationInFlight(false);
}

// ---- Checks before a team is made ----

std::optional<QString> CrewControlManager::activeTmuxSource() const
{
    // A remote machine has no value here. Locally the settings model is asked first, and the
    // source in the scope is used only when there is no model.
    const CrewRosterScope scope = m_deps.scope();
    if (!scope.machine.isLocal())
        return std::nullopt;
    return m_deps.tmuxSource ? m_deps.tmuxSource->currentSource() : scope.tmuxSource;
}

QCoro::Task<ControlResult<QString>> CrewControlManager::checkStarterTeamSource()
{
    // A guarded pointer, because the model may be destroyed while its refresh is awaited. It turns
    // null in that case, which is why it is tested a second time below.
    QPointer<TmuxSourceSettingsModel> settings = m_deps.tmuxSource;
    if (settings) {
        QCoro::Task<> refreshing = settings->refreshSources({});
        co_await refreshing;
        // An error found by the refresh is returned before the source is read, so a source that
        // could not be confirmed is not passed on as a good one.
        if (settings && settings->lastError())
            co_return std::unexpected(ControlPlaneError::requestFailed(*settings->lastError()));
    }
    if (const auto source = activeTmuxSource())
        co_return *source;
    // With a remote machine selected there is no source to return, and the caller gets the same
    // key that submitStarterTeamOperation uses for a changed source.
    co_return std::unexpected(ControlPlaneError::requestFailed(u"starter_team.source_changed"_s));
}

QCoro::Task<ControlResult<GuidedStarterTeamReceipt>>
CrewControlManager::submitStarterTeamOperation(GuidedStarterTeamOperation operation) const
{
    // The operation carries the source it was prepared for. It is sent only if that is still the
    // active one; otherwise the team would be created in a tmux source the user did not agree to.
    const std::optional<QString> source = activeTmuxSource();
    if (!source || *source != operation.source)
        co_return std::unexpected(ControlPlaneError::requestFailed(u"starter_team.source_changed"_s));
    QCoro::Task<ControlResult<GuidedStarterTeamReply>> submitting =
        m_deps.client.request<GuidedStarterTeamReply>(
            u"crew"_s, toArguments(operation.requestBody()), kStarterTeamTimeout);
    const ControlResult<GuidedStarterTeamReply> reply = co_await submitting;
    if (!reply)
        co_return std::unexpected(reply.error());
    // Only the status part of the reply is handed on; a failed call keeps its original error.
    co_return reply->status;
}

QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
CrewControlManager::agentUsability(QList<QString> kinds, bool refresh) const
{
    // An empty question gets an empty answer without a request to the daemon.
    if (kinds.isEmpty())
        co_return QList<ControlPlaneCore::AgentSettings::Availability>();
    // The one refresh argument feeds both flags of the call, so callers can ask for both or
    // neither.
    QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>> asking =
        m_deps.client.checkAgentUsability(kinds, refresh, refresh);
    const auto answered = co_await asking;
    if (!answered)
        co_return std::unexpected(answered.error());
    // The answer may cover more kinds than were asked for, so it is filtered. The order is that of
    // the answer, and a kind the daemon said nothing about is missing from the result, so callers
    // should look entries up by id and not by position.
    QList<ControlPlaneCore::AgentSettings::Availability> asked;
    for (const auto &entry : *answered) {
        if (kinds.contains(entry.id))
            asked.append(entry);
    }
    co_return asked;
}

QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
CrewControlManager::checkAgentUsability(QList<QString> kinds) const
{
    // Asks for a fresh check. This is a plain function that returns the task of agentUsability, so
    // the list is moved on and no coroutine of its own is needed.
    return agentUsability(std::move(kinds), true);
}

QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
CrewControlManager::cachedAgentUsability(QList<QString> kinds) const
{
    // Same question without the refresh, for callers that can do with what the daemon already
    // knows.
    return agentUsability(std::move(kinds), false);
}

QCoro::Task<ControlResult<ScenarioTeamTemplate::Catalog>>
CrewControlManager::fetchScenarioTemplates() const
{
    // Hands the client's task straight to the caller, errors included. No timeout is given, so the
    // client's default applies, unlike for the creation requests above.
    return m_deps.client.request<ScenarioTeamTemplate::Catalog>(
        u"crew"_s, toArguments(QJsonObject{{u"action"_s, u"templates"_s}}));
}

} // namespace VaskelDesktop
