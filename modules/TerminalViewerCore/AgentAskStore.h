#pragma once

#include "AgentAsk.h"
#include "AskDismissals.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <expected>
#include <functional>
#include <optional>

namespace TerminalViewerCore {

/// Why an answer did not get through; `status` is the HTTP status the other side gave, when
/// it gave one.
struct AgentAskSendFailure
{
    std::optional<int> status;
    QString message;
};

/// The open agent questions of the panes one view looks at. Ids that were answered, resolved,
/// dismissed or aged out never come back; dismissals also last across restarts through
/// `AskDismissals` under the scope the owner names. Every visible change moves `revision` and
/// emits `changed`. Main thread only.
class AgentAskStore : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    using ScopeProvider = std::function<std::optional<QString>()>;
    using SendStep = std::function<QCoro::Task<std::expected<void, AgentAskSendFailure>>()>;

    static constexpr QLatin1StringView kAgentAskIdPrefix{"agent-ask:"};
    /// The longest life of an "agent-ask:" question: a day and a minute.
    static constexpr qint64 kMaxAgeSeconds = 86'460;
    /// How long an observed question may be missing from its pane's active list before it
    /// counts as resolved.
    static constexpr qint64 kReconcileGraceSeconds = 10;
    using FetchRequest = std::function<void(const QString &paneId, const QStringList &ids,
                                            std::optional<qint64> daemonId)>;

    /// Called from `applyStatus` with the active ids of a pane the store does not hold.
    FetchRequest onNeedsFetch;

    /// `dismissalScope` absent (or giving none) keeps dismissals for the store's life only.
    AgentAskStore(Clock now, AskDismissals dismissals, ScopeProvider dismissalScope = {},
                  QObject *parent = nullptr);

    const QHash<QString, AgentAsk> &asks() const { return m_asks; }
    int revision() const { return m_revision; }

    /// The open questions, first seen first, ties by id.
    QList<AgentAsk> orderedAsks() const;
    int count() const { return int(m_asks.size()); }
    QHash<QString, int> countsByPane() const;
    int count(const QString &paneId) const;
    std::optional<AgentAsk> firstAsk() const;
    std::optional<AgentAsk> firstAsk(const QString &paneId) const;

    /// Inserts or replaces one question unless its id is suppressed or it already expired.
    void upsert(const AgentAsk &ask);
    /// Drops the questions of every pane not in `paneIds`; an empty set drops nothing.
    void retainPanes(const QSet<QString> &paneIds);
    void dismiss(const QString &id);
    void dismissAll();
    void markAnswered(const QString &id);
    /// Sends an answer to an open question: true when the question is finished (answered, or
    /// gone on the other side: 404, 409, 410, or expired before sending), false when it did not
    /// get through and stays open.
    QCoro::Task<bool> submitAnswer(QString id, SendStep send);
    /// One pane's status report: resolved ids end their questions; active ids the store lacks
    /// are asked for through `onNeedsFetch`; an observed question missing from the active list
    /// for more than the grace period is resolved. An absent list is not reported.
    void applyStatus(const QString &paneId, std::optional<qint64> daemonId,
                     const std::optional<QStringList> &active,
                     const std::optional<QStringList> &resolvedIds,
                     const std::optional<QStringList> &activeNative);
    /// Takes in one pane's pending questions: admits the listed ones, resolves `resolvedIds`,
    /// and drops questions an earlier snapshot listed that this one no longer does.
    void applyPending(const QString &paneId, std::optional<qint64> daemonId,
                      const QList<AgentAsk> &fetched, const QStringList &resolvedIds);
    /// Forgets every question and every record of this store's life; the persistent
    /// dismissals stay.
    void reset();

    /// When the question ages out; none for a question that never does.
    static std::optional<QDateTime> expiry(const AgentAsk &ask, std::optional<QDateTime> firstSeen,
                                           const QDateTime &now);

signals:
    void changed();

private:
    bool isSuppressed(const QString &id) const;
    void recordDismissal(const QString &id);
    void dropAsk(const QString &id, bool markResolved);
    void sweepExpired(const QDateTime &now);
    void publish();

    Clock m_now;
    AskDismissals m_dismissals;
    ScopeProvider m_dismissalScope;
    QHash<QString, AgentAsk> m_asks;
    QHash<QString, QDateTime> m_firstSeen;
    QSet<QString> m_dismissed;
    QSet<QString> m_resolved;
    QSet<QString> m_observedInStatus;
    QSet<QString> m_listedPendingIds;
    int m_revision = 0;
    std::optional<QDateTime> m_scheduledExpiry;
    QTimer m_expiryTimer;
};

} // namespace TerminalViewerCore
