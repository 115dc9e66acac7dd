// A console signed in once comes back signed in: the account signs up against the development
// relay, its token goes to the desktop's Secret Service, and each restart is a new console
// process on the same home and session bus that restores the saved session as the launch does.
// A token the relay no longer takes ends signed out, and the token is gone from the store.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <Account/AccountSession.h>
#include <Account/RelaySettings.h>
#include <MainWindow/MainWindowController.h>
#include <MainWindow/MainWindowView.h>
#include <MainWindow/SurfaceLauncherRail.h>

#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayTokenClaims.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DaemonFixture::awaitResult;
using RelayClientCore::RelayClient;

namespace {

constexpr auto kPhase = "VASKEL_RESTORE_PHASE";
constexpr auto kRelay = "VASKEL_RESTORE_RELAY";
constexpr auto kShot = "VASKEL_RESTORE_SHOT";
constexpr auto kOnBus = "VASKEL_RESTORE_ON_BUS";
constexpr int kSettle = 20000;

QString kindText(AccountSession::IdentityState::Kind kind)
{
    switch (kind) {
    case AccountSession::IdentityState::Kind::validated:
        return u"validated"_s;
    case AccountSession::IdentityState::Kind::checking:
        return u"checking"_s;
    case AccountSession::IdentityState::Kind::signedOut:
        break;
    }
    return u"signedOut"_s;
}

/// One console launch: restores the saved session, builds the main window, waits until the
/// relay's answer settled and prints what the account entry and the session show.
int runConsole()
{
    RelaySettings::shared().setEndpoint(RelayEndpoint::customURL(qEnvironmentVariable(kRelay)));
    AccountSession &session = AccountSession::shared();
    QCoro::waitFor(session.restoreAtLaunch());

    QTemporaryDir folder;
    auto defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    MainWindowController controller(defaults);
    MainWindowView::Objects objects;
    objects.defaults = defaults;
    auto *view = new MainWindowView(objects);
    controller.configure(view);
    controller.showMainWindow(u"inbox"_s);
    const auto settled = [&session] {
        return !session.isValidatingIdentity() &&
               (!session.isSignedIn() ||
                session.identityState().kind != AccountSession::IdentityState::Kind::checking);
    };
    QTest::qWaitFor(settled, kSettle);
    QCoreApplication::processEvents();
    const QString shot = qEnvironmentVariable(kShot);
    const QString artifacts = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (!shot.isEmpty() && !artifacts.isEmpty() && controller.window()) {
        QDir().mkpath(artifacts);
        controller.window()->grab().save(QDir(artifacts).filePath(shot + u".png"_s));
    }
    const std::optional<QString> token =
        QCoro::waitFor(RelayClientCore::RelayAuthTokenStore::read());
    const QJsonObject state{
        {u"settled"_s, settled()},
        {u"signedIn"_s, session.isSignedIn()},
        {u"accountId"_s, session.accountID().value_or(0)},
        {u"identity"_s, kindText(session.identityState().kind)},
        {u"rail"_s, view->rail()->accountTitle()},
        {u"tokenStored"_s, token.has_value()}};
    QFile out;
    static_cast<void>(out.open(stdout, QIODevice::WriteOnly));
    out.write(QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n');
    return 0;
}

} // namespace

class AccountRestoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aRestartedConsoleIsSignedInAgain();
    void aRefusedTokenEndsSignedOutAndIsDeleted();

private:
    /// Starts a console process on this home and bus; its printed state.
    QJsonObject launchConsole(const QString &shot);

    DevRelayFixture::DevRelay m_relay;
    HostPlatform::NetworkSession m_session;
    qint64 m_accountId = 0;
};

