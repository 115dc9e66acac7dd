#include "MainWindow/MainWindowOwnerConversationObserver.h"

#include "Account/AccountSession.h"
#include "App/AppLifecycleGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/LauncherEntryBadge.h"
#include "MainWindow/OwnerConversationStore.h"
#include "MainWindow/SidebarBadgeCounts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr auto kRealm = "https://relay.example.com";

QJsonObject relayStatusWith(const QString &accountId, qint64 daemonId, const QString &realm)
{
    return {
        {u"connected"_s, true},
        {u"localExecutionIdentity"_s,
         QJsonObject{{u"accountId"_s, accountId}, {u"daemonId"_s, daemonId}, {u"realm"_s, realm}}}};
}

QCoro::Task<std::optional<QJsonObject>> answer(std::optional<QJsonObject> status)
{
    co_return status;
}

/// Collects the launcher entry signals seen on a bus.
class LauncherListener : public QObject
{
    Q_OBJECT
public:
    QList<QVariantMap> updates;
public slots:
    void update(const QString &, const QVariantMap &properties) { updates << properties; }
};

struct ObserverFixture
{
    bool foreground = true;
    AccountSession session;
    ActiveMachineStore machines;
    AppLifecycleGate lifecycle{
        AppLifecycleGate::Host{[] { return AppLifecycleGate::ApplicationState::Active; },
                               [this] {
                                   return QList<AppLifecycleGate::WindowFacts>{
                                       {this, false, foreground, false, foreground}};
                               }}};
    SidebarBadgeCounts badges;
    OwnerConversationStore store;
    std::optional<QJsonObject> status;
    std::unique_ptr<MainWindowOwnerConversationObserver> observer;

    explicit ObserverFixture(std::shared_ptr<LauncherEntryBadge> launcher = {})
    {
        lifecycle.handle(AppLifecycleGate::Notice::WindowChanged);
        MainWindowOwnerConversationObserver::Objects objects;
        objects.store = &store;
        objects.session = &session;
        objects.machines = &machines;
        objects.lifecycle = &lifecycle;
        objects.badges = &badges;
        objects.launcher = launcher ? launcher
                                    : std::make_shared<LauncherEntryBadge>(
                                          QDBusConnection(u"none"_s), u"test.desktop"_s);
        objects.relayStatus = [this] { return answer(status); };
        objects.realm = [] { return QString::fromLatin1(kRealm); };
        observer = std::make_unique<MainWindowOwnerConversationObserver>(std::move(objects));
    }

    void setForeground(bool value)
    {
        foreground = value;
        lifecycle.handle(AppLifecycleGate::Notice::WindowChanged);
    }
};

} // namespace

class MainWindowOwnerConversationObserverTest : public QObject
{
    Q_OBJECT

private slots:
    void identityMatches_data();
    void identityMatches();
    void theSourceFollowsAccountAndMachine();
    void refreshRequestsReachOnlyTheirSource_data();
    void refreshRequestsReachOnlyTheirSource();
    void unreadCountReachesRailAndLauncher();
};

void MainWindowOwnerConversationObserverTest::identityMatches_data()
{
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<qint64>("daemon"); // 0: no match
    const QString account = QString::fromLatin1(kRealm) + u"#user:42"_s;
    QTest::newRow("matching") << relayStatusWith(account, 9, u"https://Relay.example.com/"_s)
                              << qint64(9);
    QTest::newRow("another account") << relayStatusWith(QString::fromLatin1(kRealm) + u"#user:43"_s,
                                                        9, QString::fromLatin1(kRealm))
                                     << qint64(0);
    QTest::newRow("another relay")
        << relayStatusWith(account, 9, u"https://other.example.com"_s) << qint64(0);
    QTest::newRow("account id written with a trailing slash")
        << relayStatusWith(QString::fromLatin1(kRealm) + u"/#user:42"_s, 9,
                           QString::fromLatin1(kRealm))
        << qint64(0);
    QTest::newRow("daemon id 0") << relayStatusWith(account, 0, QString::fromLatin1(kRealm))
                                 << qint64(0);
    QTest::newRow("no identity (not paired)") << QJsonObject{{u"connected"_s, false}} << qint64(0);
}

void MainWindowOwnerConversationObserverTest::identityMatches()
{
    QFETCH(QJsonObject, status);
    QFETCH(qint64, daemon);
    QCOMPARE(matchingLocalDaemonID(status, 42, QString::fromLatin1(kRealm)).value_or(0), daemon);
}

