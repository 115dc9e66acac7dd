/*
 * Wires the terminal viewer's stores to their pane sources and decides when the feeds behind them
 * run. Three flags, for started, active surface and visible window, meet in setViewerActive(),
 * which switches content polling, the roster feed and the question feed. Connection, account and
 * machine values are stored by setters that emit on a change, and refreshState() folds them into
 * one viewer state. applyMachine() empties what belonged to the old machine, swaps the relay
 * source inside a shared box and then restarts the feeds of a started viewer. Many outside changes
 * arrive over queued connections and are handled on a later turn.
 */
#include "Terminal/TerminalViewerModel.h"
#include "MainWindow/MainWindowForegroundTracker.h"

#include <QGuiApplication>

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowOwnerConversationObserver.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/LiveTmuxSourceSettings.h"

#include <BrivaneCore/TerminalOpenSample.h>
#include <BrivaneUI/DesktopTypography.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/ClaudeHistoryPaneContentSource.h>
#include <TerminalViewerCore/FlagshipDemoPreset.h>
#include <TerminalViewerCore/PaneAwaitingStore.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/PaneRosterCoalescer.h>
#include <TerminalViewerCore/RelayPaneSource.h>
#include <TerminalViewerCore/RoutedPaneContentSource.h>
#include <TerminalViewerCore/ViewerStateMachine.h>

#include <QCoreApplication>
#include <QTimer>

using namespace Qt::StringLiterals;
using ControlPlaneCore::ConnectionState;
using TerminalViewerCore::PaneContentStore;
using TerminalViewerCore::ViewerState;