void AccountRestoreTest::initTestCase()
{
    if (!qEnvironmentVariableIsSet(kOnBus))
        QSKIP("no session bus with a Secret Service (dbus-run-session, gnome-keyring-daemon)");
    QVERIFY(m_relay.start());

    // Signed up as the console's sign-in does: the token goes to the Secret Service.
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    QCoro::waitFor(tokens->load());
    const auto console =
        RelayClient::create(m_relay.url(), RelayClient::Credential::keychain(), &m_session, tokens,
                            std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    const auto account = awaitResult(
        console->registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
    QVERIFY(account && account->has_value());
    QCoro::waitFor(tokens->flushed());
    const std::optional<QString> stored =
        QCoro::waitFor(RelayClientCore::RelayAuthTokenStore::read());
    QVERIFY(stored);
    m_accountId = RelayClientCore::RelayTokenClaims::userID(*stored).value_or(0);
    QVERIFY(m_accountId > 0);
}

QJsonObject AccountRestoreTest::launchConsole(const QString &shot)
{
    QProcess console;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPhase), u"console"_s);
    environment.insert(QString::fromLatin1(kRelay), m_relay.url().toString());
    environment.insert(QString::fromLatin1(kShot), shot);
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QCoreApplication::applicationFilePath(), {});
    if (!console.waitForFinished(kSettle + 20000)) {
        console.kill();
        console.waitForFinished();
        return {};
    }
    const QByteArray lines = console.readAllStandardOutput().trimmed();
    return QJsonDocument::fromJson(lines.split('\n').constLast()).object();
}

void AccountRestoreTest::aRestartedConsoleIsSignedInAgain()
{
    // Twice: each launch finds the token the first sign-in left, and the relay confirms it.
    for (const QString &shot : {u"restore-first-launch"_s, u"restore-second-launch"_s}) {
        const QJsonObject state = launchConsole(shot);
        QVERIFY2(state.value(u"settled"_s).toBool(), QJsonDocument(state).toJson().constData());
        QVERIFY(state.value(u"signedIn"_s).toBool());
        QCOMPARE(state.value(u"accountId"_s).toInteger(), m_accountId);
        QCOMPARE(state.value(u"identity"_s).toString(), u"validated"_s);
        QCOMPARE(state.value(u"rail"_s).toString(), u"a@example.test"_s);
        QVERIFY(state.value(u"tokenStored"_s).toBool());
    }
}

void AccountRestoreTest::aRefusedTokenEndsSignedOutAndIsDeleted()
{
    // The relay comes back with a new signing secret: it takes none of the tokens it gave.
    m_relay.stop();
    QVERIFY(QFile::remove(QDir(m_relay.stateDir()).filePath(u"token-secret"_s)));
    QVERIFY(m_relay.start());
    const QJsonObject state = launchConsole(u"restore-token-refused"_s);
    QVERIFY2(state.value(u"settled"_s).toBool(), QJsonDocument(state).toJson().constData());
    QVERIFY(!state.value(u"signedIn"_s).toBool());
    QCOMPARE(state.value(u"identity"_s).toString(), u"signedOut"_s);
    QVERIFY(!state.value(u"tokenStored"_s).toBool());
    QCOMPARE(QCoro::waitFor(RelayClientCore::RelayAuthTokenStore::read()), std::nullopt);

    // The next launch starts signed out without asking anyone.
    const QJsonObject next = launchConsole(u"restore-after-refusal"_s);
    QVERIFY(!next.value(u"signedIn"_s).toBool());
    QCOMPARE(next.value(u"accountId"_s).toInteger(), 0);
}

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet(kOnBus) && qEnvironmentVariableIsEmpty(kPhase)) {
        // One session bus with an unlocked keyring for the test and every console it starts.
        const QString bus = QStandardPaths::findExecutable(u"dbus-run-session"_s);
        const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (!bus.isEmpty() && !keyring.isEmpty()) {
            QCoreApplication outer(argc, argv);
            QStringList arguments{u"--"_s, u"sh"_s, u"-c"_s,
                                  u"echo -n pw | gnome-keyring-daemon --unlock "
                                  "--components=secrets >/dev/null && exec \"$@\""_s,
                                  u"sh"_s, QCoreApplication::applicationFilePath()};
            arguments += QCoreApplication::arguments().mid(1);
            qputenv(kOnBus, "1");
            return QProcess::execute(bus, arguments);
        }
    }
    QApplication app(argc, argv);
    if (qEnvironmentVariable(kPhase) == u"console"_s)
        return runConsole();
    AccountRestoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccountRestoreTest.moc"
