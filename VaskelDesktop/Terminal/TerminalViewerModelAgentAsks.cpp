// The agent questions of the viewer: the feed from the relay's pane-status stream, the answered
// questions of one pane, and answering, dismissing and opening questions.
#include "Terminal/TerminalViewerModel.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "MainWindow/MainWindowOwnerConversationObserver.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Terminal/AskSenderLabel.h"

#include <RelayClientCore/RelayClient.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/FlagshipDemoPreset.h>
#include <TerminalViewerCore/PaneAgentKind.h>
#include <TerminalViewerCore/PaneGrouping.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/PaneRosterCoalescer.h>
#include <TerminalViewerCore/RelayAgentAskSource.h>

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>

#include <algorithm>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AgentAsk;
using TerminalViewerCore::AgentAskAnswer;
using TerminalViewerCore::AgentAskSourceError;
using TerminalViewerCore::AnsweredAgentAsk;
using TerminalViewerCore::RelayAgentAskSource;

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcAgentAsk, "com.bremaldoun.vaskel.AgentAsk")

namespace {

/// A sender label the cards may show.
std::optional<QString> cleanSenderLabel(const std::optional<QString> &raw)
{
    return AskSenderLabel::clean(raw);
}

void logPending(const QString &pane, qsizetype count)
{
    // One call: a pane id ("%2") must not be taken for a place marker.
    qCInfo(lcAgentAsk).noquote()
        << u"pending pane=%1 count=%2"_s.arg(pane, QString::number(count));
}

} // namespace

// Doubles the wait with each attempt: 0 gives 1 s, 1 gives 2 s, 4 gives 16 s, and from 5 on the 32
// s is cut to 30 s. The clamp also keeps the shift in range for negative or very large attempts.
// runAgentAskFeed raises its counter before it calls this, so the first reconnect waits 2 s, not 1
// s.
std::chrono::milliseconds TerminalViewerModel::agentAskReconnectDelay(int attempt)
{
    const int exponent = std::clamp(attempt, 0, 5);
    return std::chrono::seconds(std::min(1 << exponent, 30));
}

// An unset hook counts as demo mode off.
bool TerminalViewerModel::demoPresetOn() const
{
    return m_env.demoPreset && m_env.demoPreset();
}

// The text form of the relay address, with one trailing slash cut off. The coroutines below
// compare it before and after a wait to see whether the relay has changed, so all of them must
// take it from here and not from the raw URL.
QString TerminalViewerModel::relayBaseText() const
{
    QString text = m_env.relayBaseUrl().toString();
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// Joins relay and account, so account 42 gives the relay text followed by "|42". Dismissals kept
// under this key stay apart per relay and per account; with nobody signed in there is no key at
// all.
std::optional<QString> TerminalViewerModel::agentAskDismissalScope() const
{
    const std::optional<qint64> account = m_env.account->accountID();
    if (!account)
        return std::nullopt;
    return relayBaseText() + u'|' + QString::number(*account);
}

// --- the feed ---

void TerminalViewerModel::startAgentAskFeed()
{
    // Stopping comes before the guards, so a call while the model is not started, its surface is
    // inactive or its window is hidden ends the running feed and starts none. That makes this the
    // way to restart the feed as well.
    stopAgentAskFeed();
    if (!m_started || !m_terminalSurfaceActive || !m_windowVisibleForRendering)
        return;
    const QUrl baseUrl = m_env.relayBaseUrl();
    const auto bearer = m_env.relayBearer;
    const auto relayClient = m_env.relayClient;
    // An unauthorized answer enrols this device again and hands back the bearer it then has.
    auto enroll = [relayClient, baseUrl]() -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<RelayClientCore::RelayClient> client = relayClient(baseUrl);
        // Only a device that already holds a bearer is enrolled again. Without a client or a
        // bearer the source gets nothing back, and no enrolment is tried.
        if (!client || !client->bearer())
            co_return std::nullopt;
        co_await client->enrollCurrentDevice(false);
        co_return client->bearer();
    };
    // Every start builds a new source, and its pointer doubles as the identity of this run. The
    // coroutines keep the source they began with and compare it with m_agentAskSource after a
    // wait; a difference means that the feed was stopped or restarted and their result is stale.
    m_agentAskSource = std::make_shared<RelayAgentAskSource>(
        baseUrl, [bearer, baseUrl] { return bearer(baseUrl); }, std::move(enroll),
        m_relaySession);
    // Both calls need the source set above, since they do nothing useful without one. The unforced
    // call is enough here: stopAgentAskFeed cleared the observed pane, so a selected pane counts
    // as a change and its watch starts again.
    repointAgentAskObservation(false);
    offerAgentAskReconcile();
    std::stop_source stop;
    // Copies of a stop source share one state, so the member can later stop the task that holds
    // this token. It is also the token fetchAgentAsks hands to its snapshot requests.
    m_agentAskFeedStop = stop;
    runAgentAskFeed(m_agentAskSource, stop.get_token());
}

