#include "CrewCommands.h"

#include "AgentCatalog.h"
#include "CommandRegistry.h"
#include "CrewCreate.h"
#include "CrewGroups.h"
#include "CrewRegistryWriter.h"
#include "CrewState.h"
#include "CrewTeamEdits.h"
#include "CrewTopology.h"
#include "CrewWindows.h"
#include "CrewWorkers.h"
#include "DaemonContext.h"
#include "RegistrySchema.h"
#include "Tmux.h"
#include "TmuxPanes.h"
#include "TmuxSpawn.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcCrew, "vaskel.daemon.crew")

QString newCrewId()
{
    return u"crew-"_s + QString::number(QRandomGenerator::global()->generate64(), 16).left(10);
}

/// The panes' folder for spawned agents: the daemon's HOME when it is a folder.
QString homeFolder(const DaemonContext &context)
{
    const QString home = context.environment.value(u"HOME"_s);
    return QFileInfo(home).isDir() ? home : QDir::homePath();
}

std::expected<SpawnRequest, QString> memberSpawn(const CrewState &state,
                                                 const CrewCreateRequest &request,
                                                 const QString &crewId, const QString &kindId,
                                                 const QString &role, const QString &model)
{
    return crewMemberSpawn(state, {crewId, request.project, request.folder, kindId, role, model,
                                   request.managerModel.value_or(request.model), request.task});
}

/// Whether a live pane already belongs to a crew of `project`.
QCoro::Task<std::expected<bool, QString>> projectTaken(const Tmux &tmux, QString project)
{
    const QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> listing =
        listPanes(tmux);
    const auto panes = co_await listing;
    if (!panes)
        co_return std::unexpected(panes.error());
    for (const ControlPlaneCore::PaneEntry &pane : *panes) {
        if (pane.crewId && pane.crewProject == project)
            co_return true;
    }
    co_return false;
}

QCoro::Task<CrewActionAck> createCrew(CrewStatePtr state, CrewCreateRequest request)
{
    const QCoro::Task<std::expected<bool, QString>> checking =
        projectTaken(*state->tmux, request.project);
    const std::expected<bool, QString> taken = co_await checking;
    if (!taken)
        co_return CrewActionAck::refused(taken.error(), u"tmux_failed"_s);
    if (*taken || state->creating.contains(request.project)) {
        co_return CrewActionAck::refused(u"a crew for project "_s + request.project +
                                             u" already exists"_s,
                                         u"project_exists"_s);
    }
    if (const auto ensured = RegistrySchema::ensure(state->dataHome); !ensured)
        co_return CrewActionAck::refused(ensured.error(), u"registry_failed"_s);

    const QString crewId = newCrewId();
    const QString managerModel = request.managerModel.value_or(request.model);
    const auto managerSpawn =
        memberSpawn(*state, request, crewId, request.managerKind, u"manager"_s, managerModel);
    if (!managerSpawn)
        co_return CrewActionAck::refused(managerSpawn.error(), u"agent_not_installed"_s);
    QList<SpawnRequest> workerSpawns;
    for (const QString &kind : std::as_const(request.workerKinds)) {
        const auto spawn = memberSpawn(*state, request, crewId, kind, u"worker"_s, request.model);
        if (!spawn)
            co_return CrewActionAck::refused(spawn.error(), u"agent_not_installed"_s);
        workerSpawns.append(*spawn);
    }

    state->creating.insert(request.project);
    const QCoro::Task<std::expected<QString, QString>> spawning =
        spawnPane(state->tmux, *managerSpawn);
    const std::expected<QString, QString> manager = co_await spawning;
    if (!manager) {
        state->creating.remove(request.project);
        co_return CrewActionAck::refused(manager.error(), u"tmux_failed"_s);
    }
    CrewRecordRow row{crewId,
                      request.project,
                      *manager,
                      managerModel,
                      request.model,
                      u"persistent"_s,
                      {{u"manager"_s, *manager, u"manager"_s, managerModel}},
                      request.folder,
                      request.managerKind};
    QList<std::pair<QString, QString>> crewMark{{QString::fromLatin1(kCrewManagerOption), *manager}};
    QStringList panes{*manager};
    for (SpawnRequest spawn : std::as_const(workerSpawns)) {
        spawn.paneOptions += crewMark;
        const QCoro::Task<std::expected<QString, QString>> splitting =
            splitPane(state->tmux, *manager, spawn);
        const std::expected<QString, QString> worker = co_await splitting;
        if (!worker) {
            qCWarning(lcCrew).noquote() << "a worker of" << crewId << "did not start:"
                                        << worker.error();
            continue;
        }
        panes.append(*worker);
        row.members.append({u"worker-"_s + QString::number(row.members.size()), *worker,
                            u"worker"_s, request.model});
    }
    // The manager learns its own pane last, with the others.
    const QCoro::Task<TmuxResult> marking =
        state->tmux->run({u"set-option"_s, u"-p"_s, u"-t"_s, *manager,
                          QString::fromLatin1(kCrewManagerOption), *manager});
    co_await marking;

    const auto inserted = CrewRegistryWriter::insert(state->dataHome, row);
    state->creating.remove(request.project);
    if (!inserted) {
        // A crew the registry does not know would be shown as a loose window: take it down.
        const QCoro::Task<TmuxResult> killing =
            state->tmux->run({u"kill-window"_s, u"-t"_s, *manager});
        co_await killing;
        co_return CrewActionAck::refused(inserted.error(), u"registry_failed"_s);
    }
    const bool partial = row.members.size() < request.workerCount + 1;
    qCInfo(lcCrew).noquote() << "created" << crewId << "with" << panes.join(u' ')
                             << (partial ? "(partial)" : "");
    CrewActionAck ack;
    ack.ok = true;
    ack.crewId = crewId;
    ack.partial = partial;
    ack.startupState = partial ? u"partial"_s : u"started"_s;
    co_return ack;
}

