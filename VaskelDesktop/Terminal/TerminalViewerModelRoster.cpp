// The roster feeds of the viewer model and what a new roster does to the selection.

#include "Terminal/TerminalViewerModel.h"

#include "Account/AccountSession.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"

#include <BrivaneCore/TerminalOpenSample.h>
#include <ControlPlaneCore/BackoffSchedule.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/PaneAwaitingStore.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/PaneRosterCoalescer.h>
#include <TerminalViewerCore/PaneSelectionReconciler.h>
#include <TerminalViewerCore/RelayPaneSource.h>

#include <QCoreApplication>
#include <QMetaObject>

using namespace Qt::StringLiterals;
using ControlPlaneCore::ConnectionState;
using ControlPlaneCore::PaneEntry;
using TerminalViewerCore::PaneContentStore;

namespace VaskelDesktop {

namespace {

constexpr int kOpenSampleEvery = 10;

} // namespace

// Ends the running feed first, even when no new one follows: with the model not started, the
// surface inactive or the window hidden, the roster has no feed at all.
void TerminalViewerModel::restartRosterFeed()
{
    cancelFeed();
    if (!m_started || !m_terminalSurfaceActive || !m_windowVisibleForRendering)
        return;
    m_remoteSignedOut = false;
    std::stop_source stop;
    m_watchStop = stop;
    if (const auto source = remoteSource()) {
        const std::optional<qint64> remoteId =
            m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
        setRemoteConnection(ConnectionState::connecting());
        refreshState();
        pollRemoteRoster(remoteId, source, stop.get_token());
        return;
    }
    setAccountHealth(false, false, 0, false);
    watchLocalRoster(stop.get_token());
}

// Runs until the stop token fires, the model is destroyed, the account check refuses or the stream
// ends. After each wait both the model pointer and the token are tested, since either can change
// while suspended.
QCoro::Task<> TerminalViewerModel::watchLocalRoster(std::stop_token stop)
{
    QPointer self(this);
    co_await m_env.presentationGate->wait();
    if (!self || stop.stop_requested())
        co_return;
    if (!co_await checkLocalAccount(stop) || !self || stop.stop_requested())
        co_return;

    // The generation callback runs on the watch's thread: hop to the main thread and act only
    // while this feed is still the running one.
    const auto onGeneration = [self, stop](std::optional<QString> sessionId) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, stop, sessionId] {
                if (self && !stop.stop_requested())
                    self->handleDaemonGeneration(sessionId);
            },
            Qt::QueuedConnection);
    };
    ControlPlaneCore::AsyncStream<ControlPlaneCore::WatchEvent> events =
        m_client.watchPanesReconnecting(ControlPlaneCore::BackoffSchedule::standard(),
                                        onGeneration);
    // The stop test below runs only after next() returns, so a stop request must also cancel the
    // stream. Declared after events, the callback is destroyed before the stream it refers to.
    const std::stop_callback cancelEvents(stop, [&events] { events.cancel(); });
    for (;;) {
        auto event = co_await events.next();
        if (!self || stop.stop_requested() || !event || !*event)
            co_return;
        const auto *snapshot =
            std::get_if<ControlPlaneCore::WatchEvent::Snapshot>(&(**event).value);
        if (!snapshot)
            continue;
        // A snapshot proves the watch is up, also when a restart reset was shown after the
        // watch had already connected to the new daemon.
        if (m_client.connectionState()->value().kind != ConnectionState::Kind::Connected)
            m_client.connectionState()->send(ConnectionState::connected());
        markStartupPhase(u"terminal-roster-ready"_s);
        m_coalescer->submit(snapshot->panes, m_paneList->panes(),
                            [self](const QList<PaneEntry> &roster) {
                                if (self)
                                    self->deliverCoalescedRoster(roster);
                            });
    }
}

