/*
 * Checks when the local servers flag turns on or off and what that does to the page the router
 * shows. A test sets up a fixture, scripts the relay's status and body or the local daemon's
 * answer, and runs refresh() to its end. It then reads the flag, the relay's recorded request
 * lines and the router's selected surface. The flag and the router point at each other, so the
 * fixture owns both and a change in one shows in the other.
 */
#include "MainWindow/LocalServersFeatureFlag.h"

#include "FakeHttpServer.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using FlagMap = QHash<QString, bool>;

namespace {

/// Runs `task` to its end under a deadline; false when it did not finish.
bool finish(QCoro::Task<> task)
{
    // The coroutine writes to these locals through references. It gets them as parameters, not
    // captures, because the lambda object is gone at the end of its statement while parameters
    // live on in the coroutine's frame.
    bool done = false;
    QEventLoop loop;
    [](QCoro::Task<> inner, bool &flag, QEventLoop &l) -> QCoro::Task<> {
        co_await std::move(inner);
        flag = true;
        l.quit();
    }(std::move(task), done, loop);
    // A task that never had to wait has already set the flag here. Its quit() reached a loop that
    // was not running and had no effect, so starting the loop now would sit out the full 5
    // seconds.
    if (!done) {
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done;
}

// Wraps a ready value in a task, since the flag's source for the local answer has to be awaitable.
// It finishes without suspending.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

/// A flag wired to a fake relay, a scripted local daemon answer and a router of its own.
struct Fixture
{
    // Member order matters from here on: base is filled from the relay's port, so the relay must
    // already be listening.
    FakeHttpServer relay;
    QString base = relay.baseURL();
    bool localAnswers = false;
    QNetworkAccessManager network;
    ActiveMachineStore machines;
    // The sources capture the fixture and read localAnswers and base when called, so a test may
    // change either after construction. The router is declared later, so at this point its address
    // may be stored but the router not yet used.
    LocalServersFeatureFlag flag{LocalServersFeatureFlag::Sources{
        [this] { return answer(localAnswers); }, [this] { return base; }, &network, &router}};
    MainWindowRouter router{&flag, &machines};
};

} // namespace

class LocalServersFeatureFlagTest : public QObject
{
    Q_OBJECT

private slots:
    void flagNamesDecide_data();
    void flagNamesDecide();
    void relayAnswersDecide_data();
    void relayAnswersDecide();
    void theRequestDropsACustomPath();
    void aLocalDaemonAnsweringKeepsItOffWithoutAsking();
    void anUnusableBaseAddressAsksNothing_data();
    void anUnusableBaseAddressAsksNothing();
    void turningOffLeavesTheLocalServersPage_data();
    void turningOffLeavesTheLocalServersPage();
};

// Either of the two names is enough when its value is true. A false local_servers_enabled does not
// veto a true localdev_tunnel.
void LocalServersFeatureFlagTest::flagNamesDecide_data()
{
    QTest::addColumn<FlagMap>("flags");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty map") << FlagMap{} << false;
    QTest::newRow("local servers on") << FlagMap{{u"local_servers_enabled"_s, true}} << true;
    QTest::newRow("tunnel stands in when local servers is off")
        << FlagMap{{u"local_servers_enabled"_s, false}, {u"localdev_tunnel"_s, true}} << true;
    QTest::newRow("both off") << FlagMap{{u"local_servers_enabled"_s, false},
                                         {u"localdev_tunnel"_s, false}}
                              << false;
    QTest::newRow("other names do not count") << FlagMap{{u"tunnels"_s, true}} << false;
}

void LocalServersFeatureFlagTest::flagNamesDecide()
{
    // The alias is needed because the comma in QHash<QString, bool> would split the macro's
    // arguments.
    QFETCH(FlagMap, flags);
    QFETCH(bool, enabled);
    QCOMPARE(LocalServersFeatureFlag::isEnabled(flags), enabled);
}

// The body alone decides the result, and a body that does not have the expected shape counts as
// off.
void LocalServersFeatureFlagTest::relayAnswersDecide_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("flag on") << 200 << QByteArray(R"({"flags":{"local_servers_enabled":true}})")
                             << true;
    QTest::newRow("tunnel on") << 200
                               << QByteArray(R"({"flags":{"local_servers_enabled":false,)"
                                             R"("localdev_tunnel":true}})")
                               << true;
    QTest::newRow("empty flags") << 200 << QByteArray(R"({"flags":{}})") << false;
    // An error status with a readable body still turns the flag on, so adding a status check to
    // the refresh would fail this row.
    QTest::newRow("status 500 is not examined")
        << 500 << QByteArray(R"({"flags":{"local_servers_enabled":true}})") << true;
    QTest::newRow("no flags object")
        << 200 << QByteArray(R"({"local_servers_enabled":true})") << false;
    // One value that is not a boolean spoils the whole map: local_servers_enabled is true here,
    // yet the result is off.
    QTest::newRow("a flag that is text") << 200
                                         << QByteArray(R"({"flags":{"local_servers_enabled":)"
                                                       R"(true,"localdev_tunnel":"yes"}})")
                                         << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
}