/// "create-operation": one crew per operation id. A repeated id answers the receipt as it is
/// now and never starts a second crew.
QCoro::Task<CommandOutcome> createOperation(CrewStatePtr state, QJsonObject args)
{
    const QUuid uuid(args.value("operationId"_L1).toString());
    if (uuid.isNull())
        co_return CommandOutcome::fail(u"operationId must be a UUID"_s);
    const QString id = uuid.toString(QUuid::WithoutBraces);
    CrewOperations &operations = *state->operations;
    const auto answer = [&operations](const QJsonObject &receipt) {
        if (const auto failed = operations.record(receipt))
            qCWarning(lcCrew).noquote() << "a receipt was not kept:" << *failed;
        return CommandOutcome::ok(QJsonObject{{"status"_L1, receipt}});
    };
    if (const auto existing = operations.receipt(id))
        co_return CommandOutcome::ok(QJsonObject{{"status"_L1, *existing}});
    const QString source = args.value("tmuxSource"_L1).toString();
    if (source != state->tmux->source()) {
        co_return answer(CrewOperations::failed(
            id, u"accepted"_s,
            u"the tmux source changed: the operation is for \""_s + source +
                u"\", the daemon uses \""_s + state->tmux->source() + u"\""_s,
            false));
    }
    operations.begin(id);
    answer(CrewOperations::make(id, u"starting_agents"_s));
    QJsonObject create = args;
    create.remove("operationId"_L1);
    create.remove("tmuxSource"_L1);
    create.insert("action"_L1, "create"_L1);
    create.insert("createDirectoryIfMissing"_L1, true);
    auto request = CrewCreateRequest::parse(create, state->home);
    if (!request) {
        operations.end(id);
        co_return answer(CrewOperations::failed(
            id, u"configuring"_s, request.error().error.value_or(u"crew create failed"_s), false));
    }
    const QCoro::Task<CrewActionAck> creating = createCrew(state, std::move(*request));
    const CrewActionAck ack = co_await creating;
    operations.end(id);
    if (!ack.ok || !ack.crewId) {
        co_return answer(CrewOperations::failed(id, u"starting_agents"_s,
                                                ack.error.value_or(u"crew create failed"_s), true));
    }
    QJsonArray panes;
    if (const auto crew = findCrew(state->dataHome, *ack.crewId); crew && *crew) {
        for (const auto &member : (*crew)->members)
            panes.append(member.paneId);
    }
    QJsonObject ready = CrewOperations::make(id, u"ready"_s);
    ready.insert("crew"_L1, QJsonObject{{"crewId"_L1, *ack.crewId}, {"panes"_L1, panes}});
    co_return answer(ready);
}

