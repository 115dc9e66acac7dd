#include <HostPlatform/SystemWake.h>
#include <HostPlatform/tests/PrivateBus.h>

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using HostPlatform::SystemWake;
using HostPlatform::Testing::PrivateBus;

namespace {

void sendPrepareForSleep(QDBusConnection &from, bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
    signal << starting;
    QVERIFY(from.send(signal));
}

} // namespace

class SystemWakeTest : public QObject
{
    Q_OBJECT

private slots:
    void notAvailableWithoutABus()
    {
        SystemWake wake(QDBusConnection(u"never-connected"_s));
        QVERIFY(!wake.isAvailable());
    }

    // Only the end of a sleep counts. One connection's signals arrive in order, so the count
    // after the wait shows that going to sleep emitted nothing.
    void wokeOnlyWhenTheLoginManagerEndsASleep()
    {
        PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon to run a private bus");
        QDBusConnection manager = bus.connect(u"login-manager"_s);
        QDBusConnection client = bus.connect(u"desktop"_s);
        QVERIFY(manager.registerService(u"org.freedesktop.login1"_s));

        SystemWake wake(client);
        QVERIFY(wake.isAvailable());
        QSignalSpy woke(&wake, &SystemWake::woke);

        sendPrepareForSleep(manager, true);  // going to sleep
        sendPrepareForSleep(manager, false); // back
        QVERIFY(woke.wait(2000));
        QCOMPARE(woke.count(), 1);
    }
};

QTEST_MAIN(SystemWakeTest)

#include "SystemWakeTest.moc"
