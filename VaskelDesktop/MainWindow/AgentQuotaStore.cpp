/*
 * Fetches agent quotas and keeps one state per machine for the current account. `refresh` decides
 * whether a fetch is due, marks the state as loading, awaits the fetcher and stores the result,
 * while `state` only reads. A request number per machine ties each answer to the refresh that
 * started it, so answers for a previous account are dropped.
 */
#include "MainWindow/AgentQuotaStore.h"

#include "Status/StatusPoller.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr std::chrono::milliseconds kDaemonTimeout{10000};

QCoro::Task<std::expected<BrivaneCore::AgentQuotaSnapshot, QString>>
fetchFromDaemonOrRelay(AgentQuotaStore::Scope scope)
{
    if (scope.target.isLocal()) {
        const ControlPlaneCore::ControlPlaneClient client(
            ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
            controlTokenFromEnvironment(), kDaemonTimeout);
        auto request = client.request<BrivaneCore::AgentQuotaSnapshot>(u"agent-quotas"_s);
        const auto reply = co_await std::move(request);
        if (!reply)
            co_return std::unexpected(ControlPlaneCore::describe(reply.error()));
        co_return *reply;
    }
    const QUrl realm(scope.account.realm);
    if (!scope.account.id || !realm.isValid() || realm.isEmpty())
        co_return std::unexpected(u"not signed in"_s);
    // Created once and owned by the application object, so later fetches share it.
    static auto *network = new HostPlatform::NetworkSession(QCoreApplication::instance());
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    // The client is handed these tokens, so they are loaded before it is created.
    co_await tokens->load();
    const auto client = RelayClientCore::RelayClient::create(
        realm, RelayClientCore::RelayClient::Credential::keychain(), network, tokens,
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    const auto answer = co_await client->fetchAgentQuotas(scope.target.id);
    if (!answer)
        co_return std::unexpected(u"the relay gave no quotas"_s);
    co_return *answer;
}

} // namespace

QString AgentQuotaStore::Scope::key() const
{
    return target.isLocal() ? u"this-mac"_s : QString::number(target.id);
}

AgentQuotaStore &AgentQuotaStore::shared()
{
    static AgentQuotaStore store;
    return store;
}

AgentQuotaStore::AgentQuotaStore(Fetcher fetcher, QObject *parent)
    : QObject(parent), m_fetcher(fetcher ? std::move(fetcher) : Fetcher(fetchFromDaemonOrRelay))
{}

AgentQuotaStore::Account AgentQuotaStore::accountOf(std::optional<qint64> id,
                                                    const QString &relayBaseURL)
{
    QString realm = relayBaseURL;
    // Accounts are compared as text; without this, the same address with and without its slash
    // would count as an account change and clear everything.
    if (realm.endsWith(u'/'))
        realm.chop(1);
    return {id, realm};
}

AgentQuotaStore::State AgentQuotaStore::state(const Scope &scope) const
{
    if (!m_account || *m_account != scope.account)
        return {};
    return m_states.value(scope.key());
}

QCoro::Task<> AgentQuotaStore::refresh(Scope scope, bool force)
{
    if (!m_account || *m_account != scope.account) {
        // Removing the numbers is what disowns running fetches: when they return, their lookup no
        // longer finds their own number.
        m_requests.clear();
        m_pendingForced.clear();
        m_account = scope.account;
        m_states.clear();
        emit changed();
    }
    const QString key = scope.key();
    if (m_requests.contains(key)) {
        if (force)
            m_pendingForced.insert(key);
        co_return;
    }
    const State prior = m_states.value(key);
    // A check 59 seconds old is still fresh, one of 60 is not. After a failure the limit does not
    // apply.
    if (!force && !prior.failed && prior.lastCheckedAt &&
        prior.lastCheckedAt->secsTo(QDateTime::currentDateTimeUtc()) < kThrottle.count())
        co_return;
    const quint64 request = ++m_nextRequest;
    m_requests.insert(key, request);
    m_states.insert(key, {prior.snapshot, true, false, prior.lastCheckedAt});
    emit changed();

    // The store may be destroyed during the wait. The guard detects that, and the copied fetcher
    // stays alive with the coroutine.
    QPointer self(this);
    const Fetcher fetcher = m_fetcher;
    std::expected<BrivaneCore::AgentQuotaSnapshot, QString> outcome;
    for (;;) {
        ++m_fetches;
        outcome = co_await fetcher(scope);
        if (!self)
            co_return;
        // A missing key reads as 0, which is no request's number because counting starts at 1.
        if (m_requests.value(key) != request) {
            finish(key, request);
            co_return;
        }
        // A forced refresh came in meanwhile: only the newer answer counts.
        if (!m_pendingForced.remove(key))
            break;
    }
    if (outcome)
        m_states.insert(key, {*outcome, false, false, QDateTime::currentDateTimeUtc()});
    else
        m_states.insert(key, {prior.snapshot, false, true, prior.lastCheckedAt});
    finish(key, request);
    emit changed();
}

void AgentQuotaStore::finish(const QString &key, quint64 request)
{
    if (m_requests.value(key) != request)
        return;
    m_requests.remove(key);
    m_pendingForced.remove(key);
    // `operator[]` would otherwise insert an empty state.
    if (m_states.contains(key))
        m_states[key].isLoading = false;
}

} // namespace VaskelDesktop

#include "moc_AgentQuotaStore.cpp"
