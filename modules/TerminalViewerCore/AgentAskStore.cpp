/*
 * Holds the open questions by id and decides which incoming ones to admit from single updates,
 * status reports and pending snapshots. A change to the set runs in a fixed order: insert or drop
 * entries, let sweepExpired remove aged ones and re-arm the single timer, then publish once for
 * the whole batch. Before a question is admitted its id is checked against the ids resolved or
 * dismissed in memory and the stored dismissals of the current scope. First-seen times drive both
 * order and ageing, so they survive the replacement of a question and go when it is dropped.
 */
#include "AgentAskStore.h"

#include <QPointer>

#include <algorithm>
#include <array>

namespace TerminalViewerCore {

namespace {

// A failed send with one of these ends the question just as a success does; another status, or
// none, leaves it open.
constexpr std::array kSettledStatuses{404, 409, 410};

} // namespace

AgentAskStore::AgentAskStore(Clock now, AskDismissals dismissals, ScopeProvider dismissalScope,
                             QObject *parent)
    : QObject(parent), m_now(std::move(now)), m_dismissals(std::move(dismissals)),
      m_dismissalScope(std::move(dismissalScope))
{
    m_expiryTimer.setSingleShot(true);
    m_expiryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_expiryTimer, &QTimer::timeout, this, [this] {
        // Cleared first, because sweepExpired leaves the timer alone when the next expiry equals
        // the scheduled one. If the clock says the question is not due yet, the timer would
        // otherwise never be started again.
        m_scheduledExpiry.reset();
        sweepExpired(m_now());
        publish();
    });
}

QList<AgentAsk> AgentAskStore::orderedAsks() const
{
    QList<AgentAsk> ordered = m_asks.values();
    std::ranges::sort(ordered, [this](const AgentAsk &left, const AgentAsk &right) {
        const QDateTime a = m_firstSeen.value(left.id);
        const QDateTime b = m_firstSeen.value(right.id);
        // A question without a first-seen time counts as the most distant past.
        if (a.isValid() != b.isValid())
            return !a.isValid();
        if (a != b)
            return a < b;
        // The hash yields its values in no fixed order, so equal times need this tie-break to keep
        // the list stable between calls.
        return left.id < right.id;
    });
    return ordered;
}

QHash<QString, int> AgentAskStore::countsByPane() const
{
    QHash<QString, int> counts;
    for (const AgentAsk &ask : m_asks)
        ++counts[ask.paneId];
    return counts;
}

int AgentAskStore::count(const QString &paneId) const
{
    return int(
        std::ranges::count_if(m_asks, [&](const AgentAsk &ask) { return ask.paneId == paneId; }));
}

std::optional<AgentAsk> AgentAskStore::firstAsk() const
{
    const QList<AgentAsk> ordered = orderedAsks();
    if (ordered.isEmpty())
        return std::nullopt;
    return ordered.first();
}

std::optional<AgentAsk> AgentAskStore::firstAsk(const QString &paneId) const
{
    for (const AgentAsk &ask : orderedAsks())
        if (ask.paneId == paneId)
            return ask;
    return std::nullopt;
}

std::optional<QDateTime>
AgentAskStore::expiry(const AgentAsk &ask, std::optional<QDateTime> firstSeen, const QDateTime &now)
{
    // Without the prefix there is no age cap: the question ends at its own expiry time or, lacking
    // one, never ages out.
    if (!ask.id.startsWith(kAgentAskIdPrefix))
        return ask.expiresAt;
    const QDateTime base = firstSeen && firstSeen->isValid() ? *firstSeen
                           : ask.createdAt                   ? *ask.createdAt
                                                             : now;
    // First seen on Monday at 12:00:00, the cap falls on Tuesday at 12:01:00. An expiry of Monday
    // 13:00 wins over it, one of Wednesday does not.
    const QDateTime limit = base.addSecs(kMaxAgeSeconds);
    if (ask.expiresAt && *ask.expiresAt < limit)
        return ask.expiresAt;
    return limit;
}

bool AgentAskStore::isSuppressed(const QString &id) const
{
    if (m_resolved.contains(id) || m_dismissed.contains(id))
        return true;
    // The scope is asked for on each check, so a change of scope takes effect at once, while the
    // ids in memory block under every scope.
    const std::optional<QString> scope = m_dismissalScope ? m_dismissalScope() : std::nullopt;
    return scope && m_dismissals.contains(id, *scope);
}

