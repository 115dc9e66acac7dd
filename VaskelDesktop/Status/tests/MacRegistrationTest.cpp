/*
 * Drives account registration against fake services and small HTTP servers on the loopback
 * interface, checking the published state together with counts of the side effects. World supplies
 * the callbacks and keeps the counters, while ScriptedRelay answers requests by path and can hold
 * answers back. The hardware identity resolves to nothing, so a registration that gets going ends
 * in a known failure before a relay client is requested, and the identity read count tells how
 * many attempts ran. Sign-in, credential and initial state are set before the call under test. The
 * registration latch is process-wide, so tests wait for it to clear or check that it did.
 */
#include "Status/MacRegistration.h"
#include "Status/PairingRecovery.h"

#include "StatusTestSupport.h"

#include <Account/AccountSession.h>

#include <DaemonProvisionCore/RegistrationLatch.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Credential = MacRegistration::DaemonCredential;
using State = AccountRegistrationState;

namespace VaskelDesktop {
/// The state as QTest prints it in a failed comparison.
char *toString(const AccountRegistrationState &state)
{
    // QTest finds this overload by argument-dependent lookup, which is why it sits in the
    // namespace of the state type. QTest frees the result with delete[], so it has to come from
    // qstrdup. A failure with no candidates prints as its kind number, the message and "(0
    // candidates)".
    return qstrdup(QByteArray::number(int(state.kind)) + ' ' + state.message.toUtf8() + " (" +
                   QByteArray::number(state.candidates.size()) + " candidates)");
}
} // namespace VaskelDesktop

// Data columns travel through QVariant, so the types used in addColumn and QFETCH have to be known
// to the meta-type system.
Q_DECLARE_METATYPE(Credential)
Q_DECLARE_METATYPE(AccountRegistrationState)
Q_DECLARE_METATYPE(MacRegistration::RelayLink)

namespace {

// The text a registration fails with when the hardware identity is absent. Seeing it in a state
// proves that the attempt got as far as the identity read.
const QString kUnidentified =
    u"Nelvar couldn't identify this Mac. Restart it and retry registration."_s;
// The text for a credential that is locked or missing from the keychain. Such a state blocks
// registration instead of starting one, so it goes with zero identity reads.
const QString kUnusable = QString::fromLatin1(MacRegistration::kCredentialUnavailableText);

/// A registration whose relay is never reached: every client it asks for is counted, and the
/// hardware identity is missing (or held back while `identityGate` is set).
struct World
{
    AccountSession session;
    HostPlatform::NetworkSession network;
    Credential credential = Credential::absent();
    // While set, the identity read suspends on this future, which keeps a registration in flight
    // until the test finishes the promise.
    std::optional<QFuture<void>> identityGate;
    int clients = 0;
    // Read at call time by client() and the endpoint service, so a test can point it at its own
    // server after construction, as long as that happens before the first request.
    QString relay = u"http://127.0.0.1:1"_s;
    // A fixed time that moves when a test advances it, so interval rules are checked without real
    // waiting.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    int identityReads = 0;
    QStringList log;