// Ends all tasks tied to the current source and clears the bookkeeping that belongs to it. The
// pending questions in m_agentAsks stay, so a hidden window does not lose them;
// handleAccountIdChange resets them itself.
void TerminalViewerModel::stopAgentAskFeed()
{
    for (std::optional<std::stop_source> *task :
         {&m_agentAskFeedStop, &m_agentAskReconcileStop, &m_agentAskAnswerStop,
          &m_legacyAskScanStop}) {
        // The reset only drops the model's handle. The running task still sees the stop through
        // its own token, while an empty optional tells the offer methods that they may start a new
        // task.
        if (*task) {
            (*task)->request_stop();
            task->reset();
        }
    }
    m_agentAskSource.reset();
    m_observedAgentAskPane.reset();
    m_observedAgentAskDaemon.reset();
    m_lastAnsweredAgentAskPane.reset();
    setAnsweredAgentAskCards({});
    m_receivedAskActivity = false;
    // Fetches still under way can't clear their own marks any more, because finishAgentAskFetch
    // ignores a source that is no longer current. Marks left here would make every later fetch of
    // those panes look like a duplicate.
    m_agentAskFetchInFlight.clear();
    m_agentAskRefetch.clear();
    for (const std::shared_ptr<std::stop_source> &retry : std::as_const(m_agentAskRetryTasks))
        retry->request_stop();
    m_agentAskRetryTasks.clear();
    // Without the old times, the first unforced fetch of the next feed is not held back by the
    // throttle.
    m_lastAgentAskFetchAt.clear();
}

// Reads the pane-status stream for as long as the source is current, and opens a new stream after
// each loss with a growing delay. Two kinds of event arrive: a list of active questions across
// panes, and a status frame for one pane. Both end in AgentAskStore::applyStatus.
QCoro::Task<> TerminalViewerModel::runAgentAskFeed(std::shared_ptr<RelayAgentAskSource> source,
                                                   std::stop_token stop)
{
    QPointer self(this);
    co_await m_env.presentationGate->wait();
    int attempt = 0;
    for (;;) {
        // The model may be destroyed, or the feed restarted, during any co_await, so this check is
        // repeated after each wait before a member is touched. The null test on self has to come
        // first.
        if (!self || stop.stop_requested() || self->m_agentAskSource != source)
            co_return;
        // The callback holds the source weakly, so a stream that is still open does not by itself
        // keep a replaced source alive.
        const std::weak_ptr<RelayAgentAskSource> weakSource = source;
        auto stream = source->paneEvents(
            [self, weakSource] {
                if (const auto held = weakSource.lock(); self && held)
                    self->handleAgentAskFeedConnected(held);
            },
            false);
        {
            // The callback refers to the local stream, so it lives in an inner block and is
            // unregistered before the stream is destroyed. A stop request cancels the stream
            // instead of leaving the loop waiting for the next event.
            const std::stop_callback cancel(stop, [&stream] { stream->cancel(); });
            for (;;) {
                const auto next = co_await stream->next();
                if (!self || stop.stop_requested() || self->m_agentAskSource != source)
                    co_return;
                // A cancelled stream ends the feed for good. Any other error, like a normal end of
                // the stream below, only leaves the inner loop and leads to a reconnect.
                if (!next) {
                    if (next.error().kind == AgentAskSourceError::Kind::Cancelled)
                        co_return;
                    break;
                }
                if (!*next)
                    break;
                if (const auto *approvals =
                        std::get_if<QList<TerminalViewerCore::AgentAskActivity>>(&**next)) {
                    self->m_receivedAskActivity = true;
                    self->applyAskActivity(*approvals);
                } else {
                    self->applyPaneStatus(std::get<TerminalViewerCore::PaneStatusFrame>(**next));
                }
                // Only a delivered event resets the backoff, not a mere connection. A relay that
                // accepts connections and drops them without an event is therefore retried ever
                // more slowly, up to the 30 s limit.
                attempt = 0;
            }
        }
        // The flag covers one connection only. Once it is cleared, offerLegacyAskScan may scan
        // again until the next connection brings activity.
        self->m_receivedAskActivity = false;
        ++attempt;
        co_await m_env.askSleep(agentAskReconnectDelay(attempt), stop);
    }
}

void TerminalViewerModel::applyPaneStatus(const TerminalViewerCore::PaneStatusFrame &frame)
{
    // On a remote machine a frame that names another daemon is dropped, and one that names none is
    // let through. On the local machine the daemon id is not compared.
    if (!m_appliedMachine.isLocal() && frame.daemonId && *frame.daemonId != m_appliedMachine.id)
        return;
    // An empty pane list can't tell which panes are known, so then a frame for any pane is
    // accepted. Once the list has entries, unknown panes are skipped.
    if (!m_paneList->panes().isEmpty() && !m_paneList->contains(frame.paneId))
        return;
    m_agentAsks->applyStatus(frame.paneId, frame.daemonId, frame.activeAgentAskIds,
                             frame.resolvedAgentAskIds, frame.activeNativeAskIds);
}

