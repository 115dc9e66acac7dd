/*
 * Drives a presence watch against a fake HTTP relay and checks the offline reason that its
 * measurements lead to. Each test sets the relay's answer first and then gives the watch a scope,
 * which is what starts its requests; the answers arrive through the event loop, so results are
 * awaited with timeouts. The watch keeps two measurements, whether the relay answers and whether
 * the remote machine is reachable, and the reason is recomputed from both whenever they change. A
 * refused credential, a scope in the background and an awaited remeasurement each have their own
 * test.
 */
#include "MainWindow/RemotePresenceWatch.h"

#include "FakeHttpServer.h"
#include "MainWindow/DesktopOfflineReason.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

Q_DECLARE_METATYPE(std::optional<DesktopOfflineReason>)

namespace {

// The machine the scope watches. It has to match the id 4 in the faked machine lists and the 4 in
// the presence event `[4]`; an event with `[3,5]` therefore leaves it out.
constexpr qint64 kRemote = 4;

/// The reason the main window derives for the remote machine from the watch now.
std::optional<DesktopOfflineReason> reasonOf(const RemotePresenceWatch &watch)
{
    // The first three inputs are fixed, so a change in the result can come only from the watch's
    // two measurements.
    return DesktopOfflineReasons::offlineReason(
        {false, std::nullopt, true, watch.relayReachable(), watch.remoteReachable()});
}

// Member order matters here: the watch is declared last and so destroyed first, while the session,
// the relay and the list its handlers use still exist.
struct WatchFixture
{
    FakeHttpServer relay;
    HostPlatform::NetworkSession session;
    QStringList reasons; ///< every reason the watch's measurements gave, in order
    // The watch gets a factory rather than a finished client, and the relay's address is read when
    // the factory runs. The user token and device id stay in memory, so a test leaves nothing
    // stored behind.
    RemotePresenceWatch watch{[this] {
        return RelayClientCore::RelayClient::create(
            QUrl(relay.baseURL()), RelayClientCore::RelayClient::Credential::token(u"t"_s),
            &session, std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(u"t"_s),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device"_s));
    }};

    WatchFixture()
    {
        // Records a reason at each change because some last only briefly; a test can then look for
        // one that has already been replaced. No reason at all is written as "online".
        QObject::connect(&watch, &RemotePresenceWatch::measurementsChanged, &watch, [this] {
            const std::optional<DesktopOfflineReason> reason = reasonOf(watch);
            reasons << (reason ? DesktopOfflineReasons::keyPrefix(*reason) : u"online"_s);
        });
    }

    RemotePresenceWatch::Scope scope(bool foreground = true) const
    {
        return {42, kRemote, relay.baseURL(), foreground};
    }
};

} // namespace

// The class is defined in a source file, so the moc output has to be included at the end of that
// file for its slots to be found.
class RemotePresenceWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void measurementsGiveTheReason_data();
    void measurementsGiveTheReason();
    void aRefusedCredentialIsNotAReconnect_data();
    void aRefusedCredentialIsNotAReconnect();
    void nothingIsAskedOutOfScope();
    void remeasuringLastsUntilTheRelayAnswered();
};

void RemotePresenceWatchTest::measurementsGiveTheReason_data()
{
    QTest::addColumn<int>("daemonsStatus");
    QTest::addColumn<QByteArray>("daemons");
    QTest::addColumn<QByteArray>("presence");
    QTest::addColumn<QString>("reason"); // after the stream's first event
    // The list and the stream contradict each other in the first two rows, and the stream wins:
    // "connected" is true here, yet `[3,5]` lacks 4 and the machine counts as offline. In the next
    // row it is false, yet `[4]` gives online.
    QTest::newRow("presence lacks the machine")
        << 200 << QByteArray(R"([{"id":4,"connected":true,"revoked":false}])")
        << QByteArray("event: daemon-presence\ndata: [3,5]\n\n") << u"offline.mac"_s;
    QTest::newRow("presence has the machine")
        << 200 << QByteArray(R"([{"id":4,"connected":false,"revoked":false}])")
        << QByteArray("event: daemon-presence\ndata: [4]\n\n") << u"online"_s;
    // A failing machine list does not hide what the stream reports: the reason starts as the
    // relay's failure and becomes online once the event names machine 4.
    QTest::newRow("relay fails, stream has it")
        << 500 << QByteArray(R"({"error":"down"})")
        << QByteArray("event: daemon-presence\ndata: [4]\n\n") << u"online"_s;
}