// Answers whether the local watch may start. Signed out with no stored relay token passes, signed
// out with one left over is recorded as corrupt and refused, and a signed-in user has to match the
// daemon's user. Only an unreachable daemon is retried; a mismatch ends the feed until it is
// restarted.
QCoro::Task<bool> TerminalViewerModel::checkLocalAccount(std::stop_token stop)
{
    QPointer self(this);
    if (!m_env.account->isSignedIn()) {
        const bool tokenStored = co_await m_env.relayTokenStored();
        if (!self || stop.stop_requested())
            co_return false;
        if (!tokenStored)
            co_return true;
        setAccountHealth(m_localAccountMismatch, m_localAccountUnreachable,
                         m_localAccountUnreachableAttempt, true);
        refreshState();
        co_return false;
    }
    int attempt = 0;
    for (;;) {
        const auto status = co_await m_client.relayStatus();
        if (!self || stop.stop_requested())
            co_return false;
        if (status) {
            // The status reply can be the first sign of a daemon restart. handleDaemonGeneration
            // asks the same observer, so both paths share one record of the session.
            if (m_daemonGeneration.observe(status->daemonSessionId)) {
                resetForRestartedDaemon();
                setAccountHealth(m_localAccountMismatch, true, 0, m_localAccountCorrupt);
                m_client.connectionState()->send(ConnectionState::reconnecting(1));
                handleConnection(m_client.connectionState()->value());
            }
            const std::optional<qint64> accountId = m_env.account->accountID();
            // Not being connected, or either id missing, counts as unreachable and is tried again;
            // only two known, different ids count as a mismatch.
            if (status->connected && status->userId && accountId) {
                if (*status->userId == *accountId) {
                    setAccountHealth(false, false, 0, m_localAccountCorrupt);
                    refreshState();
                    co_return true;
                }
                setAccountHealth(true, false, 0, m_localAccountCorrupt);
                m_paneAwaiting->setPaneIds({});
                m_panePreviews.clear();
                // Cancelled before the list is emptied, or a held-back roster could fill it again
                // with the other account's panes.
                m_coalescer->cancel();
                m_paneList->apply({});
                refreshState();
                co_return false;
            }
        }
        ++attempt;
        setAccountHealth(false, true, attempt, m_localAccountCorrupt);
        refreshState();
        if (!co_await m_env.sleep(kAccountRetryInterval, stop) || !self)
            co_return false;
    }
}

// Drops pane data gathered from the old daemon. A pending roster is cancelled before the list is
// emptied so it can't come back, and the selected pane id is left as it is.
void TerminalViewerModel::resetForRestartedDaemon()
{
    m_paneAwaiting->setPaneIds({});
    m_panePreviews.clear();
    m_coalescer->cancel();
    m_paneList->apply({});
    m_content->resync();
}

void TerminalViewerModel::handleDaemonGeneration(const std::optional<QString> &sessionId)
{
    if (!m_daemonGeneration.observe(sessionId))
        return;
    resetForRestartedDaemon();
    m_client.connectionState()->send(ConnectionState::reconnecting(1));
    // Shown with the emptied roster, not on a later turn.
    handleConnection(m_client.connectionState()->value());
}

void TerminalViewerModel::deliverCoalescedRoster(const QList<PaneEntry> &roster)
{
    m_coalescer->cancel();
    m_panePreviews.retain(roster);
    // Read before apply, which replaces the order; applyRoster needs the old ids to tell which
    // panes are new.
    const QList<QString> previous = m_paneList->orderedPaneIds();
    if (m_paneList->apply(roster))
        applyRoster(previous, false);
}

// While a switch is under way the applied machine and the store's target can differ; then neither
// the old nor the new id passes, and a poll for either ends.
bool TerminalViewerModel::machineIsCurrent(const std::optional<qint64> &remoteId) const
{
    const auto matches = [&remoteId](const MachineTarget &machine) {
        return remoteId ? !machine.isLocal() && machine.id == *remoteId : machine.isLocal();
    };
    return matches(m_appliedMachine) && matches(m_env.machineStore->target());
}