// Asks for a full snapshot of every listed pane on each connection, since questions may have come
// or gone while no stream was open. The fetch is forced, so a recent one does not hold it back.
void TerminalViewerModel::handleAgentAskFeedConnected(
    const std::shared_ptr<RelayAgentAskSource> &source)
{
    const std::weak_ptr<RelayAgentAskSource> weakSource = source;
    QPointer self(this);
    // Queued, so the fetch starts from the event loop and not inside the stream's callback. The
    // source is compared again at that point because the feed may have been restarted in between.
    QMetaObject::invokeMethod(
        this,
        [self, weakSource] {
            const auto held = weakSource.lock();
            if (self && held && self->m_agentAskSource == held)
                self->fetchAgentAsks(self->m_paneList->orderedPaneIds(), true, false, true);
        },
        Qt::QueuedConnection);
}

// Turns one flat list into one applyStatus call per pane. Approvals (%1, a), (%2, b), (%1, c) give
// %1 the ids a and c, and %2 the id b. Unlike applyPaneStatus, this skips unlisted panes even
// while the pane list is empty.
void TerminalViewerModel::applyAskActivity(
    const QList<TerminalViewerCore::AgentAskActivity> &approvals)
{
    const std::optional<qint64> daemon =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
    QStringList panes;
    QHash<QString, QStringList> active;
    for (const TerminalViewerCore::AgentAskActivity &approval : approvals) {
        if (!m_appliedMachine.isLocal() && approval.daemonId != m_appliedMachine.id)
            continue;
        if (!m_paneList->contains(approval.paneId))
            continue;
        // The hash has no stable order, so panes are also noted in a list the first time they
        // appear. The test must come before the append below, which creates the hash entry.
        if (!active.contains(approval.paneId))
            panes.append(approval.paneId);
        active[approval.paneId].append(approval.askId);
    }
    // This event carries active ids only, so the resolved and native ids are passed as unknown
    // rather than as empty lists.
    for (const QString &pane : std::as_const(panes))
        m_agentAsks->applyStatus(pane, daemon, active.value(pane), std::nullopt, std::nullopt);
}

// Fetches snapshots one pane after another and hands them to the store. With force the throttle is
// skipped and a busy pane is fetched again afterwards; stopOnActivity gives up once the stream has
// delivered activity; retry allows one later attempt after a failure, but only together with
// force.
QCoro::Task<> TerminalViewerModel::fetchAgentAsks(QStringList paneIds, bool force,
                                                  bool stopOnActivity, bool retry)
{
    const std::shared_ptr<RelayAgentAskSource> source = m_agentAskSource;
    if (!source)
        co_return;
    QPointer self(this);
    const std::optional<qint64> daemon =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
    // Stopping the feed aborts its fetches.
    const std::stop_token stop =
        m_agentAskFeedStop ? m_agentAskFeedStop->get_token() : std::stop_token();
    // Callers may name a pane several times: runAgentAskReconcile adds one entry per card, so
    // three questions in one pane would otherwise ask for it three times.
    paneIds.removeDuplicates();
    for (const QString &pane : std::as_const(paneIds)) {
        if (!self || self->m_agentAskSource != source ||
            (stopOnActivity && self->m_receivedAskActivity))
            co_return;
        if (pane.isEmpty())
            continue;
        if (!m_paneList->panes().isEmpty() && !m_paneList->contains(pane))
            continue;
        // At most one fetch per pane runs at a time. A forced request is remembered, because the
        // running snapshot may predate what caused it; an unforced one is simply dropped.
        if (m_agentAskFetchInFlight.contains(pane)) {
            if (force)
                m_agentAskRefetch.insert(pane);
            continue;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!force && m_lastAgentAskFetchAt.contains(pane) &&
            m_lastAgentAskFetchAt.value(pane).msecsTo(now) < kAgentAskFetchThrottle.count())
            continue;
        m_agentAskFetchInFlight.insert(pane);
        // The time is noted when the fetch starts, so a failed fetch also counts towards the
        // throttle.
        m_lastAgentAskFetchAt.insert(pane, now);
        const auto snapshot = co_await source->askSnapshot(pane, daemon, stop);
        if (!self)
            co_return;
        if (snapshot) {
            if (self->m_agentAskSource != source) {
                self->finishAgentAskFetch(source, pane);
                co_return;
            }
            // The pane may have closed during the wait, in which case its snapshot is dropped. The
            // in-flight mark is still cleared below.
            if (m_paneList->panes().isEmpty() || m_paneList->contains(pane)) {
                // A good snapshot makes a retry left over from an earlier failure pointless, so it
                // is stopped.
                if (const auto pending = m_agentAskRetryTasks.take(pane))
                    pending->request_stop();
                if (!snapshot->pending.isEmpty())
                    logPending(pane, snapshot->pending.size());
                m_agentAsks->applyPending(pane, daemon, snapshot->pending, snapshot->resolvedIds);
            }
            finishAgentAskFetch(source, pane);
            continue;
        }
        // Unforced callers get no retry even if they ask for one; the reconcile loop, for example,
        // comes round again by itself. A new failure replaces a waiting retry, so each pane has at
        // most one.
        if (force && retry && m_agentAskSource == source) {
            if (const auto old = m_agentAskRetryTasks.take(pane))
                old->request_stop();
            auto retryStop = std::make_shared<std::stop_source>();
            m_agentAskRetryTasks.insert(pane, retryStop);
            retryAgentAskFetch(source, retryStop, pane);
        }
        finishAgentAskFetch(source, pane);
    }
}

