// Growing a team, in worktree branches too, and releasing its members.
#include "CrewControlManager.h"

#include "CrewCommandSupport.h"
#include "CrewNamingRules.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop::CrewCommandSupport;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayCrewCreateResult;
using RelayClientCore::RelayError;
using RelayClientCore::RelayResult;

namespace VaskelDesktop {

std::optional<QString> CrewControlManager::workerCapRefusal(const QString &crewId,
                                                           int adding) const
{
    const auto team = std::find_if(m_crews.begin(), m_crews.end(),
                                   [&](const CrewInfo &crew) { return crew.crewId == crewId; });
    if (team == m_crews.end() || team->isAgentGroup)
        return std::nullopt;
    const bool ceo = !team->isLooseWindow && team->isCeoTeam();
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
    if (ack && !ack->ok)
        co_return std::unexpected(
            ControlPlaneError::requestFailed(ack->error.value_or(u"add-worker failed"_s)));
    co_return ack;
}

void CrewControlManager::addWorkers(const QString &crewId, int count,
                                    const std::optional<QString> &kind)
{
    if (m_addingWorkersCrewId)
        return;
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
            if (reload)
                message = added;
            else if (result)
                message = mappedFailureText(result->error.value_or(u"add-worker failed"_s));
            else if (const auto *error = std::get_if<RelayError>(&result.error()))
                message = mappedFailureText(error->message);
            else
                message = RelayClientCore::failureDescription(result.error());
        }
        self->setActionMessage(*message);
        if (reload) {
            QCoro::Task<> reloading = self->loadCrews();
            co_await reloading;
            if (!*alive)
                co_return;
        }
        self->assign(self->m_addingWorkersCrewId, std::optional<QString>(),
                     &CrewControlManager::addingWorkersCrewIdChanged);
    }(this, m_alive, crewId, count, kind);
}

void CrewControlManager::addWorkerInWorktree(const QString &crewId,
                                             const std::optional<QString> &kind,
                                             const QString &branch,
                                             std::function<void(bool)> completion)
{
    if (!completion)
        completion = [](bool) {};
    if (m_addingWorkersCrewId)
        return;
    if (const auto refusal = workerCapRefusal(crewId, 1)) {
        setActionMessage(*refusal);
        completion(false);
        return;
    }
    if (!m_deps.scope().machine.isLocal()) {
        setActionMessage(localized(u"macos.agents.branch_local_only"_s));
        return;
    }
    const std::optional<QString> slug = CrewNamingRules::normalizedBranchSlug(branch);
    if (!slug) {
        setActionMessage(localized(u"macos.agents.branch_invalid"_s));
        return;
    }
    assign(m_addingWorkersCrewId, std::optional(crewId), &CrewControlManager::addingWorkersCrewIdChanged);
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
            completion(true);
        } else {
            const QString description = ControlPlaneCore::describe(ack.error());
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

MemberRemovalContext CrewControlManager::removalContext(const QString &crewId,
                                                        const CrewMember &member) const
{
    const CrewRosterScope scope = m_deps.scope();
    return MemberRemovalContext::of(crewId, member, scope.machine, scope.tmuxSource);
}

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
    if (!removalContextIsCurrent(context) || m_mutationInFlight)
        return;
    setMutationInFlight(true);
    performMemberRemoval(context, deleteBranch);
}

QCoro::Task<> CrewControlManager::performMemberRemoval(MemberRemovalContext context,
                                                       bool deleteBranch)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!removalContextIsCurrent(context)) {
        setMutationInFlight(false);
        co_return;
    }
    const QStringList release{u"crew"_s, u"release"_s, u"--pane"_s, context.paneId};
    QCoro::Task<RunResult> releasing = m_runner.runCLI(release);
    const RunResult released = co_await releasing;
    if (!*alive)
        co_return;
    const auto scope = [this] { return m_deps.scope(); };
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
    if (deleteBranch && context.worktreeSlug &&
        context.worktreeRemovalStillSafe(m_crews, scope().machine, scope().tmuxSource) &&
        context.worktreePath && QFileInfo::exists(*context.worktreePath)) {
        const QStringList remove{u"crew"_s, u"worktree"_s, u"remove"_s, *context.worktreeSlug,
                                 u"--local-only"_s};
        QCoro::Task<RunResult> removing = m_runner.runCLI(remove);
        const RunResult removed = co_await removing;
        if (!*alive)
            co_return;
        if (removed.exitCode != 0)
            setActionMessage(CrewCommandRunner::failureMessage(
                removed.stdoutText, removed.stderrText, localized(u"macos.agents.branch_dirty"_s)));
        else if (removed.stdoutText.contains(u"KEEPING BRANCH"_s))
            setActionMessage(localized(u"macos.agents.branch_unmerged_kept"_s) + u'\n' +
                             removed.stdoutText);
    }
    QCoro::Task<> reloading = loadCrews();
    co_await reloading;
    if (*alive)
        setMutationInFlight(false);
}

} // namespace VaskelDesktop
