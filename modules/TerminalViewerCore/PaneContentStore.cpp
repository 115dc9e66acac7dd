/*
 * Follows one selected pane: a poll coroutine captures its text, and `ingest` passes it to the
 * awaiting detector and the line differ, whose changes go out through `onChange`. `restart` clears
 * the content and begins a new loop, whereas `restartPolling` replaces only the loop. Each loop
 * has its own stop token, so a replaced one ends at its next check. The setters notify only on a
 * real change, and their callbacks may restart or destroy the store, so the loop tests its guards
 * again after calling into it.
 */
#include "PaneContentStore.h"

#include "AgentInputChrome.h"
#include "AwaitingDetector.h"
#include "CancellableSleep.h"
#include "PaneContentSource.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace TerminalViewerCore {

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcPaneContent, "com.bremaldoun.vaskel-terminal.pane-content")

bool hasVisibleText(const QStringList &lines)
{
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return std::any_of(line.cbegin(), line.cend(), [](QChar c) { return !c.isSpace(); });
    });
}

} // namespace

PaneContentStore::PaneContentStore(std::shared_ptr<PaneContentSource> source, int maxLines,
                                   QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_differ(maxLines),
      m_clock([] { return std::chrono::system_clock::now(); })
{
    Q_ASSERT(m_source);
}

PaneContentStore::~PaneContentStore()
{
    cancelPolling();
}

void PaneContentStore::setRunningInterval(std::chrono::milliseconds interval)
{
    // A zero interval would make the loop capture without pausing, so such values leave the old
    // one in place.
    if (interval > 0ms)
        m_runningInterval = interval;
}

void PaneContentStore::setIdleInterval(std::chrono::milliseconds interval)
{
    if (interval > 0ms)
        m_idleInterval = interval;
}

void PaneContentStore::setClock(Clock clock)
{
    if (clock)
        m_clock = std::move(clock);
}

void PaneContentStore::select(const std::optional<QString> &paneId)
{
    if (paneId == m_selectedPaneId)
        return;
    m_selectedPaneId = paneId;
    // With no pane selected this still clears the content, but starts no loop.
    restart();
}

void PaneContentStore::forceRefresh()
{
    if (m_selectedPaneId)
        restart();
}

void PaneContentStore::resync()
{
    // Lines already held are sent again as one replacement, without a capture; only a store
    // without lines starts over.
    if (!m_differ.lines().isEmpty()) {
        emitChange(LineDiffer::Replace{m_differ.lines()});
        return;
    }
    if (m_selectedPaneId)
        restart();
}

void PaneContentStore::setActivity(Activity activity)
{
    // Read when the next pause is chosen; a pause already running keeps its length.
    m_activity = activity;
}

void PaneContentStore::kickImmediateCapture()
{
    if (!m_selectedPaneId)
        return;
    const auto now = m_clock();
    // A clock set back leaves a negative age; that must not block kicks until it catches up.
    if (m_lastKickAt && now >= *m_lastKickAt && now - *m_lastKickAt < kKickThrottle)
        return;
    m_lastKickAt = now;
    // Cuts the current pause short while the lines on show stay, unlike `restart`.
    restartPolling();
}

void PaneContentStore::setPollingActive(bool active)
{
    if (active == m_pollingActive)
        return;
    m_pollingActive = active;
    if (active)
        restartPolling();
    else
        cancelPolling();
}

void PaneContentStore::stop()
{
    // Leaves `m_pollingActive` alone, so while that is true a later `select` of another pane or a
    // `forceRefresh` polls again.
    cancelPolling();
}

void PaneContentStore::clearAwaiting()
{
    setAwaitingPrompt(std::nullopt);
}

LineDiffer::Change PaneContentStore::ingest(const QString &capture)
{
    // Set before the comparison below, because an unchanged text also shows that captures work
    // again after `Retrying`.
    setCaptureHealth(CaptureHealth::Live);
    setHasCaptured(true);
    // An equal text skips detection too, so a prompt removed by `clearAwaiting` does not come back
    // from the same remembered capture.
    if (m_lastRawCapture && *m_lastRawCapture == capture)
        return LineDiffer::None{};
    // A capture past the cap is cut by the differ, so equal raw texts may still differ there.
    if (utf8Size(capture) <= TerminalCanvasScrollbackCap::kMaxBytes)
        m_lastRawCapture = capture;
    else
        m_lastRawCapture.reset();

    // Detection reads the raw capture, so hiding the input chrome cannot affect it.
    setAwaitingPrompt(AwaitingDetector::detect(capture));
    const QString shown = m_hideAgentInputChrome ? AgentInputChrome::stripped(capture) : capture;
    LineDiffer::Change change = m_differ.apply(shown);
    if (!std::holds_alternative<LineDiffer::None>(change)) {
        setIsEmpty(m_differ.lines().isEmpty());
        emitChange(change);
    }
    // Runs even without a change: a blank first capture must still move the phase from `Loading`
    // to `Empty`.
    applyLoadPhaseRule();
    return change;
}

void PaneContentStore::restart()
{
    // The differ and `m_hasCaptured` are cleared before the phase rule, which reads both and then
    // yields `Loading`.
    m_differ.reset();
    m_lastRawCapture.reset();
    setIsEmpty(true);
    setHasCaptured(false);
    applyLoadPhaseRule();
    setCaptureHealth(CaptureHealth::Waiting);
    setAwaitingPrompt(std::nullopt);
    emitChange(LineDiffer::Replace{});
    restartPolling();
}

void PaneContentStore::restartPolling()
{
    // Stopping the old loop first keeps two loops from feeding the store.
    cancelPolling();
    if (!m_pollingActive || !m_selectedPaneId)
        return;
    m_pollStop.emplace();
    // The task frees itself when it ends; the stop source is its handle.
    pollLoop(*m_selectedPaneId, m_pollStop->get_token());
}

void PaneContentStore::cancelPolling()
{
    if (m_pollStop) {
        m_pollStop->request_stop();
        m_pollStop.reset();
    }
}

std::chrono::milliseconds PaneContentStore::activityInterval() const
{
    return m_activity == Activity::Idle ? m_idleInterval : m_runningInterval;
}

QCoro::Task<> PaneContentStore::pollLoop(QString paneId, std::stop_token stop)
{
    QPointer self(this);
    // Held by the task, so a capture in flight keeps its source even if the store goes.
    const std::shared_ptr<PaneContentSource> source = m_source;
    // Until the first success, captures use their own time-out and failures their own retry pause;
    // afterwards the activity interval applies to both outcomes.
    bool succeeded = false;

    // Start on the next turn of the event loop, as a scheduled task would; a burst of
    // restarts within one turn then costs no capture.
    auto start = sleepFor(0ms, stop);
    if (!co_await std::move(start) || !self)
        co_return;

    while (!stop.stop_requested()) {
        std::optional<double> timeout;
        if (!succeeded)
            timeout = std::chrono::duration<double>(kFirstSuccessCaptureTimeout).count();
        auto capture = source->captureContent(paneId, timeout, stop);
        const auto result = co_await std::move(capture);
        // `self` is tested before the member is read, and the pane is compared so that a late text
        // of another pane does not reach `ingest`.
        if (!self || stop.stop_requested() || self->m_selectedPaneId != paneId)
            co_return;

        std::chrono::milliseconds pause;
        if (result) {
            self->ingest(*result);
            if (!self || stop.stop_requested())
                co_return; // a callback of the store restarted or dropped it
            succeeded = true;
            pause = self->activityInterval();
        } else {
            // Only our own stop ends the loop (handled above); a cancellation error from
            // anywhere else is a failure like any other, so polling goes on.
            qCDebug(lcPaneContent).noquote()
                << "capture of" << paneId << "failed:" << describe(result.error());
            // Repeated failures notify once, as the setter ignores an equal value. The lines and
            // the prompt stay as last captured.
            self->setCaptureHealth(CaptureHealth::Retrying);
            if (!self || stop.stop_requested())
                co_return;
            pause = succeeded ? self->activityInterval() : kFirstSuccessRetryPause;
        }

        auto sleep = sleepFor(pause, stop);
        // A false result means the sleep did not run its course, so the loop ends without another
        // capture.
        if (!co_await std::move(sleep) || !self)
            co_return;
    }
}

void PaneContentStore::setIsEmpty(bool isEmpty)
{
    if (m_isEmpty == isEmpty)
        return;
    m_isEmpty = isEmpty;
    emit isEmptyChanged(isEmpty);
}

void PaneContentStore::setHasCaptured(bool hasCaptured)
{
    if (m_hasCaptured == hasCaptured)
        return;
    m_hasCaptured = hasCaptured;
    emit hasCapturedChanged(hasCaptured);
}

void PaneContentStore::setLoadPhase(LoadPhase phase)
{
    if (m_loadPhase == phase)
        return;
    // Stored before the notifications, so handlers that read the store see the new phase.
    m_loadPhase = phase;
    emit loadPhaseChanged(phase);
    if (onLoadPhaseChange)
        onLoadPhaseChange(phase);
}

void PaneContentStore::setCaptureHealth(CaptureHealth health)
{
    if (m_captureHealth == health)
        return;
    m_captureHealth = health;
    emit captureHealthChanged(health);
    if (onCaptureHealthChange)
        onCaptureHealthChange(health);
}

void PaneContentStore::setAwaitingPrompt(const std::optional<AwaitingPrompt> &prompt)
{
    if (m_awaitingPrompt == prompt)
        return;
    m_awaitingPrompt = prompt;
    emit awaitingPromptChanged(prompt);
    if (onAwaitingChange)
        onAwaitingChange(prompt);
}

void PaneContentStore::applyLoadPhaseRule()
{
    // Visible text decides first; without it, `m_hasCaptured` tells a blank pane from one still
    // waiting for its first capture. Lines of spaces alone count as blank.
    if (hasVisibleText(m_differ.lines()))
        setLoadPhase(LoadPhase::Loaded);
    else
        setLoadPhase(m_hasCaptured ? LoadPhase::Empty : LoadPhase::Loading);
}

void PaneContentStore::emitChange(const LineDiffer::Change &change)
{
    if (onChange)
        onChange(change);
}

} // namespace TerminalViewerCore

#include "moc_PaneContentStore.cpp"
