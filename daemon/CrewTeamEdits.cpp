/*
 * Carries out the "crew" actions that rename, disband or repair a whole crew, set one worker's
 * role, and serve the catalog lists. The editing actions check their arguments first and then work
 * on two stores: the crew registry under the data home and the live tmux panes. Both manager
 * actions go through restartManager, which reuses the manager's pane or starts a new one and then
 * repoints the registry and the panes' marks at it. Bad input and failed steps come back inside a
 * JSON reply of a command that itself succeeded, so callers must read "ok" in the body.
 */
#include "CrewTeamEdits.h"

#include "CrewCatalogs.h"
#include "CrewCreate.h"
#include "CrewRegistryWriter.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxPanes.h"

#include <ControlPlaneCore/CommandResults.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Daemon::CrewTeamEdits {

namespace {

Q_LOGGING_CATEGORY(lcTeamEdits, "vaskel.daemon.crew.edits")

using ControlPlaneCore::CrewRegistryRecord;
using ControlPlaneCore::PaneEntry;


// The outcome is ok because the command was answered; the refusal and its code are in the body.
CommandOutcome refusedAck(const QString &text, const QString &code)
{
    return CommandOutcome::ok(CrewActionAck::refused(text, code).toJson());
}

// Turns an optional error into the short reply: nullopt gives {"ok": true}, a text gives {"ok":
// false, "error": text}.
CommandOutcome okOrError(const std::optional<QString> &error)
{
    QJsonObject reply{{"ok"_L1, !error}};
    if (error)
        reply.insert("error"_L1, *error);
    return CommandOutcome::ok(reply);
}

// Looks for the target as a crew id through the whole list before trying it as a project. With one
// pass, a crew whose project happens to equal another crew's id could win just by standing earlier
// in the list. Among crews of one project the first is returned.
std::optional<CrewRegistryRecord> crewBy(const QList<CrewRegistryRecord> &crews,
                                         const QString &target)
{
    for (const CrewRegistryRecord &crew : crews) {
        if (crew.crewId == target)
            return crew;
    }
    for (const CrewRegistryRecord &crew : crews) {
        if (crew.project == target)
            return crew;
    }
    return std::nullopt;
}

/// The project as the console names it, in curly quotes.
QString quoted(const QString &project)
{
    return u"\u201c"_s + project + u"\u201d"_s;
}

// How a manager restart ended. When `error` is set, `paneId` is empty; without an error it names
// the pane the manager now runs in. `kind` and `model` are filled before the spawn is attempted,
// so a late failure can carry them as well.
struct ManagerRestart
{
    std::optional<QString> error;
    QString paneId;
    QString kind;
    QString model;
};

// Builds the tmux call that runs `spawn` in the existing pane `paneId`, which keeps its id. `kill`
// must be true for a pane whose process still runs, since tmux refuses to respawn an active pane
// without -k.
QStringList respawnArguments(const QString &paneId, const SpawnRequest &spawn, bool kill)
{
    QStringList respawn{u"respawn-pane"_s};
    if (kill)
        respawn += u"-k"_s;
    respawn += {u"-t"_s, paneId, u"-e"_s, u"COLORTERM=truecolor"_s};
    // With no folder given, -c is left out and tmux picks the directory itself. tmux expands
    // formats in this argument, hence formatLiteral.
    if (!spawn.startFolder.isEmpty())
        respawn += {u"-c"_s, Tmux::formatLiteral(spawn.startFolder)};
    // Ends tmux's own options, so that a command word starting with a hyphen is not read as one.
    respawn += u"--"_s;
    // tmux hands a lone command argument to a shell but runs two or more directly. Putting env in
    // front turns a one-word command into two words, so it too runs without a shell parsing it.
    if (spawn.command.size() == 1)
        respawn += u"/usr/bin/env"_s;
    return Tmux::escapedArguments(respawn + spawn.command);
}

/// Starts the manager of `crew` again: in its own pane when it is there (a running agent only
/// when `restartRunning`), else in a new pane beside the crew's other panes.
QCoro::Task<ManagerRestart> restartManager(CrewStatePtr state, CrewRegistryRecord crew,
                                           bool restartRunning)
{
    // `state` and `crew` are taken by value: the coroutine suspends several times, and its copies
    // must outlive the caller's arguments.
    ManagerRestart outcome;
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const auto panes = co_await listing;
    if (!panes) {
        outcome.error = panes.error();
        co_return outcome;
    }
    // An unreadable or missing entry becomes an empty object, so the kind and folder below fall
    // back to their defaults instead of stopping the restart.
    const QJsonObject extra =
        CrewRegistryWriter::extra(state->dataHome, crew.crewId).value_or(QJsonObject());
    std::optional<PaneEntry> manager;
    std::optional<PaneEntry> beside;
    // One pass finds the manager's pane by the id in the registry, dead or alive, and the first
    // other pane that carries the crew's mark. That second pane matters when the manager's own is
    // gone: it shows which window the new one belongs in.
    for (const PaneEntry &pane : *panes) {
        if (pane.paneId == crew.managerPaneId)
            manager = pane;
        else if (pane.crewId == crew.crewId && !beside)
            beside = pane;
    }
    // The agent seen in the pane wins over the kind stored with the crew, and "claude" is the last
    // resort. A pane listed as running one kind is therefore restarted with that kind even if the
    // registry holds another.
    outcome.kind = manager && manager->agentKind
                       ? *manager->agentKind
                       : extra.value("managerKind"_L1).toString(u"claude"_s);
    outcome.model = crew.managerModel.value_or(QString());
    // The crew's folder may have been deleted or moved since it was created; the agent then starts
    // in the home folder rather than in a directory that is not there.
    QString folder = extra.value("folder"_L1).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = state->home;
    // The model fills both the member's own and the manager's model. `task` is left out, so a
    // restarted manager is not given a first goal again.
    auto spawn = crewMemberSpawn(*state, {crew.crewId, crew.project, folder, outcome.kind,
                                          u"manager"_s, outcome.model, outcome.model});
    if (!spawn) {
        outcome.error = spawn.error();
        co_return outcome;
    }
    if (manager) {
        // A pane without a dead flag counts as running, so it is refused or killed rather than
        // respawned as if it were free.
        const bool running = !manager->paneDead.value_or(false);
        if (running && !restartRunning) {
            outcome.error = u"The manager of "_s + quoted(crew.project) + u" is running."_s;
            co_return outcome;
        }
        // `running` decides on -k: a dead pane is respawned as it is, a live agent is killed
        // first.
        const QCoro::Task<TmuxResult> restarting =
            state->tmux->run(respawnArguments(manager->paneId, *spawn, running));
        if (const TmuxResult restarted = co_await restarting; !restarted.ok()) {
            outcome.error = restarted.errorText();
            co_return outcome;
        }
        // The pane id has not changed, so the registry and the marks on the workers still point at
        // the right pane and need no update.
        outcome.paneId = manager->paneId;
        qCInfo(lcTeamEdits).noquote()
            << "restarted the manager of" << crew.crewId << "in" << manager->paneId;
        co_return outcome;
    }
    // The manager's pane is gone. The new one splits the window of a remaining crew pane, or opens
    // a window named after the project when the crew has none left.
    spawn->windowName = crew.project;
    const QCoro::Task<std::expected<QString, QString>> starting =
        beside ? splitPane(state->tmux, beside->paneId, *spawn) : spawnPane(state->tmux, *spawn);
    const std::expected<QString, QString> pane = co_await starting;
    if (!pane) {
        outcome.error = pane.error();
        co_return outcome;
    }
    // Both the old and the new id are passed. The registry moves before the marks below, so a
    // failure here leaves the workers' marks as they were.
    if (const auto moved = CrewRegistryWriter::replaceManager(state->dataHome, crew.crewId,
                                                              crew.managerPaneId, *pane);
        !moved) {
        outcome.error = moved.error();
        co_return outcome;
    }
    // Each crew pane carries its manager's id as a pane option. The new pane points at itself, and
    // the crew's other panes are moved over to it. `panes` was listed before the spawn, so the new
    // pane is not in it and needs its own entry.
    QList<QStringList> marks;
    marks.append(
        {u"set-option"_s, u"-p"_s, u"-t"_s, *pane, QString::fromLatin1(kCrewManagerOption), *pane});
    for (const PaneEntry &member : *panes) {
        if (member.crewId == crew.crewId)
            marks.append({u"set-option"_s, u"-p"_s, u"-t"_s, member.paneId,
                          QString::fromLatin1(kCrewManagerOption), *pane});
    }
    const QCoro::Task<TmuxResult> marking = state->tmux->runSequence(marks);
    co_await marking;
    outcome.paneId = *pane;
    qCInfo(lcTeamEdits).noquote() << "started a new manager for" << crew.crewId << "in" << *pane;
    co_return outcome;
}

} // namespace

