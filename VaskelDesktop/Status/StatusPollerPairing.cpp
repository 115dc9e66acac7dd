// The status poller's pairing, registration and relay latency work.

#include "StatusPoller.h"

#include "ErrorAlertPresenter.h"
#include "PairWithCodeDialog.h"
#include "ProvisionDriver.h"
#include "RelayLatencyProbe.h"
#include "StatusPollerUtilities.h"
#include "TmuxPreflight.h"

#include <Account/AccountSession.h>
#include <Account/RelayLatencyMonitor.h>
#include <Account/RelaySettings.h>
#include <Devices/ThisMacEnrollment.h>

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ResumeOnce.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayTokenClaims.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/CancellableSleep.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSysInfo>
#include <QUrlQuery>
#include <QUuid>
#include <QWidget>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using RelayClientCore::RelayClient;

/// The one network session of the poller's relay work, made on first use on the main thread.
HostPlatform::NetworkSession *sharedSession()
{
    // The parent is read once, at the first call, so the application object must exist by then.
    // With no application the session would stay without a parent for good.
    static auto *session = new HostPlatform::NetworkSession(QCoreApplication::instance());
    return session;
}

/// The signed-in user's token as the secret store keeps it, shared by every account client of
/// the poller so a token the relay hands back (after an enrolment, say) is kept.
std::shared_ptr<RelayClientCore::SecretRelayUserTokenStore> sharedUserTokens()
{
    // The empty deleter below matters: with the default one, the last shared pointer to go would
    // delete the store, and later calls would hand out a dangling pointer from this static.
    static auto *store =
        new RelayClientCore::SecretRelayUserTokenStore(QCoreApplication::instance());
    // Owned by the application object; the pointer only hands it on.
    return {store, [](auto *) {}};
}