    // Counts the request before building the client, so the counter shows how often a client was
    // wanted even if nothing is sent. The token and device ID stores are new in-memory ones per
    // call, so nothing persists between clients. The client gets a pointer to this World's network
    // session, so World has to outlive it.
    MacRegistration::Client client()
    {
        ++clients;
        return RelayClientCore::RelayClient::create(
            QUrl(relay), RelayClientCore::RelayClient::Credential::keychain(), &network,
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device"_s));
    }

    // The callbacks capture this World by pointer and read its members when called, so later
    // changes to the credential, relay or clock take effect. World must therefore stay in place
    // and outlive the registration, which the tests ensure by declaring it first.
    MacRegistration::Services services()
    {
        MacRegistration::Services s;
        s.session = &session;
        s.credential = [this]() -> QCoro::Task<Credential> {
            Credential current = credential; // co_return would move the member out
            co_return current;
        };
        s.accountClient = [this](QUrl) -> QCoro::Task<MacRegistration::Client> {
            co_return client();
        };
        s.daemonClient = [this](QUrl, QString) { return client(); };
        s.hardwareUUID = [this]() -> QCoro::Task<std::optional<QString>> {
            ++identityReads;
            if (identityGate) {
                // The future is copied into the coroutine frame, so the wait does not depend on
                // the optional member keeping its value.
                const QFuture<void> gate = *identityGate;
                co_await gate;
            }
            // No identity is the outcome even after the gate opens, so a registration released by
            // the gate still ends in failure.
            co_return std::nullopt;
        };
        s.machineName = [] { return u"box"_s; };
        s.completePairing = [](QString, RelayEndpoint) -> QCoro::Task<bool> { co_return false; };
        s.applyDaemonToken = [](QString) -> QCoro::Task<bool> { co_return false; };
        s.endpoint = [this] { return RelayEndpoint::customURL(relay); };
        s.log = [this](const QString &line) { log << line; };
        s.now = [this] { return clock; };
        return s;
    }
};

/// A loopback relay answering by path from `answers` (status line and body); while `holding`,
/// answers wait until `release`.
class ScriptedRelay : public QTcpServer
{
public:
    // Listens on a port picked by the system, so base() is meaningful once construction is done.
    // One readyRead is taken as one whole request.
    ScriptedRelay()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Splitting "GET /api/daemons HTTP/1.1" at the spaces gives the path at index
                    // 1; value() yields an empty array instead of asserting when there is no such
                    // part.
                    const QByteArray path = socket->readAll().split(' ').value(1);
                    paths << path;
                    // The request is queued even when answers go out at once, so held and
                    // immediate answers share the path through release(). The QPointer turns null
                    // if the socket is deleted while its answer is held.
                    waiting << std::pair(QPointer(socket), path);
                    if (!holding)
                        release();
                });
            }
        });
    }

    QString base() const { return u"http://127.0.0.1:%1"_s.arg(serverPort()); }

    void release()
    {
        // The queue is emptied before the loop starts, so a request is answered once and anything
        // queued during the loop cannot disturb the iteration.
        for (const auto &[socket, path] : std::exchange(waiting, {})) {
            if (!socket)
                continue;
            // A path without a script gets a 404 with an empty JSON object, so an unexpected
            // request still ends instead of hanging the client.
            const auto [status, body] = answers.value(path, {"404 Not Found", "{}"});
            socket->write("HTTP/1.1 " + status +
                          "\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Closes the connection after the pending bytes are written, so the answer is not cut
            // off.
            socket->disconnectFromHost();
        }
    }

    QMap<QByteArray, std::pair<QByteArray, QByteArray>> answers;
    QByteArrayList paths;
    bool holding = false;

private:
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> waiting;
};

} // namespace

class MacRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    void retriesOnlyAfterFailureOrNothing_data();
    void retriesOnlyAfterFailureOrNothing();
    void registersOnRequestWithoutCredential();
    void replacesOnlyAnOfferedComputerOnce();
    void asksForPresenceAtMostEveryFiveSeconds();
    void appliesTheProbeOfTheDaemonCredential_data();
    void appliesTheProbeOfTheDaemonCredential();
    void dropsAProbeOvertakenByAnotherAccount();
    void followsAnActiveProbeUpWhileTheDeviceWaits_data();
    void followsAnActiveProbeUpWhileTheDeviceWaits();
};

