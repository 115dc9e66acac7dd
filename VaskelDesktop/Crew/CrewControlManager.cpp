#include "CrewControlManager.h"

#include "CrewFolderFiles.h"
#include "CrewRelayRoster.h"

#include "Account/AccountSession.h"
#include "App/AppLifecycleGate.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "SharedUI/LanguageManager.h"

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <RelayClientCore/RelayClient.h>

#include <QCollator>
#include <QCoro/QCoroFuture>
#include <QSet>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <algorithm>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcRoster, "com.bremaldoun.vaskel-status.crew-roster")

constexpr auto kObservationMarker = " (bcc78068)";

RegistryCrew fromDatabase(const ControlPlaneCore::CrewRegistryRecord &record)
{
    RegistryCrew crew;
    crew.crewId = record.crewId;
    crew.project = record.project;
    crew.displayName = record.displayName;
    crew.managerPaneId = record.managerPaneId;
    crew.managerModel = record.managerModel;
    crew.workerModel = record.workerModel;
    crew.lifecycle = record.lifecycle;
    for (const auto &member : record.members) {
        crew.members.append({member.memberId, member.specialization, member.paneId, member.role,
                             member.model, member.branch, member.worktreePath,
                             member.worktreeSlug});
    }
    return crew;
}

CrewRosterMerge::RouterTags loadRouterTags(const QStringList &crewIds, const QString &directory)
{
    CrewRosterMerge::RouterTags tags;
    for (const QString &crewId : crewIds) {
        if (!tags.contains(crewId))
            tags.insert(crewId, CrewFolderFiles::routerTags(crewId, directory));
    }
    return tags;
}

} // namespace

/// What the background read of the crew folder gives.
struct CrewControlManager::LocalFiles
{
    std::optional<QList<RegistryCrew>> registry;
    QHash<QString, PaneStatus> statuses;
    CrewRosterMerge::RouterTags tags;
};

QString CrewRosterScope::key() const
{
    const QStringList parts{
        accountId ? QString::number(*accountId) : u"local"_s,
        relayBaseUrl,
        dataHome,
        tmuxSource,
        machine.isLocal() ? u"local"_s : QString::number(machine.id),
    };
    return u"startup.roster."_s + QString::fromLatin1(parts.join(QChar(u'\0')).toUtf8().toBase64());
}

CrewControlManager::CrewControlManager(Dependencies dependencies, QObject *parent,
                                       std::optional<qint64> accountId)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_runner(m_deps.dataHome, m_deps.environment),
      m_signedInAccountId(accountId)
{
    m_liveness.setSingleShot(true);
    connect(&m_liveness, &QTimer::timeout, this, [this] {
        [](CrewControlManager *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            QCoro::Task<> checking = self->checkDaemonLiveness();
            co_await checking;
            if (*alive && self->m_livenessEnabled && !self->m_liveness.isActive())
                self->m_liveness.start(self->m_deps.second * kLivenessInterval.count());
        }(this, m_alive);
    });
    m_reconnectRetry.setSingleShot(true);
    m_autoRetry.setSingleShot(true);
    connect(&m_reconnectRetry, &QTimer::timeout, this, [this] {
        m_reconnectDelay.reset();
        refresh();
    });
    connect(&m_autoRetry, &QTimer::timeout, this, &CrewControlManager::refresh);
    if (m_deps.lifecycle)
        m_deps.isForegroundAndVisible = [gate = m_deps.lifecycle] {
            return gate && gate->isForegroundAndVisible();
        };
    restoreStartupRosterSnapshot();
    observeTmuxSource();
    observeMachineTarget();
    observeAccount();
    if (m_deps.lifecycle) {
        if (m_deps.lifecycle->isForegroundAndVisible())
            startLivenessPolling();
        // Later values only; `this` as context, so the gate never keeps the store alive.
        connect(m_deps.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                &CrewControlManager::handleAppActivityChange);
    }
}

void CrewControlManager::observeTmuxSource()
{
    if (!m_deps.tmuxSource)
        return;
    m_lastTmuxSource = m_deps.tmuxSource->currentSource();
    connect(m_deps.tmuxSource, &TmuxSourceSettingsModel::changed, this, [this] {
        const QString source = m_deps.tmuxSource->currentSource();
        if (source == m_lastTmuxSource)
            return;
        m_lastTmuxSource = source;
        refresh();
    });
}