QCoro::Task<CommandOutcome> setSpecialization(CrewStatePtr state, QJsonObject args)
{
    // When both ids are bad, the reply names crewId.
    const auto crewId = stringArgument(args, "crewId"_L1);
    const auto memberId = stringArgument(args, "memberId"_L1);
    if (!crewId || !memberId)
        co_return refusedAck(!crewId ? crewId.error() : memberId.error(), u"invalid_request"_s);
    // Null or a blank string leaves `specialization` empty, which clears the role. A missing key
    // is neither null nor a string in Qt's JSON, so it is refused instead of clearing by accident.
    const QJsonValue value = args.value("specialization"_L1);
    std::optional<QString> specialization;
    if (value.isString() && !value.toString().trimmed().isEmpty()) {
        specialization = value.toString().trimmed();
        // A role is a short lower-case word: it names the worker in prompts and file names.
        static const QRegularExpression role(u"^[a-z][a-z0-9-]{0,31}$"_s);
        // One letter and up to 31 more characters make the limit of 32. "qa-2" passes; "2nd-qa"
        // fails on its first character and "QA" on its case.
        if (!role.match(*specialization).hasMatch()) {
            co_return refusedAck(u"specialization must be 1 to 32 lower-case letters, digits or "
                                 u"hyphens, starting with a letter"_s,
                                 u"invalid_request"_s);
        }
    } else if (!value.isNull() && !value.isString()) {
        co_return refusedAck(u"specialization must be a string or null"_s, u"invalid_request"_s);
    }
    // The result has two levels: an error means the registry could not be changed, while false
    // means it holds no such member. They get different codes so that the caller can tell them
    // apart.
    const auto set =
        CrewRegistryWriter::setSpecialization(state->dataHome, *crewId, *memberId, specialization);
    if (!set)
        co_return refusedAck(set.error(), u"registry_failed"_s);
    if (!*set)
        co_return refusedAck(u"no member "_s + *memberId + u" in crew "_s + *crewId,
                             u"member_not_found"_s);
    CrewActionAck ack;
    ack.ok = true;
    ack.crewId = *crewId;
    co_return CommandOutcome::ok(ack.toJson());
}