// The identity read count separates rows that register from rows that merely change or keep the
// state. An absent credential with an idle state is the one combination here that starts a
// registration, and being signed out stops even that.
void MacRegistrationTest::retriesOnlyAfterFailureOrNothing_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<AccountRegistrationState>("state");
    QTest::addColumn<Credential>("credential");
    QTest::addColumn<AccountRegistrationState>("expected");
    QTest::addColumn<int>("identityReads");

    QTest::newRow("active stays, credential and all")
        << true << State::active() << Credential::available(u"t"_s) << State::active() << 0;
    QTest::newRow("replacement offered stays")
        << true << State::replaceNeeded({{3, u"old"_s, std::nullopt}}) << Credential::absent()
        << State::replaceNeeded({{3, u"old"_s, std::nullopt}}) << 0;
    QTest::newRow("locked keychain item") << true << State::failed(u"earlier"_s)
                                          << Credential::locked() << State::failed(kUnusable) << 0;
    QTest::newRow("missing keychain item")
        << true << State::idle() << Credential::missingKeychainItem() << State::failed(kUnusable)
        << 0;
    QTest::newRow("no credential registers")
        << true << State::idle() << Credential::absent() << State::failed(kUnidentified) << 1;
    QTest::newRow("signed out") << false << State::idle() << Credential::absent() << State::idle()
                                << 0;
}

void MacRegistrationTest::retriesOnlyAfterFailureOrNothing()
{
    QFETCH(bool, signedIn);
    QFETCH(AccountRegistrationState, state);
    QFETCH(Credential, credential);
    QFETCH(AccountRegistrationState, expected);
    QFETCH(int, identityReads);
    World world;
    if (signedIn)
        world.session.markSignedIn(7);
    world.credential = credential;
    MacRegistration registration(world.services());
    registration.setState(state);
    QCoro::waitFor(registration.retryAccountRegistration());
    // Polled because the state may settle after the awaited task has returned.
    QTRY_COMPARE_WITH_TIMEOUT(registration.state(), expected, 2000);
    QCOMPARE(world.identityReads, identityReads);
    // The missing identity ends the attempt before a client is requested, so this holds for the
    // registering row as well.
    QCOMPARE(world.clients, 0);
    // The latch outlives this World, so one left in flight would carry over into the next row.
    QVERIFY(!DaemonProvisionCore::RegistrationLatch::shared().isInFlight());
}

void MacRegistrationTest::registersOnRequestWithoutCredential()
{
    World world;
    world.session.markSignedIn(7);
    MacRegistration registration(world.services());
    // An explicit request registers even from the active state, unlike a retry, which leaves that
    // state alone.
    registration.setState(State::active());
    QCoro::waitFor(registration.registerThisMac());
    QTRY_COMPARE_WITH_TIMEOUT(registration.state(), State::failed(kUnidentified), 2000);
    QCOMPARE(world.log, QStringList{u"event=accountRegistrationStarted"_s});
    QCOMPARE(world.clients, 0);

    // An automatic registration after the requested one waits for the next sign-in.
    registration.registerWithoutLocalCredential();
    QCOMPARE(world.identityReads, 1);
    // Forgetting the attempts stands in for the next sign-in here. The same call that left the
    // count at 1 now raises it to 2.
    registration.forgetAttempts();
    registration.registerWithoutLocalCredential();
    QTRY_COMPARE_WITH_TIMEOUT(world.identityReads, 2, 2000);
}

// A replacement is accepted for a computer in the current offer and while no other replacement
// runs. The gate holds the first accepted one at its identity read, which gives the test a stable
// moment to send the duplicate.
void MacRegistrationTest::replacesOnlyAnOfferedComputerOnce()
{
    World world;
    world.session.markSignedIn(7);
    QPromise<void> identity;
    identity.start();
    world.identityGate = identity.future();
    MacRegistration registration(world.services());
    const State offer = State::replaceNeeded({{3, u"old"_s, std::nullopt}});
    registration.setState(offer);

    // The offer lists computer 3, so asking for 4 must neither set the in-flight flag nor read the
    // identity.
    registration.replaceMac(4, u"pw"_s);
    QVERIFY(!registration.macReplacementInFlight());
    QCOMPARE(world.identityReads, 0);

    registration.replaceMac(3, u"pw"_s);
    QVERIFY(registration.macReplacementInFlight());
    // The repeated call arrives while the first is suspended at the gate. A count of 1 right
    // afterwards shows that it was dropped and that the first had reached the identity read before
    // its call returned.
    registration.replaceMac(3, u"pw"_s);
    QCOMPARE(world.identityReads, 1);

    // Finishing the promise resumes the suspended registration from the event loop, so the flag
    // clears later rather than inside this call.
    identity.finish();
    QTRY_VERIFY_WITH_TIMEOUT(!registration.macReplacementInFlight(), 2000);
    QCOMPARE(registration.state(), State::failed(kUnidentified));
    QCOMPARE(world.clients, 0);
}