void RemotePresenceWatchTest::measurementsGiveTheReason()
{
    QFETCH(int, daemonsStatus);
    QFETCH(QByteArray, daemons);
    QFETCH(QByteArray, presence);
    QFETCH(QString, reason);
    WatchFixture fixture;
    // Requests for "pane-status" get the event stream and all others the machine list. Both
    // returns spell out the pair type because a lambda needs one deduced return type.
    fixture.relay.answer = [&](const QString &line) {
        if (line.contains(u"pane-status"_s))
            return std::pair<int, QByteArray>(200, presence);
        return std::pair<int, QByteArray>(daemonsStatus, daemons);
    };
    QCOMPARE(reasonOf(fixture.watch), std::optional(DesktopOfflineReason::Reconnecting));
    fixture.watch.setScope(fixture.scope());
    // Before any measurement the remote machine reads as reconnecting.
    QCOMPARE(reasonOf(fixture.watch), std::optional(DesktopOfflineReason::Reconnecting));
    // Searches the whole history instead of the current reason, since the faked stream ends after
    // its one event and the expected reason may already be gone.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.reasons.contains(reason), 5000);
    if (daemonsStatus != 200)
        QCOMPARE(fixture.reasons.first(), u"offline.relay"_s);
    // The stream's end reads as reconnecting again until it is reopened.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.reasons.last() == u"offline.reconnecting"_s, 5000);
}

void RemotePresenceWatchTest::aRefusedCredentialIsNotAReconnect_data()
{
    // True refuses the machine list, false the presence stream; the other of the two requests is
    // answered with 200.
    QTest::addColumn<bool>("fromDaemons");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("identityStatus"); // the relay's answer to "who am I"
    QTest::newRow("daemons list 401, token revoked") << true << 401 << 401;
    // A 403 on the list with a 200 for the identity means the credential is rejected but the
    // account stays signed in.
    QTest::newRow("daemons list 403, token still good") << true << 403 << 200;
    QTest::newRow("presence stream 401, token revoked") << false << 401 << 401;
}

void RemotePresenceWatchTest::aRefusedCredentialIsNotAReconnect()
{
    QFETCH(bool, fromDaemons);
    QFETCH(int, status);
    QFETCH(int, identityStatus);
    WatchFixture fixture;
    fixture.relay.answer = [&](const QString &line) {
        if (line.contains(u"/api/auth/me"_s))
            return std::pair<int, QByteArray>(identityStatus, QByteArray(R"({"id":42})"));
        const bool presence = line.contains(u"pane-status"_s);
        // With `fromDaemons` true, the list request gives false != true and is refused, while the
        // stream request gives true != true and passes. With it false, the two swap.
        if (presence != fromDaemons)
            return std::pair<int, QByteArray>(status, QByteArray(R"({"error":"token revoked"})"));
        return std::pair<int, QByteArray>(200, QByteArray(R"([{"id":4,"connected":true}])"));
    };
    // Both spies are attached before the scope is set, so no signal can be missed.
    QSignalSpy rejected(&fixture.watch, &RemotePresenceWatch::credentialRejected);
    QSignalSpy signedOut(&fixture.watch, &RemotePresenceWatch::identityRejected);
    fixture.watch.setScope(fixture.scope());
    QTRY_COMPARE_WITH_TIMEOUT(rejected.count(), 1, 5000);
    // The account's identity is checked once: only a token the relay refuses signs it out.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.relay.requestLines.filter(u"/api/auth/me"_s).size() == 1,
                             5000);
    QTRY_COMPARE_WITH_TIMEOUT(signedOut.count(), identityStatus == 401 ? 1 : 0, 2000);
    // A refusal must read as a relay problem, not as reconnecting, and the watch must have
    // stopped.
    QCOMPARE(reasonOf(fixture.watch), std::optional(DesktopOfflineReason::Relay));
    QVERIFY(!fixture.watch.isWatching());
    // Delivers what is still pending, so that the count taken next is a settled baseline for the
    // repeated scope.
    QCoreApplication::processEvents();
    const int requests = fixture.relay.requestLines.size();
    // The same scope again does not ask again; only a new scope does.
    fixture.watch.setScope(fixture.scope());
    QCoreApplication::processEvents();
    QCOMPARE(fixture.relay.requestLines.size(), requests);
}