void MainWindowOwnerConversationObserverTest::theSourceFollowsAccountAndMachine()
{
    ObserverFixture fixture;
    QCOMPARE(fixture.observer->refreshKey(), u"-1:-1:true"_s);
    QCOMPARE(fixture.observer->relayStatusRequests(), 0); // signed out: nothing to ask

    fixture.status = relayStatusWith(QString::fromLatin1(kRealm) + u"#user:42"_s, 9,
                                     QString::fromLatin1(kRealm));
    QSignalSpy refreshed(fixture.observer.get(), &MainWindowOwnerConversationObserver::refreshed);
    fixture.session.markSignedIn(42);
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 1, 1000);
    QCOMPARE(fixture.observer->refreshKey(), u"42:-1:true"_s);
    QCOMPARE(fixture.observer->relayStatusRequests(), 1);
    QCOMPARE(fixture.store.source(), std::optional(OwnerConversationStore::Source{9, true}));

    // A remote machine: reset at once, then its own daemon as the source, with no local ask.
    fixture.store.setUnreadCount(2);
    fixture.machines.setTarget(MachineTarget::remote(12, u"studio"_s));
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 2, 1000);
    QCOMPARE(fixture.store.unreadCount(), 0);
    QCOMPARE(fixture.store.source(), std::optional(OwnerConversationStore::Source{12, false}));
    QCOMPARE(fixture.observer->relayStatusRequests(), 1);

    // Back to this machine: "relay-status" is asked again.
    fixture.machines.setTarget(MachineTarget::thisMac());
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 3, 1000);
    QCOMPARE(fixture.observer->relayStatusRequests(), 2);
    QCOMPARE(fixture.store.source(), std::optional(OwnerConversationStore::Source{9, true}));

    // In the background nothing is asked; coming back asks once.
    fixture.setForeground(false);
    QCOMPARE(fixture.observer->refreshKey(), u"42:-1:false"_s);
    QCOMPARE(fixture.observer->relayStatusRequests(), 2);
    fixture.setForeground(true);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.observer->relayStatusRequests(), 3, 1000);

    // A daemon that no longer answers leaves this machine without a source.
    fixture.status.reset();
    fixture.session.markSignedIn(43);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.observer->relayStatusRequests(), 4, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.store.source(), 1000);
}

void MainWindowOwnerConversationObserverTest::refreshRequestsReachOnlyTheirSource_data()
{
    QTest::addColumn<bool>("hasSource");
    QTest::addColumn<QVariant>("object");
    QTest::addColumn<int>("reloads");
    QTest::newRow("no object") << true << QVariant() << 1;
    QTest::newRow("the source's daemon id") << true << QVariant(qint64(9)) << 1;
    QTest::newRow("another daemon id") << true << QVariant(qint64(7)) << 0;
    QTest::newRow("the id as text") << true << QVariant(u"9"_s) << 0;
    QTest::newRow("no source yet") << false << QVariant() << 0;
}

void MainWindowOwnerConversationObserverTest::refreshRequestsReachOnlyTheirSource()
{
    QFETCH(bool, hasSource);
    QFETCH(QVariant, object);
    QFETCH(int, reloads);
    ObserverFixture fixture;
    if (hasSource)
        fixture.store.selectSource(9, true);
    const int before = fixture.store.reloadCount();
    emit OwnerConversationRefreshRequests::shared().requested(object);
    QCOMPARE(fixture.store.reloadCount() - before, reloads);
}

void MainWindowOwnerConversationObserverTest::unreadCountReachesRailAndLauncher()
{
    QProcess bus;
    bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    if (!bus.waitForStarted(3000))
        QSKIP("no dbus-daemon on this machine");
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 3000);
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QDBusConnection sender = QDBusConnection::connectToBus(address, u"s21-sender"_s);
    QDBusConnection listener = QDBusConnection::connectToBus(address, u"s21-listener"_s);
    QVERIFY(sender.isConnected() && listener.isConnected());
    LauncherListener seen;
    QVERIFY(listener.connect({}, QString::fromLatin1(LauncherEntryBadge::kPath),
                             QString::fromLatin1(LauncherEntryBadge::kInterface), u"Update"_s,
                             &seen, SLOT(update(QString, QVariantMap))));

    {
        ObserverFixture fixture(
            std::make_shared<LauncherEntryBadge>(sender, u"dev.nelvar.desktop.desktop"_s));
        fixture.store.setUnreadCount(3);
        QCOMPARE(fixture.badges.ownerConversationUnread(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(seen.updates.size(), 1, 3000);
        QCOMPARE(seen.updates.last().value(u"count"_s).toLongLong(), 3);
        QCOMPARE(seen.updates.last().value(u"count-visible"_s).toBool(), true);

        fixture.store.setUnreadCount(0);
        QCOMPARE(fixture.badges.ownerConversationUnread(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.updates.size(), 2, 3000);
        QCOMPARE(seen.updates.last().value(u"count-visible"_s).toBool(), false);
    }
    QDBusConnection::disconnectFromBus(u"s21-sender"_s);
    QDBusConnection::disconnectFromBus(u"s21-listener"_s);
    bus.terminate();
    QVERIFY(bus.waitForFinished(3000));
}

QTEST_GUILESS_MAIN(MainWindowOwnerConversationObserverTest)

#include "MainWindowOwnerConversationObserverTest.moc"