// One refresh makes two requests, first to learn which daemon this is, then to list the daemons
// and pick its entry. The entry's host facts can override its connected flag, provided they name
// the same daemon.
void MacRegistrationTest::asksForPresenceAtMostEveryFiveSeconds()
{
    // A relay that knows this daemon as 3 and answers from `answers` by path.
    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost));
    QMap<QByteArray, QByteArray> answers{
        {"/api/daemons/whoami", R"({"user_id":7,"daemon_id":3,"revoked":false})"},
        {"/api/daemons", R"([{"id":2,"connected":true},{"id":3,"connected":false,)"
                         R"("lastSeenAt":"2026-12-19T10:00:00.000Z","hostFacts":{"daemonId":3,)"
                         R"("relayState":"connected"}}])"}};
    QByteArrayList paths;
    connect(&relay, &QTcpServer::newConnection, &relay, [&] {
        while (QTcpSocket *socket = relay.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                const QByteArray head = socket->readAll();
                const QByteArray path = head.split(' ').value(1);
                paths << path;
                // Looked up per request, so replacing an entry in the map later changes what the
                // next refresh receives.
                const QByteArray body = answers.value(path);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    World world;
    world.relay = u"http://127.0.0.1:%1"_s.arg(relay.serverPort());
    world.credential = Credential::available(u"daemon-token"_s);
    MacRegistration registration(world.services());
    QSignalSpy published(&registration, &MacRegistration::relayPresenceChanged);
    registration.refreshRelayPresence();
    // The signed-out call must not start the interval either, because the next refresh happens at
    // the same clock time and has to go through.
    QCOMPARE(world.clients, 0); // signed out

    // The daemon's own report about itself wins over the relay's flag.
    world.session.markSignedIn(7);
    registration.refreshRelayPresence();
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, 5000);
    QVERIFY(registration.relayPhoneConnected());
    QCOMPARE(registration.relayPhoneLastSeenAt(),
             std::optional(QDateTime(QDate(2026, 12, 19), QTime(10, 0), Qt::UTC)));
    QCOMPARE(paths, (QByteArrayList{"/api/daemons/whoami", "/api/daemons"}));

    // Within five seconds nothing is asked again.
    world.clock = world.clock.addSecs(3);
    registration.refreshRelayPresence();
    world.clock = world.clock.addSecs(1);
    registration.refreshRelayPresence();
    QCOMPARE(world.clients, 2);

    // A report about another daemon does not count: the entry's own flag does.
    answers["/api/daemons"] = R"([{"id":3,"connected":false,"hostFacts":{"daemonId":9,)"
                              R"("relayState":"connected"}}])";
    // Now exactly 5 seconds have passed since the first refresh, so the limit is inclusive. It
    // also shows that the refused calls at 3 and 4 seconds did not restart the interval.
    world.clock = world.clock.addSecs(1);
    registration.refreshRelayPresence();
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 2, 5000);
    QVERIFY(!registration.relayPhoneConnected());
    QCOMPARE(registration.relayPhoneLastSeenAt(), std::nullopt);
    // Two refreshes with two requests each make four paths.
    QCOMPARE(paths.size(), 4);
}

