/*
 * Polls a roster of panes with coroutines and keeps the set of those that have an open prompt.
 * `pollLoop` alternates `pollStep` with a pause; a step captures a slice of the roster, drops
 * texts equal to the remembered ones, classifies the rest on a pool thread and hands the outcomes
 * to `apply`, which publishes what changed. `evaluate` feeds the same `apply` without leaving the
 * calling thread. Members can change during an await, so a step works on copies and commits its
 * results only after its last check.
 */
#include "PaneAwaitingStore.h"

#include "AwaitingDetector.h"
#include "CancellableSleep.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace TerminalViewerCore {

namespace {

using Seconds = PaneAwaitingStore::Seconds;

// Bounds both the counter and the shift in `backoffFactor`, so pauses grow at most fourfold.
constexpr int kMaxUnchangedCycles = 2;

} // namespace

PaneAwaitingStore::PaneAwaitingStore(std::shared_ptr<PaneContentSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_sleeper(&sleepFor)
{}

PaneAwaitingStore::~PaneAwaitingStore()
{
    // A loop still suspended in a capture, the classification or a pause sees the stop at its
    // next check and ends without touching the store again.
    if (m_pollStop)
        m_pollStop->request_stop();
}

void PaneAwaitingStore::setOnChange(std::function<void(const QSet<QString> &)> onChange)
{
    m_onChange = std::move(onChange);
}

void PaneAwaitingStore::setSleeper(Sleeper sleeper)
{
    m_sleeper = sleeper ? std::move(sleeper) : Sleeper(&sleepFor);
}

void PaneAwaitingStore::setPaneIds(const QList<QString> &paneIds)
{
    if (paneIds == m_paneIds)
        return;

    std::optional<QString> current;
    if (m_nextIndex >= 0 && m_nextIndex < m_paneIds.size())
        current = m_paneIds.at(m_nextIndex);
    m_paneIds = paneIds;
    // If `c` was next and the new roster is x, c, polling resumes at index 1; if `c` left, it
    // restarts at 0.
    const qsizetype position = current ? m_paneIds.indexOf(*current) : -1;
    m_nextIndex = std::max<qsizetype>(position, 0);

    // Makes a step suspended in an await discard its results, since its indexes refer to the old
    // roster.
    ++m_rosterRevision;
    m_unchangedCycles = 0;
    m_sweepChanged = false;

    const QSet<QString> kept(m_paneIds.cbegin(), m_paneIds.cend());
    // Both containers must lose the same panes, because `remember` evicts from the map by the
    // order list.
    m_captureOrder.removeIf([&](const QString &id) { return !kept.contains(id); });
    m_lastCaptures.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); });

    if (m_lastKnown.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); }) > 0)
        publish();
}

void PaneAwaitingStore::start()
{
    if (m_pollStop)
        return;
    // A stopped source cannot be reused, so each start makes a new one; an earlier loop that is
    // still suspended keeps its own stopped token.
    m_pollStop.emplace();
    // The loop owns itself; stop() or the destructor ends it.
    [[maybe_unused]] QCoro::Task<> loop = pollLoop(m_pollStop->get_token());
}

void PaneAwaitingStore::stop()
{
    if (m_pollStop) {
        m_pollStop->request_stop();
        m_pollStop.reset();
    }
    m_lastCaptures.clear();
    m_captureOrder.clear();
}

QSet<QString> PaneAwaitingStore::evaluate(const QList<Capture> &captures)
{
    Outcomes outcomes;
    outcomes.reserve(captures.size());
    // Remembering these texts lets a later poll step skip a pane that still shows the same one.
    for (const auto &[paneId, text] : captures) {
        if (text)
            remember(paneId, *text);
    }
    for (const auto &[paneId, text] : captures)
        outcomes.append({paneId, classify(text)});
    apply(outcomes);
    return m_awaitingPaneIds;
}

Seconds PaneAwaitingStore::stepDelay(qsizetype batchLength, qsizetype paneCount, Seconds interval,
                                     int backoffFactor)
{
    if (paneCount <= 0)
        return interval;
    // For 13 panes and a 2 s interval the sweep is max(2, 13/6), about 2.17 s. A full batch then
    // waits 6/13 of it, 1 s, and the last single pane 1/13, about 0.17 s.
    const Seconds sweep = std::max(interval, Seconds(double(paneCount) / double(kBatchSize)));
    return sweep * (double(batchLength) / double(paneCount)) * backoffFactor;
}

int PaneAwaitingStore::backoffFactor(int unchangedCycles)
{
    return 1 << std::clamp(unchangedCycles, 0, kMaxUnchangedCycles);
}

PaneAwaitingStore::DetectOutcome PaneAwaitingStore::classify(const std::optional<QString> &text)
{
    if (!text)
        return {DetectOutcome::Kind::Keep, {}};
    if (auto prompt = AwaitingDetector::detect(*text))
        return {DetectOutcome::Kind::Awaiting, *std::move(prompt)};
    return {DetectOutcome::Kind::NotAwaiting, {}};
}

QCoro::Task<> PaneAwaitingStore::pollLoop(std::stop_token stop)
{
    QPointer self(this);
    // Copied so the pause outlives a store destroyed while it runs.
    const Sleeper sleeper = m_sleeper;
    while (!stop.stop_requested()) {
        auto step = pollStep(stop);
        const Seconds delay = co_await std::move(step);
        if (stop.stop_requested() || !self)
            co_return;
        // Rounded up so that the pause is not shorter than the delay: 0.1667 s becomes 167 ms.
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(delay);
        auto sleep = sleeper(pause, stop);
        co_await std::move(sleep);
    }
}