QCoro::Task<>
TerminalViewerModel::pollRemoteRoster(std::optional<qint64> remoteId,
                                      std::shared_ptr<TerminalViewerCore::RelayPaneSource> source,
                                      std::stop_token stop)
{
    QPointer self(this);
    co_await m_env.presentationGate->wait();
    int failures = 0;
    for (;;) {
        if (!self || stop.stop_requested() || !machineIsCurrent(remoteId))
            co_return;
        auto listing = co_await source->listPanes(stop);
        if (!self || stop.stop_requested())
            co_return;
        // A reply from a daemon other than the one asked for is turned into an error, so its panes
        // never reach the list and it counts as a failed poll.
        if (listing && listing->resolvedDaemonId != remoteId)
            listing = std::unexpected(TerminalViewerCore::PaneSourceError(
                TerminalViewerCore::RemoteError::badResponse()));
        if (listing) {
            failures = 0;
            const bool wasConnected = m_remoteConnection.kind == ConnectionState::Kind::Connected;
            if (!wasConnected)
                setRemoteConnection(ConnectionState::connected());
            m_coalescer->cancel();
            m_panePreviews.retain(listing->panes);
            const QList<QString> previous = m_paneList->orderedPaneIds();
            if (m_paneList->apply(listing->panes)) {
                applyRoster(previous, !wasConnected);
            } else if (!wasConnected) {
                m_paneAwaiting->setPaneIds(m_paneList->legacyAwaitingPaneIds());
                refreshState();
                scanAgentAsks(m_paneList->orderedPaneIds());
            }
            offerLegacyAskScan();
        } else {
            const TerminalViewerCore::PaneSourceError &error = listing.error();
            if (TerminalViewerCore::isCancellation(error))
                co_return;
            if (!machineIsCurrent(remoteId))
                co_return;
            const auto *remote = std::get_if<TerminalViewerCore::RemoteError>(&error);
            if (remote && remote->kind == TerminalViewerCore::RemoteError::Kind::NotAuthenticated) {
                // Signing out ends the poll with no retry; restartRosterFeed clears the flag when
                // it starts a new feed. The selection is dropped too, so no pane stays on view.
                m_remoteSignedOut = true;
                m_paneAwaiting->setPaneIds({});
                setAwaitingPaneIds({});
                selectPane(std::nullopt, PaneSelectionReason::SurfaceCreated);
                refreshState();
                co_return;
            }
            ++failures;
            // Failures 1 and 2 show as reconnecting, the third and later as unavailable. Polling
            // goes on meanwhile, and one good reply sets the count back to 0.
            setRemoteConnection(failures < 3 ? ConnectionState::reconnecting(failures)
                                             : ConnectionState::unavailable());
            refreshState();
        }
        if (!co_await m_env.sleep(kRemotePollInterval, stop) || !self)
            co_return;
    }
}