void CrewControlManager::observeMachineTarget()
{
    if (m_deps.machineStore)
        connect(m_deps.machineStore, &ActiveMachineStore::targetChanged, this,
                &CrewControlManager::refresh);
}

void CrewControlManager::observeAccount()
{
    if (!m_deps.account)
        return;
    handleAccountChange(m_deps.accountId());
    connect(m_deps.account, &AccountSession::accountDidSignIn, this,
            [this] { handleAccountChange(m_deps.accountId()); });
}

void CrewControlManager::handleAppActivityChange(bool foregroundAndVisible)
{
    if (foregroundAndVisible && m_livenessEnabled) {
        startLivenessPolling();
        refresh();
    } else {
        stopBackgroundTasks();
    }
}

QCoro::Task<ControlPlaneCore::ControlResult<QList<SpecializationOption>>>
CrewControlManager::specializationOptions() const
{
    auto listing = m_deps.client.request<SpecializationOptionList>(
        u"crew"_s, {{u"action"_s, u"specialization-options"_s}});
    auto list = co_await listing;
    if (!list)
        co_return std::unexpected(list.error());
    co_return std::move(list->options);
}

CrewControlManager::~CrewControlManager()
{
    *m_alive = false;
}

std::optional<std::chrono::seconds> CrewControlManager::armedReconnectDelay() const
{
    return m_reconnectRetry.isActive() ? m_reconnectDelay : std::nullopt;
}

QString CrewControlManager::displayTitle(const CrewInfo &crew) const
{
    return crew.displayTitle(personalCEODisplayName(m_deps.storedCeoName()));
}

void CrewControlManager::setLoadState(LoadState state)
{
    if (m_loadState == state)
        return;
    m_loadState = std::move(state);
    emit loadStateChanged();
}

bool CrewControlManager::isCurrent(quint64 loadId, const QString &scope) const
{
    return m_rosterLoadId == loadId && m_deps.scope().key() == scope;
}

void CrewControlManager::refresh()
{
    [](CrewControlManager *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        QCoro::Task<> loading = self->loadResidualWindows();
        co_await loading;
        Q_UNUSED(alive);
    }(this, m_alive);
    const QString scope = m_deps.scope().key();
    if (m_loadState.kind == LoadState::Kind::Loading && m_rosterLoadingScope == scope)
        return;
    if (m_crews.isEmpty()) {
        m_rosterLoadingScope = scope;
        setLoadState({LoadState::Kind::Loading, {}});
    }
    [](CrewControlManager *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        QCoro::Task<> loading = self->loadCrews();
        co_await loading;
        if (*alive && self->m_loadState.kind == LoadState::Kind::Failed)
            self->scheduleAutoRetry();
    }(this, m_alive);
}

