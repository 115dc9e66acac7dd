/*
 * Checks how the Accessibility request and the automation switch wait for the daemon's control
 * socket, and what the user is told when they fail. A fake host records starts, alerts and the
 * failure flag. The ping and the request are either replaced by scripted coroutines or sent for
 * real to a fake daemon on a local socket. Pauses are recorded instead of slept, so that long
 * waits can be counted exactly and cost no time.
 */
#include "Status/AccessibilityRequest.h"

#include "FakeSetupActionHost.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>
#include <TerminalViewerCore/CancellableSleep.h>

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;
using SetupTestSupport::finishWithin;

namespace {

using OptionalAge = std::optional<double>;
/// The scripted outcome of the request: absent succeeds, a text fails with it.
using RequestOutcome = std::optional<QString>;

// The alerts are compared as whole texts, blank lines included, so a change of wording must be
// made here too.
const QString kUnreachable =
    u"Nelvar couldn't reach its background service to request Accessibility.\n\n"
    u"Give it a few seconds and try again; restart Nelvar if it persists."_s;

// The error text stands as a paragraph of its own between the two fixed ones.
QString requestFailed(const QString &error)
{
    return u"Nelvar's Accessibility request didn't reach its background service.\n\n"_s + error +
           u"\n\nGive it a few seconds and try again; restart Nelvar if it persists."_s;
}

/// A host, instant pauses that are recorded, and the operations on a given socket path.
struct Fixture
{
    // `host` and `pauses` are declared before `request` because the request is built with a
    // reference to the host and with a sleep function that writes into `pauses`.
    FakeSetupActionHost host;
    QList<std::chrono::milliseconds> pauses;
    AccessibilityRequest request;

    // The default path leads to no socket; it suits tests that override both the ping and the
    // request.
    explicit Fixture(const QString &socketPath = u"/nonexistent/control.sock"_s)
        : request(host, services(socketPath))
    {}

    AccessibilityRequest::Services services(const QString &socketPath)
    {
        AccessibilityRequest::Services services;
        services.socketPath = [socketPath] { return socketPath; };
        services.controlToken = [] { return std::optional<QString>(u"tok"_s); };
        // Ends without suspending. The caller goes on to its next ping at once, and the list keeps
        // the length it asked for.
        services.sleep = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            pauses << pause;
            co_return;
        };
        return services;
    }

    /// Pings fail until the `readyAt`-th (never with 0); every ping counted.
    int pings = 0;
    void answerPingAt(int readyAt)
    {
        request.setControlSocketPingOverride([this, readyAt]() -> QCoro::Task<bool> {
            ++pings;
            // Once reached, readiness lasts: with `readyAt` 3, pings one and two give false, and
            // the third and later ones true.
            co_return readyAt > 0 && pings >= readyAt;
        });
    }

    int requests = 0;
    void answerRequestWith(RequestOutcome outcome)
    {
        // Replaces the exchange over the socket, so `requests` counts how often the code got past
        // the wait for the socket.
        request.setAccessibilityRequestOverride(
            [this, outcome]() -> QCoro::Task<std::expected<void, QString>> {
                ++requests;
                if (outcome)
                    co_return std::unexpected(*outcome);
                co_return {};
            });
    }
};

/// Answers "ping" and "enable-macos-automation", and "request-accessibility" with `reply` and
/// the request's id (absent: a failure line with `error`); one reply per connection.
void serve(FakeDaemon &daemon, std::optional<QJsonObject> reply, const QString &error = {})
{
    // The handler runs after `serve` has returned, so it captures copies of the reply and the
    // error.
    daemon.setHandler([reply, error](FakeDaemon::Peer &peer, const QJsonObject &line) {
        const QString cmd = line.value(u"cmd"_s).toString();
        if (cmd == u"ping"_s)
            peer.send(FakeDaemon::okReply(line, QJsonObject{{u"alive"_s, true}, {u"ts"_s, 1}}));
        else if (cmd == u"enable-macos-automation"_s)
            peer.send(FakeDaemon::okReply(line, QJsonObject{{u"enabled"_s, true}}));
        else if (reply) {
            // The scripted reply is shared by all calls of the handler, so the id goes into a
            // copy.
            QJsonObject answer = *reply;
            answer.insert(u"id"_s, line.value(u"id"_s));
            peer.send(answer);
        } else
            peer.send(FakeDaemon::errorReply(line, error));
        peer.close();
    });
}

// The command names in order of arrival, over all connections.
QStringList commands(const FakeDaemon &daemon)
{
    QStringList seen;
    for (const QJsonObject &line : daemon.receivedLines())
        seen << line.value(u"cmd"_s).toString();
    return seen;
}

} // namespace

Q_DECLARE_METATYPE(OptionalAge)
Q_DECLARE_METATYPE(RequestOutcome)

class AccessibilityRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void socketWaitFollowsTheDaemonsAge_data();
    void socketWaitFollowsTheDaemonsAge();
    void newRequestClearsTheFailureAtOnce();
    void requestOutcomes_data();
    void requestOutcomes();
    void requestThroughTheSocket_data();
    void requestThroughTheSocket();
    void automationWaitsForTheSocket_data();
    void automationWaitsForTheSocket();
};

void AccessibilityRequestTest::socketWaitFollowsTheDaemonsAge_data()
{
    QTest::addColumn<OptionalAge>("age");
    QTest::addColumn<int>("readyAt");
    QTest::addColumn<int>("pings");
    QTest::addColumn<bool>("ready");

    // Counts are for pings 300 ms apart. Eleven pings have ten pauses, 3 s in all; 101 have a
    // hundred, 30 s. At an age of 20 s, 35 pings have 34 pauses, 10.2 s, the first multiple of 300
    // ms to reach 10 s. The rows fit a wait of 30 s less the daemon's age, but at least 3 s; an
    // unknown age counts as old.
    QTest::newRow("answers at once") << OptionalAge(100) << 1 << 1 << true;
    QTest::newRow("answers at the third ping") << OptionalAge(100) << 3 << 3 << true;
    QTest::newRow("answers at the last allowed ping") << OptionalAge(100) << 11 << 11 << true;
    QTest::newRow("old daemon never answers") << OptionalAge(100) << 0 << 11 << false;
    QTest::newRow("unknown age never answers") << OptionalAge() << 0 << 11 << false;
    QTest::newRow("20 s old daemon never answers") << OptionalAge(20) << 0 << 35 << false;
    QTest::newRow("fresh daemon never answers") << OptionalAge(0) << 0 << 101 << false;
}

void AccessibilityRequestTest::socketWaitFollowsTheDaemonsAge()
{
    QFETCH(OptionalAge, age);
    QFETCH(int, readyAt);
    QFETCH(int, pings);
    QFETCH(bool, ready);
    Fixture f;
    f.host.processAge = age;
    f.answerPingAt(readyAt);

    // An optional without a value equals neither true nor false, so a wait that gives no result
    // fails the comparison below.
    const std::optional<bool> answered =
        ControlPlaneCore::Testing::finishWithin(f.request.waitForControlSocket());

    QCOMPARE(answered, std::optional<bool>(ready));
    QCOMPARE(f.pings, pings);
    // Pauses lie between pings, with none after the last: three pings give two pauses, and an
    // answer to the first ping gives none.
    QCOMPARE(f.pauses, QList<std::chrono::milliseconds>(pings - 1, 300ms));
}

void AccessibilityRequestTest::newRequestClearsTheFailureAtOnce()
{
    Fixture f;
    // Starts with the flag already raised, as a failed earlier request leaves it.
    f.host.accessibilityFailures = {true};
    // A ping that takes a while, so the request is still waiting when the flag is checked.
    f.request.setControlSocketPingOverride([]() -> QCoro::Task<bool> {
        auto pause = TerminalViewerCore::sleepFor(50ms, {});
        co_await std::move(pause);
        co_return true;
    });
    f.answerRequestWith(std::nullopt);

    // A `QCoro::Task` starts running when it is called, so everything up to the first real
    // suspension, here inside the ping, has happened when this line returns.
    QCoro::Task<> running = f.request.requestAccessibility();

    QVERIFY(!running.isReady());
    QCOMPARE(f.host.accessibilityFailures, (QList<bool>{true, false}));
    QVERIFY(finishWithin(std::move(running)));
    // Success adds no second entry: the flag was cleared at the start and is left alone at the
    // end.
    QCOMPARE(f.host.accessibilityFailures, (QList<bool>{true, false}));
    QCOMPARE(f.requests, 1);
}

void AccessibilityRequestTest::requestOutcomes_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("readyAt");
    QTest::addColumn<RequestOutcome>("outcome");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<bool>("failed");

    // A stopped daemon is started once and then pinged until it answers, here at the fourth ping.
    // With a socket that stays silent the request itself is not sent, hence 1 start and 0
    // requests.
    QTest::newRow("stopped daemon is started, then asked")
        << false << 4 << RequestOutcome() << 1 << 1 << QStringList() << false;
    QTest::newRow("running daemon is asked at once")
        << true << 1 << RequestOutcome() << 0 << 1 << QStringList() << false;
    QTest::newRow("socket never answers")
        << false << 0 << RequestOutcome() << 1 << 0 << QStringList{kUnreachable} << true;
    QTest::newRow("request fails")
        << true << 1 << RequestOutcome(u"request timed out: request-accessibility"_s) << 0 << 1
        << QStringList{requestFailed(u"request timed out: request-accessibility"_s)} << true;
}

