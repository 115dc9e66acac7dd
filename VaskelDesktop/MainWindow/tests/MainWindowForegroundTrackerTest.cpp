#include "MainWindow/MainWindowForegroundTracker.h"

#include <HostPlatform/SystemWake.h>

#include <QDBusConnection>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr int kTimeoutMs = 2000;

bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class MainWindowForegroundTrackerTest : public QObject
{
    Q_OBJECT

private slots:
    void beforeTheWindowIsHandedOver()
    {
        MainWindowForegroundTracker tracker;
        QVERIFY(!tracker.isKeyAndVisible());
        QVERIFY(tracker.isNotConfirmedHidden());
        QCOMPARE(tracker.trackedWindow(), nullptr);
    }

    void followsActivationMinimizingAndClosing()
    {
        QMainWindow main;
        QWidget other; // the tray panel, a floating terminal: any other window
        MainWindowForegroundTracker tracker;
        tracker.setWindow(&main);
        QVERIFY(!tracker.isKeyAndVisible());
        QVERIFY(!tracker.isNotConfirmedHidden()); // handed over while not shown

        main.show();
        QVERIFY(activate(&main));
        QTRY_VERIFY_WITH_TIMEOUT(tracker.isKeyAndVisible(), kTimeoutMs);
        QVERIFY(tracker.isNotConfirmedHidden());

        other.show();
        QVERIFY(activate(&other));
        QTRY_VERIFY_WITH_TIMEOUT(!tracker.isKeyAndVisible(), kTimeoutMs);
        QVERIFY(tracker.isNotConfirmedHidden()); // still on screen behind it

        QVERIFY(activate(&main));
        QTRY_VERIFY_WITH_TIMEOUT(tracker.isKeyAndVisible(), kTimeoutMs);

        main.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!tracker.isNotConfirmedHidden(), kTimeoutMs);
        QVERIFY(!tracker.isKeyAndVisible());
        main.showNormal();
        QVERIFY(activate(&main));
        QTRY_VERIFY_WITH_TIMEOUT(tracker.isKeyAndVisible() && tracker.isNotConfirmedHidden(),
                                 kTimeoutMs);

        QSignalSpy keyChanges(&tracker, &MainWindowForegroundTracker::isKeyAndVisibleChanged);
        main.close();
        // At once, within the close itself.
        QCOMPARE(keyChanges.count(), 1);
        QVERIFY(!tracker.isKeyAndVisible());
        QVERIFY(!tracker.isNotConfirmedHidden());
    }

    // Nothing tells the tracker that its window is gone; the next wake does.
    void wakeRefreshes()
    {
        HostPlatform::SystemWake wake(QDBusConnection(u"no-bus"_s));
        MainWindowForegroundTracker tracker(&wake);
        auto main = std::make_unique<QMainWindow>();
        tracker.setWindow(main.get());
        main->show();
        QVERIFY(activate(main.get()));
        QTRY_VERIFY_WITH_TIMEOUT(tracker.isKeyAndVisible(), kTimeoutMs);

        main->removeEventFilter(&tracker); // as if its events stopped reaching the tracker
        main->windowHandle()->removeEventFilter(&tracker);
        main.reset();
        QVERIFY(tracker.isKeyAndVisible());
        emit wake.woke();
        QVERIFY(!tracker.isKeyAndVisible());
    }
};

QTEST_MAIN(MainWindowForegroundTrackerTest)

#include "MainWindowForegroundTrackerTest.moc"
