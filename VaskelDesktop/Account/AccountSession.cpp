#include "Account/AccountSession.h"

#include "Account/RelaySettings.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace VaskelDesktop {

namespace {

QCoro::Task<std::optional<AccountSession::Confirmed>> askTheRelay()
{
    static auto *network = new HostPlatform::NetworkSession(QCoreApplication::instance());
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    co_await tokens->load();
    const std::shared_ptr<RelayClientCore::RelayClient> client = RelayClientCore::RelayClient::create(
        RelaySettings::shared().baseURL(), RelayClientCore::RelayClient::Credential::keychain(),
        network, tokens, std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    const auto account = co_await client->me();
    if (!account)
        co_return std::nullopt;
    co_return AccountSession::Confirmed{account->id, {account->displayName, account->email}};
}

} // namespace

AccountSession::AccountSession(QObject *parent) : QObject(parent)
{
    m_tokenReader = [] { return RelayClientCore::RelayAuthTokenStore::read(); };
}

AccountSession &AccountSession::shared()
{
    static AccountSession session;
    static const bool validating = [] {
        session.setValidator(askTheRelay);
        return true;
    }();
    static_cast<void>(validating);
    return session;
}

void AccountSession::markSignedIn(std::optional<qint64> accountID)
{
    // The same account keeps what the relay confirmed; another one is not confirmed yet.
    const bool sameAccount = m_isSignedIn && m_accountID == accountID;
    const bool idChanged = storeAccountID(accountID);
    setSignedIn(true);
    if (!sameAccount || m_identityState.kind == IdentityState::Kind::signedOut)
        setIdentityState({IdentityState::Kind::checking, {}});
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

void AccountSession::markSignedIn(std::optional<qint64> accountID, const AccountIdentity &identity)
{
    const bool idChanged = storeAccountID(accountID);
    setSignedIn(true);
    setIdentityState({IdentityState::Kind::validated, identity});
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

void AccountSession::signOut()
{
    const bool idChanged = storeAccountID(std::nullopt);
    setSignedIn(false);
    setIdentityState({});
    m_firstMacBootstrapOffered = false;
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

void AccountSession::setAccountID(std::optional<qint64> accountID)
{
    if (!storeAccountID(accountID))
        return;
    // What the relay confirmed was another account's.
    if (m_isSignedIn && m_identityState.kind == IdentityState::Kind::validated)
        setIdentityState({IdentityState::Kind::checking, {}});
    emit accountIDChanged();
}

bool AccountSession::storeAccountID(std::optional<qint64> accountID)
{
    if (accountID == m_accountID)
        return false;
    m_accountID = accountID;
    return true;
}

void AccountSession::validateIdentityIfNeeded()
{
    if (!m_isSignedIn || m_validating || m_identityState.kind == IdentityState::Kind::validated ||
        !m_validator)
        return;
    if (!m_accountID) {
        signOut();
        return;
    }
    m_validating = true;
    const quint64 attempt = ++m_attempt;
    QTimer::singleShot(kValidationTimeout, Qt::PreciseTimer, this, [this, attempt] { validationFailed(attempt); });
    validate(attempt);
}

QCoro::Task<> AccountSession::validate(quint64 attempt)
{
    QPointer self(this);
    const std::optional<qint64> account = m_accountID;
    // Copies: the callables stay alive while their answers are awaited.
    const TokenReader reader = m_tokenReader;
    const Validator validator = m_validator;
    std::optional<QString> token;
    if (reader)
        token = co_await reader();
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    const std::optional<Confirmed> confirmed = co_await validator();
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    if (!confirmed) {
        validationFailed(attempt);
        co_return;
    }
    std::optional<QString> tokenNow;
    if (reader)
        tokenNow = co_await reader();
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    m_validating = false;
    // Another account or another token since the question: the answer is not for it.
    if (!m_isSignedIn || m_accountID != account || tokenNow != token)
        co_return;
    markSignedIn(confirmed->accountID, confirmed->identity);
}

void AccountSession::validationFailed(quint64 attempt)
{
    if (attempt != m_attempt || !m_validating)
        return;
    m_validating = false;
    if (m_identityState.kind == IdentityState::Kind::checking)
        setIdentityState({});
}

void AccountSession::setSignedIn(bool signedIn)
{
    if (m_isSignedIn == signedIn)
        return;
    m_isSignedIn = signedIn;
    emit isSignedInChanged(signedIn);
}

void AccountSession::setIdentityState(const IdentityState &state)
{
    if (m_identityState == state)
        return;
    m_identityState = state;
    emit identityStateChanged();
}

} // namespace VaskelDesktop

#include "moc_AccountSession.cpp"
