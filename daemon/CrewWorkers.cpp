#include "CrewWorkers.h"

#include "CrewCreate.h"
#include "CrewRegistryWriter.h"
#include "CrewWorktrees.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxPanes.h"

#include <BrivaneCore/JsonFields.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace Daemon::CrewWorkers {

namespace {

Q_LOGGING_CATEGORY(lcWorkers, "vaskel.daemon.crew.workers")

using ControlPlaneCore::CrewRegistryRecord;
using ControlPlaneCore::PaneEntry;

/// The most add-worker replies kept for repeated request ids; the oldest go first.
constexpr qsizetype kKeptReplies = 500;

std::optional<PaneEntry> paneById(const QList<PaneEntry> &panes, const QString &paneId)
{
    for (const PaneEntry &pane : panes) {
        if (pane.paneId == paneId)
            return pane;
    }
    return std::nullopt;
}

/// The folder a pane was started in, else the folder it is in now.
QCoro::Task<QString> paneFolder(std::shared_ptr<Tmux> tmux, QString paneId)
{
    const QCoro::Task<TmuxResult> asking =
        tmux->run({u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
                   u"#{pane_start_path}\t#{pane_current_path}"_s});
    const TmuxResult result = co_await asking;
    const QStringList folders = QString::fromUtf8(result.output).trimmed().split(u'\t');
    for (const QString &folder : folders) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            co_return folder;
    }
    co_return QString();
}

qsizetype workerCount(const CrewRegistryRecord &crew)
{
    qsizetype workers = 0;
    for (const auto &member : crew.members) {
        if (member.paneId != crew.managerPaneId && member.role != u"manager"_s)
            ++workers;
    }
    return workers;
}

/// What an add-worker request asks for, checked.
struct AddRequest
{
    qint64 count = 1;
    std::optional<QString> agent;
    std::optional<QString> worktree;
};

std::expected<AddRequest, CrewActionAck> readAddRequest(const QJsonObject &args)
{
    const auto invalid = [](const QString &text) {
        return std::unexpected(CrewActionAck::refused(text, u"invalid_request"_s));
    };
    AddRequest request;
    const QJsonValue count = args.value("count"_L1);
    if (!count.isUndefined() && !count.isNull()) {
        const std::optional<qint64> given = BrivaneCore::jsonInteger(count);
        if (!given || *given < 1)
            return invalid(u"count must be a whole number from 1"_s);
        request.count = *given;
    }
    for (const auto &[key, field] :
         {std::pair{"agent"_L1, &request.agent}, std::pair{"worktree"_L1, &request.worktree}}) {
        const QJsonValue value = args.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return invalid(QString(key) + u" must be a string"_s);
        if (!value.toString().isEmpty())
            *field = value.toString();
    }
    if (request.worktree && request.count != 1)
        return invalid(u"a worktree takes one worker"_s);
    return request;
}

/// Where and how the new workers start.
struct AddPlan
{
    QString managerPane;
    CrewMemberLaunch launch;
};

/// The plan for adding `request` to the crew `crewId`: the crew must be registered, stay within
/// its worker cap and have its manager pane, and the agent must be installed.
QCoro::Task<std::expected<AddPlan, CrewActionAck>> planAddition(CrewStatePtr state, QString crewId,
                                                                AddRequest request)
{
    const auto found = findCrew(state->dataHome, crewId);
    if (!found)
        co_return std::unexpected(CrewActionAck::refused(found.error(), u"registry_failed"_s));
    if (!*found)
        co_return std::unexpected(
            CrewActionAck::refused(u"no crew "_s + crewId, u"crew_not_found"_s));
    const CrewRegistryRecord &crew = **found;
    const qsizetype limit = crew.crewId == u"ceo"_s || crew.project == u"ceo"_s
                                ? CrewCreateRequest::kMaxCeoWorkers
                                : CrewCreateRequest::kMaxWorkers;
    if (workerCount(crew) + request.count > limit) {
        co_return std::unexpected(CrewActionAck::refused(
            u"crew %1 has %2 of at most %3 workers"_s.arg(crewId).arg(workerCount(crew)).arg(limit),
            u"worker_cap_reached"_s));
    }
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const auto panes = co_await listing;
    if (!panes)
        co_return std::unexpected(CrewActionAck::refused(panes.error(), u"tmux_failed"_s));
    const std::optional<PaneEntry> manager = paneById(*panes, crew.managerPaneId);
    if (!manager) {
        co_return std::unexpected(CrewActionAck::refused(
            u"the manager pane of crew "_s + crewId + u" is gone"_s, u"manager_missing"_s));
    }
    const QString kind = request.agent.value_or(manager->agentKind.value_or(u"claude"_s));
    const AgentKind *known = AgentCatalog::find(kind);
    if (!known || known->executable.isEmpty())
        co_return std::unexpected(
            CrewActionAck::refused(u"unknown agent kind: "_s + kind, u"invalid_request"_s));
    QString folder = CrewRegistryWriter::extra(state->dataHome, crewId)
                         .value_or(QJsonObject())
                         .value("folder"_L1)
                         .toString();
    if (folder.isEmpty()) {
        const QCoro::Task<QString> asking = paneFolder(state->tmux, crew.managerPaneId);
        folder = co_await asking;
    }
    AddPlan plan{crew.managerPaneId,
                 {crewId, crew.project, folder, kind, u"worker"_s,
                  crew.workerModel.value_or(QString()), crew.managerModel.value_or(QString())}};
    if (const auto probe = crewMemberSpawn(*state, plan.launch); !probe)
        co_return std::unexpected(CrewActionAck::refused(probe.error(), u"agent_not_installed"_s));
    co_return plan;
}