// Waits, then fetches the pane once more with retry off, so a second failure ends the chain. The
// source is held weakly, so a sleeping retry does not keep a stopped feed's source alive.
QCoro::Task<> TerminalViewerModel::retryAgentAskFetch(std::weak_ptr<RelayAgentAskSource> source,
                                                      std::shared_ptr<std::stop_source> own,
                                                      QString paneId)
{
    QPointer self(this);
    const std::stop_token token = own->get_token();
    co_await m_env.askSleep(kAgentAskRetryDelay, token);
    const auto held = source.lock();
    if (!self || own->stop_requested() || !held || self->m_agentAskSource != held)
        co_return;
    // Removes only its own entry, as a newer retry for the same pane may have taken its place.
    // Doing so before the fetch also means that a successful fetch does not stop the very task it
    // runs in.
    if (self->m_agentAskRetryTasks.value(paneId) == own)
        self->m_agentAskRetryTasks.remove(paneId);
    QStringList panes;
    panes.append(paneId);
    co_await self->fetchAgentAsks(panes, true, false, false);
}

// Clears the in-flight mark and starts the follow-up fetch if one was asked for. If two forced
// requests for %3 arrive during a fetch, both set the same mark and one fetch follows.
void TerminalViewerModel::finishAgentAskFetch(const std::shared_ptr<RelayAgentAskSource> &source,
                                              const QString &paneId)
{
    if (m_agentAskSource != source)
        return;
    // The mark must be gone before the follow-up runs, or that fetch would find the pane busy and
    // only record itself again.
    m_agentAskFetchInFlight.remove(paneId);
    if (!m_agentAskRefetch.remove(paneId))
        return;
    QPointer self(this);
    const std::weak_ptr<RelayAgentAskSource> weakSource = source;
    QMetaObject::invokeMethod(
        this,
        [self, weakSource, paneId] {
            const auto held = weakSource.lock();
            if (self && held && self->m_agentAskSource == held)
                self->fetchAgentAsks(QStringList{paneId}, true, false, true);
        },
        Qt::QueuedConnection);
}

// Takes no note of the current source, so the fetch uses whichever one is set when the event loop
// gets to it, and does nothing if there is none.
void TerminalViewerModel::requestAgentAskFetch(const QString &paneId)
{
    QPointer self(this);
    QMetaObject::invokeMethod(
        this,
        [self, paneId] {
            if (self)
                self->fetchAgentAsks(QStringList{paneId}, true, false, true);
        },
        Qt::QueuedConnection);
}

// The unforced counterpart of requestAgentAskFetch: panes fetched within the throttle period are
// skipped, and the scan is dropped if the feed restarts before it runs.
void TerminalViewerModel::scanAgentAsks(const QStringList &paneIds)
{
    if (!m_started || !m_contributesAgentAskBadge || paneIds.isEmpty() || !m_agentAskSource)
        return;
    QPointer self(this);
    const std::weak_ptr<RelayAgentAskSource> weakSource = m_agentAskSource;
    QMetaObject::invokeMethod(
        this,
        [self, weakSource, paneIds] {
            const auto held = weakSource.lock();
            if (self && held && self->m_agentAskSource == held)
                self->fetchAgentAsks(paneIds, false, false, true);
        },
        Qt::QueuedConnection);
}

// Polls all panes once as long as the stream has shown no question activity. m_legacyAskScanStop
// also marks a scan as running, so repeated offers start only one at a time.
void TerminalViewerModel::offerLegacyAskScan()
{
    if (m_receivedAskActivity || m_legacyAskScanStop || !m_contributesAgentAskBadge ||
        !m_agentAskSource || m_paneList->panes().isEmpty())
        return;
    std::stop_source stop;
    m_legacyAskScanStop = stop;
    runLegacyAskScan(m_agentAskSource, stop.get_token());
}

QCoro::Task<> TerminalViewerModel::runLegacyAskScan(std::shared_ptr<RelayAgentAskSource> source,
                                                    std::stop_token stop)
{
    QPointer self(this);
    if (m_agentAskSource != source)
        co_return;
    const QStringList panes = m_paneList->orderedPaneIds();
    co_await fetchAgentAsks(panes, false, true, true);
    // After a stop the member is either empty or belongs to a newer scan, so only a scan that is
    // still current may clear it.
    if (self && !stop.stop_requested() && self->m_agentAskSource == source)
        self->m_legacyAskScanStop.reset();
}