/// Runs the crew action of `args`.
QCoro::Task<CommandOutcome> crewAction(CrewStatePtr state, QString action, QJsonObject args)
{
    if (action == u"create"_s) {
        auto request = CrewCreateRequest::parse(args, state->home);
        if (!request)
            co_return CommandOutcome::ok(request.error().toJson());
        const QCoro::Task<CrewActionAck> creating = createCrew(state, std::move(*request));
        const CrewActionAck ack = co_await creating;
        co_return CommandOutcome::ok(ack.toJson());
    }
    if (action == u"create-operation"_s) {
        const QCoro::Task<CommandOutcome> operating = createOperation(state, std::move(args));
        co_return co_await operating;
    }
    using Action = QCoro::Task<CommandOutcome> (*)(CrewStatePtr, QJsonObject);
    static const QHash<QString, Action> actions{
        {u"add-worker"_s, &CrewWorkers::addWorker},
        {u"release"_s, &CrewWorkers::release},
        {u"replace"_s, &CrewWorkers::replace},
        {u"set-specialization"_s, &CrewTeamEdits::setSpecialization},
        {u"specialization-options"_s, &CrewTeamEdits::specializationOptions},
        {u"rename"_s, &CrewTeamEdits::rename},
        {u"disband"_s, &CrewTeamEdits::disband},
        {u"restore-manager"_s, &CrewTeamEdits::restoreManager},
        {u"recover-manager"_s, &CrewTeamEdits::recoverManager},
        {u"models"_s, &CrewTeamEdits::models},
        {u"templates"_s, &CrewTeamEdits::templates},
        {u"topology"_s, &CrewTopology::topology},
    };
    if (const Action handler = actions.value(action)) {
        const QCoro::Task<CommandOutcome> handling = handler(state, std::move(args));
        co_return co_await handling;
    }
    co_return CommandOutcome::fail(u"unknown crew action: "_s + action);
}

QCoro::Task<CommandOutcome> crewCommand(CrewStatePtr state, QJsonObject args)
{
    const QJsonValue action = args.value("action"_L1);
    if (!action.isString())
        co_return CommandOutcome::fail(u"action must be a string"_s);
    const QCoro::Task<CommandOutcome> running = crewAction(state, action.toString(), args);
    CommandOutcome outcome = co_await running;
    // New panes take their place in the chosen layout.
    static const QSet<QString> addingPanes{u"create"_s, u"create-operation"_s, u"add-worker"_s,
                                           u"recover-manager"_s, u"restore-manager"_s};
    if (addingPanes.contains(action.toString()) && outcome.data) {
        const QJsonObject data = outcome.data->toObject();
        const bool added = data.value("ok"_L1).toBool() ||
                           data["status"_L1]["state"_L1].toString() == u"ready"_s;
        if (added) {
            const QCoro::Task<> following = CrewTopology::follow(state);
            co_await following;
        }
    }
    co_return outcome;
}

QCoro::Task<CommandOutcome> crewWindowListCommand(CrewStatePtr state, QJsonObject)
{
    const QCoro::Task<std::expected<QList<ControlPlaneCore::CrewWindowEntry>, QString>> listing =
        listCrewWindows(state->tmux);
    const auto windows = co_await listing;
    if (!windows)
        co_return CommandOutcome::fail(windows.error());
    const auto encoded = ControlPlaneCore::CrewWindowInventory{*windows}.toJson();
    if (!encoded)
        co_return CommandOutcome::fail(encoded.error().description);
    co_return CommandOutcome::ok(*encoded);
}