// Returns nothing when the URL is not permitted or the reply vanishes before it can be read. A
// failed transfer also ends in the finished signal, so it goes on to the parsing below, where a
// body that is not a JSON object gives an empty status text.
QCoro::Task<std::optional<PairCodeRecoveries::Status>> livePairTokenStatus(QString code,
                                                                           QString baseURL)
{
    QUrl url(baseURL + u"/api/daemons/pair-token-status"_s);
    QUrlQuery query;
    // The code is encoded by hand because QUrlQuery leaves a plus sign as it is, and many servers
    // read that as a space. A code "a+b" goes out as "a%2Bb".
    query.addQueryItem(u"token"_s, QString::fromLatin1(QUrl::toPercentEncoding(code)));
    url.setQuery(query);
    if (!RelayClient::isPermittedRelayUrl(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    // A transfer in which no bytes move for 10 seconds is aborted. The abort emits finished, so
    // the wait below cannot hang on a silent relay.
    request.setTransferTimeout(10000);
    HostPlatform::applyRedirectPolicy(request);
    QNetworkReply *reply = sharedSession()->get(request);
    // Two signals can end the wait: finished, or destroyed when the reply is deleted early. After
    // a normal finish the later deletion fires the second one as well, so the waiter has to accept
    // a repeated resume.
    auto finished = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [finished] { finished->resume(true); });
    QObject::connect(reply, &QObject::destroyed, reply, [finished] { finished->resume(false); });
    const QPointer<QNetworkReply> guard(reply);
    // The reply can be deleted between the signal and the moment this coroutine resumes, which is
    // why the guard is tested as well as the signal's answer.
    if (!co_await finished->wait() || !guard)
        co_return std::nullopt;
    reply->deleteLater();
    const QJsonValue status = QJsonDocument::fromJson(reply->readAll()).object().value(u"status"_s);
    co_return PairCodeRecoveries::statusFromText(status.toString());
}

// The id is taken from the claims of the stored token, so no request is made here. The store has
// to be loaded before it is read. A missing token, or one whose claims hold no user id, gives
// nothing.
QCoro::Task<std::optional<qint64>> liveStoredAccountID()
{
    const auto tokens = sharedUserTokens();
    if (!tokens->isLoaded()) {
        auto loading = tokens->load();
        co_await std::move(loading);
    }
    const std::optional<QString> token = tokens->read();
    co_return token ? RelayClientCore::RelayTokenClaims::userID(*token) : std::nullopt;
}

/// The machine identity of the data home `home`, shared with its daemon ("daemon/machine-uuid"),
/// so a registration and the daemon name the same machine. When neither has made it yet it is
/// made from the system's machine id (a random one without that), in the daemon's private
/// folder.
std::optional<QString> readHardwareUUID(const QString &home)
{
    const QString folder = home + u"/daemon"_s;
    const QString path = folder + u"/machine-uuid"_s;
    QFile stored(path);
    if (stored.open(QIODevice::ReadOnly)) {
        // The stored text must parse as a UUID. An empty or damaged file gives a null UUID and is
        // handled like a missing one: a new identity is made and the file is replaced.
        const QUuid uuid(QString::fromLatin1(stored.read(64).trimmed()));
        if (!uuid.isNull())
            return uuid.toString(QUuid::WithoutBraces);
    }
    QUuid uuid;
    QFile machineId(u"/etc/machine-id"_s);
    if (machineId.open(QIODevice::ReadOnly)) {
        const QByteArray hex = machineId.read(64).trimmed();
        // Exactly 32 hex digits make the 16 bytes that fromRfc4122 needs. Other lengths are
        // skipped, and stray characters shorten the decoded bytes, which also leaves the UUID null
        // and leads to the random one.
        if (hex.size() == 32)
            uuid = QUuid::fromRfc4122(QByteArray::fromHex(hex));
    }
    if (uuid.isNull())
        uuid = QUuid::createUuid();
    const QString text = uuid.toString(QUuid::WithoutBraces);
    // The folder is closed to everyone but its owner before the identity is written into it.
    // mkpath also succeeds when the folder already exists, so its permissions are set again in
    // that case.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return std::nullopt;
    // QSaveFile writes a temporary file and renames it on commit, so a daemon reading at the same
    // time sees no half-written identity. Any failure returns nothing instead of the new UUID,
    // because a random one that was not stored would differ at the next call.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(text.toLatin1() + '\n') < 0 || !file.commit())
        return std::nullopt;
    return text;
}

// The file work is done on a pool thread so that slow storage does not block the caller's event
// loop.
QCoro::Task<std::optional<QString>> liveHardwareUUID(QString home)
{
    const QFuture<std::optional<QString>> reading =
        QtConcurrent::run([home] { return readHardwareUUID(home); });
    co_return co_await reading;
}

QCoro::Task<MacRegistration::Client> accountClientAt(QUrl baseURL)
{
    const auto tokens = sharedUserTokens();
    // The shared store is loaded before the client is made, so the client's first request does not
    // start from an unloaded store.
    if (!tokens->isLoaded()) {
        auto loading = tokens->load();
        co_await std::move(loading);
    }
    MacRegistration::Client client = RelayClient::create(
        std::move(baseURL), RelayClient::Credential::keychain(), sharedSession(), tokens,
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    co_return client;
}

QCoro::Task<bool> liveSelfVouch(QString deviceId, QString requestId, qint64 userId,
                                QString deviceName)
{
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        ThisMacEnrollment::kControlRequestTimeout);
    auto vouching =
        client.selfVouch(std::move(deviceId), std::move(requestId), userId, std::move(deviceName));
    const auto vouched = co_await std::move(vouching);
    // No answer from the daemon and an answer without approval both come out as false; the caller
    // cannot tell them apart.
    co_return vouched && vouched->approved;
}

QCoro::Task<MacRegistration::RelayLink> liveRelayLink()
{
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        MacRegistration::kRelayLinkRequestTimeout);
    auto asking = client.relayStatus();
    co_return co_await std::move(asking);
}

QCoro::Task<> livePause(std::chrono::milliseconds pause)
{
    auto sleeping = TerminalViewerCore::sleepFor(pause, {});
    co_await std::move(sleeping);
}

} // namespace

