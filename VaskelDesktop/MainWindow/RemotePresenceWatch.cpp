/*
 * Measures reachability in two stages: a machines fetch gives the first values, then a presence
 * stream updates them until it ends and a timer reopens it. A generation number ties the stages
 * together: stopping raises it, and a fetch or stream callback that carries an older number gives
 * up. Values, client, stream and timer belong to the current generation. A credential refusal in
 * either stage leads to the same path, which stops the watch and asks the relay about the account.
 */
#include "MainWindow/RemotePresenceWatch.h"

#include "Account/RelaySettings.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayPresenceStream.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>
#include <QPointer>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// A failure of another kind than a relay error yields null here and so counts as an ordinary
// failure, after which the stream is still tried.
bool isCredentialRefusal(const RelayClientCore::RelayFailure &failure)
{
    const auto *error = std::get_if<RelayClientCore::RelayError>(&failure);
    return error && (error->status == 401 || error->status == 403);
}

std::shared_ptr<RelayClientCore::RelayClient> defaultClient()
{
    static auto *session = new HostPlatform::NetworkSession(QCoreApplication::instance());
    static auto *tokens = [] {
        auto *store = new RelayClientCore::SecretRelayUserTokenStore(QCoreApplication::instance());
        store->load();
        return store;
    }();
    // The application object owns the token store, so the shared pointer gets a deleter that does
    // nothing; a real one would delete the store twice.
    return RelayClientCore::RelayClient::create(
        RelaySettings::shared().baseURL(), RelayClientCore::RelayClient::Credential::keychain(),
        session, std::shared_ptr<RelayClientCore::RelayUserTokenStore>(tokens, [](auto *) {}),
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
}

} // namespace

QString RemotePresenceWatch::Scope::key() const
{
    // Account 7 with no remote, in front, gives "7:-1:<relay>:true". The last two values go in
    // together, so a percent sign in the address is not taken for a placeholder.
    return u"%1:%2:%3:%4"_s.arg(accountID.value_or(-1))
        .arg(remoteID.value_or(-1))
        .arg(relayBaseURL, foreground ? u"true"_s : u"false"_s);
}

RemotePresenceWatch::RemotePresenceWatch(ClientFactory factory, QObject *parent)
    : QObject(parent), m_factory(factory ? std::move(factory) : ClientFactory(defaultClient))
{
    m_reopen.setSingleShot(true);
    m_reopen.setInterval(kReopenDelay);
    connect(&m_reopen, &QTimer::timeout, this, [this] { openStream(m_generation); });
}

RemotePresenceWatch::~RemotePresenceWatch()
{
    stop();
}

void RemotePresenceWatch::setScope(const Scope &scope)
{
    // The flag lets the first scope through even if it equals the default one.
    if (m_hasScope && scope == m_scope)
        return;
    m_hasScope = true;
    m_scope = scope;
    restart();
}

void RemotePresenceWatch::restart()
{
    stop();
    set(std::nullopt, std::nullopt);
    if (!m_scope.foreground || !m_scope.accountID || !m_scope.remoteID)
        return;
    // Stopping has already raised the number once, so from 4 the new run gets 6.
    run(++m_generation);
}

QCoro::Task<> RemotePresenceWatch::remeasure()
{
    QPointer self(this);
    restart();
    const quint64 generation = m_generation;
    // The task runs up to its first wait inside restart(), so the fetching flag is already set
    // here. A newer restart changes the generation and ends this wait too.
    while (self && generation == m_generation && m_fetching)
        co_await qCoro(this, &RemotePresenceWatch::fetchSettled);
}

void RemotePresenceWatch::stop()
{
    ++m_generation;
    m_reopen.stop();
    if (m_stream) {
        // Disconnected first, so stopping the stream cannot call back into streamEnded().
        m_stream->disconnect(this);
        m_stream->stop();
        m_stream.reset();
    }
    m_client.reset();
    // The flag is cleared before the signal, so a woken waiter finds no fetch under way.
    if (std::exchange(m_fetching, false))
        emit fetchSettled();
}