// The lists depend on neither the crews nor the arguments, so both parameters stay unnamed. The
// co_return makes this a coroutine with the same signature as the other actions.
QCoro::Task<CommandOutcome> specializationOptions(CrewStatePtr, QJsonObject)
{
    co_return CommandOutcome::ok(CrewCatalogs::specializationOptions());
}

QCoro::Task<CommandOutcome> rename(CrewStatePtr state, QJsonObject args)
{
    const auto crewId = stringArgument(args, "crewId"_L1);
    if (!crewId)
        co_return okOrError(crewId.error());
    const QJsonValue name = args.value("displayName"_L1);
    if (!name.isString())
        co_return okOrError(u"displayName must be a string"_s);
    // Display names follow the rules for project names. The refusal text speaks of "project", so
    // that word is swapped for the argument the caller actually sent.
    if (const auto refused = projectNameRefusal(name.toString()))
        co_return okOrError(QString(*refused).replace(u"project"_s, u"displayName"_s));
    const QString displayName = name.toString().trimmed();
    // The record is needed for its manager pane, through which tmux finds the window to rename.
    const auto crew = findCrew(state->dataHome, *crewId);
    if (!crew)
        co_return okOrError(crew.error());
    if (!*crew)
        co_return okOrError(u"no crew "_s + *crewId);
    // The registry is written before tmux is touched, so a failed write leaves the window with its
    // old name.
    const auto set = CrewRegistryWriter::setDisplayName(state->dataHome, *crewId, displayName);
    if (!set)
        co_return okOrError(set.error());
    // The window carries the name too; the registry's is the one that counts.
    const QCoro::Task<TmuxResult> renaming = state->tmux->runSequence(
        {{u"rename-window"_s, u"-t"_s, (*crew)->managerPaneId, Tmux::formatLiteral(displayName)},
         {u"set-option"_s, u"-w"_s, u"-t"_s, (*crew)->managerPaneId,
          QString::fromLatin1(kCrewNameOption), displayName}});
    // The result is not looked at: with the manager's pane gone there is no window to rename, yet
    // the crew has its new name.
    co_await renaming;
    co_return okOrError(std::nullopt);
}