QCoro::Task<> CrewControlManager::loadCrews()
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 loadId = ++m_rosterLoadId;
    const CrewRosterScope scope = m_deps.scope();
    QString scopeKey = scope.key();
    if (!scope.machine.isLocal()) {
        QCoro::Task<RemoteOutcome> remote = loadRemoteRoster(scope.machine.id, loadId, scopeKey);
        const RemoteOutcome outcome = co_await remote;
        if (!*alive || outcome == RemoteOutcome::Handled)
            co_return;
        if (!isCurrent(loadId, scopeKey)) {
            noteRosterKeptWhileReconnecting(u"local"_s);
            co_return;
        }
        setCrossDeviceNeedsApproval(true);
        if (m_deps.machineStore)
            m_deps.machineStore->setTarget(MachineTarget::thisMac());
        scopeKey = m_deps.scope().key();
        if (m_loadState.kind == LoadState::Kind::Loading)
            m_rosterLoadingScope = scopeKey;
    } else if (m_crossDeviceNeedsApproval && !m_deps.hasUsableRelayCredential()) {
        setCrossDeviceNeedsApproval(false);
    }
    const QString crewDirectory = m_deps.dataHome + u"/crew"_s;

    // The pane list and the files are read at the same time.
    QCoro::Task<std::optional<QList<PaneEntry>>> panesTask =
        [](ControlPlaneCore::ControlPlaneClient client)
        -> QCoro::Task<std::optional<QList<PaneEntry>>> {
        QCoro::Task<ControlPlaneCore::ControlResult<QList<PaneEntry>>> listing = client.listPanes();
        auto listed = co_await listing;
        if (!listed)
            co_return std::nullopt;
        co_return std::move(*listed);
    }(m_deps.client);
    const QString dataHome = m_deps.dataHome;
    // Named futures: GCC 12 destroys a temporary in a co_await expression twice.
    QFuture<LocalFiles> reading = QtConcurrent::run([dataHome, crewDirectory] {
        LocalFiles read;
        const auto database = ControlPlaneCore::CrewRegistryDatabase::load(dataHome);
        read.statuses = CrewFolderFiles::loadPaneStatuses(crewDirectory);
        if (database) {
            QList<RegistryCrew> crews;
            QStringList ids;
            for (const auto &record : *database) {
                crews.append(fromDatabase(record));
                ids.append(record.crewId);
            }
            read.registry = std::move(crews);
            read.tags = loadRouterTags(ids, crewDirectory);
        }
        return read;
    });
    LocalFiles files = co_await reading;
    const std::optional<QList<PaneEntry>> panes = co_await panesTask;
    if (!*alive)
        co_return;

    const auto finish = [this, daemonAnswered = panes.has_value()] {
        noteRosterKeptWhileReconnecting(u"local"_s);
        // Members of a daemon that did not answer read "unknown"; look again until it does.
        if (!daemonAnswered && m_loadState.kind != LoadState::Kind::Failed && !m_crews.isEmpty())
            scheduleReconnectRetry();
    };
    if (!isCurrent(loadId, scopeKey)) {
        finish();
        co_return;
    }
    if (files.registry) {
        publishRoster(
            CrewRosterMerge::mergeLocalRoster(*files.registry, panes, files.statuses, files.tags));
        finish();
        co_return;
    }

    const QString bin = m_deps.dataHome + u"/crew/bin"_s;
    const QString script = bin + u"/crew-registry.sh"_s;
    if (!QFileInfo::exists(script)) {
        setLoadState(LoadState::failed(u"crew bin not found at "_s + bin +
                                       u" \u2014 is the daemon installed?"_s));
        finish();
        co_return;
    }
    // Built before the await: GCC 12 cannot keep an initializer list across one.
    const QStringList arguments{u"list"_s};
    QCoro::Task<RunResult> running =
        m_runner.run(script, std::nullopt, arguments, {}, kScriptTimeout);
    const RunResult result = co_await running;
    if (!*alive)
        co_return;
    if (!isCurrent(loadId, scopeKey)) {
        finish();
        co_return;
    }
    if (result.exitCode != 0) {
        setLoadState(LoadState::failed(CrewCommandRunner::failureMessage(
            result.stdoutText, result.stderrText, u"crew-registry list failed"_s)));
        finish();
        co_return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(result.stdoutText.toUtf8(), &parseError);
    const auto list = RegistryList::fromJson(document.object());
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !list) {
        setLoadState(LoadState::failed(u"couldn't parse crew registry output"_s));
        finish();
        co_return;
    }
    QStringList ids;
    for (const RegistryCrew &crew : list->crews)
        ids.append(crew.crewId);
    QFuture<CrewRosterMerge::RouterTags> tagging = QtConcurrent::run(
        [ids, crewDirectory] { return loadRouterTags(ids, crewDirectory); });
    const CrewRosterMerge::RouterTags tags = co_await tagging;
    if (!*alive)
        co_return;
    if (isCurrent(loadId, scopeKey))
        publishRoster(CrewRosterMerge::mergeLocalRoster(list->crews, panes, files.statuses, tags));
    finish();
}

QCoro::Task<CrewControlManager::RemoteOutcome>
CrewControlManager::loadRemoteRoster(qint64 daemonId, quint64 loadId, QString scope)
{
    using namespace RelayClientCore;
    const std::shared_ptr<bool> alive = m_alive;
    RelayResult<QList<RelayRemoteSessionRow>> rows = std::unexpected(RelayFailure(RelayCallRefused{
        RelayCallRefused::Code::UserAuthenticationRequired,
        u"Sign in to reach another machine through the relay."_s}));
    if (const std::shared_ptr<RelayClient> client = m_deps.relayClient()) {
        QCoro::Task<RelayResult<QList<RelayRemoteSessionRow>>> fetching =
            client->fetchCrewSessions(daemonId);
        rows = co_await fetching;
    }
    if (!*alive)
        co_return RemoteOutcome::Handled;
    RemoteOutcome outcome = RemoteOutcome::Handled;
    if (isCurrent(loadId, scope)) {
        if (rows) {
            setCrossDeviceNeedsApproval(false);
            publishRoster(CrewRelayRoster::remoteRoster(*rows));
        } else if (const auto *refusal = std::get_if<RelayError>(&rows.error())) {
            if (refusal->status == 403 && refusal->message.contains(u"device_not_approved"_s))
                outcome = RemoteOutcome::FallBack;
            else
                setLoadState(LoadState::failed(refusal->message));
        } else {
            setLoadState(LoadState::failed(failureDescription(rows.error())));
        }
    }
    if (m_loadState.kind == LoadState::Kind::Failed)
        noteRosterKeptWhileReconnecting(u"remote"_s);
    co_return outcome;
}

