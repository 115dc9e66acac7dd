#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace RelayClientCore {
class RelayClient;
class RelayPresenceStream;
struct RelayStreamEnd;
} // namespace RelayClientCore

namespace VaskelDesktop {

/// Whether the relay and one remote daemon are reachable, measured for one scope (account,
/// remote machine, relay address, foreground): one fetch of the account's machines, then the
/// relay's presence stream, reopened 2 s after it ends or fails. A refused credential (401/403)
/// is no reason to reconnect: the relay reads unreachable, the watch stops until the scope
/// changes and reports `credentialRejected`. Values measured
/// for another scope never show: a new scope reads unknown until measured. Main thread.
class RemotePresenceWatch : public QObject
{
    Q_OBJECT

public:
    using ClientFactory = std::function<std::shared_ptr<RelayClientCore::RelayClient>()>;

    static constexpr std::chrono::seconds kReopenDelay{2};

    /// What the watch measures for: absent values mean there is nothing to watch (signed out,
    /// this machine shown, or the window not in front).
    struct Scope
    {
        std::optional<qint64> accountID;
        std::optional<qint64> remoteID;
        QString relayBaseURL;
        bool foreground = false;

        /// "<account>:<remote>:<relay>:<foreground>", -1 for an absent id.
        QString key() const;
        friend bool operator==(const Scope &, const Scope &) = default;
    };

    /// A watch that builds its relay client with `factory` (the relay settings' address and the
    /// signed-in token when empty).
    explicit RemotePresenceWatch(ClientFactory factory = {}, QObject *parent = nullptr);
    ~RemotePresenceWatch() override;

    /// Starts measuring for `scope` when it differs from the current one (the old measurement is
    /// dropped at once).
    void setScope(const Scope &scope);
    /// Measures the current scope again from the start.
    void restart();
    /// Measures again from the start and completes when the relay has answered the machines
    /// fetch (or failed to), or when the measurement was dropped meanwhile.
    QCoro::Task<> remeasure();

    QString scopeKey() const { return m_scope.key(); }
    std::optional<bool> relayReachable() const { return m_relayReachable; }
    std::optional<bool> remoteReachable() const { return m_remoteReachable; }
    /// How many fetches and stream openings this watch has made (tests follow the relay calls).
    int requestCount() const { return m_requests; }
    bool isWatching() const { return m_stream != nullptr || m_fetching || m_reopen.isActive(); }

signals:
    void measurementsChanged();
    /// The relay refused the account's credential; the watch then asks the relay who the
    /// account is.
    void credentialRejected();
    /// The relay does not take the account's token at all (401 on "/api/auth/me"): the
    /// account is signed out.
    void identityRejected();
    /// A machines fetch has ended: answered, failed or dropped.
    void fetchSettled();

private:
    QCoro::Task<> run(quint64 generation);
    void openStream(quint64 generation);
    void streamEnded(quint64 generation, const RelayClientCore::RelayStreamEnd &end);
    void set(std::optional<bool> relay, std::optional<bool> remote);
    void rejectCredential();
    QCoro::Task<> revalidate(std::shared_ptr<RelayClientCore::RelayClient> client);
    void stop();

    ClientFactory m_factory;
    Scope m_scope;
    std::shared_ptr<RelayClientCore::RelayClient> m_client;
    std::unique_ptr<RelayClientCore::RelayPresenceStream> m_stream;
    QTimer m_reopen;
    std::optional<bool> m_relayReachable;
    std::optional<bool> m_remoteReachable;
    quint64 m_generation = 0;
    bool m_fetching = false;
    bool m_hasScope = false;
    int m_requests = 0;
};

} // namespace VaskelDesktop
