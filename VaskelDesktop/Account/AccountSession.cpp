/*
 * Keeps the account's sign-in state and settles how far the relay confirms it. An account comes in
 * from the saved token or through markSignedIn; validateIdentityIfNeeded then starts one numbered
 * attempt, which ends in markSignedIn, endRejectedSession or validationFailed, or is discarded.
 * The attempt and its time-out share m_validating and m_attempt, so whichever finishes second
 * finds itself outdated and changes nothing. A change of account stores the id before the first
 * signal and emits accountIDChanged once the flag and the identity are set.
 */
#include "Account/AccountSession.h"

#include "Account/RelaySettings.h"
#include "MainWindow/MainWindowRouter.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayTokenClaims.h>
#include <TerminalViewerCore/FlagshipDemoPreset.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoro/QCoroSignal>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace VaskelDesktop {

namespace {

QCoro::Task<AccountSession::Answer> askTheRelay()
{
    // One network session serves all calls; it is made on the first one and owned by the
    // application object, which must exist by then.
    static auto *network = new HostPlatform::NetworkSession(QCoreApplication::instance());
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    co_await tokens->load();
    const std::shared_ptr<RelayClientCore::RelayClient> client = RelayClientCore::RelayClient::create(
        RelaySettings::shared().baseURL(), RelayClientCore::RelayClient::Credential::keychain(),
        network, tokens, std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    const auto account = co_await client->me();
    if (!account) {
        // Only a refusal of the token itself ends the session; an unreachable relay does not.
        const auto *refused = std::get_if<RelayClientCore::RelayError>(&account.error());
        if (refused && refused->status == 401)
            co_return AccountSession::Answer::rejected();
        co_return AccountSession::Answer();
    }
    co_return AccountSession::Confirmed{account->id, {account->displayName, account->email}};
}

} // namespace

AccountSession::AccountSession(QObject *parent) : QObject(parent)
{
    // These defaults use the real token store; no validator is set here, so a session asks nothing
    // until setValidator is called.
    m_tokenReader = [] { return RelayClientCore::RelayAuthTokenStore::read(); };
    m_tokenEraser = [] { return RelayClientCore::RelayAuthTokenStore::clear(); };
}

AccountSession &AccountSession::shared()
{
    static AccountSession session;
    static const bool validating = [] {
        session.setValidator(askTheRelay);
        if (TerminalViewerCore::FlagshipDemoPreset::isEnabled())
            session.enterDemoPreset();
        return true;
    }();
    static_cast<void>(validating);
    return session;
}

void AccountSession::enterDemoPreset()
{
    m_demoPreset = true;
    const bool idChanged = storeAccountID(1);
    setSignedIn(true);
    setIdentityState({IdentityState::Kind::validated,
                      {TerminalViewerCore::FlagshipDemoPreset::accountName.toString(),
                       TerminalViewerCore::FlagshipDemoPreset::accountEmail.toString()}});
    if (idChanged)
        emit accountIDChanged();
}

QCoro::Task<> AccountSession::restoreSavedSession()
{
    if (m_demoPreset)
        co_return;
    // The session can be destroyed while the token is read, and the local copy of the reader keeps
    // its captures alive if setTokenReader replaces it meanwhile.
    QPointer self(this);
    const TokenReader reader = m_tokenReader;
    std::optional<QString> token;
    if (reader)
        token = co_await reader();
    if (!self)
        co_return;
    const std::optional<qint64> saved =
        token ? RelayClientCore::RelayTokenClaims::userID(*token) : std::nullopt;
    // Two empty ids count as unchanged, so a launch without a token keeps a waiting release; going
    // from none to 42 drops it.
    const bool unchanged = saved == m_accountID;
    if (!unchanged)
        dropPendingRelease();
    const bool idChanged = storeAccountID(saved);
    setSignedIn(saved.has_value());
    if (!saved)
        setIdentityState({});
    else if (!unchanged || m_identityState.kind == IdentityState::Kind::signedOut)
        setIdentityState({IdentityState::Kind::checking, {}});
    if (idChanged)
        emit accountIDChanged();
}

QCoro::Task<> AccountSession::restoreAtLaunch(std::chrono::milliseconds wait)
{
    m_launchRestoreEnded = false;
    // A reader that answers without suspending lets this callback run at once; the flag then
    // prevents waiting for a signal that was already emitted. Otherwise the callback still runs
    // after the wait has expired.
    QCoro::connect(restoreSavedSession(), this, [this] {
        m_launchRestoreEnded = true;
        validateIdentityIfNeeded();
        emit launchRestoreEnded();
    });
    // A secret store that does not answer must not hold the window back.
    if (!m_launchRestoreEnded)
        co_await qCoro(this, &AccountSession::launchRestoreEnded, wait);
}

void AccountSession::dropPendingRelease()
{
    MainWindowRouter::shared().setPendingReleaseRef(std::nullopt);
}

void AccountSession::markSignedIn(std::optional<qint64> accountID)
{
    // The same account keeps what the relay confirmed; another one is not confirmed yet.
    const bool sameAccount = m_isSignedIn && m_accountID == accountID;
    // An empty previous id is no change of account: the first sign-in keeps the waiting release,
    // while 42 followed by 43 or by no id drops it.
    if (m_accountID && m_accountID != accountID)
        dropPendingRelease();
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
    if (m_accountID && m_accountID != accountID)
        dropPendingRelease();
    const bool idChanged = storeAccountID(accountID);
    setSignedIn(true);
    setIdentityState({IdentityState::Kind::validated, identity});
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

// A running validation is not cancelled here; validate() drops its answer if nobody is signed in
// when it comes.
void AccountSession::signOut()
{
    dropPendingRelease();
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
    // A signedOut identity of a user who is still signed in passes, so a failed validation can be
    // tried again.
    if (!m_isSignedIn || m_validating || m_identityState.kind == IdentityState::Kind::validated ||
        !m_validator)
        return;
    if (!m_accountID) {
        signOut();
        return;
    }
    // Set before validate() starts, because that runs at once up to its first real wait and gives
    // up when the flag is false.
    m_validating = true;
    // The number ties the timer to this attempt: if attempt 1 ends after 50 ms and attempt 2
    // starts at 3 s, the timer firing at 5 s carries 1 and leaves attempt 2 alone.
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
    // self is tested first, since the other two conditions read members. A time-out clears
    // m_validating, and a newer attempt raises m_attempt.
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    const Answer answer = co_await validator();
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    if (!answer.confirmed && !answer.tokenRejected) {
        validationFailed(attempt);
        co_return;
    }
    // The second read finds a token replaced during the question, for example by a new sign-in.
    std::optional<QString> tokenNow;
    if (reader)
        tokenNow = co_await reader();
    if (!self || attempt != m_attempt || !m_validating)
        co_return;
    // Cleared even when the answer is then discarded, so that a later validation can start.
    m_validating = false;
    // Another account or another token since the question: the answer is not for it.
    if (!m_isSignedIn || m_accountID != account || tokenNow != token)
        co_return;
    if (answer.tokenRejected) {
        co_await endRejectedSession(account);
        co_return;
    }
    markSignedIn(answer.confirmed->accountID, answer.confirmed->identity);
}

QCoro::Task<> AccountSession::endRejectedSession(std::optional<qint64> account)
{
    QPointer self(this);
    // The token goes first, so nothing reads it back in as a sign-in.
    const TokenEraser eraser = m_tokenEraser;
    if (eraser)
        co_await eraser();
    // Another account may have signed in while the token was being erased; that one is left signed
    // in.
    if (self && m_isSignedIn && m_accountID == account)
        signOut();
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