void StatusPoller::addLivePairing(Services &s)
{
    // This call blocks until the command ends or the pairing timeout passes. pairingServices runs
    // it on a pool thread for that reason, and other callers need to do the same.
    s.runWithInput = [](const QString &binary, const QStringList &arguments, const QString &input) {
        return ToolRunner::runDaemonCommandWithInput(binary, arguments, input,
                                                     ToolRunner::kPairingRunTimeout);
    };
    s.pairTokenStatus = livePairTokenStatus;
    s.storedAccountID = liveStoredAccountID;
    s.daemonCredential = [](QString home) {
        return RelayClientCore::DaemonTokenStore::state(std::move(home));
    };
    // The daemon's client works with its own token and an in-memory user token store, so a user
    // token it is handed does not land in the store that the account clients share.
    s.daemonClient = [](QUrl baseURL, QString token) {
        return RelayClient::create(std::move(baseURL), RelayClient::Credential::token(token),
                                   sharedSession(),
                                   std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
                                   std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    };
    s.accountClient = accountClientAt;
    s.hardwareUUID = liveHardwareUUID;
    s.machineName = [] { return QSysInfo::machineHostName(); };
    s.activate = [] {
        // With no active window there is nothing to raise, and the call does nothing.
        if (QWidget *window = QApplication::activeWindow())
            window->raise();
    };
    s.selfVouch = liveSelfVouch;
    s.daemonRelayLink = liveRelayLink;
    s.deviceID = [] { return RelayClient::stableDeviceID(); };
    s.pause = livePause;
}

// An injected session takes precedence over the shared one. relaySettings follows the same rule,
// so code in the poller should go through these two accessors and not reach for the shared objects
// directly.
AccountSession &StatusPoller::accountSession() const
{
    return m_services.accountSession ? *m_services.accountSession : AccountSession::shared();
}

RelaySettings &StatusPoller::relaySettings() const
{
    return m_services.relaySettings ? *m_services.relaySettings : RelaySettings::shared();
}

// The client source is chosen when this function is called, with enrollmentClient ahead of
// accountClient, and copied into the result. Replacing either service later does not change a
// function already handed out.
std::function<QCoro::Task<MacRegistration::DeviceApproval>(QUrl)>
StatusPoller::deviceApprovalAt() const
{
    const auto clientAt =
        m_services.enrollmentClient ? m_services.enrollmentClient : m_services.accountClient;
    // A lambda's captures live in the lambda object, not in the coroutine's frame. clientAt is
    // therefore used before the first suspension; a use after a co_await would depend on the
    // function object still being alive.
    return [clientAt](QUrl base) -> QCoro::Task<MacRegistration::DeviceApproval> {
        auto connecting = clientAt(std::move(base));
        const MacRegistration::Client client = co_await std::move(connecting);
        auto asking = client->currentDeviceApproval();
        co_return co_await std::move(asking);
    };
}

// Most callbacks are copied from m_services here, so the services must be filled in before wiring.
// The relay address is the exception: it is read from the settings at each call and follows later
// changes.
void StatusPoller::wireEnrollment()
{
    ThisMacEnrollment::Services e;
    e.storedUserID = m_services.storedAccountID;
    e.relayBaseURL = [this] { return relaySettings().baseURL(); };
    const auto clientAt =
        m_services.enrollmentClient ? m_services.enrollmentClient : m_services.accountClient;
    e.enrol = [clientAt](QUrl base) -> QCoro::Task<ThisMacEnrollment::Approval> {
        auto connecting = clientAt(std::move(base));
        const MacRegistration::Client client = co_await std::move(connecting);
        auto enrolling = client->enrollCurrentDevice(false);
        co_return co_await std::move(enrolling);
    };
    e.approval = deviceApprovalAt();
    e.selfVouch = m_services.selfVouch;
    e.deviceID = m_services.deviceID;
    e.hostName = m_services.machineName;
    e.pause = m_services.pause;
    m_enrollment = new ThisMacEnrollment(std::move(e), this);
}

void StatusPoller::wirePairing()
{
    // The enrolment object is made first because the registration's enrollThisMac callback below
    // dereferences m_enrollment without a null check.
    wireEnrollment();
    MacRegistration::Services r;
    r.session = &accountSession();
    r.credential = [this] { return m_services.daemonCredential(m_services.dataHome()); };
    r.accountClient = m_services.accountClient;
    r.daemonClient = m_services.daemonClient;
    r.hardwareUUID = [this] { return m_services.hardwareUUID(m_services.dataHome()); };
    r.machineName = m_services.machineName;
    QPointer self(this);
    // The registration pairs quietly: the two false arguments turn off the alerts and the reveal
    // that a code typed by the user gets in presentPairWithCodeAlert.
    r.completePairing = [self](QString code, RelayEndpoint endpoint) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto pairing = self->completePairing(std::move(code), std::move(endpoint), false, false);
        co_return co_await std::move(pairing);
    };
    r.applyDaemonToken = [self](QString token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        // The token is applied with no relay URL and user id 0, and with accountVerified set to
        // true, so the registration must have settled the account before it calls this.
        auto applying = self->applyQrPairingLocally(std::move(token), std::nullopt, 0, true);
        co_return co_await std::move(applying);
    };
    r.endpoint = [this] { return relaySettings().endpoint(); };
    r.log = m_services.provisionLog;
    r.runPreflight = [this] { m_preflight->runPreflight(false, QDateTime::currentDateTimeUtc()); };
    r.enrollThisMac = [self](qint64 account, QUrl base) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto enrolling = self->m_enrollment->enrollThisMacDevice(account, false, std::move(base));
        co_await std::move(enrolling);
    };
    r.deviceApproval = deviceApprovalAt();
    r.daemonRelayLink = m_services.daemonRelayLink;
    r.reinstallService = [this] {
        m_services.launchDetached(m_services.daemonBinaryPath(),
                                  {u"daemon"_s, u"install-service"_s});
    };
    m_registration = new MacRegistration(std::move(r), this);
    connect(m_registration, &MacRegistration::stateChanged, this,
            &StatusPoller::accountRegistrationStateChanged);
    // From here on, services that are still empty get the poller's own implementation, and those
    // already supplied are left alone. Several of these callbacks use m_registration, so they can
    // only be called once it has been made above.
    if (!m_services.registerWithoutLocalCredential)
        m_services.registerWithoutLocalCredential = [this] {
            m_registration->registerWithoutLocalCredential();
        };
    if (!m_services.checkAccountRegistration) {
        m_services.checkAccountRegistration = [this](const QString &home) {
            // The credential is read asynchronously, so the poller is checked again when the
            // answer comes. A home whose credential has no token starts no registration check.
            QPointer guard(this);
            auto reading = m_services.daemonCredential(home);
            QCoro::connect(std::move(reading), this,
                           [guard](const MacRegistration::DaemonCredential &credential) {
                               if (guard && credential.token())
                                   guard->m_registration->checkAccountRegistration(
                                       *credential.token());
                           });
        };
    }
    if (!m_services.refreshRelayPresence)
        m_services.refreshRelayPresence = [this] { m_registration->refreshRelayPresence(); };
    if (!m_services.startRelayReprobing)
        m_services.startRelayReprobing = [this](std::chrono::seconds interval) {
            relaySettings().startReprobing(interval);
        };
    if (!m_services.stopRelayReprobing)
        m_services.stopRelayReprobing = [this] { relaySettings().stopReprobing(); };
    if (!m_services.measureRelayLatency)
        m_services.measureRelayLatency = [this] { return measureRelayLatency(); };
}