// Keeps the periodic check running exactly while there is a source and at least one card. It may
// be called as often as needed: a running loop is left alone, and losing the last card stops it.
void TerminalViewerModel::offerAgentAskReconcile()
{
    if (m_agentAskSource && !m_agentAskCards.isEmpty()) {
        if (m_agentAskReconcileStop)
            return;
        std::stop_source stop;
        m_agentAskReconcileStop = stop;
        runAgentAskReconcile(stop.get_token());
        return;
    }
    if (m_agentAskReconcileStop) {
        m_agentAskReconcileStop->request_stop();
        m_agentAskReconcileStop.reset();
    }
}

QCoro::Task<> TerminalViewerModel::runAgentAskReconcile(std::stop_token stop)
{
    QPointer self(this);
    co_await m_env.presentationGate->wait();
    while (self && !stop.stop_requested()) {
        // The panes are read again in each round, so the loop follows the cards as they change.
        // The fetches are unforced and leave out panes that were fetched a moment ago.
        QStringList panes;
        for (const AgentAsk &ask : std::as_const(self->m_agentAskCards))
            panes.append(ask.paneId);
        co_await self->fetchAgentAsks(panes, false, false, true);
        if (!self || stop.stop_requested())
            co_return;
        co_await m_env.askSleep(kAgentAskReconcilePeriod, stop);
    }
}

// Brings the model's copies in line with the store: cards, counts, log line, focus and badge. Call
// it after the store has changed; the change signal is emitted only if the cards or counts really
// differ.
void TerminalViewerModel::refreshAgentAskCards()
{
    const QList<AgentAsk> cards = m_agentAsks->orderedAsks();
    const QHash<QString, int> counts = m_agentAsks->countsByPane();
    if (cards != m_agentAskCards || counts != m_agentAskCountsByPane) {
        m_agentAskCards = cards;
        m_agentAskCountsByPane = counts;
        emit agentAskCardsChanged();
    }
    offerAgentAskReconcile();
    const int count = m_agentAsks->count();
    if (count != m_lastLoggedAgentAskCount) {
        m_lastLoggedAgentAskCount = count;
        QStringList panes;
        for (const AgentAsk &ask : cards)
            panes.append(ask.paneId);
        qCInfo(lcAgentAsk).noquote() << u"cards=%1 panes=%2"_s.arg(count).arg(panes.join(u','));
    }
    // A question that was answered or resolved elsewhere can't stay focused, so the focus is
    // cleared once its id has left the store.
    if (m_focusedAgentAskId && !m_agentAsks->asks().contains(*m_focusedAgentAskId))
        setFocusedAgentAskId(std::nullopt);
    if (m_contributesAgentAskBadge) {
        const std::optional<AgentAsk> first = m_agentAsks->firstAsk();
        m_env.badges->setAgentAsk(count, first ? std::optional(first->paneId) : std::nullopt,
                                  first ? std::optional(first->id) : std::nullopt);
    }
}

void TerminalViewerModel::handleAccountSignIn()
{
    if (!m_started)
        return;
    startAgentAskFeed();
    repointAgentAskObservation(true);
    if (m_remoteSignedOut || m_localAccountMismatch)
        restartRosterFeed();
}

void TerminalViewerModel::handleAccountIdChange()
{
    const std::optional<qint64> account = m_env.account->accountID();
    // Repeated notices for the same account end here; otherwise each would wipe the pending
    // questions and restart the feed.
    if (account == m_followedAccountId)
        return;
    m_followedAccountId = account;
    m_panePreviews.clear();
    m_coalescer->cancel();
    // The old account's questions are not the new one's to see or answer.
    m_agentAsks->reset();
    startAgentAskFeed();
    repointAgentAskObservation(true);
}

// --- answered questions of the observed pane ---

void TerminalViewerModel::repointAgentAskObservation(bool force)
{
    // Forcing also forgets the pane answered last, so the observation falls back to the selected
    // pane. Without force, the pane answered last wins over the selection.
    if (force)
        m_lastAnsweredAgentAskPane.reset();
    const std::optional<QString> pane =
        m_lastAnsweredAgentAskPane ? m_lastAnsweredAgentAskPane : m_selectedPaneId;
    if (!m_agentAskSource || (!force && pane == m_observedAgentAskPane))
        return;
    if (m_agentAskAnswerStop) {
        m_agentAskAnswerStop->request_stop();
        m_agentAskAnswerStop.reset();
    }
    m_observedAgentAskPane = pane;
    m_observedAgentAskDaemon.reset();
    setAnsweredAgentAskCards({});
    // The old watch is stopped and its cards are cleared by now, so without a pane or an account
    // the list simply stays empty.
    const std::optional<qint64> account = m_env.account->accountID();
    if (!pane || !account)
        return;
    std::stop_source stop;
    m_agentAskAnswerStop = stop;
    watchAnsweredAgentAsks(m_agentAskSource, account, relayBaseText(), *pane, stop.get_token());
}

