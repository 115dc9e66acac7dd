/*
 * Tracks how this computer stands with the signed-in account and moves it forward by probing,
 * registering or replacing. Public calls check the sign-in, attempt flags, current state or shared
 * latch as needed, then start a coroutine over the injected services, and results are published
 * through setState, setReplacement or the presence signal. A probe's verdict passes through
 * applyRegistrationProbe, which can start the same registration coroutine that an absent
 * credential does. This object can be destroyed during any co_await, so the coroutines test a
 * QPointer before they touch members again.
 */
#include "MacRegistration.h"

#include "PairingRecovery.h"

#include <Account/AccountSession.h>

#include <BrivaneCore/BrandKit.h>
#include <DaemonProvisionCore/RegistrationLatch.h>

#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Kind = AccountRegistrationState::Kind;
using CredentialKind = MacRegistration::DaemonCredential::Kind;
using AccountRegistrationPolicy::Decision;
using AccountRegistrationPolicy::Probe;

DaemonProvisionCore::RegistrationLatch &latch()
{
    return DaemonProvisionCore::RegistrationLatch::shared();
}

// Absent is not in this list, because a fresh registration can start with no credential. The three
// kinds here stop a registration with the credential text instead.
bool unusable(const MacRegistration::DaemonCredential &credential)
{
    return credential.kind() == CredentialKind::Locked ||
           credential.kind() == CredentialKind::MissingKeychainItem ||
           credential.kind() == CredentialKind::Unavailable;
}

QString credentialText()
{
    return QString::fromLatin1(MacRegistration::kCredentialUnavailableText);
}

QString unidentifiedText()
{
    return BrivaneCore::BrandKit::displayName +
           u" couldn't identify this Mac. Restart it and retry registration."_s;
}

/// The refused relay call of `failure`, when it is one.
const RelayClientCore::RelayError *relayError(const RelayClientCore::RelayFailure &failure)
{
    // The result points into `failure`, so it is valid only while that object lives. It is null
    // for the other alternatives, such as a required replacement.
    return std::get_if<RelayClientCore::RelayError>(&failure);
}

} // namespace