void AgentAskStore::recordDismissal(const QString &id)
{
    m_dismissed.insert(id);
    if (const std::optional<QString> scope = m_dismissalScope ? m_dismissalScope() : std::nullopt)
        m_dismissals.record(id, *scope);
}

void AgentAskStore::dropAsk(const QString &id, bool markResolved)
{
    // An unknown id is still recorded when it is to be marked resolved, so that a late listing of
    // it is refused. Nothing is published or rescheduled here; callers do that after their last
    // drop.
    if (!m_asks.contains(id) && !markResolved)
        return;
    m_asks.remove(id);
    m_firstSeen.remove(id);
    m_observedInStatus.remove(id);
    m_listedPendingIds.remove(id);
    if (markResolved)
        m_resolved.insert(id);
}

void AgentAskStore::sweepExpired(const QDateTime &now)
{
    std::optional<QDateTime> next;
    // Walks a copy, since dropAsk removes entries from m_asks during the loop and the id passed to
    // it must outlive that removal.
    const QList<AgentAsk> open = m_asks.values();
    for (const AgentAsk &ask : open) {
        const auto firstSeen = m_firstSeen.contains(ask.id)
                                   ? std::optional<QDateTime>(m_firstSeen.value(ask.id))
                                   : std::nullopt;
        const std::optional<QDateTime> expires = expiry(ask, firstSeen, now);
        if (!expires)
            continue;
        if (*expires <= now) {
            recordDismissal(ask.id);
            dropAsk(ask.id, true);
        } else if (!next || *expires < *next) {
            next = expires;
        }
    }
    // The running timer already fits, or none is needed and none is running.
    if (next == m_scheduledExpiry)
        return;
    m_expiryTimer.stop();
    m_scheduledExpiry = next;
    if (!next)
        return;
    // Rounded up, so the wake-up never comes before the expiry.
    const qint64 wait = std::max<qint64>(0, now.msecsTo(*next)) + 1;
    // With now at 12:00:00.000 and the next expiry at 12:00:05.250 the wait is 5251 ms.
    m_expiryTimer.start(std::chrono::milliseconds(wait));
}

void AgentAskStore::publish()
{
    ++m_revision;
    emit changed();
}

void AgentAskStore::upsert(const AgentAsk &ask)
{
    // A card the relay keeps off the terminal, or that may not be answered, is not taken.
    if (!ask.showsInTerminal() || !ask.canAnswer() || isSuppressed(ask.id))
        return;
    const QDateTime now = m_now();
    const auto firstSeen = m_firstSeen.contains(ask.id)
                               ? std::optional<QDateTime>(m_firstSeen.value(ask.id))
                               : std::nullopt;
    // Checked before the insert, so a question that arrives too late is never shown; its id is
    // dismissed and resolved to keep it out. Observers hear of it only if an earlier copy was
    // open.
    if (const auto expires = expiry(ask, firstSeen, now); expires && *expires <= now) {
        const bool wasOpen = m_asks.contains(ask.id);
        recordDismissal(ask.id);
        dropAsk(ask.id, true);
        if (wasOpen) {
            sweepExpired(m_now());
            publish();
        }
        return;
    }
    m_asks.insert(ask.id, ask);
    // A replacement keeps the first time, so sending a question again neither moves it in the
    // order nor extends its capped life.
    if (!m_firstSeen.contains(ask.id))
        m_firstSeen.insert(ask.id, ask.createdAt ? *ask.createdAt : m_now());
    sweepExpired(m_now());
    publish();
}

void AgentAskStore::retainPanes(const QSet<QString> &paneIds)
{
    if (paneIds.isEmpty())
        return;
    // Ids are collected first because dropping changes the hash being walked. They are marked
    // resolved, so these questions stay out even if their pane returns.
    QStringList dropped;
    for (const AgentAsk &ask : std::as_const(m_asks))
        if (!paneIds.contains(ask.paneId))
            dropped.append(ask.id);
    if (dropped.isEmpty())
        return;
    for (const QString &id : dropped)
        dropAsk(id, true);
    sweepExpired(m_now());
    publish();
}