// Follows the answers of one pane: find the daemon id, load a snapshot when that id is new, then
// read the stream and start over after a delay. It is bound to the pane, account and relay it was
// started with and ends when the account or relay changes.
QCoro::Task<> TerminalViewerModel::watchAnsweredAgentAsks(
    std::shared_ptr<RelayAgentAskSource> source, std::optional<qint64> accountId,
    QString baseUrl, QString paneId, std::stop_token stop)
{
    QPointer self(this);
    const auto unchanged = [&] {
        return self && !stop.stop_requested() && self->m_agentAskSource == source &&
               self->m_env.account->accountID() == accountId && self->relayBaseText() == baseUrl;
    };
    for (;;) {
        if (!unchanged())
            co_return;
        const std::optional<qint64> daemon = co_await answeredAgentAskDaemonId();
        if (!unchanged())
            co_return;
        if (!daemon) {
            co_await m_env.askSleep(kAnsweredAgentAskRetry, stop);
            continue;
        }
        if (self->m_observedAgentAskDaemon != daemon) {
            // Set before the refresh, which returns at once without a daemon id and whose result
            // applyAnsweredAgentAsks accepts only for the observed one.
            self->m_observedAgentAskDaemon = daemon;
            co_await self->refreshAnsweredAgentAsks();
            if (!unchanged())
                co_return;
        }
        auto stream = source->answerEvents(paneId, *daemon);
        bool ended = false;
        {
            const std::stop_callback cancel(stop, [&stream] { stream->cancel(); });
            for (;;) {
                const auto next = co_await stream->next();
                if (!unchanged())
                    co_return;
                if (!next) {
                    // A refused login ends the watch until the observation is pointed anew. Other
                    // errors lead to another try after the delay.
                    if (next.error().kind == AgentAskSourceError::Kind::NotAuthenticated)
                        co_return;
                    break;
                }
                if (!*next)
                    break;
                QList<AnsweredAgentAsk> arrived;
                if (const auto *answer = std::get_if<AnsweredAgentAsk>(&**next))
                    arrived.append(*answer);
                else if (const auto *revised =
                             std::get_if<TerminalViewerCore::AgentAskRevisionEvent>(&**next))
                    arrived.append(revised->card);
                // Events that carry an answer or a revised card are merged directly. Any other
                // event carries no card to merge, so the whole snapshot is read again.
                if (!arrived.isEmpty())
                    self->applyAnsweredAgentAsks(arrived, paneId, *daemon);
                else
                    co_await self->refreshAnsweredAgentAsks();
            }
            ended = true;
        }
        Q_UNUSED(ended)
        co_await m_env.askSleep(kAnsweredAgentAskRetry, stop);
    }
}

// Gives the id of the daemon whose panes are shown. A remote machine knows its own; for the local
// one the daemon is asked for its relay status. The result is empty if the request fails or if
// account or relay changed meanwhile, and the watch then asks again later.
QCoro::Task<std::optional<qint64>> TerminalViewerModel::answeredAgentAskDaemonId()
{
    if (!m_appliedMachine.isLocal())
        co_return m_appliedMachine.id;
    const QString baseUrl = relayBaseText();
    const std::optional<qint64> account = m_env.account->accountID();
    if (!account)
        co_return std::nullopt;
    QPointer self(this);
    const auto reply = co_await m_client.requestLine(u"relay-status"_s);
    if (!self || !reply || !reply->value("ok"_L1).toBool())
        co_return std::nullopt;
    if (self->m_env.account->accountID() != account || self->relayBaseText() != baseUrl)
        co_return std::nullopt;
    co_return matchingLocalDaemonID(reply->value("data"_L1).toObject(), *account, baseUrl);
}

QCoro::Task<> TerminalViewerModel::refreshAnsweredAgentAsks()
{
    const std::optional<qint64> account = m_env.account->accountID();
    const QString baseUrl = relayBaseText();
    const std::shared_ptr<RelayAgentAskSource> source = m_agentAskSource;
    if (!source || !m_observedAgentAskPane || !m_observedAgentAskDaemon)
        co_return;
    const QString pane = *m_observedAgentAskPane;
    const qint64 daemon = *m_observedAgentAskDaemon;
    const std::stop_token stop =
        m_agentAskAnswerStop ? m_agentAskAnswerStop->get_token() : std::stop_token();
    QPointer self(this);
    const auto snapshot = co_await source->askSnapshot(pane, daemon, stop);
    if (!self || !snapshot || self->m_agentAskSource != source ||
        self->m_env.account->accountID() != account || self->relayBaseText() != baseUrl)
        co_return;
    // Pane and daemon are the ones noted before the wait, so a late reply for a pane no longer
    // observed is turned away by applyAnsweredAgentAsks.
    self->applyAnsweredAgentAsks(snapshot->answered, pane, daemon);
}