void CrewControlManager::setCrossDeviceNeedsApproval(bool needed)
{
    if (m_crossDeviceNeedsApproval == needed)
        return;
    m_crossDeviceNeedsApproval = needed;
    emit crossDeviceNeedsApprovalChanged();
}

void CrewControlManager::publishRoster(const QList<CrewInfo> &crews)
{
    const CrewRosterScope scope = m_deps.scope();
    const QString key = scope.key();
    m_startupRosterCacheKey = key;
    const StartupRosterSnapshot snapshot{m_deps.now(), crews};
    if (const auto data = snapshot.encoded(); data && m_deps.defaults)
        m_deps.defaults->setValue(key, *data);
    if (crews != m_crews) {
        m_crews = crews;
        emit crewsChanged();
    }
    if (m_rosterMachine != scope.machine) {
        m_rosterMachine = scope.machine;
        emit rosterMachineChanged();
    }
    setLoadState({crews.isEmpty() ? LoadState::Kind::Empty : LoadState::Kind::Loaded, {}});
    m_reconnectAttempt = 0;
    m_reconnectRetry.stop();
    m_reconnectDelay.reset();
}

void CrewControlManager::restoreStartupRosterSnapshot()
{
    const CrewRosterScope scope = m_deps.scope();
    const QString key = scope.key();
    m_startupRosterCacheKey = key;
    if (!m_deps.defaults || !m_deps.defaults->contains(key))
        return;
    const auto crews = recentSnapshotCrews(m_deps.defaults->value(key).toByteArray(), m_deps.now());
    if (!crews)
        return;
    if (*crews != m_crews) {
        m_crews = *crews;
        emit crewsChanged();
    }
    if (m_rosterMachine != scope.machine) {
        m_rosterMachine = scope.machine;
        emit rosterMachineChanged();
    }
}

void CrewControlManager::clearRosterOnSignOut()
{
    m_livenessEnabled = false;
    stopBackgroundTasks();
    if (m_startupRosterCacheKey && m_deps.defaults)
        m_deps.defaults->remove(*m_startupRosterCacheKey);
    if (!m_crews.isEmpty()) {
        m_crews.clear();
        emit crewsChanged();
    }
    if (m_rosterMachine) {
        m_rosterMachine.reset();
        emit rosterMachineChanged();
    }
    setLoadState({});
    m_deps.observe(u"[roster] cleared on explicit sign-out"_s + QLatin1StringView(kObservationMarker));
}

void CrewControlManager::stopBackgroundTasks()
{
    m_liveness.stop();
    m_reconnectRetry.stop();
    m_autoRetry.stop();
    m_reconnectDelay.reset();
    m_reconnectAttempt = 0;
}

void CrewControlManager::startLivenessPolling()
{
    if (m_liveness.isActive() || m_livenessProbing)
        return;
    m_livenessEnabled = true;
    m_liveness.start(m_deps.second * kLivenessInterval.count());
}

QCoro::Task<> CrewControlManager::checkDaemonLiveness()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_livenessProbing = true;
    const QStringList arguments{u"daemon"_s, u"status"_s};
    // The tool's own limit is the runner's; a probe slower than the race counts as down.
    QCoro::Task<RunResult> probing = m_runner.run(std::nullopt, m_runner.toolPath(), arguments,
                                                  {}, m_deps.second * kLivenessProbeLimit.count());
    const RunResult probe = co_await probing;
    if (!*alive)
        co_return;
    m_livenessProbing = false;
    if (!m_livenessEnabled)
        co_return;
    const bool running = probe.exitCode == 0;
    const std::optional<bool> before = m_daemonRunning;
    m_daemonRunning = running;
    if (before == true && !running) {
        m_deps.observe(u"[roster] daemon reported down \u2014 re-reading to keep the roster "
                       u"visible"_s +
                       QLatin1StringView(kObservationMarker));
        refresh();
    }
}