void RemotePresenceWatchTest::nothingIsAskedOutOfScope()
{
    WatchFixture fixture;
    fixture.relay.answer = [](const QString &) {
        return std::pair<int, QByteArray>(200, QByteArray("[]"));
    };
    // In the background (the window closed) nothing is asked.
    fixture.watch.setScope(fixture.scope(false));
    // Runs the event loop once so that a request, had one been queued, could go out before the
    // check.
    QCoreApplication::processEvents();
    QVERIFY(fixture.relay.requestLines.isEmpty());
    QVERIFY(!fixture.watch.isWatching());
    // Back in front: it asks again.
    fixture.watch.setScope(fixture.scope(true));
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.relay.requestLines.isEmpty(), 5000);
    fixture.watch.setScope(fixture.scope(false));
    // Leaving the foreground stops the watch within the call itself, with no event loop turn, and
    // the reason falls back to reconnecting.
    QVERIFY(!fixture.watch.isWatching());
    QCOMPARE(reasonOf(fixture.watch), std::optional(DesktopOfflineReason::Reconnecting));
}

void RemotePresenceWatchTest::remeasuringLastsUntilTheRelayAnswered()
{
    WatchFixture fixture;
    fixture.relay.answer = [](const QString &line) {
        if (line.contains(u"pane-status"_s))
            return std::pair<int, QByteArray>(200, QByteArray("event: daemon-presence\ndata: [4]\n\n"));
        return std::pair<int, QByteArray>(200, QByteArray(R"([{"id":4,"connected":true}])"));
    };
    // A QCoro task starts running when called and goes on after the returned task is discarded, so
    // the flag tells whether the wait is over. The closure and the flag passed by reference must
    // outlive the suspended coroutine.
    const auto remeasured = [&fixture](bool &done) -> QCoro::Task<> {
        co_await fixture.watch.remeasure();
        done = true;
    };

    // Nothing to watch: over at once, nothing asked.
    fixture.watch.setScope(fixture.scope(false));
    bool idle = false;
    remeasured(idle);
    // Checked without running the event loop: with nothing to watch, the await must finish within
    // the call.
    QVERIFY(idle);
    QVERIFY(fixture.relay.requestLines.isEmpty());

    // Watching: over once the machines fetch came back, its value already in place.
    fixture.watch.setScope(fixture.scope());
    std::optional<bool> relayAtEnd;
    // Reads the value at the moment the signal fires, which proves it is stored before the fetch
    // is announced as settled. The connection stays in place and serves the last measurement too.
    QObject::connect(&fixture.watch, &RemotePresenceWatch::fetchSettled, &fixture.watch,
                     [&] { relayAtEnd = fixture.watch.relayReachable(); });
    bool answered = false;
    remeasured(answered);
    QVERIFY(!answered);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    QCOMPARE(relayAtEnd, std::optional(true));

    // Dropped while it waits (the window went to the background): over too.
    bool dropped = false;
    remeasured(dropped);
    QVERIFY(!dropped);
    // Baseline for telling later that the dropped fetch still reached the relay.
    const qsizetype asked = fixture.relay.requestLines.size();
    fixture.watch.setScope(fixture.scope(false));
    QTRY_VERIFY_WITH_TIMEOUT(dropped, 2000);

    // The dropped fetch is answered all the same; a measurement after it ends as the first.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.relay.requestLines.size() > asked, 5000);
    fixture.watch.setScope(fixture.scope());
    // Clears the earlier result, so the final comparison can pass only on a value from a fetch
    // that settles after this point.
    relayAtEnd.reset();
    bool again = false;
    remeasured(again);
    QTRY_VERIFY_WITH_TIMEOUT(again, 5000);
    QCOMPARE(relayAtEnd, std::optional(true));
    fixture.watch.setScope(fixture.scope(false));
}

QTEST_GUILESS_MAIN(RemotePresenceWatchTest)

#include "RemotePresenceWatchTest.moc"