void LocalServersFeatureFlagTest::relayAnswersDecide()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, enabled);

    Fixture fixture;
    fixture.relay.status = status;
    fixture.relay.body = body;
    fixture.flag.setEnabled(!enabled); // so the result is a real change
    QVERIFY(finish(fixture.flag.refresh()));
    QCOMPARE(fixture.flag.enabled(), enabled);
    // Comparing the whole list also proves that one refresh sends exactly one request.
    QCOMPARE(fixture.relay.requestLines,
             QStringList{u"GET /api/feature-flags?platform=linux HTTP/1.1"_s});
}

// Only the host and port of the base address are kept. With /custom/base/ appended to it, the
// request still goes to /api/feature-flags at the root.
void LocalServersFeatureFlagTest::theRequestDropsACustomPath()
{
    Fixture fixture;
    fixture.base = fixture.relay.baseURL() + u"/custom/base/"_s;
    fixture.relay.body = R"({"flags":{"local_servers_enabled":true}})";
    QVERIFY(finish(fixture.flag.refresh()));
    QVERIFY(fixture.flag.enabled());
    QCOMPARE(fixture.relay.requestLines,
             QStringList{u"GET /api/feature-flags?platform=linux HTTP/1.1"_s});
}

void LocalServersFeatureFlagTest::aLocalDaemonAnsweringKeepsItOffWithoutAsking()
{
    Fixture fixture;
    // The relay would say on, so an off result can only come from the local answer.
    fixture.relay.body = R"({"flags":{"local_servers_enabled":true}})";
    fixture.flag.setEnabled(true);
    fixture.router.select(u"local-servers"_s);
    fixture.localAnswers = true;

    QVERIFY(finish(fixture.flag.refresh()));
    QVERIFY(!fixture.flag.enabled());
    QVERIFY(fixture.relay.requestLines.isEmpty());
    QCOMPARE(fixture.router.selectedSurface(), u"local-servers"_s); // the page is not left
}

// The second row has a space in the host and a port above 65535, so it cannot be parsed as a valid
// address.
void LocalServersFeatureFlagTest::anUnusableBaseAddressAsksNothing_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("empty") << QString();
    QTest::newRow("malformed") << u"http://exa mple.com:99999"_s;
}

void LocalServersFeatureFlagTest::anUnusableBaseAddressAsksNothing()
{
    QFETCH(QString, base);
    Fixture fixture;
    // Replaces the relay's address before the refresh. The relay goes on listening, so its empty
    // request list is real evidence.
    fixture.base = base;
    fixture.flag.setEnabled(true);
    fixture.router.select(u"local-servers"_s);

    QVERIFY(finish(fixture.flag.refresh()));
    QVERIFY(!fixture.flag.enabled());
    QVERIFY(fixture.relay.requestLines.isEmpty());
    // The flag went from on to off but the page stays, unlike after a relay that was asked and
    // failed or said no.
    QCOMPARE(fixture.router.selectedSurface(), u"local-servers"_s);
}

// A dropped connection and an answer without the flag must end the same way.
void LocalServersFeatureFlagTest::turningOffLeavesTheLocalServersPage_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no answer") << true << QByteArray();
    QTest::newRow("flag off") << false << QByteArray(R"({"flags":{}})");
}

void LocalServersFeatureFlagTest::turningOffLeavesTheLocalServersPage()
{
    QFETCH(bool, drop);
    QFETCH(QByteArray, body);
    Fixture fixture;
    fixture.relay.dropConnections = drop;
    fixture.relay.body = body;
    fixture.flag.setEnabled(true);
    fixture.router.select(u"local-servers"_s);
    // Attached after setEnabled(true), so the count below holds only the change made by the
    // refresh.
    QSignalSpy changes(&fixture.flag, &LocalServersFeatureFlag::enabledChanged);

    QVERIFY(finish(fixture.flag.refresh()));
    QVERIFY(!fixture.flag.enabled());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fixture.router.selectedSurface(), u"terminal-viewer"_s);
}

QTEST_GUILESS_MAIN(LocalServersFeatureFlagTest)

#include "LocalServersFeatureFlagTest.moc"
