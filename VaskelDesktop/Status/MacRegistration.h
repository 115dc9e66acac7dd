#pragma once

#include "AccountRegistrationPolicy.h"
#include "AccountRegistrationState.h"

#include <Account/RelaySettings.h>

#include <ControlPlaneCore/ControlPlaneCommands.h>
#include <ControlPlaneCore/ControlPlaneError.h>
#include <RelayClientCore/DaemonTokenStore.h>
#include <RelayClientCore/RelayClient.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

class AccountSession;

/// This computer's registration with the signed-in account, through its local daemon: the
/// probe of the daemon's own credential, a registration from scratch (a pair-init code handed
/// to the daemon), the replacement of an older computer's registration, and the approval of this
/// device once the probe finds the registration active. Publishes where it stands as `state()`.
/// Main thread only; every continuation re-reads the account, the credential and the
/// registration latch and drops its result when they changed.
class MacRegistration : public QObject
{
    Q_OBJECT

public:
    using DaemonCredential = RelayClientCore::DaemonTokenStore::State;
    using Client = std::shared_ptr<RelayClientCore::RelayClient>;
    using DeviceApproval = RelayClientCore::RelayResult<RelayClientCore::RelayDeviceApproval>;
    using RelayLink = ControlPlaneCore::ControlResult<ControlPlaneCore::LocalRelayStatus>;

    struct Services
    {
        /// The session whose sign-in and account id count.
        AccountSession *session = nullptr;
        /// The daemon credential of the data home.
        std::function<QCoro::Task<DaemonCredential>()> credential;
        /// A client at `baseURL` with the user's stored account token.
        std::function<QCoro::Task<Client>(QUrl baseURL)> accountClient;
        /// A client at `baseURL` with the daemon's token.
        std::function<Client(QUrl baseURL, QString daemonToken)> daemonClient;
        /// This computer's hardware identity; none when it cannot be read.
        std::function<QCoro::Task<std::optional<QString>>()> hardwareUUID;
        std::function<QString()> machineName;
        /// Hands `code` to the daemon for `endpoint`, alerts and reveal off.
        std::function<QCoro::Task<bool>(QString code, RelayEndpoint endpoint)> completePairing;
        /// Applies a daemon credential the relay issued for this computer, account verified.
        std::function<QCoro::Task<bool>(QString daemonToken)> applyDaemonToken;
        std::function<RelayEndpoint()> endpoint;
        /// One line to the provisioning log.
        std::function<void(const QString &line)> log;
        /// The setup preflight, unforced, after this computer was registered.
        std::function<void()> runPreflight;
        /// Enrols this computer as a device of `account` at `baseURL` once it is registered.
        std::function<QCoro::Task<>(qint64 account, QUrl baseURL)> enrollThisMac;
        /// This device's approval as the relay at `baseURL` has it, with the user's stored token;
        /// when it or `daemonRelayLink` is empty, an active probe is not followed up.
        std::function<QCoro::Task<DeviceApproval>(QUrl baseURL)> deviceApproval;
        /// The local daemon's view of its own relay link.
        std::function<QCoro::Task<RelayLink>()> daemonRelayLink;
        /// Reinstalls the daemon's service without waiting, so it links to the relay anew.
        std::function<void()> reinstallService;
        /// The current time; the system clock when empty.
        std::function<QDateTime()> now;
    };

    /// The relay's view of the daemon is asked for at most this often.
    static constexpr std::chrono::seconds kPresenceInterval{5};

    /// The control request time-out of the daemon's relay link query.
    static constexpr std::chrono::milliseconds kRelayLinkRequestTimeout{1500};

    static constexpr auto kCredentialUnavailableText =
        "The local daemon credential is unavailable. Unlock the Keychain or recover the existing "
        "pairing before retrying.";

    explicit MacRegistration(Services services, QObject *parent = nullptr);

    AccountRegistrationState state() const { return m_state; }
    void setState(const AccountRegistrationState &state);
    std::optional<QString> macReplacementError() const { return m_replacementError; }
    bool macReplacementInFlight() const { return m_replacementInFlight; }
    /// Whether the relay sees this computer's daemon linked, and when it last saw it.
    bool relayPhoneConnected() const { return m_relayConnected; }
    std::optional<QDateTime> relayPhoneLastSeenAt() const { return m_relayLastSeenAt; }

    /// A signed-in account and no daemon credential: one automatic registration per sign-in.
    void registerWithoutLocalCredential();
    /// Probes the daemon's credential `daemonToken` once per sign-in.
    void checkAccountRegistration(const QString &daemonToken);
    void applyRegistrationProbe(AccountRegistrationPolicy::Probe probe);
    /// Registers from scratch; callers publish `registering` first.
    void startAccountRegistration();

    /// Retries after a failure or when nothing was tried.
    QCoro::Task<> retryAccountRegistration();
    /// The user's request to register this computer.
    QCoro::Task<> registerThisMac();
    /// Replaces the offered computer `candidateID` with this one; nothing unless the state
    /// offers it and no replacement runs.
    void replaceMac(qint64 candidateID, const QString &password);

    /// Forgets the attempts of this run, as a new sign-in does.
    void forgetAttempts();
    /// Asks the relay (at most every `kPresenceInterval`, while signed in and with a daemon
    /// credential) whether it sees this computer's daemon; errors change nothing.
    void refreshRelayPresence();

signals:
    void stateChanged();
    void replacementChanged();
    void relayPresenceChanged();

private:
    QCoro::Task<> probe(Client client, qint64 accountID, QString token, QUrl baseURL);
    /// After an active probe, under the registration latch: while this device waits for
    /// approval, repairs a rejected relay link of the daemon and enrols the device.
    QCoro::Task<> confirmDeviceApproval(qint64 accountID, QUrl relayURL, QString daemonToken);
    QCoro::Task<> registration(qint64 accountID, RelayEndpoint endpoint, QUrl baseURL);
    QCoro::Task<> performMacReplacement(qint64 candidateID, QString password);
    QCoro::Task<> presence();
    QDateTime now() const;
    bool signedIn() const;
    std::optional<qint64> accountID() const;
    void setReplacement(std::optional<QString> error, bool inFlight);

    Services m_services;
    AccountRegistrationState m_state;
    std::optional<QString> m_replacementError;
    bool m_replacementInFlight = false;
    bool m_attempted = false;
    bool m_probeAttempted = false;
    bool m_probeInFlight = false;
    bool m_relayConnected = false;
    std::optional<QDateTime> m_relayLastSeenAt;
    std::optional<QDateTime> m_lastPresenceRefresh;
};

} // namespace VaskelDesktop