/// Starts `count` workers of `plan` beside its manager; the new panes, and the last failure.
QCoro::Task<std::pair<QStringList, QString>> startWorkers(CrewStatePtr state, AddPlan plan,
                                                          qint64 count)
{
    QStringList started;
    QString lastError;
    for (qint64 i = 0; i < count; ++i) {
        auto spawn = crewMemberSpawn(*state, plan.launch);
        if (!spawn) {
            lastError = spawn.error();
            continue;
        }
        spawn->paneOptions.append({QString::fromLatin1(kCrewManagerOption), plan.managerPane});
        const QCoro::Task<std::expected<QString, QString>> splitting =
            splitPane(state->tmux, plan.managerPane, *spawn);
        const std::expected<QString, QString> pane = co_await splitting;
        if (!pane) {
            lastError = pane.error();
            qCWarning(lcWorkers).noquote()
                << "a worker of" << plan.launch.crewId << "did not start:" << pane.error();
            continue;
        }
        started.append(*pane);
    }
    co_return std::pair{started, lastError};
}

QCoro::Task<CrewActionAck> addWorkers(CrewStatePtr state, QJsonObject args, QString crewId)
{
    const auto request = readAddRequest(args);
    if (!request)
        co_return request.error();
    const QCoro::Task<std::expected<AddPlan, CrewActionAck>> planning =
        planAddition(state, crewId, *request);
    auto plan = co_await planning;
    if (!plan)
        co_return plan.error();

    std::optional<CrewWorktreeRow> tree;
    if (request->worktree) {
        const auto recorded = CrewRegistryWriter::worktrees(state->dataHome);
        if (!recorded)
            co_return CrewActionAck::refused(recorded.error(), u"registry_failed"_s);
        const QCoro::Task<std::expected<CrewWorktreeRow, CrewActionAck>> adding =
            CrewWorktrees::add(state->environment, state->dataHome, crewId, plan->launch.folder,
                               *request->worktree, *recorded);
        auto added = co_await adding;
        if (!added)
            co_return added.error();
        tree = *added;
        plan->launch.folder = tree->path;
    }

    const QCoro::Task<std::pair<QStringList, QString>> starting =
        startWorkers(state, *plan, request->count);
    const auto [started, lastError] = co_await starting;
    if (started.isEmpty()) {
        if (tree) {
            const QCoro::Task<std::expected<QString, QString>> undoing =
                CrewWorktrees::remove(state->environment, state->dataHome, *tree);
            co_await undoing;
        }
        co_return CrewActionAck::refused(u"no worker started: "_s + lastError, u"tmux_failed"_s);
    }
    QList<CrewMemberRow> members;
    for (const QString &pane : started)
        members.append({{}, pane, u"worker"_s, plan->launch.model});
    QList<CrewWorktreeRow> trees;
    if (tree) {
        tree->paneId = started.first();
        trees.append(*tree);
    }
    const auto added = CrewRegistryWriter::addMembers(state->dataHome, crewId, members, trees);
    if (!added || !*added) {
        // Workers the registry does not list would show as loose panes: take them down.
        for (const QString &pane : started) {
            const QCoro::Task<TmuxResult> killing =
                state->tmux->run({u"kill-pane"_s, u"-t"_s, pane});
            co_await killing;
        }
        co_return CrewActionAck::refused(added ? u"crew "_s + crewId + u" left the registry"_s
                                               : added.error(),
                                         u"registry_failed"_s);
    }
    qCInfo(lcWorkers).noquote() << "added" << started.join(u' ') << "to" << crewId;
    CrewActionAck ack;
    ack.ok = true;
    ack.crewId = crewId;
    ack.partial = started.size() < request->count;
    ack.startupState = *ack.partial ? u"partial"_s : u"started"_s;
    co_return ack;
}

} // namespace