// Carries a changed roster over to the selection, the activity and the per-pane stores. The order
// matters: a selection from a replaced tmux source is dropped first, then a missing selection is
// filled, and the activity and state are derived from the outcome. previousIds is the order before
// the change; connectionCameUp makes panes that were already listed count as new for the ask scan.
void TerminalViewerModel::applyRoster(const QList<QString> &previousIds, bool connectionCameUp)
{
    if (m_selectedPaneId && m_selectedTmuxEpoch) {
        std::optional<QString> epoch;
        std::optional<QString> socket;
        bool check = false;
        if (const auto entry = m_paneList->pane(*m_selectedPaneId)) {
            if (entry->tmuxEpoch) {
                epoch = entry->tmuxEpoch;
                socket = entry->tmuxSocket;
                check = true;
            }
        } else {
            // The selected pane is gone from the list, so another pane on the same socket shows
            // which epoch that socket has now. If none has an epoch, nothing is concluded and the
            // selection stays.
            for (const PaneEntry &other : m_paneList->panes()) {
                if (other.tmuxSocket == m_selectedTmuxSource && other.tmuxEpoch) {
                    epoch = other.tmuxEpoch;
                    socket = other.tmuxSocket;
                    check = true;
                    break;
                }
            }
        }
        // Example: the selection was made at epoch a on socket s. If s now reports b, the same
        // pane id can no longer be taken for the same terminal, so it is let go.
        if (check && (epoch != m_selectedTmuxEpoch || socket != m_selectedTmuxSource)) {
            // Set before the selection is emptied: selectPane leaves the flag alone when given no
            // pane, and reconcileSelection then picks no replacement until a listed pane is
            // chosen.
            setTerminalSourceChanged(true);
            selectPane(std::nullopt, PaneSelectionReason::SurfaceCreated);
        }
    }
    // A pane can be selected before the list knows it, as after openPlainTerminal; its source is
    // filled in once the entry arrives.
    if (!m_selectedTmuxEpoch && m_selectedPaneId) {
        if (const auto entry = m_paneList->pane(*m_selectedPaneId)) {
            m_selectedTmuxEpoch = entry->tmuxEpoch;
            m_selectedTmuxSource = entry->tmuxSocket;
        }
    }
    reconcileSelection();
    setContentActivityFromRoster();
    refreshState();
    m_paneAwaiting->setPaneIds(m_paneList->legacyAwaitingPaneIds());
    const QList<QString> current = m_paneList->orderedPaneIds();
    if (current != previousIds) {
        if (!m_composerRecall.historyByPane.isEmpty())
            m_composerRecall.retain(QSet<QString>(current.cbegin(), current.cend()));
        m_agentAsks->retainPanes(QSet<QString>(current.cbegin(), current.cend()));
        QStringList fresh;
        // From A, B to B, C the scan covers C alone, or B and C when the connection came up.
        for (const QString &id : current)
            if (connectionCameUp || !previousIds.contains(id))
                fresh.append(id);
        scanAgentAsks(fresh);
    } else if (connectionCameUp) {
        scanAgentAsks(current);
    }
}

// Fills an empty selection and never replaces one. A changed source, a closed terminal or a
// detached mirror also blocks it, so those states are not overridden by a pane nobody chose.
void TerminalViewerModel::reconcileSelection()
{
    if (m_terminalSourceChanged || m_terminalClosed || m_detachedMirrorPaneId || m_selectedPaneId)
        return;
    const auto choice = TerminalViewerCore::PaneSelectionReconciler::resolve(
        m_paneList->orderedPaneIds(), persistedSelectedPaneId());
    if (!choice.paneId)
        return;
    if (choice.isRestoredMemory) {
        selectPane(choice.paneId, PaneSelectionReason::SurfaceCreated);
        return;
    }
    // A pane chosen by default takes this shorter path rather than selectPane, so no open sample
    // begins and no fit width is sent.
    const auto entry = m_paneList->pane(*choice.paneId);
    m_selectedTmuxSource = entry ? entry->tmuxSocket : std::nullopt;
    m_selectedTmuxEpoch = entry ? entry->tmuxEpoch : std::nullopt;
    const std::optional<QString> old = m_selectedPaneId;
    setSelectedPaneId(choice.paneId);
    handleSelectionChange(old);
    m_content->select(choice.paneId);
    clearLastUpdate();
    setContentActivityFromRoster();
    refreshState();
}

void TerminalViewerModel::setContentActivityFromRoster()
{
    m_content->setActivity(m_paneList->isRunning(m_selectedPaneId)
                               ? PaneContentStore::Activity::Running
                               : PaneContentStore::Activity::Idle);
}