void RemotePresenceWatch::set(std::optional<bool> relay, std::optional<bool> remote)
{
    if (m_relayReachable == relay && m_remoteReachable == remote)
        return;
    m_relayReachable = relay;
    m_remoteReachable = remote;
    emit measurementsChanged();
}

QCoro::Task<> RemotePresenceWatch::run(quint64 generation)
{
    QPointer self(this);
    const qint64 remote = *m_scope.remoteID;
    m_client = m_factory();
    // This copy keeps the client alive during the wait, as stop() drops the member.
    std::shared_ptr<RelayClientCore::RelayClient> client = m_client;
    m_fetching = true;
    ++m_requests;
    const auto daemons = co_await client->fetchDaemons();
    if (!self || generation != m_generation)
        co_return;
    m_fetching = false;
    if (!daemons) {
        if (isCredentialRefusal(daemons.error())) {
            rejectCredential();
            if (self)
                emit fetchSettled();
            co_return;
        }
        set(false, m_remoteReachable);
    } else {
        // Stays unknown, not false, when the remote is unlisted or revoked.
        std::optional<bool> reachable;
        for (const RelayClientCore::RelayDaemon &daemon : *daemons) {
            if (daemon.id == remote && !daemon.revoked) {
                reachable = daemon.reportedRelayConnected();
                break;
            }
        }
        set(true, reachable);
    }
    // Whoever waits for this fetch sees its values first.
    emit fetchSettled();
    // A slot on the signal may have restarted or deleted the watch.
    if (!self || generation != m_generation)
        co_return;
    openStream(generation);
}

void RemotePresenceWatch::rejectCredential()
{
    // A refusal is no reason to reconnect: the relay reads unreachable until the scope changes.
    std::shared_ptr<RelayClientCore::RelayClient> client = m_client;
    set(false, std::nullopt);
    // Clears the member client, hence the copy taken above for the identity request.
    stop();
    emit credentialRejected();
    if (client)
        revalidate(std::move(client));
}

QCoro::Task<> RemotePresenceWatch::revalidate(std::shared_ptr<RelayClientCore::RelayClient> client)
{
    QPointer self(this);
    const auto answer = co_await client->fetch(client->makeRequest(u"/api/auth/me"_s));
    if (!self)
        co_return;
    // A 403 or a failed request does not reject the identity.
    if (answer && answer->reply.status == 401)
        emit identityRejected();
}

void RemotePresenceWatch::openStream(quint64 generation)
{
    if (generation != m_generation || !m_client)
        return;
    ++m_requests;
    m_stream = m_client->daemonPresenceStream();
    const qint64 remote = *m_scope.remoteID;
    connect(m_stream.get(), &RelayClientCore::RelayPresenceStream::presence, this,
            [this, remote](const QList<qint64> &ids) { set(true, ids.contains(remote)); });
    // For remote 42, a presence list of 7 and 42 reads reachable and a list of 7 alone reads
    // unreachable.
    connect(m_stream.get(), &RelayClientCore::RelayPresenceStream::ended, this,
            [this, generation](const RelayClientCore::RelayStreamEnd &end) {
                streamEnded(generation, end);
            });
}

void RemotePresenceWatch::streamEnded(quint64 generation,
                                      const RelayClientCore::RelayStreamEnd &end)
{
    if (generation != m_generation)
        return;
    // The stream object may be the sender: let it finish before it goes.
    if (m_stream)
        m_stream.release()->deleteLater();
    if (end.failure && isCredentialRefusal(*end.failure)) {
        rejectCredential();
        return;
    }
    // A failure marks the relay unreachable but keeps the last remote value; an end without one
    // makes both unknown.
    if (end.failure)
        set(false, m_remoteReachable);
    else
        set(std::nullopt, std::nullopt);
    // Reopens just the stream with the same client; the machines are not fetched again.
    m_reopen.start();
}

} // namespace VaskelDesktop

#include "moc_RemotePresenceWatch.cpp"
