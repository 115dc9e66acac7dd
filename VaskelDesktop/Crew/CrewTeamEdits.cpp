// Agent groups and the edits of teams and members.
#include "CrewControlManager.h"

#include "CrewCommandSupport.h"
#include "CrewNamingRules.h"

using namespace Qt::StringLiterals;
using namespace VaskelDesktop::CrewCommandSupport;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayCrewCreateResult;
using RelayClientCore::RelayError;
using RelayClientCore::RelayResult;

namespace VaskelDesktop {

void CrewControlManager::createAgentGroup(int count, const QString &kind,
                                          const std::optional<QString> &name)
{
    if (count < 2 || count > 8 || count % 2 != 0) {
        assign(m_groupSpawnState, SpawnState::failed(localized(u"crew.groups.grow"_s)),
               &CrewControlManager::groupSpawnStateChanged);
        return;
    }
    if (m_groupSpawnState.kind == SpawnState::Kind::Spawning)
        return;
    assign(m_groupSpawnState, SpawnState::spawning(), &CrewControlManager::groupSpawnStateChanged);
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
            if (result && result->ok)
                ok = true;
            else
                failure = result ? result->error.value_or(u"Team creation failed"_s)
                                 : relayFailureText(result.error());
        } else {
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
        } else {
            self->assign(self->m_groupSpawnState, SpawnState::failed(*failure),
                         &CrewControlManager::groupSpawnStateChanged);
        }
        // Checked before the reload: a creation started while it runs is another one.
        if (self->m_groupSpawnState.kind == SpawnState::Kind::Spawning)
            self->assign(self->m_groupSpawnState,
                         SpawnState::failed(QString::fromLatin1(kTeamCreationIncomplete)),
                         &CrewControlManager::groupSpawnStateChanged);
        if (ok) {
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
        }
    }(this, m_alive, count, kind, name);
}

void CrewControlManager::addToAgentGroup(const CrewInfo &group, int count)
{
    if (!group.isAgentGroup || !group.windowId || m_mutationInFlight)
        return;
    setMutationInFlight(true);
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
            self->assign(self->m_mutationSucceeded, true, &CrewControlManager::mutationSucceededChanged);
            self->setActionMessage(localized(u"window.name.mutation_succeeded"_s));
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        } else {
            self->setActionMessage(failure);
        }
        self->setMutationInFlight(false);
    }(this, m_alive, *group.windowId, count, group.agentGroupKind.value_or(u"claude"_s));
}

void CrewControlManager::renameAgentGroup(const CrewInfo &group, const QString &name)
{
    if (!group.isAgentGroup || CrewNamingRules::validateWindowName(name))
        return;
    const std::optional<QString> pane = groupPane(group);
    if (!pane || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    assign(m_mutationSucceeded, false, &CrewControlManager::mutationSucceededChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString paneId,
       QString name) -> QCoro::Task<> {
        const MachineTarget machine = self->m_deps.scope().machine;
        bool ok = false;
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
    if (*alive)
        setMutationInFlight(false);
}

void CrewControlManager::closeAgentGroup(const CrewInfo &group)
{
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

void CrewControlManager::renameTeam(const CrewInfo &team, const QString &displayName)
{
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
    if (!m_deps.scope().machine.isLocal() || !m_rosterMachine || !m_rosterMachine->isLocal() ||
        m_mutationInFlight)
        return;
    const auto team = std::find_if(m_crews.begin(), m_crews.end(),
                                   [&](const CrewInfo &crew) { return crew.crewId == crewId; });
    if (team == m_crews.end())
        return;
    const bool known = std::any_of(team->members.begin(), team->members.end(),
                                   [&](const CrewMember &member) {
                                       return member.memberId == memberId &&
                                              member.role == u"worker"_s;
                                   });
    if (!known)
        return;
    setMutationInFlight(true);
    setActionMessage(std::nullopt);
    assign(m_actionMessageIsError, false, &CrewControlManager::actionMessageIsErrorChanged);
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId, QString memberId,
       std::optional<QString> specialization) -> QCoro::Task<> {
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
        if (ack && ack->ok) {
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (*alive)
                self->setMutationInFlight(false);
            co_return;
        }
        self->assign(self->m_actionMessageIsError, true, &CrewControlManager::actionMessageIsErrorChanged);
        self->setActionMessage(ack ? ack->error.value_or(localized(u"Couldn\u2019t update role"_s))
                                   : ControlPlaneCore::describe(ack.error()));
        self->setMutationInFlight(false);
    }(this, m_alive, crewId, memberId, specialization);
}

} // namespace VaskelDesktop