// The first column of states is what the first check leads to, and the second is where things
// stand after the attempts were forgotten and the check repeated. Account 7 is signed in, so a
// body with user 8 means the credential belongs elsewhere, while the revoked flag decides for the
// matching user.
void MacRegistrationTest::appliesTheProbeOfTheDaemonCredential_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("bootstrap");
    QTest::addColumn<AccountRegistrationState>("first");
    QTest::addColumn<AccountRegistrationState>("second");

    const QByteArray ok = "200 OK";
    QTest::newRow("this account") << ok
                                  << QByteArray(R"({"user_id":7,"daemon_id":3,"revoked":false})")
                                  << false << State::active() << State::active();
    QTest::newRow("revoked") << ok << QByteArray(R"({"user_id":7,"daemon_id":3,"revoked":true})")
                             << false << State::revoked() << State::revoked();
    const State elsewhere =
        State::failed(PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s));
    QTest::newRow("another account")
        << ok << QByteArray(R"({"user_id":8,"daemon_id":3,"revoked":false})") << false << elsewhere
        << elsewhere;
    // A dead credential with the first-computer bootstrap registers once (here it fails for
    // want of an identity); the next such answer before a sign-in keeps it revoked.
    QTest::newRow("401 with bootstrap")
        << QByteArray("401 Unauthorized") << QByteArray(R"({"error":"invalid_token"})") << true
        << State::failed(kUnidentified) << State::revoked();
    QTest::newRow("401 without bootstrap")
        << QByteArray("401 Unauthorized") << QByteArray(R"({"error":"invalid_token"})") << false
        << State::revoked() << State::revoked();
}

// Runs one check, shows that a second is refused, then forgets the attempts and checks again. For
// the bootstrap row it goes on to feed outcomes in directly, since that row needs a second
// dead-credential answer without a sign-in in between.
void MacRegistrationTest::appliesTheProbeOfTheDaemonCredential()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, bootstrap);
    QFETCH(AccountRegistrationState, first);
    QFETCH(AccountRegistrationState, second);
    ScriptedRelay relay;
    relay.answers.insert("/api/daemons/whoami", {status, body});
    World world;
    world.relay = relay.base();
    world.credential = Credential::available(u"daemon-token"_s);
    world.session.markSignedIn(7);
    world.session.setFirstMacBootstrapOffered(bootstrap);
    MacRegistration registration(world.services());
    registration.checkAccountRegistration(u"daemon-token"_s);
    QTRY_COMPARE_WITH_TIMEOUT(registration.state(), first, 5000);
    // Waiting for the latch makes sure the refusal below comes from the once-per-sign-in rule and
    // not from a check that is still running.
    QTRY_VERIFY_WITH_TIMEOUT(!DaemonProvisionCore::RegistrationLatch::shared().isInFlight(), 2000);
    // Once per sign-in: a second check asks nothing.
    registration.checkAccountRegistration(u"daemon-token"_s);
    QCOMPARE(relay.paths.size(), 1);

    registration.forgetAttempts();
    registration.setState(State::idle());
    // An unknown outcome must leave the state as it was, even with the attempts just forgotten.
    registration.applyRegistrationProbe(AccountRegistrationPolicy::Probe::Unknown);
    QCOMPARE(registration.state(), State::idle());
    registration.checkAccountRegistration(u"daemon-token"_s);
    QTRY_COMPARE_WITH_TIMEOUT(relay.paths.size(), 2, 5000);
    if (bootstrap) {
        // The forgotten attempt registers again; an outcome while registering is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(registration.state(), State::failed(kUnidentified), 5000);
        registration.setState(State::registering());
        registration.applyRegistrationProbe(AccountRegistrationPolicy::Probe::Revoked);
        QCOMPARE(registration.state(), State::registering());
        // Leaving the registering state lets the same outcome count. The bootstrap attempt was
        // used up by the check above, so this time the result is revoked rather than another
        // registration.
        registration.setState(State::idle());
        registration.applyRegistrationProbe(AccountRegistrationPolicy::Probe::Revoked);
    }
    QTRY_COMPARE_WITH_TIMEOUT(registration.state(), second, 5000);
}

