#pragma once

#include "Machines/MachineTarget.h"

#include <BrivaneCore/AgentQuotaSnapshot.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The coding agents' usage quotas of each machine the user looks at, for the signed-in
/// account: this machine's from its daemon, another machine's through the relay. One fetch per
/// machine at a time (a forced refresh during it runs once more after it), unforced refreshes
/// at most once a minute, the last good snapshot kept when a fetch fails, everything forgotten
/// when the account changes. Main thread only.
class AgentQuotaStore : public QObject
{
    Q_OBJECT

public:
    struct Account
    {
        std::optional<qint64> id;
        /// The relay's base address without a trailing "/".
        QString realm;
        bool operator==(const Account &) const = default;
    };

    struct Scope
    {
        MachineTarget target;
        Account account;
        /// "this-mac", or the remote daemon's id in decimal.
        QString key() const;
        bool operator==(const Scope &) const = default;
    };

    struct State
    {
        std::optional<BrivaneCore::AgentQuotaSnapshot> snapshot;
        bool isLoading = false;
        bool failed = false;
        std::optional<QDateTime> lastCheckedAt;
    };

    /// One fetch of a scope's snapshot; the error text on failure.
    using Fetcher = std::function<QCoro::Task<std::expected<BrivaneCore::AgentQuotaSnapshot, QString>>(
        Scope)>;

    static constexpr std::chrono::seconds kThrottle{60};

    /// The process-wide store, fetching from the daemon and the relay.
    static AgentQuotaStore &shared();
    /// A store on `fetcher` (tests); the default one asks the daemon or the relay.
    explicit AgentQuotaStore(Fetcher fetcher = {}, QObject *parent = nullptr);

    /// The scope's state; the empty state for another account's scope.
    State state(const Scope &scope) const;
    /// Brings the scope up to date; ends once the fetch it started has been applied, at once
    /// when none is due.
    QCoro::Task<> refresh(Scope scope, bool force);
    /// How many fetches were started (tests).
    int fetches() const { return m_fetches; }

    /// The account of a signed-in id and the relay base address.
    static Account accountOf(std::optional<qint64> id, const QString &relayBaseURL);

signals:
    void changed();

private:
    void finish(const QString &key, quint64 request);

    Fetcher m_fetcher;
    QHash<QString, State> m_states;
    std::optional<Account> m_account;
    QHash<QString, quint64> m_requests;
    QSet<QString> m_pendingForced;
    quint64 m_nextRequest = 0;
    int m_fetches = 0;
};

} // namespace VaskelDesktop