void AccessibilityRequestTest::requestOutcomes()
{
    QFETCH(bool, running);
    QFETCH(int, readyAt);
    QFETCH(RequestOutcome, outcome);
    QFETCH(int, starts);
    QFETCH(int, requests);
    QFETCH(QStringList, alerts);
    QFETCH(bool, failed);
    Fixture f;
    f.host.running = running;
    f.answerPingAt(readyAt);
    f.answerRequestWith(outcome);

    QVERIFY(finishWithin(f.request.requestAccessibility()));

    QCOMPARE(f.host.daemonStarts, starts);
    QCOMPARE(f.requests, requests);
    QCOMPARE(f.host.alerts, alerts);
    QCOMPARE(f.host.accessibilityRequestFailed(), failed);
    // The first change is a clearing even in the rows that end in failure; the line above checks
    // the state at the end.
    QCOMPARE(f.host.accessibilityFailures.first(), false);
}

void AccessibilityRequestTest::requestThroughTheSocket_data()
{
    QTest::addColumn<std::optional<QJsonObject>>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("alerts");

    // Builds a success line without an id, which `serve` adds from the request it answers.
    const auto reply = [](const QJsonObject &data) {
        return QJsonObject{{u"ok"_s, true}, {u"data"_s, data}};
    };
    QTest::newRow("not trusted yet")
        << std::optional(reply({{u"trusted"_s, false}})) << QString() << QStringList();
    // A missing `trusted` is accepted like false, whereas one of the wrong type, as in the last
    // row, counts as a failure.
    QTest::newRow("reply without trusted")
        << std::optional(reply({})) << QString() << QStringList();
    QTest::newRow("daemon does not know the command")
        << std::optional<QJsonObject>() << u"unknown command: request-accessibility"_s
        << QStringList{requestFailed(u"unknown command: request-accessibility"_s)};
    // The "?" marks a row whose alert is checked for its "protocol error: " part alone, because
    // the rest is the parser's own wording.
    QTest::newRow("unreadable reply")
        << std::optional(reply({{u"trusted"_s, u"yes"_s}})) << QString() << QStringList{u"?"_s};
}

void AccessibilityRequestTest::requestThroughTheSocket()
{
    QFETCH(std::optional<QJsonObject>, reply);
    QFETCH(QString, error);
    QFETCH(QStringList, alerts);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    serve(daemon, reply, error);
    Fixture f(daemon.socketPath());

    QVERIFY(finishWithin(f.request.requestAccessibility()));

    // No ping override is set here, so the wait for the socket also goes through the fake daemon
    // and its ping must come first.
    QCOMPARE(commands(daemon), (QStringList{u"ping"_s, u"request-accessibility"_s}));
    const QJsonObject sent = daemon.receivedLines().last();
    // The arguments are sent as an empty object; a missing `args` would read as undefined and fail
    // this comparison.
    QCOMPARE(sent.value(u"args"_s), QJsonValue(QJsonObject()));
    QCOMPARE(sent.value(u"token"_s), QJsonValue(u"tok"_s));
    if (alerts == QStringList{u"?"_s}) {
        QCOMPARE(f.host.alerts.size(), 1);
        QVERIFY2(f.host.alerts.first().contains(u"\n\nprotocol error: "_s),
                 qPrintable(f.host.alerts.first()));
    } else {
        QCOMPARE(f.host.alerts, alerts);
    }
    // The flag and the alert go together: one must not appear without the other.
    QCOMPARE(f.host.accessibilityRequestFailed(), !alerts.isEmpty());
}

void AccessibilityRequestTest::automationWaitsForTheSocket_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QStringList>("commands");

    QTest::newRow("socket answers") << true << QStringList{u"ping"_s, u"enable-macos-automation"_s};
    QTest::newRow("socket never answers") << false << QStringList();
}

void AccessibilityRequestTest::automationWaitsForTheSocket()
{
    QFETCH(bool, listening);
    QFETCH(QStringList, commands);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    serve(daemon, std::nullopt, u"unused"_s);
    // In the refusing case the daemon still listens, but on another path, so its list of received
    // lines stays empty.
    Fixture f(listening ? daemon.socketPath() : daemon.refusingSocketPath());
    // The daemon is reported as stopped, yet the checks below expect no start: this operation
    // waits for a daemon and leaves starting it to others.
    f.host.running = false;

    QVERIFY(finishWithin(f.request.enableAutomationWhenDaemonReady()));

    // The fetched column `commands` hides the helper of the same name, hence the `::`.
    QCOMPARE(::commands(daemon), commands);
    // Ten pauses mean eleven tries. Giving up is silent: no alert is shown and the failure flag is
    // not touched.
    QCOMPARE(f.pauses.size(), listening ? 0 : 10);
    QCOMPARE(f.host.daemonStarts, 0);
    QCOMPARE(f.host.alerts, QStringList());
    QCOMPARE(f.host.accessibilityFailures, QList<bool>());
}

QTEST_GUILESS_MAIN(AccessibilityRequestTest)

#include "AccessibilityRequestTest.moc"