namespace VaskelDesktop {

namespace {

/// The signed-in user's relay token, loaded once; owned by the application object.
std::shared_ptr<RelayClientCore::SecretRelayUserTokenStore> sharedTokens()
{
    // The initializer runs on the first call alone, so the load is started once however many
    // callers follow. That first call needs an existing application object, or the store has no
    // parent. The load is not awaited here.
    static auto *store = [] {
        auto *tokens = new RelayClientCore::SecretRelayUserTokenStore(QCoreApplication::instance());
        QCoro::connect(tokens->load(), tokens, [] {});
        return tokens;
    }();
    // The deleter does nothing because the application object owns the store; a normal deleter
    // would destroy it when the last handed-out pointer goes, and the static pointer would dangle.
    return {store, [](auto *) {}};
}

std::optional<QString> storedBearer(const QUrl &)
{
    return sharedTokens()->read();
}

std::shared_ptr<RelayClientCore::RelayClient> defaultRelayClient(const QUrl &baseUrl)
{
    // One network session serves the clients made here for any base address, while each call makes
    // a new client.
    static auto *session = new HostPlatform::NetworkSession(QCoreApplication::instance());
    return RelayClientCore::RelayClient::create(
        baseUrl, RelayClientCore::RelayClient::Credential::keychain(), session, sharedTokens(),
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
}

QCoro::Task<bool> relayTokenInSecretStore()
{
    const std::optional<QString> token = co_await RelayClientCore::RelayAuthTokenStore::read();
    co_return token.has_value() && !token->isEmpty();
}

// Fills the gaps of a caller's environment and leaves what was given untouched. Order matters in
// two places: `askSleep` copies `sleep`, and the font size reads `typography`, so each must come
// after the member it depends on.
TerminalViewerEnvironment completed(TerminalViewerEnvironment env)
{
    if (!env.machineStore)
        env.machineStore = &ActiveMachineStore::shared();
    if (!env.account)
        env.account = &AccountSession::shared();
    if (!env.presentationGate)
        env.presentationGate = &StartupPresentationGate::shared();
    if (!env.defaults)
        env.defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    if (!env.relayBaseUrl)
        env.relayBaseUrl = [] { return RelaySettings::shared().baseURL(); };
    if (!env.relayBearer)
        env.relayBearer = &storedBearer;
    if (!env.relayTokenStored)
        env.relayTokenStored = &relayTokenInSecretStore;
    if (!env.sleep)
        env.sleep = &TerminalViewerCore::sleepFor;
    if (!env.askSleep)
        env.askSleep = env.sleep;
    if (!env.deliveryHistory)
        env.deliveryHistory = &ComposerDeliveryHistory::shared();
    if (!env.relayClient)
        env.relayClient = &defaultRelayClient;
    if (!env.badges)
        env.badges = &SidebarBadgeCounts::shared();
    if (!env.askPreferences)
        env.askPreferences = DesktopIsolationCore::DesktopIsolation::defaults();
    if (!env.relaySettings)
        env.relaySettings = &RelaySettings::shared();
    if (!env.demoPreset)
        env.demoPreset = [] { return TerminalViewerCore::FlagshipDemoPreset::isEnabled(); };
    if (!env.typography)
        env.typography = &BrivaneUI::DesktopTypography::shared();
    // The closure holds a guarded pointer because it can be copied and outlive a typography object
    // the caller handed in; once that is gone, the shared one answers.
    if (!env.terminalFontSize)
        env.terminalFontSize = [typography = QPointer(env.typography)] {
            return typography ? typography->terminalSize()
                              : BrivaneUI::DesktopTypography::shared().terminalSize();
        };
    if (!env.tmuxSources)
        env.tmuxSources = &LiveTmuxSourceSettings::shared();
    return env;
}

} // namespace

TerminalViewerModel::TerminalViewerModel(ControlPlaneCore::ControlPlaneClient client,
                                         QNetworkAccessManager *relaySession,
                                         Environment environment, QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_relaySession(relaySession),
      m_env(completed(std::move(environment)))
{
    m_paneList = new TerminalViewerCore::PaneListStore(this);
    m_coalescer = new TerminalViewerCore::PaneRosterCoalescer(this);
    // The outer pointer is shared with the routing closure and stays the same for the model's
    // life. Only the inner pointer changes with the machine, so the stores keep their source
    // object when the user moves to another computer.
    m_remoteBox = std::make_shared<std::shared_ptr<TerminalViewerCore::RelayPaneSource>>();
    m_historyWidthBox = std::make_shared<int>(80);

    // The sources hold the boxes, never the model.
    auto screen = std::make_shared<TerminalViewerCore::ControlPlanePaneContentSource>(m_client);
    const std::shared_ptr<DesktopIsolationCore::Defaults> defaults = m_env.defaults;
    const std::shared_ptr<int> width = m_historyWidthBox;
    // Both closures read their value at the time of the call, so a changed preference or a new
    // width in the box reaches the source without building it again.
    auto local = std::make_shared<TerminalViewerCore::ClaudeHistoryPaneContentSource>(
        m_client, screen,
        [defaults] {
            return TerminalViewerCore::ClaudeHistoryPaneContentSource::pilotEnabled(*defaults);
        },
        [width] { return *width; });
    const auto remoteBox = m_remoteBox;
    // The closure yields null while this computer is on view and the relay source otherwise.
    auto routed = std::make_shared<TerminalViewerCore::RoutedPaneContentSource>(
        local, [remoteBox]() -> std::shared_ptr<TerminalViewerCore::PaneContentSource> {
            return *remoteBox;
        });
    m_content = new PaneContentStore(routed, 500, this);
    m_paneAwaiting = new TerminalViewerCore::PaneAwaitingStore(routed, this);

    m_paneAwaiting->setOnChange([this](const QSet<QString> &ids) { setAwaitingPaneIds(ids); });
    m_agentAsks = new TerminalViewerCore::AgentAskStore(
        [] { return QDateTime::currentDateTimeUtc(); },
        TerminalViewerCore::AskDismissals(m_env.askPreferences),
        [this] { return agentAskDismissalScope(); }, this);
    connect(m_agentAsks, &TerminalViewerCore::AgentAskStore::changed, this,
            &TerminalViewerModel::refreshAgentAskCards);
    m_agentAsks->onNeedsFetch = [this](const QString &paneId, const QStringList &,
                                       std::optional<qint64>) { requestAgentAskFetch(paneId); };
    m_submitSessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A missing or unknown stored mode falls back to Off.
    m_fitWidthMode = TerminalViewerCore::fitWidthModeFromRawValue(
                         m_env.defaults->value(QString(kFitWidthModeKey)).toString())
                         .value_or(TerminalViewerCore::FitWidthMode::Off);
    // An error shown at 12:00:00 survives output at 12:00:05 and is dismissed by output at
    // 12:00:06, as the lifetime is 6000 ms and the comparison includes the limit.
    m_content->onChange = [this](const TerminalViewerCore::LineDiffer::Change &) {
        // New output long after an error was shown: the error has had its time.
        if (m_composerErrorShownAt &&
            m_composerErrorShownAt->msecsTo(QDateTime::currentDateTimeUtc()) >=
                kComposerErrorLifetime.count())
            dismissComposerError();
        m_lastUpdate = QDateTime::currentDateTimeUtc();
        emit lastUpdateChanged();
    };
    m_content->onAwaitingChange =
        [this](const std::optional<TerminalViewerCore::AwaitingPrompt> &p) {
            if (p == m_awaitingPrompt)
                return;
            m_awaitingPrompt = p;
            emit awaitingPromptChanged();
        };
    m_content->onCaptureHealthChange = [this](PaneContentStore::CaptureHealth health) {
        if (health == m_terminalFeedHealth)
            return;
        m_terminalFeedHealth = health;
        emit terminalFeedHealthChanged();
    };

    // Connection values are handled on a later turn of the main loop, whichever thread sent
    // them; the current one too. Each turn takes the newest value: one sent here meanwhile
    // (a restart shown as reconnecting) is never overtaken by an older one still queued.
    const std::weak_ptr<ControlPlaneCore::ConnectionStateSubject> subject =
        m_client.connectionState();
    connect(
        m_client.connectionState().get(), &ControlPlaneCore::ConnectionStateSubject::changed, this,
        [this, subject] {
            // The closure keeps a weak pointer since the subject holds this connection: a strong
            // one would make the subject keep itself alive. If it is gone by the time the queued
            // call runs, nothing is handled.
            if (const auto held = subject.lock())
                handleConnection(held->value());
        },
        Qt::QueuedConnection);
    connect(m_env.account, &AccountSession::accountDidSignIn, this,
            &TerminalViewerModel::handleAccountSignIn);
    // The id at construction is taken as followed already.
    m_followedAccountId = m_env.account->accountID();
    connect(m_env.account, &AccountSession::accountIDChanged, this,
            &TerminalViewerModel::handleAccountIdChange, Qt::QueuedConnection);
    // Before start() there is no question feed to move, and a later start reads the address then
    // in force.
    connect(m_env.relaySettings, &RelaySettings::endpointChanged, this, [this] {
        if (m_started)
            startAgentAskFeed();
    });
    // Only later values count: construction refits and refreshes nothing.
    connect(
        m_env.typography, &BrivaneUI::DesktopTypography::terminalSizeChanged, this,
        [this] { updateCanvasWidth(m_lastCanvasWidth); }, Qt::QueuedConnection);
    m_followedTmuxSource = m_env.tmuxSources->currentSource();
    connect(m_env.tmuxSources, &TmuxSourceSettingsModel::changed, this,
            &TerminalViewerModel::handleTmuxSourceChange, Qt::QueuedConnection);
    // The owner conversation of that daemon reloads, wherever it is shown.
    connect(this, &TerminalViewerModel::ownerConversationNeedsRefresh, this, [](qint64 daemonId) {
        emit OwnerConversationRefreshRequests::shared().requested(QVariant::fromValue(daemonId));
    });
    connect(
        m_env.machineStore, &ActiveMachineStore::targetChanged, this,
        [this] { applyMachine(m_env.machineStore->target()); }, Qt::QueuedConnection);
    // The window's key-and-visible state, now and on every change.
    // Programs without windows have no tracker.
    MainWindowForegroundTracker *foreground = m_env.foreground;
    if (!foreground && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        foreground = &MainWindowForegroundTracker::shared();
    if (foreground) {
        // Read directly, because the connection that follows reports later changes and not the
        // present value.
        m_windowForeground = foreground->isKeyAndVisible();
        connect(
            foreground, &MainWindowForegroundTracker::isKeyAndVisibleChanged, this,
            [this](bool value) { setWindowForeground(value); }, Qt::QueuedConnection);
        // Rendering follows whether the window may be seen at all.
        m_windowVisibleForRendering = foreground->isNotConfirmedHidden();
        connect(
            foreground, &MainWindowForegroundTracker::isNotConfirmedHiddenChanged, this,
            [this](bool value) { setWindowVisibleForRendering(value); }, Qt::QueuedConnection);
    }
    // The first values are handled once the event loop runs, after construction has finished and
    // the creator had a chance to connect to the signals. With the model as context, the call is
    // dropped if the model dies first.
    QTimer::singleShot(0, this, [this] {
        handleConnection(m_client.connectionState()->value());
        applyMachine(m_env.machineStore->target());
    });
}

// Asks the feeds to end while the stores are still alive; as child objects they are destroyed
// later, by the QObject base.
TerminalViewerModel::~TerminalViewerModel()
{
    cancelFeed();
    stopAgentAskFeed();
}

std::shared_ptr<TerminalViewerCore::RelayPaneSource> TerminalViewerModel::remoteSource() const
{
    return *m_remoteBox;
}

std::optional<QString> TerminalViewerModel::persistedSelectedPaneId() const
{
    const QVariant value = m_env.defaults->value(QString(kLastSelectedPaneKey));
    if (!value.isValid() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

void TerminalViewerModel::setTerminalSurfaceActive(bool active)
{
    if (active == m_terminalSurfaceActive) {
        // An unchanged flag does not reach setViewerActive(), so polling is switched off here for
        // a viewer that has not started.
        if (!m_started)
            m_content->setPollingActive(false);
        return;
    }
    m_terminalSurfaceActive = active;
    setViewerActive();
}

void TerminalViewerModel::setWindowVisibleForRendering(bool visible)
{
    if (visible == m_windowVisibleForRendering)
        return;
    m_windowVisibleForRendering = visible;
    emit windowVisibleForRenderingChanged();
    setViewerActive();
    // Auto-fit is evaluated again when the window returns. When it hides, the pending tick is
    // stopped so that its wait does not go on behind a hidden window.
    if (visible) {
        evaluateAutoFit();
    } else if (m_autoFitTick) {
        m_autoFitTick->request_stop();
        m_autoFitTick.reset();
    }
}

void TerminalViewerModel::start(bool contributesAgentAskBadge)
{
    if (m_started)
        return;
    // Both fields must be set before setViewerActive(), which reads them: with the started flag
    // still false it would switch polling off and start no feed.
    m_started = true;
    m_contributesAgentAskBadge = contributesAgentAskBadge;
    evaluateAutoFit();
    setViewerActive();
}

// Shuts down directly instead of through setViewerActive(), which returns early in demo mode.
// Selection, roster, machine and the surface and window flags are kept, so a later start() resumes
// from them.
void TerminalViewerModel::stop()
{
    m_panePreviews.clear();
    cancelFeed();
    if (m_autoFitTick) {
        m_autoFitTick->request_stop();
        m_autoFitTick.reset();
    }
    m_content->setPollingActive(false);
    m_paneAwaiting->stop();
    stopAgentAskFeed();
    m_started = false;
}

void TerminalViewerModel::setViewerActive()
{
    if (demoPresetOn())
        return;
    // One false condition is enough to turn everything off: a started viewer on the active page
    // with a hidden window gives false, so polling stops and the feeds are cancelled below.
    const bool active = m_started && m_terminalSurfaceActive && m_windowVisibleForRendering;
    m_content->setPollingActive(active);
    // A viewer that is not started has had its polling switched off just above; its feeds are left
    // to stop().
    if (!m_started)
        return;
    if (active) {
        // The awaiting store starts just for a model that writes the app-wide badge, but it is
        // stopped below without that condition.
        if (m_contributesAgentAskBadge)
            m_paneAwaiting->start();
        restartRosterFeed();
        startAgentAskFeed();
        return;
    }
    m_panePreviews.clear();
    cancelFeed();
    stopAgentAskFeed();
    m_paneAwaiting->stop();
}

// Cancelling the coalescer as well as the watch keeps a roster it still holds from being delivered
// after the feed ended. The stop request is cooperative: the task may still be winding down, yet
// isFeedRunning() is false as soon as the source is reset.
void TerminalViewerModel::cancelFeed()
{
    m_coalescer->cancel();
    if (m_watchStop) {
        m_watchStop->request_stop();
        m_watchStop.reset();
    }
}

void TerminalViewerModel::refreshState()
{
    TerminalViewerCore::ViewerStateMachine::Inputs inputs;
    // The presence of a relay source decides which side counts. With one, the remote connection is
    // used and the local account flags are masked to false; without one, the local connection is
    // used and the remote sign-out is masked. A stale flag of the other side therefore cannot
    // colour the state.
    const bool remote = remoteSource() != nullptr;
    inputs.connection = remote ? m_remoteConnection : m_connection;
    inputs.panes = m_paneList->panes();
    inputs.selectedPaneId = m_selectedPaneId;
    inputs.selectedIsRunning = m_paneList->isRunning(m_selectedPaneId);
    inputs.remoteSignedOut = remote && m_remoteSignedOut;
    inputs.localAccountMismatch = !remote && m_localAccountMismatch;
    inputs.localAccountCorrupt = !remote && m_localAccountCorrupt;
    inputs.localAccountUnreachable = !remote && m_localAccountUnreachable;
    inputs.localAccountUnreachableAttempt = m_localAccountUnreachableAttempt;
    const ViewerState next = TerminalViewerCore::ViewerStateMachine::derive(inputs);
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged();
}

void TerminalViewerModel::handleConnection(ConnectionState next)
{
    // Must be computed before the stored value is overwritten. Reconnecting to Connected gives
    // true and scans the panes for questions; Connected to Connected gives false, so a repeated
    // value starts no second scan.
    const bool cameUp = next.kind == ConnectionState::Kind::Connected &&
                        m_connection.kind != ConnectionState::Kind::Connected;
    if (!(next == m_connection)) {
        m_connection = next;
        emit connectionChanged();
    }
    refreshState();
    if (next.kind != ConnectionState::Kind::Connected)
        return;
    markStartupPhase(u"daemon-connected"_s);
    if (cameUp)
        scanAgentAsks(m_paneList->orderedPaneIds());
}

void TerminalViewerModel::updateHeaderTransport(const MacTerminalSurfaceIdentity &identity,
                                                TerminalHeaderConnection connection)
{
    // Reports can lag behind the selection, so one for a pane that is no longer selected is
    // dropped.
    if (!m_selectedPaneId || identity.paneId != *m_selectedPaneId)
        return;
    // This computer is expressed as no daemon id, another machine as its id. With machine 7 on
    // view, a report from daemon 5 or from no daemon is ignored.
    const std::optional<qint64> machineDaemon =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional<qint64>(m_appliedMachine.id);
    if (identity.daemonId != machineDaemon)
        return;
    setHeaderTransport(HeaderTransport{identity, connection});
}

// The viewer state takes precedence: the reported transport counts only while streaming, so a
// reconnecting viewer shows Reconnecting whatever the window last reported.
TerminalHeaderConnection
TerminalViewerModel::headerConnection(const std::optional<QString> &paneId) const
{
    using Kind = ViewerState::Kind;
    switch (m_state.kind) {
    case Kind::Reconnecting:
        return TerminalHeaderConnection::Reconnecting;
    case Kind::LocalAccountUnreachable:
        return TerminalHeaderConnection::CheckingLocalConnection;
    case Kind::Connecting:
        return TerminalHeaderConnection::Connecting;
    case Kind::StreamingRunning:
    case Kind::StreamingIdle: {
        if (!paneId || !m_headerTransport)
            return TerminalHeaderConnection::Dot;
        const MacTerminalSurfaceIdentity &identity = m_headerTransport->identity;
        const std::optional<qint64> machineDaemon =
            m_appliedMachine.isLocal() ? std::nullopt : std::optional<qint64>(m_appliedMachine.id);
        // The stored report is matched again because the caller may ask about another pane than
        // the one it describes. A report bound to an inbox manager also falls back to the dot.
        if (identity.paneId != *paneId || identity.daemonId != machineDaemon ||
            identity.inboxManagerBinding)
            return TerminalHeaderConnection::Dot;
        return m_headerTransport->connection;
    }
    default:
        return TerminalHeaderConnection::Dot;
    }
}

std::optional<QString> TerminalViewerModel::selectedPaneLabel() const
{
    if (!m_selectedPaneId)
        return std::nullopt;
    for (const TerminalViewerCore::PaneGroup &group : m_paneList->groups()) {
        for (const TerminalViewerCore::PaneRow &row : group.rows) {
            if (row.id == *m_selectedPaneId)
                return row.label;
        }
    }
    return std::nullopt;
}

void TerminalViewerModel::applyMachine(const MachineTarget &target)
{
    // The id is ignored for this computer, and the name for both kinds. A machine that was merely
    // renamed thus gets its new name published while feeds, selection and roster carry on.
    const bool sameMachine = target.kind == m_appliedMachine.kind &&
                             (target.isLocal() || target.id == m_appliedMachine.id);
    if (sameMachine) {
        if (target.name != m_appliedMachine.name)
            setAppliedMachine(target);
        return;
    }
    // The feeds stop before anything is emptied, so that the old machine's results do not fill the
    // cleared stores again.
    cancelFeed();
    stopAgentAskFeed();
    // The reason marks this as the model's own step, so clearing the selection is not taken for a
    // choice of the user.
    selectPane(std::nullopt, PaneSelectionReason::SurfaceCreated);
    setHeaderTransport(std::nullopt);
    m_paneAwaiting->setPaneIds({});
    setAwaitingPaneIds({});
    m_panePreviews.clear();
    m_paneList->apply({});
    m_agentAsks->reset();
    setTerminalSourceChanged(false);
    m_selectedTmuxSource.reset();
    m_selectedTmuxEpoch.reset();
    setTerminalClosedState(false, std::nullopt, std::nullopt);

    if (target.isLocal()) {
        m_content->setRunningInterval(kLocalRunningInterval);
        m_content->setIdleInterval(kLocalIdleInterval);
        // This empties the inner pointer and keeps the box. Resetting the box itself would cut the
        // model off from the closure that routes pane content.
        m_remoteBox->reset();
        setRemoteConnection(ConnectionState::idle());
    } else {
        m_content->setRunningInterval(kRemoteRunningInterval);
        m_content->setIdleInterval(kRemoteIdleInterval);
        const QUrl baseUrl = m_env.relayBaseUrl();
        // The function and the address are copied into the closure so the source does not refer to
        // the model. The bearer is looked up at each request for it, while the address stays the
        // one read at this switch.
        const auto bearer = m_env.relayBearer;
        *m_remoteBox = std::make_shared<TerminalViewerCore::RelayPaneSource>(
            baseUrl,
            TerminalViewerCore::ActiveRemoteTarget{
                target.id, target.name.isEmpty() ? std::nullopt : std::optional(target.name)},
            [bearer, baseUrl] { return bearer(baseUrl); }, m_relaySession.data());
        setRemoteConnection(ConnectionState::connecting());
    }
    m_remoteSignedOut = false;
    // Announced after the source was swapped, so a slot on this signal that asks for
    // remoteSource() gets the new machine's.
    setAppliedMachine(target);
    refreshState();
    // Before start() only the state is switched; the feeds then begin through setViewerActive().
    if (m_started) {
        startAgentAskFeed();
        restartRosterFeed();
        m_content->forceRefresh();
    }
}

void TerminalViewerModel::selectMachine(const MachineTarget &target)
{
    // The change is also applied directly below instead of waiting for the store's queued signal.
    // When that signal is handled, applyMachine() finds the same machine and returns.
    if (!(m_env.machineStore->target() == target))
        m_env.machineStore->setTarget(target);
    const bool sameMachine = target.kind == m_appliedMachine.kind &&
                             (target.isLocal() || target.id == m_appliedMachine.id);
    if (!sameMachine)
        applyMachine(target);
}

void TerminalViewerModel::retryRosterFeed(const MachineTarget &machine)
{
    const auto same = [&machine](const MachineTarget &other) {
        return other.kind == machine.kind && (machine.isLocal() || other.id == machine.id);
    };
    // The chosen machine can differ from the shown one until the queued change is handled; a retry
    // in that gap would restart the feed of a machine about to be left.
    if (same(m_appliedMachine) && same(m_env.machineStore->target()) && m_started)
        restartRosterFeed();
}

void TerminalViewerModel::setSelectedPaneId(const std::optional<QString> &paneId)
{
    // The setters share this shape: compare, store, then emit. A slot reads the new value, and one
    // that writes the same value back ends there instead of looping.
    if (paneId == m_selectedPaneId)
        return;
    m_selectedPaneId = paneId;
    emit selectedPaneIdChanged();
}

void TerminalViewerModel::setRemoteConnection(ConnectionState connection)
{
    if (connection == m_remoteConnection)
        return;
    m_remoteConnection = connection;
    emit remoteConnectionChanged();
}

void TerminalViewerModel::setAccountHealth(bool mismatch, bool unreachable, int attempt,
                                           bool corrupt)
{
    // The four values are compared and stored together, so a step such as attempt 1 to 2 with the
    // flags unchanged still emits, and a change of several emits once.
    if (mismatch == m_localAccountMismatch && unreachable == m_localAccountUnreachable &&
        attempt == m_localAccountUnreachableAttempt && corrupt == m_localAccountCorrupt)
        return;
    m_localAccountMismatch = mismatch;
    m_localAccountUnreachable = unreachable;
    m_localAccountUnreachableAttempt = attempt;
    m_localAccountCorrupt = corrupt;
    emit accountHealthChanged();
}

void TerminalViewerModel::setTerminalSourceChanged(bool changed)
{
    if (changed == m_terminalSourceChanged)
        return;
    m_terminalSourceChanged = changed;
    emit terminalFlagsChanged();
}

void TerminalViewerModel::setTerminalInputRefused(bool refused)
{
    if (refused == m_terminalInputRefused)
        return;
    m_terminalInputRefused = refused;
    emit terminalFlagsChanged();
}

void TerminalViewerModel::setDetachedMirrorPaneId(std::optional<QString> paneId)
{
    // Passes the other two values through unchanged, so the closed flag and its error survive.
    setTerminalClosedState(m_terminalClosed, std::move(paneId), m_closedTerminalError);
}

void TerminalViewerModel::setTerminalClosedState(bool closed, std::optional<QString> detachedMirror,
                                                 std::optional<QString> error)
{
    if (closed == m_terminalClosed && detachedMirror == m_detachedMirrorPaneId &&
        error == m_closedTerminalError)
        return;
    // The three are stored before the one signal, so no slot sees a new closed flag beside an old
    // error or mirror pane.
    m_terminalClosed = closed;
    m_detachedMirrorPaneId = std::move(detachedMirror);
    m_closedTerminalError = std::move(error);
    emit terminalFlagsChanged();
}

void TerminalViewerModel::setHeaderTransport(std::optional<HeaderTransport> transport)
{
    if (transport == m_headerTransport)
        return;
    m_headerTransport = std::move(transport);
    emit headerTransportChanged();
}

void TerminalViewerModel::setAwaitingPaneIds(const QSet<QString> &ids)
{
    if (ids == m_awaitingPaneIds)
        return;
    m_awaitingPaneIds = ids;
    emit awaitingPaneIdsChanged();
}

void TerminalViewerModel::setAppliedMachine(const MachineTarget &machine)
{
    // Compares the whole target, name included, which is how a mere rename reaches the listeners.
    if (machine == m_appliedMachine)
        return;
    m_appliedMachine = machine;
    emit appliedMachineChanged();
}

void TerminalViewerModel::handleTmuxSourceChange()
{
    const QString source = m_env.tmuxSources->currentSource();
    // A change signal that leaves the source as it was must not throw away previews or force a
    // capture.
    if (source == m_followedTmuxSource)
        return;
    m_followedTmuxSource = source;
    m_panePreviews.clear();
    // A roster still waiting in the coalescer was gathered under the former source, so it is
    // dropped before the new capture is requested.
    m_coalescer->cancel();
    m_content->forceRefresh();
}

void TerminalViewerModel::clearLastUpdate()
{
    if (!m_lastUpdate)
        return;
    m_lastUpdate.reset();
    emit lastUpdateChanged();
}

} // namespace VaskelDesktop

#include "moc_TerminalViewerModel.cpp"