// Choosing a pane ends the closed and source-changed states, while passing none leaves both as
// they are. Only a user's own choice is remembered for later.
void TerminalViewerModel::selectPane(const std::optional<QString> &paneId,
                                     PaneSelectionReason reason)
{
    if (paneId) {
        if (m_terminalSourceChanged && !m_paneList->contains(*paneId))
            return;
        setTerminalSourceChanged(false);
        const auto entry = m_paneList->pane(*paneId);
        m_selectedTmuxSource = entry ? entry->tmuxSocket : std::nullopt;
        m_selectedTmuxEpoch = entry ? entry->tmuxEpoch : std::nullopt;
        setTerminalClosedState(false, std::nullopt, std::nullopt);
        BrivaneCore::TerminalOpenSample::begin(
            *paneId,
            reason == PaneSelectionReason::UserOpen ? u"user_open"_s : u"surface_created"_s,
            kOpenSampleEvery);
    }
    const bool changed = paneId != m_content->selectedPaneId();
    const std::optional<QString> old = m_selectedPaneId;
    setSelectedPaneId(paneId);
    handleSelectionChange(old);
    if (reason == PaneSelectionReason::UserOpen && paneId) {
        m_env.defaults->setValue(QString(kLastSelectedPaneKey), *paneId);
        m_env.defaults->sync();
    }
    m_content->select(paneId);
    if (changed)
        clearLastUpdate();
    setContentActivityFromRoster();
    refreshState();
    if (m_fitWidthMode != TerminalViewerCore::FitWidthMode::Off)
        applyFitWidth();
}

// Expects the new id to be stored already and the previous one passed in. Auto fit is evaluated
// even for an unchanged selection; what follows runs on a real change only.
void TerminalViewerModel::handleSelectionChange(const std::optional<QString> &old)
{
    if (old != m_selectedPaneId)
        m_returningFitPane.reset();
    evaluateAutoFit();
    if (old == m_selectedPaneId)
        return;
    m_terminalInputRefused = false;
    setHeaderTransport(std::nullopt);
    m_attachmentSelectionGeneration = QUuid::createUuid();
    if (m_attachmentInsertionFailure)
        clearAttachmentFailures();
    m_lastAnsweredAgentAskPane.reset();
    repointAgentAskObservation(false);
}

// Unlike reconcileSelection this replaces an existing selection, provided the remembered pane is
// in the list.
void TerminalViewerModel::restoreRememberedPane()
{
    if (m_terminalClosed || m_detachedMirrorPaneId)
        return;
    const std::optional<QString> remembered = persistedSelectedPaneId();
    if (!remembered || remembered == m_selectedPaneId || !m_paneList->contains(*remembered))
        return;
    const std::optional<QString> old = m_selectedPaneId;
    setSelectedPaneId(remembered);
    handleSelectionChange(old);
    m_content->select(remembered);
    clearLastUpdate();
    setContentActivityFromRoster();
    refreshState();
    if (m_fitWidthMode != TerminalViewerCore::FitWidthMode::Off)
        applyFitWidth();
}

void TerminalViewerModel::selectAdjacentPane(int offset)
{
    const QList<QString> &ids = m_paneList->orderedPaneIds();
    if (ids.isEmpty())
        return;
    const qsizetype count = ids.size();
    qsizetype target = 0;
    if (m_selectedPaneId) {
        // C++ keeps the sign of a remainder, so the count is added back: with 4 panes, index 0 and
        // offset -1, (-1 + 4) % 4 gives 3. With no selection, or one not listed, target stays 0
        // for either direction.
        if (const qsizetype index = ids.indexOf(*m_selectedPaneId); index >= 0)
            target = ((index + offset) % count + count) % count;
    }
    selectPane(ids.at(target), PaneSelectionReason::UserOpen);
}

bool TerminalViewerModel::isPaneAwaiting(const QString &paneId) const
{
    // A member status decides alone when the pane has one, even against the awaiting set, which
    // serves the panes without.
    if (const auto entry = m_paneList->pane(paneId); entry && entry->memberStatus.wrappedValue)
        return entry->memberStatus.wrappedValue->state() ==
               DesktopIsolationCore::MemberStatus::State::NeedsYou;
    return m_awaitingPaneIds.contains(paneId);
}

} // namespace VaskelDesktop