MacRegistration::MacRegistration(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{}

void MacRegistration::setState(const AccountRegistrationState &state)
{
    // An equal state is dropped without a signal. The member is written before the emit, so a slot
    // that calls state() reads the new value.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

bool MacRegistration::signedIn() const
{
    // A null session counts as signed out, which lets code that has passed this test dereference
    // the session.
    return m_services.session && m_services.session->isSignedIn();
}

std::optional<qint64> MacRegistration::accountID() const
{
    return signedIn() ? m_services.session->accountID() : std::nullopt;
}

void MacRegistration::setReplacement(std::optional<QString> error, bool inFlight)
{
    // Error and in-flight flag change together under one signal, so a listener doesn't see a new
    // flag beside an old error.
    if (m_replacementError == error && m_replacementInFlight == inFlight)
        return;
    m_replacementError = std::move(error);
    m_replacementInFlight = inFlight;
    emit replacementChanged();
}

void MacRegistration::forgetAttempts()
{
    // m_probeInFlight is left alone: a probe that is still running clears it itself when it ends.
    m_attempted = false;
    m_probeAttempted = false;
}

void MacRegistration::registerWithoutLocalCredential()
{
    // The second argument is false here, for no local credential, where applyRegistrationProbe
    // passes true. There is nothing to probe, hence Unknown.
    const Decision decision = AccountRegistrationPolicy::decide(signedIn(), false, Probe::Unknown,
                                                                false, latch().isInFlight());
    if (decision != Decision::AutoRegister || m_attempted)
        return;
    // Set before the state is published, so a slot that calls back into this method finds the
    // attempt already used.
    m_attempted = true;
    setState(AccountRegistrationState::registering());
    startAccountRegistration();
}

void MacRegistration::checkAccountRegistration(const QString &daemonToken)
{
    const std::optional<qint64> account = accountID();
    // m_probeInFlight is needed beside m_probeAttempted because forgetAttempts() can clear the
    // latter while a probe is still waiting for its answer.
    if (!account || m_probeAttempted || m_probeInFlight || latch().isInFlight())
        return;
    m_probeAttempted = true;
    m_probeInFlight = true;
    const QUrl base(m_services.endpoint().baseURLText());
    QCoro::connect(probe(m_services.daemonClient(base, daemonToken), *account, daemonToken, base),
                   this, [] {});
}

QCoro::Task<> MacRegistration::probe(Client client, qint64 account, QString token, QUrl base)
{
    // Destroying this object doesn't end the coroutine, so `self` has to be tested after each
    // wait.
    QPointer self(this);
    auto asking = client->daemonIdentity();
    const auto identity = co_await std::move(asking);
    if (!self)
        co_return;
    // The credential is read again after the relay answered, since the answer only speaks for the
    // token the probe was started with.
    auto reading = m_services.credential();
    const DaemonCredential credential = co_await std::move(reading);
    if (!self)
        co_return;
    // The verdict counts only for the same account and token, with no registration running that
    // could replace the credential. An absent token never equals `token`.
    const bool stillValid =
        accountID() == account && credential.token() == token && !latch().isInFlight();
    bool confirm = false;
    if (!stillValid) {
        // A stale answer says nothing about the current credential, so the attempt is given back
        // and a later check may probe again.
        m_probeAttempted = false;
    } else if (identity) {
        // Revocation is tested first and wins over the owner. Otherwise, with account 7, an
        // identity of user 7 is confirmed and one of user 9 is reported as foreign.
        if (identity->revoked)
            applyRegistrationProbe(Probe::Revoked);
        else if (identity->userID == account)
            confirm = true;
        else
            applyRegistrationProbe(Probe::ForeignAccount);
    } else if (const auto *refused = relayError(identity.error());
               refused && refused->status == 401) {
        // A 401 means the relay rejects the daemon's token itself, so it is handled like an
        // identity marked as revoked.
        applyRegistrationProbe(Probe::Revoked);
    } else {
        // Other errors, such as a 500 or a lost connection, don't prove the credential dead. They
        // are shown as a failure and don't lead to an automatic registration.
        setState(AccountRegistrationState::failed(
            u"Couldn't verify this Mac's account registration: "_s +
            RelayClientCore::failureDescription(identity.error())));
    }
    // The flag covers the probe alone. It falls before Active is published, so the approval
    // follow-up below doesn't hold it.
    m_probeInFlight = false;
    if (!confirm)
        co_return;
    applyRegistrationProbe(Probe::Active);
    if (!m_services.deviceApproval || !m_services.daemonRelayLink)
        co_return;
    // The lambda keeps nothing alive: it carries a QPointer and tests it before it calls the
    // member coroutine.
    auto following = latch().resume([self, account, base, token]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto confirming = self->confirmDeviceApproval(account, base, token);
        co_await std::move(confirming);
    });
    co_await std::move(following);
}

QCoro::Task<> MacRegistration::confirmDeviceApproval(qint64 account, QUrl base, QString token)
{
    QPointer self(this);
    auto asking = m_services.deviceApproval(base);
    const auto approval = co_await std::move(asking);
    // Only a device that still waits for approval is followed up. A failed query or another status
    // ends here with the published state unchanged.
    if (!self || !approval || approval->status != u"pending"_s || accountID() != account)
        co_return;
    auto linking = m_services.daemonRelayLink();
    const auto link = co_await std::move(linking);
    if (!self)
        co_return;
    // A daemon without a relay session, or one the relay turned away, links again once its
    // service is reinstalled.
    if (link && (!link->daemonSessionId || link->lastRejectReason)) {
        // The link query took time, so the service is reinstalled only if the probed token is
        // still the stored one and the account is the same.
        auto reading = m_services.credential();
        const DaemonCredential credential = co_await std::move(reading);
        if (!self)
            co_return;
        if (credential.kind() == CredentialKind::Available && credential.token() == token &&
            accountID() == account)
            m_services.reinstallService();
    }
    // Enrolment doesn't depend on the link check: it also runs when the link query failed or no
    // reinstall was needed.
    if (m_services.enrollThisMac) {
        auto enrolling = m_services.enrollThisMac(account, base);
        co_await std::move(enrolling);
    }
}

void MacRegistration::applyRegistrationProbe(Probe probe)
{
    // A registration under way publishes its own outcome, which a probe result must not overwrite.
    if (m_state.kind == Kind::Registering)
        return;
    const bool bootstrap = m_services.session && m_services.session->firstMacBootstrapOffered();
    switch (AccountRegistrationPolicy::decide(signedIn(), true, probe, bootstrap, false)) {
    case Decision::AutoRegister:
        // One automatic registration is allowed until forgetAttempts(). If the credential is found
        // dead again after that, the state becomes revoked, which prevents a loop of registering
        // and probing.
        if (m_attempted) {
            setState(AccountRegistrationState::revoked());
            return;
        }
        m_services.log(u"account registration: the local daemon credential is dead and the relay "
                       u"offers first-Mac bootstrap; registering this Mac"_s);
        m_attempted = true;
        setState(AccountRegistrationState::registering());
        startAccountRegistration();
        return;
    case Decision::PreserveActive:
        setState(AccountRegistrationState::active());
        return;
    case Decision::PreserveRevoked:
        setState(AccountRegistrationState::revoked());
        return;
    case Decision::SurfaceForeignAccount:
        setState(AccountRegistrationState::failed(
            PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s)));
        return;
    // Both decisions leave the published state as it is.
    case Decision::Wait:
    case Decision::SurfaceFailure:
        return;
    }
}