QCoro::Task<CommandOutcome> addWorker(CrewStatePtr state, QJsonObject args)
{
    const auto crewId = stringArgument(args, "crewId"_L1);
    if (!crewId)
        co_return CommandOutcome::ok(
            CrewActionAck::refused(crewId.error(), u"invalid_request"_s).toJson());
    const QJsonValue requestValue = args.value("requestId"_L1);
    const QString requestId = requestValue.toString();
    if (!requestId.isEmpty()) {
        if (const auto it = state->addWorkerReplies.constFind(requestId);
            it != state->addWorkerReplies.cend())
            co_return CommandOutcome::ok(*it);
        if (state->addWorkerRunning.contains(requestId)) {
            co_return CommandOutcome::ok(CrewActionAck::refused(u"add-worker request "_s +
                                                                    requestId +
                                                                    u" is still running"_s,
                                                                u"request_in_progress"_s)
                                             .toJson());
        }
    }
    if (state->changing.contains(*crewId)) {
        co_return CommandOutcome::ok(
            CrewActionAck::refused(u"crew "_s + *crewId + u" is being changed; try again"_s,
                                   u"crew_busy"_s)
                .toJson());
    }
    state->changing.insert(*crewId);
    if (!requestId.isEmpty())
        state->addWorkerRunning.insert(requestId);
    const QCoro::Task<CrewActionAck> adding = addWorkers(state, args, *crewId);
    const QJsonObject reply = (co_await adding).toJson();
    state->changing.remove(*crewId);
    if (!requestId.isEmpty()) {
        state->addWorkerRunning.remove(requestId);
        state->addWorkerReplies.insert(requestId, reply);
        state->addWorkerOrder.append(requestId);
        while (state->addWorkerOrder.size() > kKeptReplies)
            state->addWorkerReplies.remove(state->addWorkerOrder.takeFirst());
    }
    co_return CommandOutcome::ok(reply);
}

QCoro::Task<CommandOutcome> release(CrewStatePtr state, QJsonObject args)
{
    const QString paneId = args.value("paneId"_L1).toString();
    if (!isPaneId(paneId))
        co_return CommandOutcome::fail(u"invalid paneId: expected \"%\" and digits"_s);
    const auto crews = registryCrews(state->dataHome);
    if (!crews)
        co_return CommandOutcome::ok(
            CrewActionAck::refused(crews.error(), u"registry_failed"_s).toJson());
    for (const CrewRegistryRecord &crew : *crews) {
        const bool member = std::any_of(crew.members.cbegin(), crew.members.cend(),
                                        [&](const auto &m) { return m.paneId == paneId; });
        if (!member)
            continue;
        if (crew.managerPaneId == paneId) {
            co_return CommandOutcome::ok(
                CrewActionAck::refused(paneId + u" is the manager of crew "_s + crew.crewId +
                                           u"; only workers are released"_s,
                                       u"manager_release"_s)
                    .toJson());
        }
        TerminalAttachRegistry::noteRemoval(paneId, u"pane_deleted"_s);
        const QCoro::Task<TmuxResult> killing = state->tmux->run({u"kill-pane"_s, u"-t"_s, paneId});
        if (const TmuxResult killed = co_await killing; !killed.ok())
            TerminalAttachRegistry::takeRemovalReason(paneId);
        const auto removed = CrewRegistryWriter::removeMember(state->dataHome, crew.crewId, paneId);
        if (!removed)
            co_return CommandOutcome::ok(
                CrewActionAck::refused(removed.error(), u"registry_failed"_s).toJson());
        qCInfo(lcWorkers).noquote() << "released" << paneId << "from" << crew.crewId;
        CrewActionAck ack;
        ack.ok = true;
        ack.crewId = crew.crewId;
        co_return CommandOutcome::ok(ack.toJson());
    }
    co_return CommandOutcome::ok(
        CrewActionAck::refused(paneId + u" is not a member of any crew"_s, u"not_a_member"_s)
            .toJson());
}