QCoro::Task<CommandOutcome> disband(CrewStatePtr state, QJsonObject args)
{
    // Starts as a failure, so each early return needs to fill in just the error.
    ControlPlaneCore::CrewDisbandResult result{u"crew-disband"_s, false, std::nullopt};
    const auto project = stringArgument(args, "project"_L1);
    if (!project) {
        result.error = project.error();
        co_return CommandOutcome::ok(result.toJson());
    }
    const auto crews = registryCrews(state->dataHome);
    if (!crews) {
        result.error = crews.error();
        co_return CommandOutcome::ok(result.toJson());
    }
    // A project can have more than one crew in the registry, so all their ids are collected.
    QStringList crewIds;
    for (const CrewRegistryRecord &crew : *crews) {
        if (crew.project == *project)
            crewIds.append(crew.crewId);
    }
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const auto panes = co_await listing;
    if (!panes) {
        result.error = panes.error();
        co_return CommandOutcome::ok(result.toJson());
    }
    // Panes are matched by crew id or by their project mark. The second catches a crew that still
    // has panes but no registry row, and its id joins the list so that later panes of that crew
    // match too.
    QStringList members;
    for (const PaneEntry &pane : *panes) {
        if (pane.crewId && (crewIds.contains(*pane.crewId) || pane.crewProject == *project)) {
            members.append(pane.paneId);
            if (!crewIds.contains(*pane.crewId))
                crewIds.append(*pane.crewId);
        }
    }
    // Reached with an empty list when neither the registry nor a pane knows the project. A crew
    // with rows but no panes goes on, and its rows are removed.
    if (crewIds.isEmpty()) {
        result.error = u"No agent team for "_s + quoted(*project) + u"."_s;
        co_return CommandOutcome::ok(result.toJson());
    }
    // Must come before the kills: once a pane is gone, its viewers may already have been told that
    // it simply exited.
    TerminalAttachRegistry::noteTeamRemoval(members);
    QList<QStringList> kills;
    for (const QString &pane : std::as_const(members))
        kills.append({u"kill-pane"_s, u"-t"_s, pane});
    // The panes are killed one by one in separate calls, so a pane that has already closed does
    // not keep the rest from being killed.
    for (const QStringList &kill : std::as_const(kills)) {
        const QCoro::Task<TmuxResult> killing = state->tmux->run(kill);
        co_await killing;
    }
    // The rows go last. If removing one fails, it and those after it stay, and a repeated request
    // finds them again by project.
    for (const QString &crewId : std::as_const(crewIds)) {
        if (const auto removed = CrewRegistryWriter::remove(state->dataHome, crewId); !removed) {
            result.error = removed.error();
            co_return CommandOutcome::ok(result.toJson());
        }
    }
    qCInfo(lcTeamEdits).noquote() << "disbanded" << crewIds.join(u' ') << "with"
                                  << members.join(u' ');
    result.ok = true;
    co_return CommandOutcome::ok(result.toJson());
}

QCoro::Task<CommandOutcome> restoreManager(CrewStatePtr state, QJsonObject args)
{
    const auto project = stringArgument(args, "project"_L1);
    if (!project)
        co_return okOrError(project.error());
    const auto crews = registryCrews(state->dataHome);
    if (!crews)
        co_return okOrError(crews.error());
    // The loop runs to the end, so among several crews of one project the last in the registry is
    // taken; crewBy returns the first.
    std::optional<CrewRegistryRecord> crew;
    for (const CrewRegistryRecord &each : *crews) {
        if (each.project == *project)
            crew = each;
    }
    if (!crew)
        co_return okOrError(u"No agent team for "_s + quoted(*project) + u"."_s);
    // False means a manager that is still running is left alone and the reply says that it is
    // running.
    const QCoro::Task<ManagerRestart> restarting = restartManager(state, *crew, false);
    const ManagerRestart restart = co_await restarting;
    co_return okOrError(restart.error);
}

QCoro::Task<CommandOutcome> recoverManager(CrewStatePtr state, QJsonObject args)
{
    ControlPlaneCore::CrewRecoverManagerResult result;
    result.ok = false;
    // A target that is missing or not a string reads as empty and gets the same refusal as a blank
    // one.
    const QString target = args.value("target"_L1).toString().trimmed();
    if (target.isEmpty()) {
        result.error = u"target must be a non-empty string"_s;
        co_return CommandOutcome::ok(result.toJson());
    }
    const auto crews = registryCrews(state->dataHome);
    if (!crews) {
        result.error = crews.error();
        co_return CommandOutcome::ok(result.toJson());
    }
    const std::optional<CrewRegistryRecord> crew = crewBy(*crews, target);
    if (!crew) {
        result.error = u"no crew "_s + target;
        co_return CommandOutcome::ok(result.toJson());
    }
    // Set before the restart, so that a failed recovery still tells the caller which crew the
    // target was resolved to.
    result.crewId = crew->crewId;
    result.project = crew->project;
    // True lets a running manager be killed and started again, which is what sets this action
    // apart from restoreManager.
    const QCoro::Task<ManagerRestart> restarting = restartManager(state, *crew, true);
    const ManagerRestart restart = co_await restarting;
    if (restart.error) {
        result.error = restart.error;
        co_return CommandOutcome::ok(result.toJson());
    }
    result.ok = true;
    result.accepted = true;
    // This may differ from the id the registry held before: a manager whose pane was gone now
    // lives in a new one.
    result.managerPaneId = restart.paneId;
    result.targetKind = restart.kind;
    result.targetModel = restart.model;
    co_return CommandOutcome::ok(result.toJson());
}

QCoro::Task<CommandOutcome> models(CrewStatePtr, QJsonObject)
{
    co_return CommandOutcome::ok(CrewCatalogs::models());
}

QCoro::Task<CommandOutcome> templates(CrewStatePtr, QJsonObject)
{
    co_return CommandOutcome::ok(CrewCatalogs::templates());
}

} // namespace Daemon::CrewTeamEdits