void MacRegistration::startAccountRegistration()
{
    const std::optional<qint64> account = accountID();
    // begin() comes last, so the latch is taken only when a registration really follows. From then
    // on the coroutine is responsible for releasing it.
    if (!account || latch().isInFlight() || !latch().begin())
        return;
    // The endpoint is read once and passed along, so the pairing code is requested from and
    // redeemed at the same relay even if the setting changes meanwhile.
    const RelayEndpoint endpoint = m_services.endpoint();
    m_services.log(u"event=accountRegistrationStarted"_s);
    QCoro::connect(registration(*account, endpoint, QUrl(endpoint.baseURLText())), this, [] {});
}

// The steps are: check the credential, read the hardware identity, ask the relay for a pairing
// code, check the credential again, then hand the code to the daemon. The latch guard works with a
// null pointer because a shared_ptr built with a deleter runs it even then, which a unique_ptr
// would not.
QCoro::Task<> MacRegistration::registration(qint64 account, RelayEndpoint endpoint, QUrl base)
{
    QPointer self(this);
    // The latch is freed on every path, also when the registration outlives this object.
    const std::shared_ptr<void> release(nullptr, [](void *) { latch().end(); });
    auto reading = m_services.credential();
    const DaemonCredential credential = co_await std::move(reading);
    if (!self)
        co_return;
    if (unusable(credential)) {
        setState(AccountRegistrationState::failed(credentialText()));
        co_return;
    }
    auto identifying = m_services.hardwareUUID();
    const std::optional<QString> machine = co_await std::move(identifying);
    if (!self)
        co_return;
    if (!machine) {
        setState(AccountRegistrationState::failed(unidentifiedText()));
        co_return;
    }
    if (accountID() != account)
        co_return;
    auto connecting = m_services.accountClient(base);
    const Client client = co_await std::move(connecting);
    if (!self || accountID() != account)
        co_return;
    auto initiating = client->pairInit(*machine, std::nullopt);
    const auto issued = co_await std::move(initiating);
    if (!self || accountID() != account)
        co_return;
    if (!issued) {
        const RelayClientCore::RelayFailure &failure = issued.error();
        // This refusal is not an error for the user: the relay wants an older computer replaced
        // first, and its candidates become the choices that replaceMac() accepts.
        if (const auto *replace =
                std::get_if<RelayClientCore::RelayMacReplacementRequired>(&failure)) {
            m_services.log(u"event=accountRegistrationNeedsReplacement candidates="_s +
                           QString::number(replace->candidates.size()));
            // Clears the error of an earlier replacement before the new candidates are published,
            // so the two don't appear together. The in-flight flag keeps its value.
            setReplacement(std::nullopt, m_replacementInFlight);
            setState(AccountRegistrationState::replaceNeeded(replace->candidates));
        } else if (const auto *refused = relayError(failure)) {
            m_services.log(u"event=accountRegistrationFailed status="_s +
                           QString::number(refused->status) + u" message="_s + refused->message);
            setState(AccountRegistrationState::failed(registrationFailureText(*refused)));
        } else {
            const QString description = RelayClientCore::failureDescription(failure);
            m_services.log(u"event=accountRegistrationFailed error="_s + description);
            setState(AccountRegistrationState::failed(u"Registration failed: "_s + description));
        }
        co_return;
    }
    // The credential may have become locked or unavailable during the relay calls, so it is
    // checked again before the code is handed to the daemon.
    auto rereading = m_services.credential();
    const DaemonCredential current = co_await std::move(rereading);
    if (!self)
        co_return;
    if (unusable(current)) {
        setState(AccountRegistrationState::failed(credentialText()));
        co_return;
    }
    auto pairing = m_services.completePairing(issued->token, endpoint);
    const bool paired = co_await std::move(pairing);
    if (!self || accountID() != account)
        co_return;
    m_services.log(u"event=accountRegistrationFinished paired="_s +
                   (paired ? u"true"_s : u"false"_s));
    if (paired) {
        setState(AccountRegistrationState::active());
        // The pairing has just shown the registration to be active, so checkAccountRegistration()
        // doesn't probe until the flag is cleared.
        m_probeAttempted = true;
        if (m_services.runPreflight)
            m_services.runPreflight();
        if (m_services.enrollThisMac) {
            auto enrolling = m_services.enrollThisMac(account, base);
            co_await std::move(enrolling);
        }
    } else if (m_state.kind == Kind::Registering) {
        setState(
            AccountRegistrationState::failed(BrivaneCore::BrandKit::displayName +
                                             u" couldn't save this Mac's account registration."_s));
    }
}

