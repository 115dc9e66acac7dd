#include "MainWindow/MainWindowRouter.h"
#include "Machines/ActiveMachineStore.h"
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
    void pushedPagesGoBackAlongTheirPath_data();
    void pushedPagesGoBackAlongTheirPath();
    void crewSidebarRequestRecordsTheActiveMachine();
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

void MainWindowRouterTest::pushedPagesGoBackAlongTheirPath_data()
{
    // Each step is "select:<id>" or "back"; after each, the selected page, the return path and
    // the back destination ("-" for none) are checked.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("destinations");

    QTest::newRow("two pushed pages from the inbox, back three times")
        << QStringList{u"select:inbox"_s,  u"select:activity"_s,
                       u"select:skills"_s, u"back"_s,
                       u"back"_s,          u"back"_s}
        << QStringList{u"inbox"_s,    u"activity"_s, u"skills"_s,
                       u"activity"_s, u"inbox"_s,    u"inbox"_s}
        << QStringList{u""_s, u"inbox"_s, u"inbox,activity"_s, u"inbox"_s, u""_s, u""_s}
        << QStringList{u"-"_s, u"inbox"_s, u"activity"_s, u"inbox"_s, u"-"_s, u"-"_s};
    QTest::newRow("sign-in with an empty path goes back to the terminal")
        << QStringList{u"select:sign-in"_s, u"back"_s}
        << QStringList{u"sign-in"_s, u"terminal-viewer"_s}
        << QStringList{u"terminal-viewer"_s, u""_s} << QStringList{u"terminal-viewer"_s, u"-"_s};
    QTest::newRow("a page that is not pushed forgets the path")
        << QStringList{u"select:settings"_s, u"select:skills"_s, u"select:settings"_s}
        << QStringList{u"settings"_s, u"skills"_s, u"settings"_s}
        << QStringList{u""_s, u"settings"_s, u""_s} << QStringList{u"-"_s, u"settings"_s, u"-"_s};
    QTest::newRow("an unknown id empties the path")
        << QStringList{u"select:activity"_s, u"select:no-such-page"_s}
        << QStringList{u"activity"_s, u"terminal-viewer"_s}
        << QStringList{u"terminal-viewer"_s, u""_s} << QStringList{u"terminal-viewer"_s, u"-"_s};
}

void MainWindowRouterTest::pushedPagesGoBackAlongTheirPath()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, destinations);

    LocalServersFeatureFlag flag;
    ActiveMachineStore machines;
    MainWindowRouter router(&flag, &machines);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString before = router.selectedSurface();
        const bool moves =
            steps[i] == u"back"_s ? MainWindowRouter::pushedSurfaceIDs().contains(before) : false;
        if (steps[i] == u"back"_s)
            router.goBack();
        else
            router.select(steps[i].mid(7));
        if (moves)
            QVERIFY(router.takePageOpenStartedAt()); // going back is timed like a selection
        QCOMPARE(router.selectedSurface(), selected[i]);
        QCOMPARE(router.returnPath().join(u','), paths[i]);
        QCOMPARE(router.backDestination().value_or(u"-"_s), destinations[i]);
    }
}

void MainWindowRouterTest::crewSidebarRequestRecordsTheActiveMachine()
{
    LocalServersFeatureFlag flag;
    ActiveMachineStore machines;
    MainWindowRouter router(&flag, &machines);
    machines.setTarget(MachineTarget::remote(12, u"studio"_s));

    router.requestCrewSidebarAction(MainWindowRouter::AddAgents{u"team-a"_s});
    QCOMPARE(router.selectedSurface(), u"crew-control"_s);
    QCOMPARE(router.pendingCrewSidebarTarget(), MachineTarget::remote(12, u"studio"_s));
    QVERIFY(router.pendingCrewSidebarAction() ==
            MainWindowRouter::CrewSidebarAction(MainWindowRouter::AddAgents{u"team-a"_s}));

    // Already on the Agents page: recorded, but neither the page nor its timing changes.
    (void)router.takePageOpenStartedAt();
    machines.setTarget(MachineTarget::thisMac());
    QSignalSpy changes(&router, &MainWindowRouter::selectedSurfaceChanged);
    router.requestCrewSidebarAction(MainWindowRouter::CreateTeam{});
    QCOMPARE(changes.count(), 0);
    QVERIFY(!router.pageOpenStartedAt());
    QCOMPARE(router.pendingCrewSidebarTarget(), MachineTarget::thisMac());
    QVERIFY(router.pendingCrewSidebarAction() ==
            MainWindowRouter::CrewSidebarAction(MainWindowRouter::CreateTeam{}));
}

QTEST_GUILESS_MAIN(MainWindowRouterTest)

#include "MainWindowRouterTest.moc"