void CrewControlManager::handleAccountChange(std::optional<qint64> accountId)
{
    const std::optional<qint64> before = m_signedInAccountId;
    m_signedInAccountId = accountId;
    if (before == accountId)
        return;
    clearRosterOnSignOut();
    if (!accountId)
        return;
    restoreStartupRosterSnapshot();
    m_livenessEnabled = true;
    if (m_deps.isForegroundAndVisible()) {
        startLivenessPolling();
        refresh();
    }
}

void CrewControlManager::scheduleAutoRetry()
{
    if (!m_deps.isForegroundAndVisible() || m_autoRetry.isActive())
        return;
    m_autoRetry.start(m_deps.second * kAutoRetryDelay.count());
}

void CrewControlManager::noteRosterKeptWhileReconnecting(const QString &source)
{
    if (m_loadState.kind != LoadState::Kind::Failed || m_crews.isEmpty())
        return;
    const QString line = u"[roster] kept %1 team(s) while reconnecting (%2): %3"_s.arg(
                             QString::number(m_crews.size()), source, m_loadState.message) +
                         QLatin1StringView(kObservationMarker);
    qCInfo(lcRoster).noquote() << line;
    m_deps.observe(line);
    scheduleReconnectRetry();
}

void CrewControlManager::scheduleReconnectRetry()
{
    if (!m_deps.isForegroundAndVisible() || m_reconnectRetry.isActive())
        return;
    ++m_reconnectAttempt;
    const qint64 doubled = kFirstReconnectDelay.count() << std::min(m_reconnectAttempt - 1, 4);
    m_reconnectDelay = std::chrono::seconds(std::min<qint64>(doubled, kMaxReconnectDelay.count()));
    m_reconnectRetry.start(m_deps.second * m_reconnectDelay->count());
}

void CrewControlManager::setActionMessage(std::optional<QString> message)
{
    if (m_actionMessage == message)
        return;
    m_actionMessage = std::move(message);
    emit actionMessageChanged();
}

// a22
void CrewControlManager::setActionMessageForPage(std::optional<QString> message, bool isError)
{
    setActionMessage(std::move(message));
    if (m_actionMessageIsError != isError) {
        m_actionMessageIsError = isError;
        emit actionMessageIsErrorChanged();
    }
}

void CrewControlManager::clearWorktreeAddFailure()
{
    assign(m_worktreeAddFailure, std::optional<WorktreeAddFailure>(),
           &CrewControlManager::worktreeAddFailureChanged);
}
// end a22

void CrewControlManager::setRemovingWindowId(std::optional<QString> id)
{
    if (m_removingWindowId == id)
        return;
    m_removingWindowId = std::move(id);
    emit removingWindowIdChanged();
}

QCoro::Task<> CrewControlManager::loadResidualWindows()
{
    const std::shared_ptr<bool> alive = m_alive;
    const CrewRosterScope scope = m_deps.scope();
    const QString key = scope.key();
    const quint64 request = ++m_residualWindowsRequest;
    if (m_residualWindowsScope != key || !scope.machine.isLocal()) {
        const bool hadWindows = !m_residualWindows.isEmpty();
        m_residualWindows.clear();
        m_residualWindowsScope = key;
        m_residualWindowsState = {};
        if (hadWindows)
            emit residualWindowsChanged();
    }
    if (!scope.machine.isLocal())
        co_return;
    m_residualWindowsState = {LoadState::Kind::Loading, {}};
    QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::CrewWindowInventory>> asking =
        m_deps.client.crewWindowInventory();
    const auto inventory = co_await asking;
    if (!*alive || request != m_residualWindowsRequest || m_deps.scope().key() != key)
        co_return;
    if (!inventory) {
        m_residualWindowsState = LoadState::failed(ControlPlaneCore::describe(inventory.error()));
        emit residualWindowsChanged();
        co_return;
    }
    QList<ControlPlaneCore::CrewWindowEntry> windows = inventory->windows;
    // A named locale: the C locale's collation has no numeric mode.
    QCollator collator(QLocale(QLocale::English));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(windows.begin(), windows.end(), [&collator](const auto &a, const auto &b) {
        return collator.compare(a.windowName, b.windowName) < 0;
    });
    m_residualWindows = windows;
    m_residualWindowsState = {windows.isEmpty() ? LoadState::Kind::Empty : LoadState::Kind::Loaded,
                              {}};
    emit residualWindowsChanged();
}

