// Making teams: the daemon's create, the relay's, the tool's mixed teams, and the checks
// before a team is made.
#include "CrewControlManager.h"

#include "CrewCommandSupport.h"
#include "CrewNamingRules.h"

#include "Settings/TmuxSourceSettingsModel.h"

#include <BrivaneCore/CrewDirectoryError.h>

#include <QJsonArray>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop::CrewCommandSupport;
using BrivaneCore::CrewDirectoryError;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayCrewCreateResult;
using RelayClientCore::RelayError;
using RelayClientCore::RelayResult;

namespace VaskelDesktop {

namespace {

using Request = CrewControlManager::PendingDirectoryConfirmation;

/// The daemon's "crew" "create" arguments: only what is given.
QJsonObject createArguments(const Request &request, bool createDirectory)
{
    QJsonObject args{{u"action"_s, u"create"_s},
                     {u"project"_s, request.project},
                     {u"size"_s, request.workerCount},
                     {u"model"_s, request.model}};
    if (request.kind != u"claude"_s)
        args.insert(u"agent"_s, request.kind);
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
    return args;
}

RelayClient::CrewCreateOptions relayCreateOptions(const Request &request, qint64 daemonId,
                                                  bool createDirectory)
{
    RelayClient::CrewCreateOptions options;
    options.daemonId = daemonId;
    options.project = request.project;
    options.workerCount = request.workerCount;
    options.model = request.model;
    options.task = request.task;
    options.kind = request.kind;
    options.managerModel = request.managerModel;
    options.workerAgentKinds = request.workerAgentKinds;
    options.agentRoot = request.agentRoot;
    options.createDirectoryIfMissing = createDirectory;
    return options;
}

} // namespace

void CrewControlManager::createCrew(const QString &project, int workerCount, const QString &model,
                                    const std::optional<QString> &task, const QString &kind,
                                    const std::optional<QString> &managerModel,
                                    const std::optional<QStringList> &workerAgentKinds,
                                    const std::optional<QString> &agentRoot)
{
    PendingDirectoryConfirmation request{QUuid::createUuid(), {}, project, workerCount, model,
                                         task, kind, managerModel, workerAgentKinds, agentRoot};
    startCrewCreate(std::move(request), false);
}

void CrewControlManager::resetSpawnState(SpawnKind kind)
{
    auto reset = [this](SpawnState &state, void (CrewControlManager::*changed)()) {
        if (state.kind != SpawnState::Kind::Spawning)
            assign(state, SpawnState(), changed);
    };
    switch (kind) {
    case SpawnKind::Team:
        reset(m_spawnState, &CrewControlManager::spawnStateChanged);
        break;
    case SpawnKind::Group:
        reset(m_groupSpawnState, &CrewControlManager::groupSpawnStateChanged);
        break;
    case SpawnKind::StandaloneAgent:
        reset(m_standaloneAgentSpawnState, &CrewControlManager::standaloneAgentSpawnStateChanged);
        break;
    case SpawnKind::PlainTerminal:
        reset(m_plainTerminalSpawnState, &CrewControlManager::plainTerminalSpawnStateChanged);
        break;
    }
}

void CrewControlManager::dismissPendingDirectoryConfirmation()
{
    assign(m_pendingDirectoryConfirmation, std::optional<PendingDirectoryConfirmation>(),
           &CrewControlManager::pendingDirectoryConfirmationChanged);
}

void CrewControlManager::confirmPendingDirectoryCreation()
{
    if (!m_pendingDirectoryConfirmation)
        return;
    PendingDirectoryConfirmation request = *m_pendingDirectoryConfirmation;
    assign(m_pendingDirectoryConfirmation, std::optional<PendingDirectoryConfirmation>(),
           &CrewControlManager::pendingDirectoryConfirmationChanged);
    startCrewCreate(std::move(request), true);
}

void CrewControlManager::startCrewCreate(PendingDirectoryConfirmation request, bool createDirectory)
{
    request.project = request.project.trimmed();
    const QString root = request.agentRoot.value_or(QString()).trimmed();
    request.agentRoot = root.isEmpty() ? std::nullopt : std::optional(root);
    if (request.project.isEmpty()) {
        assign(m_spawnState, SpawnState::failed(u"Project name is required."_s),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    if (request.agentRoot && !root.startsWith(u'/') && !root.startsWith(u"~/"_s)) {
        assign(m_spawnState, SpawnState::failed(localized(u"crew.create.dir_error.invalid_path"_s)),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    if (request.workerCount < 1 || request.workerCount > kMaxWorkerCount) {
        assign(m_spawnState,
               SpawnState::failed(u"Worker count must be 1\u2013%1."_s.arg(kMaxWorkerCount)),
               &CrewControlManager::spawnStateChanged);
        return;
    }
    if (m_spawnState.kind == SpawnState::Kind::Spawning)
        return;
    assign(m_pendingDirectoryConfirmation, std::optional<PendingDirectoryConfirmation>(),
           &CrewControlManager::pendingDirectoryConfirmationChanged);
    assign(m_lastCreatedCrewId, std::optional<QString>(), &CrewControlManager::lastCreatedCrewIdChanged);
    assign(m_spawnState, SpawnState::spawning(), &CrewControlManager::spawnStateChanged);
    performCrewCreate(std::move(request), createDirectory);
}

QCoro::Task<> CrewControlManager::performCrewCreate(PendingDirectoryConfirmation request,
                                                    bool createDirectory)
{
    const std::shared_ptr<bool> alive = m_alive;
    const MachineTarget machine = m_deps.scope().machine;
    struct Outcome
    {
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
        RelayResult<RelayCrewCreateResult> result = std::unexpected(noRelayAccount());
        if (const std::shared_ptr<RelayClient> client = m_deps.relayClient()) {
            QCoro::Task<RelayResult<RelayCrewCreateResult>> creating =
                client->createCrew(relayCreateOptions(request, machine.id, createDirectory));
            result = co_await creating;
        }
        if (!*alive)
            co_return;
        if (result)
            outcome = {result->ok,         result->crewId,       false, result->error,
                       result->errorCode,  result->resolvedPath, {}};
        else
            outcome.thrown = relayFailureText(result.error());
    } else {
        QCoro::Task<ControlResult<CrewActionAck>> creating =
            m_deps.client.request<CrewActionAck>(
                u"crew"_s, toArguments(createArguments(request, createDirectory)), kCreateTimeout);
        const ControlResult<CrewActionAck> ack = co_await creating;
        if (!*alive)
            co_return;
        if (ack)
            outcome = {ack->ok,        ack->crewId,       ack->partial.value_or(false), ack->error,
                       ack->errorCode, ack->resolvedPath, {}};
        else
            outcome.thrown = ControlPlaneCore::describe(ack.error());
    }

    if (outcome.ok) {
        assign(m_lastCreatedCrewId, outcome.partial ? std::nullopt : outcome.crewId,
               &CrewControlManager::lastCreatedCrewIdChanged);
        assign(m_spawnState,
               SpawnState::done(u"Agent team created for \u201c%1\u201d (1 mgr + %2 %3 workers, "
                                u"%4)."_s.arg(request.project, QString::number(request.workerCount),
                                              request.kind, request.model)),
               &CrewControlManager::spawnStateChanged);
    } else {
        const auto directory =
            outcome.thrown ? CrewDirectoryError::classify(std::nullopt, std::nullopt, outcome.thrown)
                           : CrewDirectoryError::classify(outcome.errorCode, outcome.resolvedPath,
                                                          outcome.error);
        if (directory && directory->kind() == CrewDirectoryError::Kind::DirectoryNotFound) {
            PendingDirectoryConfirmation parked = request;
            parked.id = QUuid::createUuid();
            parked.resolvedPath = !directory->path().isEmpty() ? directory->path()
                                                               : request.agentRoot.value_or(QString());
            assign(m_spawnState, SpawnState(), &CrewControlManager::spawnStateChanged);
            assign(m_pendingDirectoryConfirmation, std::optional(parked),
                   &CrewControlManager::pendingDirectoryConfirmationChanged);
        } else if (directory) {
            assign(m_spawnState, SpawnState::failed(CrewNamingRules::directoryErrorMessage(*directory)),
                   &CrewControlManager::spawnStateChanged);
        } else {
            assign(m_spawnState,
                   SpawnState::failed(outcome.thrown.value_or(
                       outcome.error.value_or(u"crew create failed"_s))),
                   &CrewControlManager::spawnStateChanged);
        }
    }
    // Checked before the reload: a creation started while it runs is another one.
    if (m_spawnState.kind == SpawnState::Kind::Spawning)
        assign(m_spawnState, SpawnState::failed(QString::fromLatin1(kTeamCreationIncomplete)),
               &CrewControlManager::spawnStateChanged);
    if (outcome.ok) {
        QCoro::Task<> reloading = loadCrews();
        co_await reloading;
    }
}

void CrewControlManager::createTeam(const QString &project, const QStringList &agentKinds,
                                    const std::optional<QString> &task,
                                    const std::optional<QString> &managerAgent,
                                    const std::optional<QString> &managerModel)
{
    const QString trimmed = project.trimmed();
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
    if (kinds.isEmpty() || !std::all_of(kinds.begin(), kinds.end(), isKnownAgentKind) ||
        !m_deps.scope().machine.isLocal() || m_spawnState.kind == SpawnState::Kind::Spawning)
        return;
    assign(m_lastCreatedCrewId, std::optional<QString>(), &CrewControlManager::lastCreatedCrewIdChanged);
    assign(m_spawnState, SpawnState::spawning(), &CrewControlManager::spawnStateChanged);
    const QString managerKind =
        managerAgent && TerminalViewerCore::paneAgentKindFromRaw(*managerAgent) ? *managerAgent
                                                                                : kinds.first();
    performCreateTeam(trimmed, kinds, task, managerKind, managerModel);
}

QCoro::Task<> CrewControlManager::performCreateTeam(QString project, QStringList kinds,
                                                    std::optional<QString> task,
                                                    QString managerKind,
                                                    std::optional<QString> managerModel)
{
    const std::shared_ptr<bool> alive = m_alive;
    QStringList create{u"crew"_s,     u"create"_s, u"--project"_s, project,
                       u"--size"_s,   u"1"_s,      u"--model"_s,   teamModelFor(managerKind)};
    if (const QString first = task.value_or(QString()).trimmed(); !first.isEmpty())
        create << u"--task"_s << first;
    if (managerKind != u"claude"_s)
        create << u"--agent"_s << managerKind;
    if (managerModel && !managerModel->isEmpty())
        create << u"--manager-model"_s << *managerModel;
    create << u"--worker-agents"_s << kinds.first();
    QCoro::Task<RunResult> creating = m_runner.runCLI(create);
    const RunResult created = co_await creating;
    if (!*alive)
        co_return;
    if (created.exitCode != 0) {
        assign(m_spawnState,
               SpawnState::failed(CrewCommandRunner::failureMessage(
                   created.stdoutText, created.stderrText, u"Create team failed"_s)),
               &CrewControlManager::spawnStateChanged);
        co_return;
    }
    const std::optional<QString> crewId = CrewCommandRunner::createdCrewId(created.stdoutText);
    if (!crewId) {
        assign(m_spawnState, SpawnState::failed(localized(u"coding_agents.partial_team"_s)),
               &CrewControlManager::spawnStateChanged);
    } else {
        assign(m_lastCreatedCrewId, crewId, &CrewControlManager::lastCreatedCrewIdChanged);
        std::optional<QString> failure;
        for (qsizetype i = 1; i < kinds.size() && !failure; ++i) {
            const QStringList add{u"crew"_s,    u"add-worker"_s, u"--crew"_s,  *crewId,
                                  u"--count"_s, u"1"_s,          u"--agent"_s, kinds.at(i)};
            QCoro::Task<RunResult> adding = m_runner.runCLI(add);
            const RunResult added = co_await adding;
            if (!*alive)
                co_return;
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
    // Checked before the reload: a creation started while it runs is another one.
    if (m_spawnState.kind == SpawnState::Kind::Spawning)
        assign(m_spawnState, SpawnState::failed(u"Create team did not complete."_s),
               &CrewControlManager::spawnStateChanged);
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
}

std::optional<QString> CrewControlManager::activeTmuxSource() const
{
    const CrewRosterScope scope = m_deps.scope();
    if (!scope.machine.isLocal())
        return std::nullopt;
    return m_deps.tmuxSource ? m_deps.tmuxSource->currentSource() : scope.tmuxSource;
}

QCoro::Task<ControlResult<QString>> CrewControlManager::checkStarterTeamSource()
{
    QPointer<TmuxSourceSettingsModel> settings = m_deps.tmuxSource;
    if (settings) {
        QCoro::Task<> refreshing = settings->refreshSources({});
        co_await refreshing;
        if (settings && settings->lastError())
            co_return std::unexpected(ControlPlaneError::requestFailed(*settings->lastError()));
    }
    if (const auto source = activeTmuxSource())
        co_return *source;
    co_return std::unexpected(ControlPlaneError::requestFailed(u"starter_team.source_changed"_s));
}

QCoro::Task<ControlResult<GuidedStarterTeamReceipt>>
CrewControlManager::submitStarterTeamOperation(GuidedStarterTeamOperation operation) const
{
    const std::optional<QString> source = activeTmuxSource();
    if (!source || *source != operation.source)
        co_return std::unexpected(ControlPlaneError::requestFailed(u"starter_team.source_changed"_s));
    QCoro::Task<ControlResult<GuidedStarterTeamReply>> submitting =
        m_deps.client.request<GuidedStarterTeamReply>(
            u"crew"_s, toArguments(operation.requestBody()), kStarterTeamTimeout);
    const ControlResult<GuidedStarterTeamReply> reply = co_await submitting;
    if (!reply)
        co_return std::unexpected(reply.error());
    co_return reply->status;
}

QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
CrewControlManager::agentUsability(QList<QString> kinds, bool refresh) const
{
    if (kinds.isEmpty())
        co_return QList<ControlPlaneCore::AgentSettings::Availability>();
    QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>> asking =
        m_deps.client.checkAgentUsability(kinds, refresh, refresh);
    const auto answered = co_await asking;
    if (!answered)
        co_return std::unexpected(answered.error());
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
    return agentUsability(std::move(kinds), true);
}

QCoro::Task<ControlResult<QList<ControlPlaneCore::AgentSettings::Availability>>>
CrewControlManager::cachedAgentUsability(QList<QString> kinds) const
{
    return agentUsability(std::move(kinds), false);
}

std::optional<QStringList>
CrewControlManager::announcedAgentKinds(const std::optional<std::map<QString, bool>> &capabilities)
{
    if (!capabilities)
        return std::nullopt;
    QStringList kinds;
    for (const auto &[name, on] : *capabilities) {
        if (on && name.startsWith(u"agent."_s) && name.size() > 6)
            kinds.append(name.mid(6));
    }
    if (kinds.isEmpty())
        return std::nullopt;
    return kinds;
}

QCoro::Task<std::optional<QStringList>> CrewControlManager::loadTargetAgentKinds() const
{
    const MachineTarget machine = m_deps.scope().machine;
    if (machine.isLocal())
        co_return std::nullopt;
    const std::shared_ptr<RelayClient> client = m_deps.relayClient();
    if (!client)
        co_return std::nullopt;
    const auto daemons = co_await client->fetchDaemons();
    if (!daemons)
        co_return std::nullopt;
    for (const RelayClientCore::RelayDaemon &daemon : *daemons) {
        if (daemon.id == machine.id)
            co_return announcedAgentKinds(daemon.capabilities);
    }
    co_return std::nullopt;
}

QCoro::Task<ControlResult<ScenarioTeamTemplate::Catalog>>
CrewControlManager::fetchScenarioTemplates() const
{
    return m_deps.client.request<ScenarioTeamTemplate::Catalog>(
        u"crew"_s, toArguments(QJsonObject{{u"action"_s, u"templates"_s}}));
}

} // namespace VaskelDesktop
