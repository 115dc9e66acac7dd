// This computer paired with an account on the development relay through the real daemon: a
// typed code in the Pair with Code dialog, a refused code explained, a QR credential applied,
// the signed-in user's automatic registration and the replacement of an older registration, and
// after each pairing this computer enrolled as a device of the account, approved through the
// daemon's vouch, as is the waiting device of a computer found registered.
// Codes and credentials reach the daemon on standard input only; a wrapper script in front of
// the daemon records every command line it was started with.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <Account/AccountSession.h>
#include <Account/RelayLatencyMonitor.h>
#include <Account/RelaySettings.h>
#include <Devices/ThisMacEnrollment.h>
#include <SharedUI/LanguageManager.h>
#include <Status/ErrorAlertPresenter.h>
#include <Status/MacRegistration.h>
#include <Status/PairWithCodeDialog.h>
#include <Status/StatusPoller.h>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/DaemonTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using RelayClientCore::RelayClient;

using DevRelayFixture::DevRelay;

namespace {

const QString kPassword = u"correct horse"_s;

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u"'"_s + quoted + u"'"_s;
}

/// This computer as the enrolment sees it: its own device id and account token (seeded from the
/// signed-in console's on first use), and what the enrolment asked for.
struct ThisDevice
{
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<RelayClientCore::InMemoryRelayUserTokenStore> tokens;
    int clients = 0;
    int vouches = 0;
};

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name));
}

} // namespace

class PairingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pairsWithTypedCode();
    void appliesQrCredentialOnStandardInput();
    void registersOnceThenReplacesTheOlderRegistration();
    void approvesTheWaitingDeviceOfARegisteredComputer();

private:
    /// The status the relay's device list gives this computer's device; empty when unlisted.
    QString thisDeviceStatus();
    /// The devices the relay lists for the account.
    QJsonArray devices();
    /// `path` through the signed-in console client.
    QJsonDocument call(const QString &path, const QByteArray &method = "GET",
                       const std::optional<QJsonObject> &body = std::nullopt);
    /// The daemon token stored in the data home; empty without one.
    QString storedDaemonToken() const;
    /// Every command line the daemon was started with, one per line.
    QString recordedCommandLines() const;
    /// The daemons the relay lists for the account.
    QJsonArray daemons() { return call(u"/api/daemons"_s).array(); }

    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_daemon;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_console;
    std::unique_ptr<AccountSession> m_account;
    std::unique_ptr<RelaySettings> m_settings;
    std::unique_ptr<StatusPoller> m_poller;
    QString m_wrapper;
    qint64 m_accountId = 0;
    std::shared_ptr<ThisDevice> m_thisDevice;
    QList<QStringList> m_detached;
    QList<std::chrono::milliseconds> m_delays;
    QStringList m_alerts;
    QStringList m_log;
    /// Runs of the setup preflight, counted on its worker thread.
    std::shared_ptr<std::atomic<int>> m_preflights = std::make_shared<std::atomic<int>>(0);
};

