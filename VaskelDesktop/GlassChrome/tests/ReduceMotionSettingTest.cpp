/*
 * Runs ReduceMotionSetting against a fake settings portal on a private D-Bus daemon, so the user's
 * own session bus plays no part. The daemon starts before the first test and its address is shared
 * with the tests through a member. One test has a server and a client connection in the same
 * thread, and the spy's waits run the event loop that serves both. The other uses a connection
 * that was never opened and expects the default.
 */
#include "GlassChrome/ReduceMotionSetting.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// The settings portal's one call and signal, answering "enable-animations" with `animations`.
class FakePortalSettings : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortalSettings(QObject *parent) : QDBusAbstractAdaptor(parent)
    {
        setAutoRelaySignals(true);
    }

    bool animations = false;
    // Counts the calls to Read, so the test can prove that the setting asks the portal once at the
    // start.
    int reads = 0;

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        // Any other group or key gets an empty variant, so a client that asks for the wrong name
        // never receives the animation value.
        if (group != u"org.gnome.desktop.interface" || key != u"enable-animations")
            return QDBusVariant(QVariant());
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace

class ReduceMotionSettingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsThePortal();
    void withoutABusMotionIsNotReduced();

private:
    QProcess m_bus;
    QString m_address;
};

void ReduceMotionSettingTest::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    // A skip in initTestCase skips all the tests of the class, so a machine without the daemon
    // reports no failure.
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // With --nofork the daemon stays our child process, so it can be terminated later. The 1 is
    // the file descriptor for the address: standard output, which QProcess captures.
    m_bus.start(daemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(m_bus.waitForStarted());
    // A started process may not be listening yet. The printed address line shows that clients can
    // connect.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void ReduceMotionSettingTest::cleanupTestCase()
{
    // Qt keeps named connections open until they are disconnected by name, so both are closed
    // before their daemon is stopped.
    QDBusConnection::disconnectFromBus(u"portal"_s);
    QDBusConnection::disconnectFromBus(u"client"_s);
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }
}

void ReduceMotionSettingTest::followsThePortal()
{
    QDBusConnection portal = QDBusConnection::connectToBus(m_address, u"portal"_s);
    QVERIFY(portal.isConnected());
    QObject object;
    // The adaptor is a child of object, which owns it and through which ExportAdaptors finds it.
    // That is why it is created with new and never deleted here.
    auto *settings = new FakePortalSettings(&object);
    // Animations off differs from the setting's starting value, so the first reply causes a change
    // the spy can wait for.
    settings->animations = false;
    QVERIFY(portal.registerObject(QString::fromLatin1(ReduceMotionSetting::kPortalPath), &object,
                                  QDBusConnection::ExportAdaptors));
    QVERIFY(portal.registerService(u"org.vaskel.test.Portal"_s));

    QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client"_s);
    ReduceMotionSetting setting(client, u"org.vaskel.test.Portal"_s);
    QVERIFY(!setting.reduceMotion()); // the read is asynchronous: nothing blocks the caller
    // No event loop has run since the constructor, so the reply cannot have been delivered before
    // the spy is connected.
    QSignalSpy changes(&setting, &ReduceMotionSetting::reduceMotionChanged);
    QVERIFY(changes.wait(5000));
    QVERIFY(setting.reduceMotion()); // animations off: motion is reduced
    QCOMPARE(settings->reads, 1);

    emit settings->SettingChanged(u"org.gnome.desktop.interface"_s, u"enable-animations"_s,
                                  QDBusVariant(true));
    QVERIFY(changes.wait(5000));
    QVERIFY(!setting.reduceMotion());
    // Another key of the group changes nothing.
    emit settings->SettingChanged(u"org.gnome.desktop.interface"_s, u"gtk-theme"_s,
                                  QDBusVariant(u"Adwaita"_s));
    emit settings->SettingChanged(u"org.gnome.desktop.interface"_s, u"enable-animations"_s,
                                  QDBusVariant(false));
    QVERIFY(changes.wait(5000));
    // The three changes are the first read, animations on and animations off. The bus keeps one
    // sender's order, so the theme signal was handled before the last change and added none.
    QCOMPARE(changes.size(), 3);
    QVERIFY(setting.reduceMotion());
}

void ReduceMotionSettingTest::withoutABusMotionIsNotReduced()
{
    // No connection was opened under this name, so the object is disconnected. Construction must
    // cope with that and leave motion unreduced.
    ReduceMotionSetting setting(QDBusConnection(u"nothing"_s), u"org.vaskel.test.Portal"_s);
    QVERIFY(!setting.reduceMotion());
}

QTEST_GUILESS_MAIN(ReduceMotionSettingTest)

#include "ReduceMotionSettingTest.moc"