QList<ControlPlaneCore::CrewWindowEntry> CrewControlManager::residualWindowsForActiveScope()
{
    const CrewRosterScope scope = m_deps.scope();
    if (!scope.machine.isLocal() || m_residualWindowsScope != scope.key())
        return {};
    ResidualWindowInput input;
    for (const CrewInfo &crew : std::as_const(m_crews)) {
        if (!crew.isLooseWindow)
            input.teams.append({crew.crewId, crew.windowId});
    }
    input.windows = m_residualWindows;
    return m_residualWindowProjection.resolve(input, [](const ResidualWindowInput &in) {
        QSet<QString> teamIds;
        QSet<QString> teamWindows;
        for (const auto &[crewId, windowId] : in.teams) {
            teamIds.insert(crewId);
            if (windowId)
                teamWindows.insert(*windowId);
        }
        QList<ControlPlaneCore::CrewWindowEntry> residual;
        for (const auto &window : in.windows) {
            if (teamWindows.contains(window.windowId) ||
                (window.crewId && teamIds.contains(*window.crewId)))
                continue;
            residual.append(window);
        }
        return residual;
    });
}

bool CrewControlManager::canRemoveResidualWindow(const ControlPlaneCore::CrewWindowEntry &entry)
{
    const CrewRosterScope scope = m_deps.scope();
    if (!scope.machine.isLocal() || m_residualWindowsScope != scope.key())
        return false;
    if (m_residualWindowsState.kind != LoadState::Kind::Loaded)
        return false;
    if (m_removingWindowId || m_mutationInFlight || !entry.canDelete())
        return false;
    const auto residual = residualWindowsForActiveScope();
    return std::find(residual.begin(), residual.end(), entry) != residual.end();
}

void CrewControlManager::removeResidualWindow(const ControlPlaneCore::CrewWindowEntry &entry)
{
    if (!canRemoveResidualWindow(entry)) {
        setActionMessage(LanguageManager::localized("macos.agents.windows.changed"));
        return;
    }
    setRemovingWindowId(entry.id());
    performRemoval(entry, m_deps.scope().key());
}

QCoro::Task<> CrewControlManager::performRemoval(ControlPlaneCore::CrewWindowEntry entry,
                                                 QString scope)
{
    const std::shared_ptr<bool> alive = m_alive;
    const auto abandoned = [this, &scope] {
        return m_deps.scope().key() != scope || !m_deps.scope().machine.isLocal();
    };
    if (abandoned()) {
        setRemovingWindowId(std::nullopt);
        co_return;
    }
    QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::CrewWindowDeleteResult>>
        deleting = m_deps.client.deleteCrewWindow(entry);
    const auto result = co_await deleting;
    if (!*alive)
        co_return;
    if (m_deps.scope().key() != scope) {
        setRemovingWindowId(std::nullopt);
        co_return;
    }
    if (result && result->ok) {
        setActionMessage(
            LanguageManager::localized("macos.agents.windows.removed").arg(entry.windowName));
    } else if (result) {
        setActionMessage(result->error.value_or(
            LanguageManager::localized("macos.agents.windows.remove_failed")));
    } else {
        setActionMessage(LanguageManager::localized("macos.agents.windows.remove_failed") +
                         u' ' + ControlPlaneCore::describe(result.error()));
    }
    QCoro::Task<> windows = loadResidualWindows();
    co_await windows;
    if (!*alive)
        co_return;
    QCoro::Task<> roster = loadCrews();
    co_await roster;
    if (*alive)
        setRemovingWindowId(std::nullopt);
}

void CrewControlManager::setMutationInFlight(bool inFlight)
{
    assign(m_mutationInFlight, inFlight, &CrewControlManager::mutationInFlightChanged);
}

QString CrewControlManager::currentSource() const
{
    return m_deps.scope().tmuxSource;
}

std::optional<QString> CrewControlManager::remoteUnavailableMessage(const QString &action) const
{
    const MachineTarget machine = m_deps.scope().machine;
    if (machine.isLocal())
        return std::nullopt;
    return action + u" isn't available yet for a remote machine ("_s + machine.name +
           u") \u2014 switch to it directly, or select This Mac."_s;
}

} // namespace VaskelDesktop

#include "moc_CrewControlManager.cpp"