void PairingTest::init()
{
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    m_relay = std::make_unique<DevRelay>();
    QVERIFY(m_relay->start());
    m_daemon = std::make_unique<VaskelDaemon>();
    QVERIFY(m_daemon->isValid());
    const auto started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));

    // The daemon behind a script that notes each command line and then runs it in the daemon's
    // own environment.
    const QProcessEnvironment environment = m_daemon->environment();
    QString script = u"#!/bin/sh\nunset CONTROL_TOKEN VASKEL_CONTROL_TOKEN\n"_s;
    for (const char *name : {"HOME", "NELVAR_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString key = QString::fromLatin1(name);
        if (environment.contains(key))
            script += u"export %1=%2\n"_s.arg(key, shellQuoted(environment.value(key)));
    }
    const QString log = m_daemon->folderPath() + u"/argv.log"_s;
    script += u"printf '%s\\n' \"$*\" >> "_s + shellQuoted(log) + u"\nexec "_s +
              shellQuoted(DaemonFixture::daemonProgram()) + u" \"$@\"\n"_s;
    m_wrapper = m_daemon->folderPath() + u"/vaskel-wrapper"_s;
    QFile file(m_wrapper);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_session = std::make_unique<HostPlatform::NetworkSession>();
    m_console =
        RelayClient::create(m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
                            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
                            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(
                                QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const auto account =
        awaitResult(m_console->registerPublic(u"pairing@example.test"_s, kPassword, kPassword));
    QVERIFY(account && account->has_value());
    m_accountId = (*account)->id;

    m_account = std::make_unique<AccountSession>();
    m_account->markSignedIn(m_accountId);
    m_settings = std::make_unique<RelaySettings>();
    m_settings->setEndpoint(RelayEndpoint::customURL(m_relay->url().toString() + u"/"_s));

    StatusPoller::Services s = StatusPoller::Services::live();
    const QString home = m_daemon->dataHome();
    s.daemonBinaryPath = [this] { return m_wrapper; };
    s.fileExists = [](const QString &) { return true; };
    s.dataHome = [home] { return home; };
    s.isForegroundAndVisible = [] { return false; };
    s.isSignedIn = [] { return true; };
    s.runAfter = [this](std::chrono::milliseconds delay, std::function<void()>) {
        m_delays << delay;
    };
    s.launchDetached = [this](const QString &, const QStringList &arguments) {
        m_detached << arguments;
    };
    s.provisionLog = [this](const QString &line) { m_log << line; };
    s.provisionForPairing = []() -> QCoro::Task<bool> { co_return true; };
    s.accountSession = m_account.get();
    s.relaySettings = m_settings.get();
    s.accountClient = [this](QUrl) -> QCoro::Task<MacRegistration::Client> {
        MacRegistration::Client client = m_console; // co_return would move the member out
        co_return client;
    };
    s.storedAccountID = [this]() -> QCoro::Task<std::optional<qint64>> { co_return m_accountId; };
    // The daemon's data home sits in a short folder of its own, outside the test's temporary
    // one, so the credential is read from its file with the test-host guard off.
    s.daemonCredential = [](QString dataHome) {
        RelayClientCore::DaemonTokenStore::Sources sources;
        sources.credentialStorage = u"file"_s;
        return RelayClientCore::DaemonTokenStore::state(std::move(dataHome), sources);
    };
    s.activate = [] {};
    // This computer enrols as a device of its own, beside the console client the test drives,
    // and vouches through the test's daemon.
    m_thisDevice = std::make_shared<ThisDevice>();
    s.enrollmentClient = [device = m_thisDevice, console = m_console, session = m_session.get()](
                             QUrl base) -> QCoro::Task<MacRegistration::Client> {
        ++device->clients;
        if (!device->tokens)
            device->tokens =
                std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(console->bearer());
        MacRegistration::Client client = RelayClient::create(
            std::move(base), RelayClient::Credential::keychain(), session, device->tokens,
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(device->id));
        co_return client;
    };
    s.deviceID = [device = m_thisDevice]() -> QCoro::Task<QString> {
        QString id = device->id; // co_return would move the member out
        co_return id;
    };
    s.selfVouch = [device = m_thisDevice, socket = m_daemon->socketPath()](
                      QString deviceId, QString requestId, qint64 userId,
                      QString name) -> QCoro::Task<bool> {
        ++device->vouches;
        const ControlPlaneCore::ControlPlaneClient client(
            socket, std::nullopt, ThisMacEnrollment::kControlRequestTimeout);
        auto vouching = client.selfVouch(deviceId, requestId, userId, name);
        const auto vouched = co_await std::move(vouching);
        co_return vouched && vouched->approved;
    };
    s.daemonRelayLink = [socket = m_daemon->socketPath()] {
        const ControlPlaneCore::ControlPlaneClient client(
            socket, std::nullopt, MacRegistration::kRelayLinkRequestTimeout);
        return client.relayStatus();
    };
    s.preflight.probe = [preflights = m_preflights] {
        ++*preflights;
        return TmuxPreflight::Findings{u"/usr/bin/tmux"_s, true, true};
    };
    s.preflight.autoAttach = [] { return std::optional<QByteArray>(); };
    s.preflight.writeLine = [](const QString &) {};
    m_poller = std::make_unique<StatusPoller>(s, false);
    m_poller->errorPresenter()->setReplacement(
        [this](const QString &message) { m_alerts << message; });
}

void PairingTest::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        delete window;
    m_poller.reset();
    if (m_daemon)
        QCOMPARE(m_daemon->stop(), std::nullopt);
    m_daemon.reset();
    m_console.reset();
    m_session.reset();
    m_relay.reset();
    m_detached.clear();
    m_delays.clear();
    m_alerts.clear();
    m_log.clear();
    m_preflights->store(0);
}

QJsonDocument PairingTest::call(const QString &path, const QByteArray &method,
                                const std::optional<QJsonObject> &body)
{
    const auto exchange = awaitResult(m_console->perform(m_console->makeRequest(
        path, method,
        body ? std::optional(QJsonDocument(*body).toJson(QJsonDocument::Compact)) : std::nullopt)));
    if (!exchange || !exchange->has_value())
        return {};
    return QJsonDocument::fromJson((*exchange)->body);
}

QJsonArray PairingTest::devices()
{
    // Sent as it is: a conditional read of an unchanged list would come back without a body.
    const auto exchange = awaitResult(m_console->fetch(m_console->makeRequest(u"/api/devices"_s)));
    if (!exchange || !exchange->has_value())
        return {};
    return QJsonDocument::fromJson((*exchange)->body).object().value(u"devices"_s).toArray();
}

QString PairingTest::thisDeviceStatus()
{
    const QJsonArray listed = devices();
    for (const QJsonValue &device : listed) {
        if (device[u"deviceId"_s].toString() == m_thisDevice->id)
            return device[u"status"_s].toString();
    }
    return {};
}

QString PairingTest::storedDaemonToken() const
{
    QFile file(m_daemon->dataHome() + u"/daemon/.env"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll().trimmed();
    return line.startsWith("DAEMON_TOKEN=") ? QString::fromLatin1(line.mid(13)) : QString();
}

QString PairingTest::recordedCommandLines() const
{
    QFile file(m_daemon->folderPath() + u"/argv.log"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void PairingTest::pairsWithTypedCode()
{
    const auto issued = awaitResult(m_console->pairCodeInit(std::nullopt));
    QVERIFY(issued && issued->has_value());
    const QString code = (*issued)->code;
    QCOMPARE(code.size(), 8);
    // Typed in lower case, in two groups, with spaces around it.
    const QString typed =
        u" "_s + code.first(4).toLower() + u" "_s + code.sliced(4).toLower() + u" "_s;

    QSignalSpy enrolled(m_poller->thisMacEnrollment(), &ThisMacEnrollment::localDaemonPaired);
    QList<QPointer<PairWithCodeDialog>> opened;
    connect(m_poller.get(), &StatusPoller::pairWithCodeDialogOpened, this,
            [&](QDialog *dialog) { opened << qobject_cast<PairWithCodeDialog *>(dialog); });
    QSignalSpy checklist(m_poller.get(), &StatusPoller::shouldShowPairChecklistChanged);
    m_poller->presentPairWithCodeAlert();
    QCOMPARE(opened.size(), 1);
    PairWithCodeDialog *dialog = opened.last();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClicks(dialog->codeField(), typed);
    saveScreenshot(dialog, u"pairing-code-typed.png"_s);
    QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(m_poller->shouldShowPairChecklist(), 30000);
    QCOMPARE(checklist.count(), 1);
    QVERIFY2(m_alerts.isEmpty(), qPrintable(m_alerts.join(u'\n')));
    QVERIFY(!storedDaemonToken().isEmpty());
    QCOMPARE(daemons().size(), 1);
    QCOMPARE(m_detached, (QList<QStringList>{{u"daemon"_s, u"install-service"_s}}));
    QCOMPARE(m_delays, QList<std::chrono::milliseconds>{2000ms});
    const QString lines = recordedCommandLines();
    QVERIFY2(lines.contains(u"daemon pair --code-stdin --relay-url "_s + m_relay->url().toString() +
                            u" --force"_s),
             qPrintable(lines));
    QVERIFY2(!lines.contains(code, Qt::CaseInsensitive), qPrintable(lines));

    // Paired by the user: this computer enrolled (left pending, as the console's device is the
    // account's first) and the daemon vouched for it once.
    QTRY_COMPARE_WITH_TIMEOUT(enrolled.count(), 1, 30000);
    QCOMPARE(thisDeviceStatus(), u"approved"_s);
    QCOMPARE(m_thisDevice->vouches, 1);

    // The same code again: the relay refuses it as used, and the console asks the relay what
    // became of it.
    m_poller->presentPairWithCodeAlert();
    QCOMPARE(opened.size(), 2);
    dialog = opened.last();
    QTest::keyClicks(dialog->codeField(), code);
    QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 1, 30000);
    QCOMPARE(m_alerts.first(), LanguageManager::localized("setup.pairCode.consumed"));

    // A code the relay never issued.
    m_poller->presentPairWithCodeAlert();
    dialog = opened.last();
    QTest::keyClicks(dialog->codeField(), u"zzzz 9999"_s);
    QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 2, 30000);
    QCOMPARE(m_alerts.last(), LanguageManager::localized("setup.pairCode.unrecognized"));

    // Cancel starts nothing.
    const QString before = recordedCommandLines();
    m_poller->presentPairWithCodeAlert();
    dialog = opened.last();
    QTest::keyClicks(dialog->codeField(), code);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(opened.last().isNull(), 2000);
    QCOMPARE(recordedCommandLines(), before);
    QCOMPARE(m_alerts.size(), 2);

    // The relay's latency, measured and published while no local rung serves.
    QSignalSpy measured(m_poller->latencyMonitor(), &RelayLatencyMonitor::changed);
    QVERIFY(awaitResult([](StatusPoller *poller) -> QCoro::Task<bool> {
        co_await poller->measureRelayLatency();
        co_return true;
    }(m_poller.get())));
    QVERIFY(m_poller->latencyMonitor()->latencyMs().has_value());
    QVERIFY(!m_poller->latencyMonitor()->hasError());
    QCOMPARE(measured.count(), 1);
}

void PairingTest::appliesQrCredentialOnStandardInput()
{
    // What a phone's QR pairing leaves: a daemon credential issued for this computer.
    const QJsonObject initiated =
        call(u"/api/daemons/pair-init"_s, "POST",
             QJsonObject{{u"machine_uuid"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}})
            .object();
    QVERIFY(initiated.contains(u"token"_s));
    const QJsonObject completed =
        call(u"/api/daemons/pair-complete"_s, "POST",
             QJsonObject{{u"code"_s, initiated.value(u"token"_s).toString()}})
            .object();
    const QString token = completed.value(u"daemon_token"_s).toString();
    QVERIFY(!token.isEmpty());

    // Issued on another relay, or for another account: refused without running anything.
    QCOMPARE(awaitResult(m_poller->applyQrPairingLocally(token, QUrl(u"http://127.0.0.1:1"_s),
                                                         m_accountId, false)),
             std::optional(false));
    QCOMPARE(
        awaitResult(m_poller->applyQrPairingLocally(token, m_relay->url(), m_accountId + 1, false)),
        std::optional(false));
    QVERIFY(recordedCommandLines().isEmpty());

    QSignalSpy enrolled(m_poller->thisMacEnrollment(), &ThisMacEnrollment::localDaemonPaired);
    QCOMPARE(awaitResult(m_poller->applyQrPairingLocally(token, m_relay->url(), m_accountId, false),
                         30s),
             std::optional(true));
    QTRY_COMPARE_WITH_TIMEOUT(enrolled.count(), 1, 30000);
    QCOMPARE(thisDeviceStatus(), u"approved"_s);
    QVERIFY2(m_alerts.isEmpty(), qPrintable(m_alerts.join(u'\n')));
    QCOMPARE(storedDaemonToken(), token);
    QVERIFY(m_poller->shouldShowPairChecklist());
    const QString lines = recordedCommandLines();
    QCOMPARE(lines, u"daemon apply-qr-token --daemon-token-stdin --relay-url "_s +
                        m_relay->url().toString() + u" --force\n"_s);
    QVERIFY(!lines.contains(token));
}

void PairingTest::registersOnceThenReplacesTheOlderRegistration()
{
    MacRegistration *registration = m_poller->registration();
    QSignalSpy changed(registration, &MacRegistration::stateChanged);
    ThisMacEnrollment *enrollment = m_poller->thisMacEnrollment();
    QSignalSpy enrolled(enrollment, &ThisMacEnrollment::localDaemonPaired);
    QVERIFY(storedDaemonToken().isEmpty());

    // No daemon credential: one registration, from a pair-init code handed to the daemon.
    registration->registerWithoutLocalCredential();
    QVERIFY2(m_poller->accountRegistrationState() == AccountRegistrationState::registering(),
             qPrintable(m_poller->accountRegistrationState().message));
    registration->registerWithoutLocalCredential();
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->accountRegistrationState(),
                              AccountRegistrationState::active(), 30000);
    registration->registerWithoutLocalCredential();
    QTRY_COMPARE_WITH_TIMEOUT(m_preflights->load(), 1, 5000); // the checklist is checked again
    QCOMPARE(m_log, (QStringList{u"event=accountRegistrationStarted"_s,
                                 u"event=accountRegistrationFinished paired=true"_s}));
    const QString firstToken = storedDaemonToken();
    QVERIFY(!firstToken.isEmpty());
    const QJsonArray listed = daemons();
    QCOMPARE(listed.size(), 1);
    const qint64 daemonId = listed.first()[u"id"_s].toInteger();
    QString lines = recordedCommandLines();
    QVERIFY2(lines.startsWith(u"daemon pair --code-stdin --relay-url "_s), qPrintable(lines));
    QCOMPARE(lines.count(u'\n'), 1);

    // Registered: this computer is an approved device of the account, vouched for by its daemon.
    QTRY_COMPARE_WITH_TIMEOUT(enrolled.count(), 1, 30000);
    QCOMPARE(thisDeviceStatus(), u"approved"_s);
    QCOMPARE(m_thisDevice->vouches, 1);
    QCOMPARE(devices().size(), 2); // the console's and this computer's

    // A second run finds the device approved: no second device, no vouch.
    const auto enrolAgain = [enrollment](std::optional<qint64> expected) -> QCoro::Task<bool> {
        co_await enrollment->enrollThisMacDevice(expected, false);
        co_return true;
    };
    QVERIFY(awaitResult(enrolAgain(m_accountId), 30s));
    QCOMPARE(enrolled.count(), 2);
    QCOMPARE(devices().size(), 2);
    QCOMPARE(m_thisDevice->vouches, 1);

    // Registered for another account than the stored token's: nothing is asked, the end is
    // still announced.
    const int clients = m_thisDevice->clients;
    QVERIFY(awaitResult(enrolAgain(m_accountId + 1), 30s));
    QCOMPARE(enrolled.count(), 3);
    QCOMPARE(m_thisDevice->clients, clients);
    QCOMPARE(m_thisDevice->vouches, 1);

    // The relay's view of the daemon: linked once the daemon took its credential.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            registration->refreshRelayPresence();
            return registration->relayPhoneConnected();
        }(),
        20000);
    QVERIFY(registration->relayPhoneLastSeenAt().has_value());

    // Asked again, the relay names the registration this computer already has.
    QVERIFY(awaitResult([](MacRegistration *r) -> QCoro::Task<bool> {
        co_await r->registerThisMac();
        co_return true;
    }(registration)));
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->accountRegistrationState().kind,
                              AccountRegistrationState::Kind::ReplaceNeeded, 30000);
    const QList<AccountRegistrationState::Candidate> candidates =
        m_poller->accountRegistrationState().candidates;
    QCOMPARE(candidates.size(), 1);
    QCOMPARE(candidates.first().id, daemonId);
    QCOMPARE(m_log.last(), u"event=accountRegistrationNeedsReplacement candidates=1"_s);

    // An identifier the relay did not offer changes nothing.
    registration->replaceMac(daemonId + 100, kPassword);
    QVERIFY(!registration->macReplacementInFlight());

    // A wrong password: the relay refuses, the offer stays.
    registration->replaceMac(daemonId, u"wrong password"_s);
    QVERIFY(registration->macReplacementInFlight());
    registration->replaceMac(daemonId, kPassword); // a second one while the first runs
    QTRY_VERIFY_WITH_TIMEOUT(!registration->macReplacementInFlight(), 30000);
    QVERIFY(registration->macReplacementError().has_value());
    QCOMPARE(m_poller->accountRegistrationState().kind,
             AccountRegistrationState::Kind::ReplaceNeeded);
    QCOMPARE(storedDaemonToken(), firstToken);

    // Replaced: the relay issues a new credential for the old daemon id, which the daemon takes
    // on standard input; the older credential stops working.
    registration->replaceMac(daemonId, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->accountRegistrationState(),
                              AccountRegistrationState::active(), 30000);
    QVERIFY(!registration->macReplacementError().has_value());
    const QString replacedToken = storedDaemonToken();
    QVERIFY(!replacedToken.isEmpty());
    QVERIFY(replacedToken != firstToken);
    QCOMPARE(daemons().size(), 1);
    QCOMPARE(daemons().first()[u"id"_s].toInteger(), daemonId);
    const auto oldClient = RelayClient::create(
        m_relay->url(), RelayClient::Credential::token(firstToken), m_session.get(),
        std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
        std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"x"_s));
    const auto oldIdentity = awaitResult(oldClient->daemonIdentity());
    QVERIFY(oldIdentity && !oldIdentity->has_value());
    lines = recordedCommandLines();
    QVERIFY2(lines.endsWith(u"daemon apply-qr-token --daemon-token-stdin --relay-url "_s +
                            m_relay->url().toString() + u" --force\n"_s),
             qPrintable(lines));
    QVERIFY(!lines.contains(firstToken));
    QVERIFY(!lines.contains(replacedToken));

    // The daemon's own credential, probed: it belongs to the signed-in account.
    registration->forgetAttempts();
    registration->setState(AccountRegistrationState::idle());
    registration->checkAccountRegistration(replacedToken);
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->accountRegistrationState(),
                              AccountRegistrationState::active(), 10000);
}