void AgentAskStore::dismiss(const QString &id)
{
    // An id that is not open can be dismissed ahead of its arrival; only a repeated dismissal ends
    // here without a signal.
    if (!m_asks.contains(id)) {
        const std::optional<QString> scope = m_dismissalScope ? m_dismissalScope() : std::nullopt;
        if (m_dismissed.contains(id) || (scope && m_dismissals.contains(id, *scope)))
            return;
    }
    recordDismissal(id);
    dropAsk(id, false);
    sweepExpired(m_now());
    publish();
}

void AgentAskStore::dismissAll()
{
    if (m_asks.isEmpty())
        return;
    // keys() returns a copy, so entries can be dropped inside the loop.
    for (const QString &id : m_asks.keys()) {
        recordDismissal(id);
        dropAsk(id, false);
    }
    sweepExpired(m_now());
    publish();
}

void AgentAskStore::markAnswered(const QString &id)
{
    // An id the store does not hold is still marked resolved the first time; repeats change
    // nothing and stay silent.
    if (!m_asks.contains(id) && m_resolved.contains(id))
        return;
    dropAsk(id, true);
    sweepExpired(m_now());
    publish();
}

// Both arguments are taken by value so that they live in the coroutine until it ends, including
// whatever `send` captured for the task it starts.
QCoro::Task<bool> AgentAskStore::submitAnswer(QString id, SendStep send)
{
    if (!m_asks.contains(id))
        co_return false;
    const QDateTime now = m_now();
    const auto expires = expiry(m_asks.value(id), m_firstSeen.value(id), now);
    // An expired question is closed without calling `send`.
    if (expires && *expires <= now) {
        recordDismissal(id);
        markAnswered(id);
        co_return true;
    }
    // The store may be destroyed while the send is pending, so no member may be touched after the
    // wait until this pointer has been checked.
    QPointer self(this);
    QCoro::Task<std::expected<void, AgentAskSendFailure>> sending = send();
    const std::expected<void, AgentAskSendFailure> sent = co_await sending;
    if (!sent &&
        !(sent.error().status &&
          std::ranges::find(kSettledStatuses, *sent.error().status) != kSettledStatuses.end()))
        co_return false;
    if (!self)
        co_return true;
    // The resolved set is cleared by reset, so the answer is also kept as a dismissal, which
    // outlasts that when a scope is given.
    if (id.startsWith(kAgentAskIdPrefix))
        self->recordDismissal(id);
    // A report handled during the wait may already have dropped the question.
    if (self->m_asks.contains(id))
        self->markAnswered(id);
    co_return true;
}

void AgentAskStore::applyStatus(const QString &paneId, std::optional<qint64> daemonId,
                                const std::optional<QStringList> &active,
                                const std::optional<QStringList> &resolvedIds,
                                const std::optional<QStringList> &)
{
    const QDateTime start = m_now();
    const qsizetype openBefore = m_asks.size();
    // An explicit resolution accepts a daemon id missing on either side; a conclusion drawn from
    // absence needs both ids present and equal. For a report from daemon 7, a question of the same
    // pane without a daemon id is loose but not strict.
    const auto loose = [&](const AgentAsk &ask) {
        return ask.paneId == paneId && (!daemonId || !ask.daemonId || *ask.daemonId == *daemonId);
    };
    const auto strict = [&](const AgentAsk &ask) {
        return ask.paneId == paneId && daemonId && ask.daemonId && *ask.daemonId == *daemonId;
    };
    for (const QString &id : resolvedIds.value_or(QStringList())) {
        if (m_asks.contains(id) && !loose(m_asks.value(id)))
            continue;
        dropAsk(id, true);
    }
    // An absent list says nothing, whereas an empty one says that no question is active and can
    // resolve observed ones.
    if (active) {
        if (daemonId) {
            for (const QString &id : *active)
                if (m_asks.contains(id) && strict(m_asks.value(id)))
                    m_observedInStatus.insert(id);
        }
        QStringList missing;
        for (const QString &id : *active)
            if (!m_asks.contains(id) && !isSuppressed(id) && !missing.contains(id))
                missing.append(id);
        if (!missing.isEmpty() && onNeedsFetch)
            onNeedsFetch(paneId, missing, daemonId);
        QStringList absentIds;
        for (const AgentAsk &ask : std::as_const(m_asks)) {
            // A question with a card is settled by snapshots, never by its absence here.
            if (ask.projection || !strict(ask) || !m_observedInStatus.contains(ask.id) ||
                active->contains(ask.id))
                continue;
            const QDateTime seen = m_firstSeen.value(ask.id, start);
            // The grace runs from the first-seen time: a question first seen at 12:00:00.000 is
            // kept at 12:00:10.000 and resolved at 12:00:10.001.
            if (seen.msecsTo(start) > kReconcileGraceSeconds * 1000)
                absentIds.append(ask.id);
        }
        for (const QString &id : absentIds)
            dropAsk(id, true);
    }
    // Drops show as a smaller count; ids merely noted as resolved do not publish. An expiry
    // already due is handled now instead of waiting for the timer.
    if (m_asks.size() != openBefore || (m_scheduledExpiry && *m_scheduledExpiry <= start)) {
        sweepExpired(m_now());
        publish();
    }
}