// The account changes from 7 to 8 while the answer for 7 is held back. If the late answer were
// applied, it would mark the wrong account and use up the check that account 8 is entitled to.
void MacRegistrationTest::dropsAProbeOvertakenByAnotherAccount()
{
    ScriptedRelay relay;
    relay.answers.insert("/api/daemons/whoami",
                         {"200 OK", R"({"user_id":7,"daemon_id":3,"revoked":false})"});
    relay.holding = true;
    World world;
    world.relay = relay.base();
    world.credential = Credential::available(u"daemon-token"_s);
    world.session.markSignedIn(7);
    MacRegistration registration(world.services());
    registration.checkAccountRegistration(u"daemon-token"_s);
    // The request has to reach the relay before the account switches, otherwise the probe would
    // not have been overtaken.
    QTRY_COMPARE_WITH_TIMEOUT(relay.paths.size(), 1, 5000);
    world.session.markSignedIn(8);
    relay.release();
    // The answer counts for nobody, so the next check probes again.
    relay.holding = false;
    // The check is repeated on each poll because calls made before the stale answer has been
    // handled may be refused. The loop ends once a second request has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            registration.checkAccountRegistration(u"daemon-token"_s);
            return relay.paths.size() == 2;
        }(),
        5000);
    // The script still names user 7, which no longer matches the signed-in account 8, so the
    // second probe reports a registration elsewhere.
    QTRY_COMPARE_WITH_TIMEOUT(
        registration.state(),
        State::failed(PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s)), 5000);
}

// An active probe is followed by an approval read, and a pending answer leads on to the link read
// and enrolment. Reinstalling needs a link answer showing a rejection or no session, plus an
// unchanged credential. An unreachable daemon says nothing about its link, so that row enrols
// without reinstalling.
void MacRegistrationTest::followsAnActiveProbeUpWhileTheDeviceWaits_data()
{
    using Link = MacRegistration::RelayLink;
    QTest::addColumn<QString>("approval");
    QTest::addColumn<Link>("link");
    // What changes while the approval is read: "account", "token" or nothing.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("linkReads");
    QTest::addColumn<int>("reinstalls");
    QTest::addColumn<int>("enrolments");

    ControlPlaneCore::LocalRelayStatus linked;
    linked.connected = true;
    linked.daemonSessionId = u"session-1"_s;
    ControlPlaneCore::LocalRelayStatus rejected = linked;
    rejected.connected = false;
    rejected.lastRejectReason = u"invalid_token"_s;
    const ControlPlaneCore::LocalRelayStatus unlinked;
    const Link unreachable = std::unexpected(
        ControlPlaneCore::ControlError(ControlPlaneCore::DaemonUnavailable{u"refused"_s}));

    QTest::newRow("approved: nothing more")
        << u"approved"_s << Link(linked) << QString() << 0 << 0 << 0;
    QTest::newRow("approval unreadable: nothing more")
        << QString() << Link(linked) << QString() << 0 << 0 << 0;
    QTest::newRow("pending, linked: enrols")
        << u"pending"_s << Link(linked) << QString() << 1 << 0 << 1;
    QTest::newRow("pending, link rejected: reinstalls and enrols")
        << u"pending"_s << Link(rejected) << QString() << 1 << 1 << 1;
    QTest::newRow("pending, no relay session: reinstalls and enrols")
        << u"pending"_s << Link(unlinked) << QString() << 1 << 1 << 1;
    QTest::newRow("pending, daemon unreachable: enrols")
        << u"pending"_s << unreachable << QString() << 1 << 0 << 1;
    QTest::newRow("pending, account switched: nothing more")
        << u"pending"_s << Link(rejected) << u"account"_s << 0 << 0 << 0;
    QTest::newRow("pending, credential replaced: enrols without reinstalling")
        << u"pending"_s << Link(rejected) << u"token"_s << 1 << 0 << 1;
}