QCoro::Task<Seconds> PaneAwaitingStore::pollStep(std::stop_token stop)
{
    QPointer self(this);
    const std::shared_ptr<PaneContentSource> source = m_source;

    const qsizetype n = m_paneIds.size();
    // An empty roster keeps the loop alive at the plain interval, so panes set later are picked up
    // without another `start`.
    if (n == 0)
        co_return m_pollInterval;

    const QList<QString> roster = m_paneIds;
    const quint64 revision = m_rosterRevision;
    const int quietSweeps = m_unchangedCycles;
    const qsizetype start = m_nextIndex < n ? m_nextIndex : 0;
    const qsizetype end = std::min(n, start + kBatchSize);
    const Seconds interval = m_pollInterval;
    const Seconds backedOff = stepDelay(end - start, n, interval, backoffFactor(quietSweeps));

    // Checked after every await: a stop, a destroyed store or a new roster discards the step.
    const auto abandoned = [&] {
        // The order matters: `self` is tested before `m_rosterRevision` is read, as that member is
        // gone with the store.
        return stop.stop_requested() || !self || m_rosterRevision != revision;
    };

    QList<std::pair<QString, QString>> batch;
    for (qsizetype k = start; k < end; ++k) {
        if (abandoned())
            co_return backedOff;
        const QString &paneId = roster.at(k);
        auto capture = source->captureContent(paneId, stop);
        auto result = co_await std::move(capture);
        if (abandoned())
            co_return backedOff;
        // The pane's remembered text and known prompt stay as they were.
        if (!result)
            continue;
        const auto remembered = m_lastCaptures.constFind(paneId);
        if (remembered != m_lastCaptures.cend() && *remembered == *result)
            continue;
        batch.append({paneId, *std::move(result)});
    }
    if (abandoned())
        co_return backedOff;

    Outcomes outcomes;
    if (!batch.isEmpty()) {
        // The worker gets its own copy of the batch and calls only the static `classify`, so it
        // does not touch the store.
        const QFuture<Outcomes> classified = QtConcurrent::run([batch] {
            Outcomes result;
            result.reserve(batch.size());
            for (const auto &[paneId, text] : batch)
                result.append({paneId, classify(text)});
            return result;
        });
        outcomes = co_await classified;
        if (abandoned())
            co_return backedOff;
    }

    m_classificationCount += outcomes.size();
    // Remembered only now, so the texts of a discarded step count as new when they are captured
    // again.
    for (const auto &[paneId, text] : batch)
        remember(paneId, text);

    const bool more = start + kBatchSize < n;
    // Moved before `apply`, whose callback may call `setPaneIds`, which reads this index to find
    // the next pane.
    m_nextIndex = more ? end : 0;

    const bool changed = apply(outcomes);
    // Only a whole quiet sweep raises the count. With 12 panes, a change in the first batch sets
    // `m_sweepChanged`, so a quiet second batch leaves the count at 0; a quiet batch in mid-sweep
    // alters nothing.
    if (changed) {
        m_unchangedCycles = 0;
        m_sweepChanged = more;
    } else if (!more) {
        m_unchangedCycles =
            m_sweepChanged ? 0 : std::min(m_unchangedCycles + 1, kMaxUnchangedCycles);
        m_sweepChanged = false;
    }

    co_return changed ? stepDelay(end - start, n, interval, 1) : backedOff;
}

void PaneAwaitingStore::remember(const QString &paneId, const QString &text)
{
    // Removing the pane here and appending it below keeps the list ordered from oldest to newest
    // stored, and a pane that replaces its own text evicts no other.
    m_captureOrder.removeOne(paneId);
    m_lastCaptures.remove(paneId);
    // Too large to keep: the pane's next capture is classified again.
    if (text.toUtf8().size() > kCaptureMemoryBytes)
        return;
    if (m_captureOrder.size() >= kCaptureMemoryPanes)
        m_lastCaptures.remove(m_captureOrder.takeFirst());
    m_captureOrder.append(paneId);
    m_lastCaptures.insert(paneId, text);
}

bool PaneAwaitingStore::apply(const Outcomes &outcomes)
{
    bool changed = false;
    for (const auto &[paneId, outcome] : outcomes) {
        switch (outcome.kind) {
        case DetectOutcome::Kind::Keep:
            break;
        case DetectOutcome::Kind::NotAwaiting:
            // `remove` stands left of `||` so that it runs even when `changed` is already true.
            changed = m_lastKnown.remove(paneId) || changed;
            break;
        case DetectOutcome::Kind::Awaiting: {
            const auto known = m_lastKnown.constFind(paneId);
            if (known == m_lastKnown.cend() || !(*known == outcome.prompt)) {
                m_lastKnown.insert(paneId, outcome.prompt);
                changed = true;
            }
            break;
        }
        }
    }
    if (changed)
        publish();
    return changed;
}

void PaneAwaitingStore::publish()
{
    // Updated before the comparison of ids, because a pane can get a different prompt while the
    // set stays the same.
    m_prompts = m_lastKnown;
    QSet<QString> ids;
    ids.reserve(m_lastKnown.size());
    for (auto it = m_lastKnown.cbegin(); it != m_lastKnown.cend(); ++it)
        ids.insert(it.key());
    if (ids == m_awaitingPaneIds)
        return;
    m_awaitingPaneIds = ids;
    emit awaitingPaneIdsChanged();
    // Called through a copy, so a callback that calls `setOnChange` does not destroy the function
    // it is running in.
    if (const auto onChange = m_onChange)
        onChange(ids);
}

} // namespace TerminalViewerCore

#include "moc_PaneAwaitingStore.cpp"