QCoro::Task<> MacRegistration::retryAccountRegistration()
{
    if (!signedIn() || latch().isInFlight() || m_probeInFlight)
        co_return;
    // Only Failed and Idle can be retried. ReplaceNeeded, for example, waits for the user's choice
    // through replaceMac().
    if (m_state.kind != Kind::Failed && m_state.kind != Kind::Idle)
        co_return;
    // Without this reset, checkAccountRegistration() below would return at once after an earlier
    // probe.
    m_probeAttempted = false;
    QPointer self(this);
    auto reading = m_services.credential();
    const DaemonCredential credential = co_await std::move(reading);
    if (!self)
        co_return;
    // No credential leads to a registration, an unusable one to the failure text, and a readable
    // token to a new probe.
    if (credential.kind() == CredentialKind::Absent)
        registerWithoutLocalCredential();
    else if (unusable(credential))
        setState(AccountRegistrationState::failed(credentialText()));
    else if (const auto token = credential.token())
        checkAccountRegistration(*token);
}

QCoro::Task<> MacRegistration::registerThisMac()
{
    if (!signedIn() || latch().isInFlight())
        co_return;
    QPointer self(this);
    auto reading = m_services.credential();
    const DaemonCredential credential = co_await std::move(reading);
    if (!self)
        co_return;
    if (unusable(credential)) {
        setState(AccountRegistrationState::failed(credentialText()));
        co_return;
    }
    // The user's request ignores earlier attempts but uses up both flags, so no automatic
    // registration or probe repeats it. startAccountRegistration() tests the latch again, as it
    // may have been taken during the credential read.
    m_attempted = true;
    m_probeAttempted = true;
    setState(AccountRegistrationState::registering());
    startAccountRegistration();
}

void MacRegistration::replaceMac(qint64 candidateID, const QString &password)
{
    if (!signedIn() || m_replacementInFlight || m_state.kind != Kind::ReplaceNeeded)
        return;
    // The id must be among the candidates the relay sent. With candidates 3 and 5, a call with 4
    // does nothing.
    const bool offered =
        std::ranges::any_of(m_state.candidates, [candidateID](const auto &candidate) {
            return candidate.id == candidateID;
        });
    if (!offered)
        return;
    setReplacement(std::nullopt, true);
    QCoro::connect(performMacReplacement(candidateID, password), this, [] {});
}