void AgentAskStore::applyPending(const QString &paneId, std::optional<qint64> daemonId,
                                 const QList<AgentAsk> &fetched, const QStringList &resolvedIds)
{
    const QDateTime start = m_now();
    bool changed = false;
    // When the snapshot names a daemon, a question without one does not match; when it names none,
    // the pane alone decides.
    const auto matches = [&](const AgentAsk &ask) {
        return ask.paneId == paneId && (!daemonId || (ask.daemonId && *ask.daemonId == *daemonId));
    };
    QList<AgentAsk> eligible;
    QSet<QString> eligibleIds;
    for (const AgentAsk &ask : fetched) {
        // Filtered before the comparison below, so a listed question whose card no longer allows
        // it here counts as vanished.
        if (!matches(ask) || !ask.showsInTerminal() || !ask.canAnswer())
            continue;
        eligible.append(ask);
        eligibleIds.insert(ask.id);
    }
    // Runs before admission, so an id both listed and resolved in one snapshot is suppressed by
    // the time it is reached.
    for (const QString &id : resolvedIds) {
        if (m_asks.contains(id) && !matches(m_asks.value(id)))
            continue;
        if (m_asks.contains(id))
            changed = true;
        dropAsk(id, true);
    }
    // A vanished question with a card may be listed again; one without stays resolved.
    QList<std::pair<QString, bool>> vanished;
    // Only ids from an earlier snapshot can vanish; a question that came solely through upsert is
    // left alone.
    for (const AgentAsk &ask : std::as_const(m_asks))
        if (m_listedPendingIds.contains(ask.id) && matches(ask) && !eligibleIds.contains(ask.id))
            vanished.append({ask.id, !ask.projection});
    for (const auto &[id, resolve] : vanished) {
        dropAsk(id, resolve);
        changed = true;
    }
    for (const AgentAsk &ask : eligible) {
        if (isSuppressed(ask.id))
            continue;
        const auto firstSeen = m_firstSeen.contains(ask.id)
                                   ? std::optional<QDateTime>(m_firstSeen.value(ask.id))
                                   : std::nullopt;
        if (const auto expires = expiry(ask, firstSeen, start); expires && *expires <= start) {
            recordDismissal(ask.id);
            if (m_asks.contains(ask.id))
                changed = true;
            dropAsk(ask.id, true);
            continue;
        }
        // Recorded even when the question is unchanged, so one first taken by upsert is tracked by
        // later snapshots.
        m_listedPendingIds.insert(ask.id);
        if (m_asks.contains(ask.id) && m_asks.value(ask.id) == ask)
            continue;
        m_asks.insert(ask.id, ask);
        if (!m_firstSeen.contains(ask.id))
            m_firstSeen.insert(ask.id, ask.createdAt ? *ask.createdAt : m_now());
        changed = true;
    }
    if (!changed)
        return;
    sweepExpired(m_now());
    publish();
}

void AgentAskStore::reset()
{
    // Cleared ahead of the early return, because these marks alone are no visible change.
    m_observedInStatus.clear();
    m_listedPendingIds.clear();
    if (m_asks.isEmpty() && m_resolved.isEmpty() && m_dismissed.isEmpty())
        return;
    m_asks.clear();
    m_firstSeen.clear();
    m_dismissed.clear();
    m_resolved.clear();
    // With no question left this only stops the timer and clears the scheduled expiry.
    sweepExpired(m_now());
    publish();
}

} // namespace TerminalViewerCore

#include "moc_AgentAskStore.cpp"