// Builds a new set of callbacks for each pairing. Those that reach back into the poller test the
// pointer first, so a pairing that outlives it gets harmless answers: false from provisioning, an
// empty relay URL, or a command result with exit code -1.
PairingCompletion::Services StatusPoller::pairingServices()
{
    PairingCompletion::Services p;
    QPointer self(this);
    p.provision = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        // A supplied provisionForPairing replaces the driver's shared provisioning altogether; the
        // driver is used only when none is set.
        auto provisioning = self->m_services.provisionForPairing
                                ? self->m_services.provisionForPairing()
                                : self->m_driver->provisionShared();
        co_return co_await std::move(provisioning);
    };
    p.daemonBinaryPath = m_services.daemonBinaryPath;
    p.runWithInput = [self, run = m_services.runWithInput](
                         QStringList arguments,
                         QString input) -> QCoro::Task<ToolRunner::DaemonCommandResult> {
        if (!self)
            co_return ToolRunner::DaemonCommandResult{u"gone"_s, -1, {}, {}};
        // The binary path is read before the work moves to the pool thread, which then holds only
        // copies and needs no access to the poller.
        const QString binary = self->m_services.daemonBinaryPath();
        const QFuture<ToolRunner::DaemonCommandResult> running = QtConcurrent::run(
            [run, binary, arguments, input] { return run(binary, arguments, input); });
        co_return co_await running;
    };
    p.launchDetached = [self](QStringList arguments) {
        if (self)
            self->m_services.launchDetached(self->m_services.daemonBinaryPath(), arguments);
    };
    p.runAfter = m_services.runAfter;
    p.poll = [self] {
        if (self)
            self->poll();
    };
    p.showError = [self](const QString &message) {
        if (self)
            self->showErrorAlert(message);
    };
    p.pairTokenStatus = m_services.pairTokenStatus;
    p.reveal = [self] {
        if (self)
            self->revealPairing();
    };
    // The address is looked up at the time of each call, so a relay setting changed while a
    // pairing is running is seen by its later steps.
    p.relayBaseURL = [self] { return self ? self->relaySettings().baseURL() : QUrl(); };
    p.storedAccountID = m_services.storedAccountID;
    return p;
}