// The follow-up services are filled in before the registration takes them over, and they record
// into locals. Changes of account or credential happen inside the approval read, so they land
// exactly between the probe and the steps that follow it.
void MacRegistrationTest::followsAnActiveProbeUpWhileTheDeviceWaits()
{
    QFETCH(QString, approval);
    QFETCH(MacRegistration::RelayLink, link);
    QFETCH(QString, meanwhile);
    QFETCH(int, linkReads);
    QFETCH(int, reinstalls);
    QFETCH(int, enrolments);
    ScriptedRelay relay;
    relay.answers.insert("/api/daemons/whoami",
                         {"200 OK", R"({"user_id":7,"daemon_id":3,"revoked":false})"});
    World world;
    world.relay = relay.base();
    world.credential = Credential::available(u"daemon-token"_s);
    world.session.markSignedIn(7);
    MacRegistration::Services s = world.services();
    QList<QUrl> approvalReads;
    s.deviceApproval = [&](QUrl base) -> QCoro::Task<MacRegistration::DeviceApproval> {
        approvalReads << base;
        if (meanwhile == u"account"_s)
            world.session.markSignedIn(8);
        else if (meanwhile == u"token"_s)
            world.credential = Credential::available(u"other-token"_s);
        // An empty approval in the row stands for a failed read, delivered as a relay error with
        // status 500.
        if (approval.isEmpty())
            co_return std::unexpected(RelayClientCore::RelayFailure(
                RelayClientCore::RelayError{500, u"down"_s, std::nullopt, std::nullopt}));
        RelayClientCore::RelayDeviceApproval answer;
        answer.status = approval;
        co_return answer;
    };
    int reads = 0;
    s.daemonRelayLink = [&]() -> QCoro::Task<MacRegistration::RelayLink> {
        ++reads;
        MacRegistration::RelayLink answer = link; // co_return would move it out
        co_return answer;
    };
    int reinstalled = 0;
    s.reinstallService = [&] { ++reinstalled; };
    QStringList enrolled;
    s.enrollThisMac = [&](qint64 account, QUrl base) -> QCoro::Task<> {
        // Under the latch, so no registration starts meanwhile.
        enrolled << u"%1 %2 %3"_s.arg(account)
                        .arg(base.toString())
                        .arg(int(DaemonProvisionCore::RegistrationLatch::shared().isInFlight()));
        co_return;
    };
    MacRegistration registration(std::move(s));
    registration.checkAccountRegistration(u"daemon-token"_s);
    // The active state is expected in the account-switch row too, because the probe is applied
    // before the approval read changes the account.
    QTRY_COMPARE_WITH_TIMEOUT(registration.state(), State::active(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(approvalReads, QList<QUrl>{QUrl(relay.base())}, 5000);
    // The zero counts below mean something once the follow-up has ended, and the cleared latch
    // marks that end.
    QTRY_VERIFY_WITH_TIMEOUT(!DaemonProvisionCore::RegistrationLatch::shared().isInFlight(), 2000);
    QCOMPARE(reads, linkReads);
    QCOMPARE(reinstalled, reinstalls);
    // Builds as many copies of the line as enrolments are expected, so zero gives an empty list.
    // The line reads "7", the relay base and "1", where the last digit shows that the latch was
    // held during enrolment.
    QCOMPARE(enrolled, QStringList(enrolments, u"7 "_s + relay.base() + u" 1"_s));
}

// A core application is enough: the tests need an event loop and sockets but no widgets.
QTEST_GUILESS_MAIN(MacRegistrationTest)

#include "MacRegistrationTest.moc"
