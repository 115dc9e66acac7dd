#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/LocalServersFeatureFlag.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class MainWindowRouterTest : public QObject
{
    Q_OBJECT

private slots:
    void startsOnTheTerminalViewer();
    void selectResolvesTheTarget_data();
    void selectResolvesTheTarget();
    void selectingTheSelectedSurfaceChangesNothing();
    void pendingDeviceApprovalSurvivesOnlyDevices_data();
    void pendingDeviceApprovalSurvivesOnlyDevices();
};

void MainWindowRouterTest::startsOnTheTerminalViewer()
{
    LocalServersFeatureFlag flag;
    MainWindowRouter router(&flag);
    QCOMPARE(router.selectedSurface(), u"terminal-viewer"_s);
    QVERIFY(!router.pageOpenStartedAt());
    QVERIFY(!router.pendingDeviceApprovalRequestID());
}

void MainWindowRouterTest::selectResolvesTheTarget_data()
{
    QTest::addColumn<bool>("localServers");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("selected");

    QTest::newRow("rail entry") << false << u"inbox"_s << u"inbox"_s;
    QTest::newRow("setup page") << false << u"setup-status"_s << u"setup-status"_s;
    QTest::newRow("sign-in outside the rail") << false << u"sign-in"_s << u"sign-in"_s;
    QTest::newRow("pairing outside the rail")
        << false << u"pair-qr-admission"_s << u"pair-qr-admission"_s;
    QTest::newRow("release notes outside the rail")
        << false << u"release-notes"_s << u"release-notes"_s;
    QTest::newRow("local servers with the flag on")
        << true << u"local-servers"_s << u"local-servers"_s;
    QTest::newRow("local servers with the flag off")
        << false << u"local-servers"_s << u"terminal-viewer"_s;
    QTest::newRow("alias with the flag on") << true << u"my-macs"_s << u"local-servers"_s;
    QTest::newRow("alias with the flag off") << false << u"my-macs"_s << u"terminal-viewer"_s;
    QTest::newRow("unknown id") << true << u"no-such-page"_s << u"terminal-viewer"_s;
    QTest::newRow("empty id") << true << QString() << u"terminal-viewer"_s;
}

void MainWindowRouterTest::selectResolvesTheTarget()
{
    QFETCH(bool, localServers);
    QFETCH(QString, requested);
    QFETCH(QString, selected);

    LocalServersFeatureFlag flag;
    flag.setEnabled(localServers);
    MainWindowRouter router(&flag);
    router.select(u"settings"_s); // start away from the fallback
    QSignalSpy changes(&router, &MainWindowRouter::selectedSurfaceChanged);
    const QDateTime before = QDateTime::currentDateTime();

    router.select(requested);

    QCOMPARE(router.selectedSurface(), selected);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toString(), selected);
    QVERIFY(router.pageOpenStartedAt());
    QVERIFY(*router.pageOpenStartedAt() >= before);
}

void MainWindowRouterTest::selectingTheSelectedSurfaceChangesNothing()
{
    LocalServersFeatureFlag flag;
    MainWindowRouter router(&flag);
    router.select(u"inbox"_s);
    const std::optional<QDateTime> opened = router.pageOpenStartedAt();
    QSignalSpy changes(&router, &MainWindowRouter::selectedSurfaceChanged);

    router.select(u"inbox"_s);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(router.pageOpenStartedAt(), opened);

    // On the fallback page, a refused id resolves to the page already shown.
    router.select(u"terminal-viewer"_s);
    const std::optional<QDateTime> fallbackOpened = router.pageOpenStartedAt();
    router.select(u"local-servers"_s);
    router.select(u"no-such-page"_s);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(router.pageOpenStartedAt(), fallbackOpened);
}

void MainWindowRouterTest::pendingDeviceApprovalSurvivesOnlyDevices_data()
{
    QTest::addColumn<QString>("selectedBefore");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("kept");

    QTest::newRow("devices keeps it") << u"inbox"_s << u"devices"_s << true;
    QTest::newRow("devices again keeps it") << u"devices"_s << u"devices"_s << true;
    QTest::newRow("another page clears it") << u"devices"_s << u"inbox"_s << false;
    QTest::newRow("the selected page again clears it") << u"inbox"_s << u"inbox"_s << false;
    QTest::newRow("a refused page clears it") << u"devices"_s << u"no-such-page"_s << false;
}

void MainWindowRouterTest::pendingDeviceApprovalSurvivesOnlyDevices()
{
    QFETCH(QString, selectedBefore);
    QFETCH(QString, requested);
    QFETCH(bool, kept);

    LocalServersFeatureFlag flag;
    MainWindowRouter router(&flag);
    router.select(selectedBefore);
    router.setPendingDeviceApprovalRequestID(u"request-7"_s);
    QSignalSpy changes(&router, &MainWindowRouter::pendingDeviceApprovalRequestIDChanged);

    router.select(requested);

    QCOMPARE(router.pendingDeviceApprovalRequestID(),
             kept ? std::optional<QString>(u"request-7"_s) : std::nullopt);
    QCOMPARE(changes.count(), kept ? 0 : 1);
}

QTEST_GUILESS_MAIN(MainWindowRouterTest)

#include "MainWindowRouterTest.moc"