QCoro::Task<CommandOutcome> replace(CrewStatePtr state, QJsonObject args)
{
    const QString paneId = args.value("paneId"_L1).toString();
    if (!isPaneId(paneId))
        co_return CommandOutcome::fail(u"invalid paneId: expected \"%\" and digits"_s);
    const auto refused = [](const QString &text, const QString &code) {
        return CommandOutcome::ok(CrewActionAck::refused(text, code).toJson());
    };
    const QCoro::Task<TmuxResult> asking =
        state->tmux->run({u"display-message"_s, u"-p"_s, u"#{socket_path}\t#{pid}"_s});
    const TmuxResult server = co_await asking;
    const QStringList live = QString::fromUtf8(server.output).trimmed().split(u'\t');
    const QString socket = args.value("tmuxSocket"_L1).toString();
    const QString pid = args.value("tmuxServerPid"_L1).toString();
    const bool sameSocket = live.size() == 2 && !socket.isEmpty() &&
                            (socket == live[0] || QFileInfo(socket).canonicalFilePath() ==
                                                      QFileInfo(live[0]).canonicalFilePath());
    if (!server.ok() || !sameSocket || pid.isEmpty() || pid != live.value(1)) {
        co_return refused(u"TMUX does not name this daemon's running tmux server"_s,
                          u"foreign_tmux_server"_s);
    }
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const auto panes = co_await listing;
    if (!panes)
        co_return refused(panes.error(), u"tmux_failed"_s);
    const std::optional<PaneEntry> pane = paneById(*panes, paneId);
    if (!pane || !pane->crewId)
        co_return refused(paneId + u" is not a crew pane"_s, u"not_a_member"_s);
    if (pane->role == u"manager"_s)
        co_return refused(paneId + u" is a manager; restore it with restore-manager"_s,
                          u"manager_replace"_s);
    if (!pane->paneDead.value_or(false))
        co_return refused(paneId + u" is still running"_s, u"pane_running"_s);
    const QString kind = args.value("kind"_L1).toString().trimmed().toLower();
    const QString model = args.value("observedModel"_L1).toString(pane->model.value_or(QString()));
    const QCoro::Task<QString> locating = paneFolder(state->tmux, paneId);
    const QString folder = co_await locating;
    const auto spawn =
        crewMemberSpawn(*state, {*pane->crewId, pane->crewProject.value_or(QString()), folder, kind,
                                 u"worker"_s, model, pane->managerModel.value_or(QString())});
    if (!spawn)
        co_return refused(spawn.error(), u"agent_not_installed"_s);
    QStringList respawn{u"respawn-pane"_s, u"-t"_s, paneId, u"-e"_s, u"COLORTERM=truecolor"_s};
    if (!folder.isEmpty())
        respawn += {u"-c"_s, Tmux::formatLiteral(folder)};
    respawn += u"--"_s;
    if (spawn->command.size() == 1)
        respawn += u"/usr/bin/env"_s;
    respawn += spawn->command;
    const QCoro::Task<TmuxResult> restarting = state->tmux->runSequence(
        {Tmux::escapedArguments(respawn),
         Tmux::escapedArguments({u"set-option"_s, u"-p"_s, u"-t"_s, paneId,
                                 QString::fromLatin1(kAgentKindOption), kind}),
         Tmux::escapedArguments({u"set-option"_s, u"-p"_s, u"-t"_s, paneId,
                                 QString::fromLatin1(kModelOption), model})});
    if (const TmuxResult restarted = co_await restarting; !restarted.ok())
        co_return refused(restarted.errorText(), u"tmux_failed"_s);
    qCInfo(lcWorkers).noquote() << "restarted" << kind << "in" << paneId;
    CrewActionAck ack;
    ack.ok = true;
    ack.crewId = *pane->crewId;
    ack.startupState = u"started"_s;
    co_return CommandOutcome::ok(ack.toJson());
}

} // namespace Daemon::CrewWorkers