void TerminalViewerModel::applyAnsweredAgentAsks(const QList<AnsweredAgentAsk> &answers,
                                                 const QString &paneId, qint64 daemonId)
{
    if (m_observedAgentAskPane != paneId || m_observedAgentAskDaemon != daemonId)
        return;
    QList<AnsweredAgentAsk> cards = m_answeredAgentAskCards;
    for (const AnsweredAgentAsk &answer : answers) {
        // An answer that names another pane or daemon is skipped, while one that leaves either out
        // is taken to belong to the observed pane.
        if (!answer.showsInChat() ||
            !answer.id.startsWith(TerminalViewerCore::AgentAskWire::kAgentAskIdPrefix) ||
            (answer.paneId && *answer.paneId != paneId) ||
            (answer.daemonId && *answer.daemonId != daemonId))
            continue;
        const auto held = std::ranges::find(cards, answer.id, &AnsweredAgentAsk::id);
        if (held != cards.end())
            *held = held->merging(answer);
        else
            cards.append(answer);
    }
    // Newest first, with the id settling equal times so that the order does not depend on arrival.
    // Sorting must come before the cut below, which then drops the oldest cards.
    std::ranges::sort(cards, [](const AnsweredAgentAsk &a, const AnsweredAgentAsk &b) {
        if (a.answeredAt != b.answeredAt)
            return a.answeredAt > b.answeredAt;
        return a.id > b.id;
    });
    if (cards.size() > kAnsweredAgentAskLimit)
        cards.resize(kAnsweredAgentAskLimit);
    setAnsweredAgentAskCards(std::move(cards));
}

void TerminalViewerModel::setAnsweredAgentAskCards(QList<AnsweredAgentAsk> cards)
{
    if (cards == m_answeredAgentAskCards)
        return;
    m_answeredAgentAskCards = std::move(cards);
    emit answeredAgentAskCardsChanged();
}

// Sends changed answers for a card of the observed pane. A missing source, an unknown card or
// answers that make no payload all report Expired without contacting the relay. Everything needed
// later is copied first, since the card list may change during the wait.
QCoro::Task<std::expected<void, AgentAskSourceError>>
TerminalViewerModel::reviseAnsweredAgentAsk(QString id, QList<AgentAskAnswer> answers)
{
    const AgentAskSourceError expired{AgentAskSourceError::Kind::Revision, 0, {},
                                      TerminalViewerCore::AgentAskRevisionError::Expired};
    const std::shared_ptr<RelayAgentAskSource> source = m_agentAskSource;
    if (!source || !m_observedAgentAskPane || !m_observedAgentAskDaemon)
        co_return std::unexpected(expired);
    const auto card = std::ranges::find(m_answeredAgentAskCards, id, &AnsweredAgentAsk::id);
    if (card == m_answeredAgentAskCards.end())
        co_return std::unexpected(expired);
    const auto payload = card->revisionPayload(answers);
    if (!payload)
        co_return std::unexpected(expired);
    const std::optional<qint64> account = m_env.account->accountID();
    const QString baseUrl = relayBaseText();
    const QString pane = *m_observedAgentAskPane;
    const qint64 daemon = *m_observedAgentAskDaemon;
    QPointer self(this);
    const auto revised = co_await source->revise(*payload);
    if (!self)
        co_return std::unexpected(AgentAskSourceError{AgentAskSourceError::Kind::Cancelled, 0, {}, {}});
    const bool unchanged = self->m_agentAskSource == source &&
                           self->m_env.account->accountID() == account &&
                           self->relayBaseText() == baseUrl;
    if (revised) {
        // The relay took the revision, but account, relay or feed has changed since, so the card
        // is not shown and the caller gets Cancelled.
        if (!unchanged)
            co_return std::unexpected(AgentAskSourceError{AgentAskSourceError::Kind::Cancelled, 0, {}, {}});
        QList<AnsweredAgentAsk> arrived;
        arrived.append(*revised);
        self->applyAnsweredAgentAsks(arrived, pane, daemon);
        co_return {};
    }
    // A refusal of the revision itself locks the card against further attempts. Other errors leave
    // it as it is, so the user can try again.
    if (revised.error().kind == AgentAskSourceError::Kind::Revision && unchanged &&
        self->m_observedAgentAskPane == pane && self->m_observedAgentAskDaemon == daemon) {
        QList<AnsweredAgentAsk> cards = self->m_answeredAgentAskCards;
        const auto listed = std::ranges::find(cards, id, &AnsweredAgentAsk::id);
        if (listed != cards.end()) {
            listed->revisable = false;
            listed->revisionBlocked = true;
            self->setAnsweredAgentAskCards(std::move(cards));
        }
    }
    co_return std::unexpected(revised.error());
}

// --- answering, dismissing, opening ---

