// The main window showing another machine: signed in through the secret store, with this
// computer's daemon and machine B's both paired to the development relay. What the window asks
// of the relay while it is open and after it closed, the daemon's relay status when the machine
// changes, and the offline reason of the remote machine as the relay and B come and go.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Account/AccountSession.h>
#include <Account/RelaySettings.h>
#include <App/AppLifecycleGate.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/DesktopOfflineState.h>
#include <MainWindow/MainWindowContentView.h>
#include <MainWindow/MainWindowController.h>
#include <MainWindow/MainWindowOwnerConversationObserver.h>
#include <MainWindow/MainWindowRouter.h>
#include <MainWindow/MainWindowView.h>
#include <MainWindow/OwnerConversationStore.h>
#include <MainWindow/RemotePresenceWatch.h>
#include <MainWindow/SurfaceLauncherRail.h>
#include <SharedUI/LanguageManager.h>

#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayTokenClaims.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using RelayClientCore::RelayClient;

namespace {

constexpr int kWait = 20000;
const QString kFlags = u"GET /api/feature-flags?platform"_s;
const QString kDaemons = u"GET /api/daemons"_s;
const QString kPresence = u"GET /api/pane-status?access_contract&all"_s;

void adoptEnvironment(const QProcessEnvironment &environment)
{
    for (const char *name : {"HOME", "NELVAR_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        if (environment.contains(QString::fromLatin1(name)))
            qputenv(name, environment.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("CONTROL_TOKEN");
}

/// Saves a picture of `widget`. `settled`: after what is queued has run; otherwise only pending
/// layouts are applied, so a passing state (a measurement or a retry under way) is caught.
void saveShot(QWidget *widget, const QString &name, bool settled = true)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    for (int turn = 0; turn < 3; ++turn) {
        if (settled) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        } else {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// What the relay counted: the requests by kind and the presence streams open now.
struct RelayCounts
{
    QJsonObject requests;
    int openPresenceStreams = -1;

    int operator[](const QString &key) const { return requests.value(key).toInt(); }
};

} // namespace

class MainWindowRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theAccountEntryNamesTheSignedInAccount();
    void closingTheWindowStopsItsRelayRequests();
    void switchingMachinesAsksTheDaemonsRelayStatusAgain();
    void theRemoteMachineReadsReconnectingThenDaemonWhenItsDaemonIsAway();
    void aStoppedRelayReadsRelayAndOneRetryRunsAtATime();
    void aRevokedTokenReadsRelayAndSignsTheAccountOut();

private:
    RelayCounts counts();
    MainWindowView *view() const
    {
        return qobject_cast<MainWindowView *>(m_controller->rootView());
    }
    MainWindowContentView *content() const { return view()->content(); }
    std::optional<DesktopOfflineReason> reason() const { return content()->currentOfflineReason(); }
    MainWindowOwnerConversationObserver *observer() const
    {
        return view()->findChild<MainWindowOwnerConversationObserver *>();
    }
    void showInFront(const QString &surface);
    qint64 relayStatusDaemonId(VaskelDaemon &daemon);

    DevRelayFixture::DevRelay m_relay{{u"--request-count-admin"_s}};
    std::unique_ptr<VaskelDaemon> m_thisMachine;
    std::unique_ptr<VaskelDaemon> m_machineB;
    QTemporaryDir m_folder;
    HostPlatform::NetworkSession m_session;
    QNetworkAccessManager m_network;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_accountId = 0;
    qint64 m_thisDaemonId = 0;
    qint64 m_daemonB = 0;
    std::unique_ptr<MainWindowController> m_controller;
};

RelayCounts MainWindowRemoteTest::counts()
{
    QNetworkReply *reply =
        m_network.get(QNetworkRequest(m_relay.url().resolved(QUrl(u"/api/dev/request-counts"_s))));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000))
        return {};
    reply->deleteLater();
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    return {body.value("requests"_L1).toObject(), body.value("openPresenceStreams"_L1).toInt(-1)};
}

qint64 MainWindowRemoteTest::relayStatusDaemonId(VaskelDaemon &daemon)
{
    const auto status = awaitResult(daemon.client().requestLine(u"relay-status"_s));
    if (!status || !status->has_value() ||
        !(**status).value("data"_L1).toObject().value("connected"_L1).toBool())
        return 0;
    return (**status).value("data"_L1).toObject().value("daemonId"_L1).toInteger();
}

void MainWindowRemoteTest::showInFront(const QString &surface)
{
    QVERIFY(m_controller->showMainWindow(surface));
    QMainWindow *window = m_controller->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(AppLifecycleGate::shared().isForegroundAndVisible(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(view()->shownSurface(), surface, 2000);
}

void MainWindowRemoteTest::initTestCase()
{
    if (qEnvironmentVariableIsSet("VASKEL_NO_TRAY_HOST"))
        QSKIP("no Xvfb on this machine");
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    QVERIFY(m_relay.start());
    m_thisMachine = std::make_unique<VaskelDaemon>();
    m_machineB = std::make_unique<VaskelDaemon>();
    QVERIFY(m_thisMachine->isValid() && m_machineB->isValid());
    // The console is this machine's: its daemon's socket and its data home.
    adoptEnvironment(m_thisMachine->environment());
    for (VaskelDaemon *daemon : {m_thisMachine.get(), m_machineB.get()}) {
        const auto started = daemon->start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
    }

    // Signed up through a client that keeps its token and device id in the secret store, as
    // the console's sign-in does; both daemons paired to the account.
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    QCoro::waitFor(tokens->load());
    auto deviceIds = std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>();
    const QString deviceId = QCoro::waitFor(deviceIds->deviceID());
    m_console = RelayClient::create(m_relay.url(), RelayClient::Credential::keychain(), &m_session,
                                    tokens, deviceIds);
    RelayPairingFixture::pairMachine(*m_console, deviceId, m_relay.url(), *m_machineB);
    if (QTest::currentTestFailed())
        return;
    const auto code = awaitResult(m_console->pairCodeInit(std::nullopt));
    QVERIFY(code && code->has_value());
    RelayPairingFixture::pairDaemon((*code)->code, m_relay.url(), *m_thisMachine);
    if (QTest::currentTestFailed())
        return;
    QCoro::waitFor(tokens->flushed());
    const std::optional<QString> stored =
        QCoro::waitFor(RelayClientCore::RelayAuthTokenStore::read());
    QVERIFY(stored);
    m_accountId = RelayClientCore::RelayTokenClaims::userID(*stored).value_or(0);
    QVERIFY(m_accountId > 0);
    QTRY_VERIFY_WITH_TIMEOUT((m_daemonB = relayStatusDaemonId(*m_machineB)) > 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT((m_thisDaemonId = relayStatusDaemonId(*m_thisMachine)) > 0, kWait);

    RelaySettings::shared().setEndpoint(RelayEndpoint::customURL(m_relay.url().toString()));
    AccountSession::shared().markSignedIn(m_accountId);
    ActiveMachineStore::shared().setTarget(MachineTarget::remote(m_daemonB, u"Studio"_s));

    auto defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(m_folder.filePath(u"defaults.ini"_s));
    m_controller = std::make_unique<MainWindowController>(defaults);
    MainWindowView::Objects objects;
    objects.defaults = defaults;
    objects.refreshesFlag = true;
    m_controller->configure(new MainWindowView(objects));
    showInFront(u"inbox"_s);
}

void MainWindowRemoteTest::cleanupTestCase()
{
    m_controller.reset();
    m_console.reset();
}

void MainWindowRemoteTest::theAccountEntryNamesTheSignedInAccount()
{
    // Signed in from the saved token: the window in front has the relay say who it is.
    AccountSession &session = AccountSession::shared();
    SurfaceLauncherRail *rail = view()->rail();
    QTRY_COMPARE_WITH_TIMEOUT(session.identityState().kind,
                              AccountSession::IdentityState::Kind::validated, kWait);
    QCOMPARE(session.identityState().identity.email, std::optional(u"a@example.test"_s));
    QCOMPARE(session.accountID(), std::optional(m_accountId));
    QCOMPARE(rail->accountTitle(), u"a@example.test"_s);
    QAbstractButton *account = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((account = rail->findChild<QAbstractButton *>(u"sidebar-account"_s)) &&
                                 account->toolTip() == u"a@example.test"_s,
                             kWait);
    // Whole, or cut in its middle beside the online mark.
    const QString shown = account->text().section(u"  \u25cf"_s, 0, 0);
    QVERIFY2(shown == u"a@example.test"_s ||
                 (shown.startsWith(u"a@"_s) && shown.endsWith(u"test"_s) && shown.contains(u"\u2026"_s)),
             qPrintable(shown));
    saveShot(m_controller->window(), u"remote-rail-account"_s);
}

void MainWindowRemoteTest::closingTheWindowStopsItsRelayRequests()
{
    // In front: the flag is asked, the machines listed and the presence stream held open.
    QTRY_VERIFY_WITH_TIMEOUT(counts().openPresenceStreams == 1, kWait);
    RelayCounts open = counts();
    QVERIFY(open[kFlags] >= 1);
    QVERIFY(open[kDaemons] >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);
    saveShot(m_controller->window(), u"remote-inbox-online"_s);

    // Closed: the stream goes and nothing more is asked, not even after the stream's reopen
    // delay and beyond.
    m_controller->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!AppLifecycleGate::shared().isForegroundAndVisible(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(counts().openPresenceStreams, 0, kWait);
    const RelayCounts closed = counts();
    const auto askedAgain = [&] {
        const RelayCounts now = counts();
        return now[kFlags] != closed[kFlags] || now[kDaemons] != closed[kDaemons] ||
               now[kPresence] != closed[kPresence] || now.openPresenceStreams != 0;
    };
    QVERIFY(!QTest::qWaitFor(
        askedAgain, int(std::chrono::milliseconds(RemotePresenceWatch::kReopenDelay * 2).count())));
    QVERIFY(!content()->presenceWatch()->isWatching());

    // Reopened: each is asked once more and the stream is back.
    showInFront(u"inbox"_s);
    QTRY_COMPARE_WITH_TIMEOUT(counts().openPresenceStreams, 1, kWait);
    const RelayCounts reopened = counts();
    QCOMPARE(reopened[kFlags], closed[kFlags] + 1);
    QCOMPARE(reopened[kPresence], closed[kPresence] + 1);
    // The machines are listed twice: for the remote machine's presence and for the account's
    // machines, once each.
    QTRY_COMPARE_WITH_TIMEOUT(counts()[kDaemons], closed[kDaemons] + 2, kWait);
}

void MainWindowRemoteTest::switchingMachinesAsksTheDaemonsRelayStatusAgain()
{
    MainWindowOwnerConversationObserver *owner = observer();
    QVERIFY(owner);
    OwnerConversationStore *store = view()->ownerConversation();
    QTRY_COMPARE_WITH_TIMEOUT(
        store->source(), std::optional(OwnerConversationStore::Source{m_daemonB, false}), kWait);

    // This machine: its daemon is asked, and its answer names this machine's daemon.
    const int asked = owner->relayStatusRequests();
    ActiveMachineStore::shared().setTarget(MachineTarget::thisMac());
    QTRY_COMPARE_WITH_TIMEOUT(owner->relayStatusRequests(), asked + 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(store->source(),
                              std::optional(OwnerConversationStore::Source{m_thisDaemonId, true}),
                              kWait);
    // Nothing remote to watch: the presence stream goes.
    QTRY_COMPARE_WITH_TIMEOUT(counts().openPresenceStreams, 0, kWait);

    // Machine B and back: asked once more.
    ActiveMachineStore::shared().setTarget(MachineTarget::remote(m_daemonB, u"Studio"_s));
    QTRY_COMPARE_WITH_TIMEOUT(
        store->source(), std::optional(OwnerConversationStore::Source{m_daemonB, false}), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(counts().openPresenceStreams, 1, kWait);
    QCOMPARE(owner->relayStatusRequests(), asked + 1);
    ActiveMachineStore::shared().setTarget(MachineTarget::thisMac());
    QTRY_COMPARE_WITH_TIMEOUT(owner->relayStatusRequests(), asked + 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(store->source(),
                              std::optional(OwnerConversationStore::Source{m_thisDaemonId, true}),
                              kWait);

    ActiveMachineStore::shared().setTarget(MachineTarget::remote(m_daemonB, u"Studio"_s));
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);
}

void MainWindowRemoteTest::theRemoteMachineReadsReconnectingThenDaemonWhenItsDaemonIsAway()
{
    // Before anything is measured for a new scope the machine reads as reconnecting; the relay
    // is held still so that lasts.
    ActiveMachineStore::shared().setTarget(MachineTarget::thisMac());
    QTRY_COMPARE_WITH_TIMEOUT(counts().openPresenceStreams, 0, kWait);
    MainWindowRouter::shared().select(u"account-board"_s);
    m_relay.pause();
    ActiveMachineStore::shared().setTarget(MachineTarget::remote(m_daemonB, u"Studio"_s));
    QCOMPARE(reason(), std::optional(DesktopOfflineReason::Reconnecting));
    QTRY_VERIFY_WITH_TIMEOUT(content()->page()->findChild<DesktopOfflineState *>(), 2000);
    saveShot(m_controller->window(), u"remote-board-reconnecting"_s);
    QCOMPARE(reason(), std::optional(DesktopOfflineReason::Reconnecting));
    m_relay.resume();
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);

    // B's daemon stops: the relay's presence lacks it.
    const auto stopped = m_machineB->stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::optional(DesktopOfflineReason::Daemon), kWait);
    QVERIFY(content()->presenceWatch()->relayReachable() == std::optional(true));
    QTRY_VERIFY_WITH_TIMEOUT(content()->page()->findChild<DesktopOfflineState *>(), 2000);
    saveShot(m_controller->window(), u"remote-board-daemon-offline"_s);
    MainWindowRouter::shared().select(u"inbox"_s);
    QTRY_VERIFY_WITH_TIMEOUT(content()->page()->findChild<DesktopOfflineState *>(), 2000);
    saveShot(m_controller->window(), u"remote-inbox-daemon-offline"_s);

    // Back: the presence stream names it again.
    const auto started = m_machineB->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);
}

void MainWindowRemoteTest::aStoppedRelayReadsRelayAndOneRetryRunsAtATime()
{
    MainWindowRouter::shared().select(u"inbox"_s);
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);
    m_relay.stop();
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::optional(DesktopOfflineReason::Relay), kWait);
    DesktopOfflineState *offline = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((offline = content()->page()->findChild<DesktopOfflineState *>()),
                             2000);
    QVERIFY(offline->hasContent());
    saveShot(m_controller->window(), u"remote-inbox-relay-offline"_s);

    // A second press while the first retry waits for the relay starts nothing.
    RemotePresenceWatch *watch = content()->presenceWatch();
    auto *retry = offline->findChild<QAbstractButton *>(u"desktop-offline-retry"_s);
    QVERIFY(retry);
    const int requests = watch->requestCount();
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(offline->isRetrying());
    QVERIFY(!retry->isEnabled());
    offline->retryTapped();
    QCOMPARE(watch->requestCount(), requests + 1); // one machines fetch
    saveShot(m_controller->window(), u"remote-inbox-relay-retrying"_s, false);
    QTRY_VERIFY_WITH_TIMEOUT(!offline->isRetrying(), kWait);
    QCOMPARE(reason(), std::optional(DesktopOfflineReason::Relay));

    // A page opened meanwhile is filled by the offline state.
    MainWindowRouter::shared().select(u"account-board"_s);
    QTRY_VERIFY_WITH_TIMEOUT(content()->page()->findChild<QWidget *>(u"desktop-offline-empty"_s),
                             2000);
    saveShot(m_controller->window(), u"remote-board-relay-offline"_s);

    // The relay is back: the watch finds it again by itself, and B with it.
    QVERIFY(m_relay.start());
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, 60000);
}

void MainWindowRemoteTest::aRevokedTokenReadsRelayAndSignsTheAccountOut()
{
    MainWindowRouter::shared().select(u"inbox"_s);
    QTRY_COMPARE_WITH_TIMEOUT(reason(), std::nullopt, kWait);
    std::optional<DesktopOfflineReason> atRefusal;
    connect(content()->presenceWatch(), &RemotePresenceWatch::credentialRejected, this,
            [this, &atRefusal] {
                atRefusal = reason();
                saveShot(m_controller->window(), u"remote-inbox-token-refused"_s);
            });

    // The relay comes back with a new signing secret: it takes none of the tokens it gave.
    m_relay.stop();
    QVERIFY(QFile::remove(QDir(m_relay.stateDir()).filePath(u"token-secret"_s)));
    QVERIFY(m_relay.start());
    QTRY_VERIFY_WITH_TIMEOUT(atRefusal, kWait);
    QCOMPARE(atRefusal, std::optional(DesktopOfflineReason::Relay));
    QTRY_VERIFY_WITH_TIMEOUT(!AccountSession::shared().isSignedIn(), kWait);
    QCOMPARE(QCoro::waitFor(RelayClientCore::RelayAuthTokenStore::read()), std::nullopt);
    QVERIFY(!content()->presenceWatch()->isWatching());
}

QTEST_MAIN(MainWindowRemoteTest)
#include "MainWindowRemoteTest.moc"