// Brings the result of a pairing to the user. The auto-attach mark is cleared before the preflight
// runs, so an earlier attempt does not count against this run.
void StatusPoller::revealPairing()
{
    if (m_services.activate)
        m_services.activate();
    m_preflight->clearAutoAttachAttempted();
    m_preflight->runPreflight(false, QDateTime::currentDateTimeUtc());
    // The signal goes out only on the change from hidden to shown; a second pairing while the
    // checklist is already showing emits nothing.
    if (!m_shouldShowPairChecklist) {
        m_shouldShowPairChecklist = true;
        emit shouldShowPairChecklistChanged();
    }
    // A pairing the user made: enrol for whichever account the stored token names.
    QCoro::connect(m_enrollment->enrollThisMacDevice(std::nullopt, true), this, [] {});
}

QCoro::Task<bool> StatusPoller::completePairing(QString code, RelayEndpoint endpoint,
                                                bool showsAlerts, bool reveals)
{
    auto pairing = PairingCompletion::completePairing(pairingServices(), std::move(code),
                                                      std::move(endpoint), showsAlerts, reveals);
    co_return co_await std::move(pairing);
}

QCoro::Task<bool> StatusPoller::applyQrPairingLocally(QString token, std::optional<QUrl> relayURL,
                                                      qint64 userID, bool accountVerified)
{
    auto applying = PairingCompletion::applyQrPairingLocally(
        pairingServices(), std::move(token), std::move(relayURL), userID, accountVerified);
    co_return co_await std::move(applying);
}

// The dialog answers through a callback that may come long after this method has returned, so the
// poller is held by a QPointer throughout.
void StatusPoller::presentPairWithCodeAlert()
{
    QPointer self(this);
    auto *dialog = PairWithCodeDialog::present([self](int response, const QString &text) {
        auto pairing = StatusPollerUtilities::handlePairWithCodeResponse(
            response, text, self.get(), [self](QString code) -> QCoro::Task<bool> {
                if (!self)
                    co_return false;
                // The endpoint is read when the code is submitted, not when the dialog opens, so a
                // relay changed in between is the one used. Alerts and the reveal are both on,
                // since the user is waiting for an outcome.
                auto completing = self->completePairing(
                    std::move(code), self->relaySettings().endpoint(), true, true);
                co_return co_await std::move(completing);
            });
        // No task comes back when the response calls for no pairing. Otherwise the task is tied to
        // the poller and its result is dropped here, because completePairing does its own
        // reporting.
        if (pairing && self)
            QCoro::connect(std::move(*pairing), self.get(), [](const std::optional<bool> &) {});
    });
    emit pairWithCodeDialogOpened(dialog);
}

QCoro::Task<> StatusPoller::measureRelayLatency()
{
    // The relay is not measured while the active machine is local and the local rung is up. Both
    // must hold: a local target whose rung is down is still measured.
    if (m_services.activeMachineTarget().isLocal() && m_localRungUp)
        co_return;
    // Made at the first measurement and kept for later ones. It is separate from the pairing
    // requests' shared session and owned by the poller, so it is destroyed along with it.
    if (!m_network)
        m_network = new HostPlatform::NetworkSession(this);
    auto measuring = RelayLatencyProbe::measure(relaySettings().endpoint().baseURLText(), m_network,
                                                m_latencyMonitor);
    co_await std::move(measuring);
}

} // namespace VaskelDesktop