QCoro::Task<bool> TerminalViewerModel::answerAgentAsk(AgentAsk ask, QList<AgentAskAnswer> answers)
{
    QPointer self(this);
    // Demo mode never contacts the relay. The label starts as the recommended option and is
    // replaced only by a valid choice: with three options, index 1 gives the second label, while
    // -1 or 3 keeps the default.
    if (demoPresetOn()) {
        QString label = TerminalViewerCore::FlagshipDemoPreset::decisionOptionRecommended.toString();
        if (!answers.isEmpty() && !ask.questions.isEmpty() && answers.first().optionIndex >= 0 &&
            answers.first().optionIndex < ask.questions.first().options.size())
            label = ask.questions.first().options.at(answers.first().optionIndex).label;
        // A send step that succeeds at once, so a demo answer goes through the same submitAnswer
        // path as a real one.
        const TerminalViewerCore::AgentAskStore::SendStep nothing =
            []() -> QCoro::Task<std::expected<void, TerminalViewerCore::AgentAskSendFailure>> {
            co_return {};
        };
        const bool ok = co_await m_agentAsks->submitAnswer(ask.id, nothing);
        if (ok && self) {
            if (self->m_flagshipDemoApprovedOption != label) {
                self->m_flagshipDemoApprovedOption = label;
                emit self->flagshipDemoApprovedOptionChanged();
            }
            self->refreshAgentAskCards();
        }
        co_return ok;
    }
    const std::shared_ptr<RelayAgentAskSource> source = m_agentAskSource;
    if (!source)
        co_return false;
    const std::optional<qint64> fallback =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
    const auto payload = TerminalViewerCore::AgentAskWire::answerPayload(ask, answers, fallback);
    if (!payload)
        co_return false;
    // For the local machine the control-plane client is passed along with the payload; for a
    // remote one there is none to pass.
    const std::optional<ControlPlaneCore::ControlPlaneClient> local =
        m_appliedMachine.isLocal() ? std::optional(m_client) : std::nullopt;
    // Holds the source strongly, so an answer being sent is not cut off from its source when the
    // feed restarts.
    const TerminalViewerCore::AgentAskStore::SendStep send = [source, payload = *payload, local] {
        return source->answer(payload, local);
    };
    const bool ok = co_await m_agentAsks->submitAnswer(ask.id, send);
    if (ok && self && self->m_agentAskSource == source) {
        // The observation moves to the pane just answered. If that pane was observed already, the
        // unforced re-point does nothing, and it is the refresh after it that brings the new
        // answer in.
        self->m_lastAnsweredAgentAskPane = ask.paneId;
        self->repointAgentAskObservation(false);
        self->refreshAnsweredAgentAsks();
    }
    co_return ok;
}

// The local dismissal comes first and does not depend on the relay, so the card goes away even
// without a feed.
void TerminalViewerModel::dismissAgentAsk(AgentAsk ask)
{
    m_agentAsks->dismiss(ask.id);
    sendAgentAskDismissal(ask);
    if (m_focusedAgentAskId == ask.id)
        setFocusedAgentAskId(std::nullopt);
}

void TerminalViewerModel::sendAgentAskDismissal(const AgentAsk &ask)
{
    if (!TerminalViewerCore::AgentAskWire::isAgentAsk(ask) || !m_agentAskSource)
        return;
    dismissOnRelay(m_agentAskSource, m_env.account->accountID(), ask);
}

QCoro::Task<> TerminalViewerModel::dismissOnRelay(std::shared_ptr<RelayAgentAskSource> source,
                                                  std::optional<qint64> accountId, AgentAsk ask)
{
    // Started on the next turn, like any other task of the model.
    QPointer self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The dismissal belongs to the account and source it was made under, so it is dropped if
    // either changed before this turn.
    if (!self || self->m_agentAskSource != source || self->m_env.account->accountID() != accountId)
        co_return;
    // A failed dismissal is not retried: the local one stands.
    co_await source->dismiss(ask);
}

// Selects the pane if needed and then focuses the given question. Without an id the pane's first
// question is taken, and a pane with none clears the focus.
void TerminalViewerModel::openAgentAsk(QString paneId, std::optional<QString> askId)
{
    if (m_selectedPaneId != paneId)
        selectPane(paneId, PaneSelectionReason::SurfaceCreated);
    if (askId) {
        setFocusedAgentAskId(askId);
        return;
    }
    const std::optional<AgentAsk> first = m_agentAsks->firstAsk(paneId);
    setFocusedAgentAskId(first ? std::optional(first->id) : std::nullopt);
}

void TerminalViewerModel::setFocusedAgentAskId(std::optional<QString> id)
{
    if (id == m_focusedAgentAskId)
        return;
    m_focusedAgentAskId = std::move(id);
    emit focusedAgentAskIdChanged();
}

// Takes the first usable crew label, in the order display name, project, id. Failing that, it
// joins folder and agent kind, so "docs" and "Agent" give "docs · Agent", or uses whichever of the
// two exists. An unknown pane has no label.
std::optional<QString> TerminalViewerModel::agentAskSenderLabel(const QString &paneId) const
{
    const auto entry = m_paneList->pane(paneId);
    if (!entry)
        return std::nullopt;
    for (const std::optional<QString> &candidate :
         {entry->crewDisplayName, entry->crewProject, entry->crewId}) {
        if (const auto label = cleanSenderLabel(candidate))
            return label;
    }
    const std::optional<QString> project = cleanSenderLabel(entry->cwdBasename);
    const std::optional<QString> agent =
        TerminalViewerCore::displayLabel(TerminalViewerCore::PaneGrouping::classifyKind(*entry));
    if (project && agent)
        return *project + u" · "_s + *agent;
    if (project)
        return project;
    return agent;
}

} // namespace VaskelDesktop