QCoro::Task<CommandOutcome> crewWindowDeleteCommand(CrewStatePtr state, QJsonObject args)
{
    if (!args.value("source"_L1).isString())
        co_return CommandOutcome::fail(u"source must be a string"_s);
    if (!isWindowId(args.value("windowId"_L1).toString()))
        co_return CommandOutcome::fail(u"invalid windowId: expected \"@\" and digits"_s);
    const QCoro::Task<ControlPlaneCore::CrewWindowDeleteResult> deleting =
        deleteCrewWindow(state->tmux, state->dataHome, args);
    const ControlPlaneCore::CrewWindowDeleteResult result = co_await deleting;
    co_return CommandOutcome::ok(result.toJson());
}

/// Below this share a window counts as low.
constexpr double kLowQuotaThresholdPct = 10;

/// This machine's agents; the daemon measures no quota windows, so each agent lists none and
/// no window is low.
QCoro::Task<CommandOutcome> agentQuotasCommand(CrewStatePtr state, QJsonObject)
{
    QJsonArray agents;
    for (const AgentKind &kind : AgentCatalog::kinds()) {
        if (kind.executable.isEmpty())
            continue;
        agents.append(QJsonObject{{"kind"_L1, kind.id},
                                  {"displayName"_L1, kind.displayName},
                                  {"installed"_L1, state->agents.locate(kind).has_value()},
                                  {"authLabel"_L1, "Unknown"_L1},
                                  {"windows"_L1, QJsonArray()}});
    }
    QFile machineId(u"/etc/machine-id"_s);
    QString id = machineId.open(QIODevice::ReadOnly)
                     ? QString::fromLatin1(machineId.readAll()).trimmed()
                     : QString();
    if (id.isEmpty())
        id = QSysInfo::machineHostName();
    co_return CommandOutcome::ok(QJsonObject{
        {"machineId"_L1, id},
        {"machineName"_L1, QSysInfo::machineHostName()},
        {"collectedAt"_L1,
         QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'"_s)},
        {"hasLowQuota"_L1, false},
        {"lowQuotaThresholdPct"_L1, kLowQuotaThresholdPct},
        {"agents"_L1, agents},
    });
}

} // namespace

void registerCrewCommands(CommandRegistry &registry, DaemonContext &context,
                          std::shared_ptr<Tmux> tmux)
{
    auto state = std::make_shared<CrewState>(CrewState{
        .tmux = std::move(tmux),
        .agents = AgentCatalog(context.paths.dataHome,
                               DesktopIsolationCore::toProcessEnvironment(context.environment)),
        .dataHome = context.paths.dataHome,
        .home = homeFolder(context),
        .environment = DesktopIsolationCore::toProcessEnvironment(context.environment),
        .operations = std::make_shared<CrewOperations>(context.paths.dataHome),
    });
    registry.addOneShot(u"crew"_s, [state](const QJsonObject &args) {
        return crewCommand(state, args);
    });
    registry.addOneShot(u"crew-window-list"_s, [state](const QJsonObject &args) {
        return crewWindowListCommand(state, args);
    });
    registry.addOneShot(u"crew-window-delete"_s, [state](const QJsonObject &args) {
        return crewWindowDeleteCommand(state, args);
    });
    registry.addOneShot(u"agent-group-create"_s, [state](const QJsonObject &args) {
        return CrewGroups::create(state, args);
    });
    registry.addOneShot(u"agent-group-add"_s,
                        [state](const QJsonObject &args) { return CrewGroups::add(state, args); });
    registry.addOneShot(u"agent-group-rename"_s, [state](const QJsonObject &args) {
        return CrewGroups::rename(state, args);
    });
    registry.addOneShot(u"agent-quotas"_s, [state](const QJsonObject &args) {
        return agentQuotasCommand(state, args);
    });
}

} // namespace Daemon