void PairingTest::approvesTheWaitingDeviceOfARegisteredComputer()
{
    // Registered outside the console: the daemon took a pairing code, and this computer's device
    // enrolled but nobody approved it.
    const QJsonObject initiated =
        call(u"/api/daemons/pair-init"_s, "POST",
             QJsonObject{{u"machine_uuid"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}})
            .object();
    const QString code = initiated.value(u"token"_s).toString();
    QVERIFY(!code.isEmpty());
    QProcess pairing;
    pairing.start(m_wrapper, {u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s,
                              m_relay->url().toString(), u"--force"_s});
    QVERIFY(pairing.waitForStarted(10000));
    pairing.write(code.toUtf8() + '\n');
    pairing.closeWriteChannel();
    QVERIFY(pairing.waitForFinished(60000));
    QCOMPARE(pairing.exitCode(), 0);
    const QString token = storedDaemonToken();
    QVERIFY(!token.isEmpty());
    m_thisDevice->tokens =
        std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(m_console->bearer());
    const auto thisComputer = RelayClient::create(
        m_relay->url(), RelayClient::Credential::keychain(), m_session.get(), m_thisDevice->tokens,
        std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_thisDevice->id));
    const auto enrolment = awaitResult(thisComputer->enrollCurrentDevice(false));
    QVERIFY(enrolment && enrolment->has_value());
    QCOMPARE(thisDeviceStatus(), u"pending"_s);

    // Once the daemon's relay link is up, the probe finds the registration active and the
    // daemon vouches for the waiting device; a link the relay accepted is left alone.
    MacRegistration *registration = m_poller->registration();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            registration->refreshRelayPresence();
            return registration->relayPhoneConnected();
        }(),
        20000);
    QSignalSpy enrolled(m_poller->thisMacEnrollment(), &ThisMacEnrollment::localDaemonPaired);
    registration->checkAccountRegistration(token);
    QTRY_COMPARE_WITH_TIMEOUT(m_poller->accountRegistrationState(),
                              AccountRegistrationState::active(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(enrolled.count(), 1, 30000);
    QCOMPARE(thisDeviceStatus(), u"approved"_s);
    QCOMPARE(m_thisDevice->vouches, 1);
    QCOMPARE(devices().size(), 2);
    QCOMPARE(m_detached, QList<QStringList>());
}

QTEST_MAIN(PairingTest)

#include "PairingTest.moc"