QCoro::Task<> MacRegistration::performMacReplacement(qint64 candidateID, QString password)
{
    QPointer self(this);
    auto identifying = m_services.hardwareUUID();
    const std::optional<QString> machine = co_await std::move(identifying);
    if (!self)
        co_return;
    if (!machine) {
        setState(AccountRegistrationState::failed(unidentifiedText()));
        // The in-flight flag has to fall on this path too, or replaceMac() would refuse every
        // later call.
        setReplacement(m_replacementError, false);
        co_return;
    }
    auto connecting = m_services.accountClient(QUrl(m_services.endpoint().baseURLText()));
    const Client client = co_await std::move(connecting);
    if (!self)
        co_return;
    // An empty password is sent as no password at all, not as an empty string.
    auto replacing =
        client->replaceMac(candidateID, *machine, m_services.machineName(),
                           password.isEmpty() ? std::nullopt : std::optional(password));
    const auto token = co_await std::move(replacing);
    if (!self)
        co_return;
    if (!token) {
        const auto *refused = relayError(token.error());
        // The state stays ReplaceNeeded, so the candidates remain on offer and the user can try
        // again, for instance with another password.
        setReplacement(refused ? registrationFailureText(*refused)
                               : u"Registration failed: "_s +
                                     RelayClientCore::failureDescription(token.error()),
                       false);
        co_return;
    }
    auto applying = m_services.applyDaemonToken(*token);
    const bool applied = co_await std::move(applying);
    if (!self)
        co_return;
    if (applied && m_services.runPreflight)
        m_services.runPreflight();
    // When the token couldn't be applied, the relay has already made the replacement. The state
    // therefore becomes Failed, which retryAccountRegistration() accepts, and doesn't return to
    // the candidates.
    setState(applied ? AccountRegistrationState::active()
                     : AccountRegistrationState::failed(
                           u"This Mac was replaced on your account, but "_s +
                           BrivaneCore::BrandKit::displayName +
                           u" couldn't save its new local registration. Retry registration."_s));
    // Lowered last, so a slot on replacementChanged already reads the final state.
    setReplacement(std::nullopt, false);
}

QDateTime MacRegistration::now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
}

void MacRegistration::refreshRelayPresence()
{
    if (!signedIn())
        return;
    const QDateTime started = now();
    // With the 5 second interval, a call 4 seconds after the last start is dropped and one after 5
    // seconds goes through.
    if (m_lastPresenceRefresh && m_lastPresenceRefresh->secsTo(started) < kPresenceInterval.count())
        return;
    // Recorded at the start, so failed and slow requests count towards the interval as well.
    m_lastPresenceRefresh = started;
    QCoro::connect(presence(), this, [] {});
}

QCoro::Task<> MacRegistration::presence()
{
    QPointer self(this);
    auto reading = m_services.credential();
    const DaemonCredential credential = co_await std::move(reading);
    if (!self || !credential.token())
        co_return;
    const QUrl base(m_services.endpoint().baseURLText());
    const Client daemon = m_services.daemonClient(base, *credential.token());
    auto asking = daemon->daemonIdentity();
    const auto identity = co_await std::move(asking);
    // Without a daemon id there is nothing to look up in the account's list, so the last known
    // presence stays.
    if (!self || !identity || !identity->daemonID)
        co_return;
    const qint64 daemonID = *identity->daemonID;
    auto connecting = m_services.accountClient(base);
    const Client account = co_await std::move(connecting);
    if (!self)
        co_return;
    auto listing = account->fetchDaemons();
    const auto listed = co_await std::move(listing);
    if (!self || !listed)
        co_return;
    // These values stand if the daemon is not in the list: not connected and never seen.
    bool connected = false;
    std::optional<QDateTime> lastSeen;
    for (const RelayClientCore::RelayDaemon &entry : *listed) {
        if (entry.id != daemonID)
            continue;
        connected = entry.connected;
        // The daemon's own report wins when it is about this daemon and says.
        if (entry.hostFacts && entry.hostFacts->daemonId == daemonID &&
            entry.hostFacts->relayConnected())
            connected = *entry.hostFacts->relayConnected();
        if (entry.lastSeenAt) {
            // Text that isn't a valid ISO date leaves lastSeen empty and doesn't affect
            // `connected`.
            QDateTime parsed = QDateTime::fromString(*entry.lastSeenAt, Qt::ISODateWithMs);
            if (parsed.isValid())
                lastSeen = parsed;
        }
        break;
    }
    // Unchanged values end here, so repeated polling doesn't wake the listeners.
    if (m_relayConnected == connected && m_relayLastSeenAt == lastSeen)
        co_return;
    m_relayConnected = connected;
    m_relayLastSeenAt = lastSeen;
    emit relayPresenceChanged();
}

} // namespace VaskelDesktop

#include "moc_MacRegistration.cpp"
