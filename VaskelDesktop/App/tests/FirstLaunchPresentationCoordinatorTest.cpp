#include "App/FirstLaunchPresentationCoordinator.h"

#include "Account/AccountSession.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class FirstLaunchPresentationCoordinatorTest : public QObject
{
    Q_OBJECT

private slots:
    void startupSurface_data();
    void startupSurface();
    void surfaceIds();
    void continuationRunsOnceAfterSignIn();
    void signOutNotificationKeepsWaiting();
    void notificationWithNothingPendingDoesNothing();
    void continuationIsDroppedWithTheCoordinator();
};

void FirstLaunchPresentationCoordinatorTest::startupSurface_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("firstLaunch");
    QTest::addColumn<bool>("opensWindow");
    QTest::addColumn<std::optional<QString>>("surface");

    const std::optional<QString> none;
    const std::optional<QString> setup = u"setup-status"_s;
    const std::optional<QString> terminal = u"terminal-viewer"_s;
    for (const bool signedIn : {false, true}) {
        for (const bool firstLaunch : {false, true}) {
            QTest::addRow("window stays closed, signed in %d, first launch %d", signedIn,
                          firstLaunch)
                << signedIn << firstLaunch << false << none;
        }
    }
    QTest::newRow("signed-in first launch") << true << true << true << setup;
    QTest::newRow("signed in, not a first launch") << true << false << true << terminal;
    QTest::newRow("signed-out first launch") << false << true << true << terminal;
    QTest::newRow("signed out, not a first launch") << false << false << true << terminal;
}

void FirstLaunchPresentationCoordinatorTest::startupSurface()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, firstLaunch);
    QFETCH(bool, opensWindow);
    QFETCH(std::optional<QString>, surface);

    QCOMPARE(
        FirstLaunchPresentationCoordinator::startupSurfaceID(signedIn, firstLaunch, opensWindow),
        surface);
}

void FirstLaunchPresentationCoordinatorTest::surfaceIds()
{
    QCOMPARE(firstLaunchSurfaceID(FirstLaunchSurface::SignIn), u"sign-in"_s);
    QCOMPARE(firstLaunchSurfaceID(FirstLaunchSurface::Setup), u"setup-status"_s);
}

void FirstLaunchPresentationCoordinatorTest::continuationRunsOnceAfterSignIn()
{
    AccountSession account;
    FirstLaunchPresentationCoordinator coordinator(&account);
    QStringList ran;

    coordinator.afterSignIn([&] { ran.append(u"first"_s); });
    coordinator.afterSignIn([&] { ran.append(u"second"_s); });
    QVERIFY(coordinator.isPendingSetup());
    QVERIFY(coordinator.isObservingSignIn());

    account.markSignedIn();
    QVERIFY(ran.isEmpty()); // the continuation runs as a later job
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList({u"first"_s}), 1000);
    QVERIFY(!coordinator.isPendingSetup());
    QVERIFY(!coordinator.isObservingSignIn());

    // A later sign-in does nothing until the next request.
    account.markSignedIn();
    QCoreApplication::processEvents();
    QCOMPARE(ran, QStringList({u"first"_s}));

    coordinator.afterSignIn([&] { ran.append(u"third"_s); });
    account.markSignedIn();
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList({u"first"_s, u"third"_s}), 1000);
}

void FirstLaunchPresentationCoordinatorTest::signOutNotificationKeepsWaiting()
{
    AccountSession account;
    FirstLaunchPresentationCoordinator coordinator(&account);
    int runs = 0;
    coordinator.afterSignIn([&] { ++runs; });

    // The account announces a sign-out with the same notification as a sign-in.
    account.signOut();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 0);
    QVERIFY(coordinator.isPendingSetup());
    QVERIFY(coordinator.isObservingSignIn());

    account.markSignedIn();
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 1000);
}

void FirstLaunchPresentationCoordinatorTest::notificationWithNothingPendingDoesNothing()
{
    AccountSession account;
    FirstLaunchPresentationCoordinator coordinator(&account);
    account.markSignedIn();
    QCoreApplication::processEvents();
    QVERIFY(!coordinator.isPendingSetup());
    QVERIFY(!coordinator.isObservingSignIn());
}

void FirstLaunchPresentationCoordinatorTest::continuationIsDroppedWithTheCoordinator()
{
    AccountSession account;
    int runs = 0;
    {
        FirstLaunchPresentationCoordinator coordinator(&account);
        coordinator.afterSignIn([&] { ++runs; });
        account.markSignedIn(); // delivered, its job still queued
    }
    QCoreApplication::processEvents();
    account.markSignedIn();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 0);
}

QTEST_GUILESS_MAIN(FirstLaunchPresentationCoordinatorTest)

#include "FirstLaunchPresentationCoordinatorTest.moc"
