// Single panes: plain terminals, standalone agents, restarts, recovery, stopping a task,
// removing a team and closing a terminal.
#include "CrewControlManager.h"

#include "CrewCommandSupport.h"
#include "CrewNamingRules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop::CrewCommandSupport;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayCrewCreateResult;
using RelayClientCore::RelayError;
using RelayClientCore::RelayResult;

namespace VaskelDesktop {

void CrewControlManager::spawnPlainTerminal(const QString &label)
{
    if (m_plainTerminalSpawnState.kind == SpawnState::Kind::Spawning)
        return;
    const QString name =
        CrewNamingRules::leftCharacters(label.trimmed(), CrewNamingRules::kMaxWindowNameLength);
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
        self->assign(self->m_plainTerminalSpawnState,
                     pane ? SpawnState::done(u"Terminal \u201c%1\u201d created (%2)."_s.arg(
                                windowName.value_or(u"terminal"_s), *pane))
                          : SpawnState::failed(failure),
                     &CrewControlManager::plainTerminalSpawnStateChanged);
    }(this, m_alive, machine, name);
}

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
        self->assign(self->m_standaloneAgentSpawnState,
                     pane ? SpawnState::done(u"Agent \u201c%1\u201d created (%2)."_s.arg(kind, *pane))
                          : SpawnState::failed(failure),
                     &CrewControlManager::standaloneAgentSpawnStateChanged);
    }(this, m_alive, machine, kind, nonEmpty(agentRoot), nonEmpty(prompt));
}

QCoro::Task<std::optional<ControlPlaneCore::ServedModelCatalog>>
CrewControlManager::loadModelCatalog() const
{
    if (!m_deps.scope().machine.isLocal())
        co_return std::nullopt;
    QCoro::Task<ControlResult<std::optional<ControlPlaneCore::ServedModelCatalog>>> fetching =
        m_deps.client.fetchModelCatalog();
    const auto catalog = co_await fetching;
    co_return catalog ? *catalog : std::nullopt;
}

std::optional<QStringList> CrewControlManager::replaceArguments(const ControlPlaneCore::PaneEntry &pane)
{
    static const QRegularExpression paneId(u"^%[0-9]+$"_s);
    if (pane.agentStatus != u"exited"_s || pane.role == u"manager"_s ||
        !paneId.match(pane.paneId).hasMatch() || !CrewRosterMerge::isAgentKindText(pane.agentKind))
        return std::nullopt;
    QStringList arguments{u"crew"_s,       u"replace"_s,  pane.paneId,
                          u"--kind"_s,     *pane.agentKind, u"--recovery"_s};
    if (pane.model && !pane.model->isEmpty())
        arguments << u"--observed-model"_s << *pane.model;
    return arguments;
}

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
    if (pane == panes->end() || pane->agentStatus != u"exited"_s) {
        setActionMessage(unavailable);
        setMutationInFlight(false);
        co_return;
    }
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
        setActionMessage(ack->ok ? localized(u"macos.agent.manager_restore_requested"_s)
                                 : ack->error.value_or(unavailable));
    } else {
        const std::optional<QStringList> arguments = replaceArguments(*pane);
        if (!arguments || !pane->tmuxSocket || pane->tmuxSocket->isEmpty() ||
            !pane->tmuxServerGeneration || !isServerGeneration(*pane->tmuxServerGeneration)) {
            setActionMessage(unavailable);
            setMutationInFlight(false);
            co_return;
        }
        const QMap<QString, QString> tmux{
            {u"TMUX"_s, *pane->tmuxSocket + u',' + *pane->tmuxServerGeneration + u",0"_s}};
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
        const QString output =
            run.stderrText.isEmpty() ? run.stdoutText : run.stdoutText + u'\n' + run.stderrText;
        setActionMessage(CrewCommandRunner::firstOutputLine(output).value_or(unavailable));
    }
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    if (*alive)
        setMutationInFlight(false);
}

void CrewControlManager::recoverManager(const QString &crewId)
{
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
            ok = result && result->ok;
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
    if (const auto refusal = remoteUnavailableMessage(u"Stopping a task"_s)) {
        setActionMessage(*refusal);
        return;
    }
    [](CrewControlManager *self, std::shared_ptr<bool> alive, QString crewId,
       QString paneId) -> QCoro::Task<> {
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
            self->setActionMessage(
                CrewCommandRunner::firstOutputLine(output).value_or(u"Stopped %1."_s.arg(paneId)));
        }
        QCoro::Task<> reloading = self->loadCrews();
        co_await reloading;
    }(this, m_alive, crewId, paneId);
}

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
        self->assign(self->m_removingCrewId, std::optional<QString>(),
                     &CrewControlManager::removingCrewIdChanged);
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

} // namespace VaskelDesktop
