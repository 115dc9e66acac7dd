/*
 * Drives the gate that says whether the application is in front and visible, and checks both its
 * answer and the changes it publishes. Most tests give it a `FakeHost`, alter that host's state or
 * windows, and then send a notice, because the gate takes up a change when it is told to look
 * again. Two tests use real Qt windows. The last one runs a private message bus, where `settle`
 * makes signal delivery deterministic before each check.
 */
#include "App/AppLifecycleGate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using Notice = AppLifecycleGate::Notice;
using State = AppLifecycleGate::ApplicationState;
using Window = AppLifecycleGate::WindowFacts;

// Qt's meta-type system must know these types before they can be table columns and be read back
// with `QFETCH`.
Q_DECLARE_METATYPE(AppLifecycleGate::ApplicationState)
Q_DECLARE_METATYPE(QList<AppLifecycleGate::WindowFacts>)

namespace {

// Limits a single wait, not a whole test; `PrivateBus::start` may use it several times.
constexpr int kTimeoutMs = 2000;

/// The application and its windows as a test sets them.
struct FakeHost
{
    State state = State::Active;
    QList<Window> windows;

    // Both functions capture `this`, so a test can edit the fields and the gate sees the new
    // values at its next notice. The host must therefore stay in place and outlive the gate, which
    // is why tests declare it first.
    AppLifecycleGate::Host host()
    {
        return {[this] { return state; }, [this] { return windows; }};
    }
};

// Only the addresses of these two matter: they serve as window identities.
const int kMain = 1;
const int kPanel = 2;

// The baseline window, which counts as it stands; the cases change single facts from here. The
// values are positional and must follow the field order of `WindowFacts`.
Window shown(const void *id)
{
    return {id, false, true, false, true};
}

/// A private bus with a fake login manager that owns org.freedesktop.login1.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        // Named connections stay registered with Qt until they are disconnected by name, so they
        // are released before their bus is stopped.
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            // Waits for the killed process to end, so that the `QProcess` member is not destroyed
            // while its child is still running.
            m_daemon.waitForFinished();
        }
    }

    // Returns false when no bus can be run, and the caller then skips its test. `--nofork` keeps
    // the daemon as the direct child, so the destructor can kill it, and `--print-address` makes
    // it write its address to standard output.
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty())
            return false;
        m_daemon.start(daemon, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!m_daemon.waitForStarted(kTimeoutMs))
            return false;
        // Output may arrive in pieces, so this waits until a whole line is there; a partial line
        // would give a truncated address.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(kTimeoutMs))
                return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    QDBusConnection connect(const QString &name)
    {
        // Each distinct name opens a separate connection with its own sender identity on the bus,
        // which lets one test play both the login manager and another sender. The name is kept for
        // the destructor.
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

/// Waits until the bus has handled everything `connection` sent before.
void roundTrip(QDBusConnection &connection)
{
    // The call blocks until the bus answers, and the bus takes one connection's messages in order,
    // so by the time the reply is here the earlier ones have been handled.
    connection.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s,
                                                   u"/org/freedesktop/DBus"_s,
                                                   u"org.freedesktop.DBus.Peer"_s, u"Ping"_s));
}

// `start` is true for going to sleep and false for waking. The round trip means the bus has
// already passed the signal on when this returns.
bool announceSleep(QDBusConnection &from, bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
    signal << start;
    const bool sent = from.send(signal);
    roundTrip(from);
    return sent;
}

/// Delivers what `listener` has received up to now.
void settle(QDBusConnection &listener)
{
    // Signals routed to the listener earlier reach it before this reply does. They may still wait
    // as posted events, which the next line delivers, so a check that nothing changed needs no
    // timed wait.
    roundTrip(listener);
    QCoreApplication::sendPostedEvents();
}

} // namespace

class AppLifecycleGateTest : public QObject
{
    Q_OBJECT

private slots:
    void answerFollowsApplicationAndWindows_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QList<Window>>("windows");
        QTest::addColumn<bool>("expected");

        // Each variant below is a window that counts with a single fact changed, so a row
        // expecting false points to that fact alone.
        const Window main = shown(&kMain);
        Window minimized = main;
        minimized.minimized = true;
        Window hidden = main;
        hidden.visible = false;
        Window covered = main;
        covered.onScreen = false;
        Window sheet = shown(&kPanel);
        sheet.hasParent = true;

        QTest::newRow("active with a window on screen") << State::Active << QList{main} << true;
        QTest::newRow("only window minimized") << State::Active << QList{minimized} << false;
        QTest::newRow("only window hidden") << State::Active << QList{hidden} << false;
        QTest::newRow("only window not exposed") << State::Active << QList{covered} << false;
        QTest::newRow("a sheet or child alone never counts")
            << State::Active << QList{sheet} << false;
        // The counting window comes last, so the gate has to look past the two that do not count.
        QTest::newRow("one of several windows counts")
            << State::Active << QList{minimized, sheet, main} << true;
        QTest::newRow("no windows") << State::Active << QList<Window>{} << false;
        // In the last two rows the window itself would count; only the application's state makes
        // the answer false.
        QTest::newRow("application in the background") << State::Inactive << QList{main} << false;
        QTest::newRow("application hidden") << State::Hidden << QList{main} << false;
    }

    void answerFollowsApplicationAndWindows()
    {
        QFETCH(State, state);
        QFETCH(QList<Window>, windows);
        QFETCH(bool, expected);

        // Computed at construction and again on every notice.
        FakeHost host{state, windows};
        AppLifecycleGate gate(host.host());
        QCOMPARE(gate.isForegroundAndVisible(), expected);

        // A second gate starts out true and is then moved to the row's facts, which shows that a
        // notice recomputes the answer. One `WindowChanged` must suffice even for rows that differ
        // only in the application's state.
        FakeHost later{State::Active, {shown(&kMain)}};
        AppLifecycleGate changing(later.host());
        QVERIFY(changing.isForegroundAndVisible());
        later.state = state;
        later.windows = windows;
        changing.handle(Notice::WindowChanged);
        QCOMPARE(changing.isForegroundAndVisible(), expected);
    }

    void minimizingAndRestoringPublishEachChangeOnce()
    {
        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        QSignalSpy changes(&gate, &AppLifecycleGate::isForegroundAndVisibleChanged);

        // Of the four notices below, the first publishes false and the third true. The second and
        // fourth find the answer unchanged and publish nothing, which gives the two signals
        // expected.
        host.windows[0].minimized = true;
        gate.handle(Notice::WindowChanged);
        gate.handle(Notice::WindowChanged);
        host.windows[0].minimized = false;
        gate.handle(Notice::WindowChanged);
        gate.handle(Notice::ApplicationStateChanged);

        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
    }

    void closingWindowNoLongerCounts()
    {
        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());

        // Announced while still listed and visible.
        gate.handle(Notice::WindowWillClose, &kMain);
        QVERIFY(!gate.isForegroundAndVisible());

        // With a second window listed, the same notice leaves the answer true: only the window it
        // names is left out.
        host.windows << shown(&kPanel);
        gate.handle(Notice::WindowWillClose, &kMain);
        QVERIFY(gate.isForegroundAndVisible());
    }

    void sleepOfMachineAndScreensPausesUntilWake_data()
    {
        QTest::addColumn<Notice>("sleep");
        QTest::addColumn<Notice>("wake");

        // Each kind of sleep is ended by its own wake notice.
        QTest::newRow("machine") << Notice::WillSleep << Notice::DidWake;
        QTest::newRow("screens with the machine awake")
            << Notice::ScreensDidSleep << Notice::ScreensDidWake;
    }

    void sleepOfMachineAndScreensPausesUntilWake()
    {
        QFETCH(Notice, sleep);
        QFETCH(Notice, wake);

        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        gate.handle(sleep);
        QVERIFY(!gate.isForegroundAndVisible());
        // A window notice during sleep recomputes the answer but must not lift the pause, although
        // the window still counts.
        gate.handle(Notice::WindowChanged);
        QVERIFY(!gate.isForegroundAndVisible());

        // Waking restores what the windows and the activity say.
        host.state = State::Inactive;
        // The wake notice ends the pause, yet the answer stays false because the application is
        // inactive by now. The later state notice alone turns it true, which proves that the pause
        // is gone.
        gate.handle(wake);
        QVERIFY(!gate.isForegroundAndVisible());
        host.state = State::Active;
        gate.handle(Notice::ApplicationStateChanged);
        QVERIFY(gate.isForegroundAndVisible());
    }

    // After termination the notices that would otherwise make the answer true, with an active
    // application and a window on screen, have no effect.
    void terminationIsFinal()
    {
        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        gate.handle(Notice::WillTerminate);
        QVERIFY(!gate.isForegroundAndVisible());
        for (const Notice notice : {Notice::DidWake, Notice::ScreensDidWake,
                                    Notice::ApplicationStateChanged, Notice::WindowChanged})
            gate.handle(notice);
        QVERIFY(!gate.isForegroundAndVisible());
    }

    void gateWithoutObservationStaysFalse()
    {
        // The `false` argument makes a gate that observes nothing. A real window is shown and
        // activated so that there would be something to report if it did.
        AppLifecycleGate gate(false);
        QSignalSpy changes(&gate, &AppLifecycleGate::isForegroundAndVisibleChanged);
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        gate.handle(Notice::ApplicationStateChanged);
        gate.handle(Notice::DidWake);
        QVERIFY(!gate.isForegroundAndVisible());
        QCOMPARE(changes.size(), 0);
    }

    // The publisher sends true only while the gate is true and the latest surface is exactly
    // "terminal-viewer", and sends only when that result changes.
    void terminalVisibilityNeedsTheTerminalSurface()
    {
        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        QObject context;
        QList<bool> sent;
        const auto surface =
            gate.visibilityPublisher(&context, [&sent](bool visible) { sent << visible; });

        // Nothing before the first surface, even when the gate changes.
        host.state = State::Inactive;
        gate.handle(Notice::ApplicationStateChanged);
        host.state = State::Active;
        gate.handle(Notice::ApplicationStateChanged);
        QCOMPARE(sent, QList<bool>{});

        // The first call sends true and its repeat nothing. "terminal" sends false, and "inbox"
        // keeps it there. With the window minimized, returning to the viewer still gives false, so
        // nothing is sent; restoring the window sends true. The last name differs in case, does
        // not match, and sends the final false.
        surface(u"terminal-viewer"_s);
        surface(u"terminal-viewer"_s);
        surface(u"terminal"_s);
        surface(u"inbox"_s);
        host.windows[0].minimized = true;
        gate.handle(Notice::WindowChanged);
        surface(u"terminal-viewer"_s);
        host.windows[0].minimized = false;
        gate.handle(Notice::WindowChanged);
        surface(u"Terminal-Viewer"_s);
        QCOMPARE(sent, (QList<bool>{true, false, true, false}));
    }

    void visibilityStopsWithItsContext()
    {
        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        // Held by pointer so that the test can destroy the context while the gate lives on.
        auto context = std::make_unique<QObject>();
        QList<bool> sent;
        const auto surface =
            gate.visibilityPublisher(context.get(), [&sent](bool visible) { sent << visible; });
        surface(u"terminal-viewer"_s);
        context.reset();
        // This change would send false if the publisher were still connected; the list must keep
        // its single true.
        host.state = State::Inactive;
        gate.handle(Notice::ApplicationStateChanged);
        QCOMPARE(sent, QList<bool>{true});
    }

    // The gate built with `true` watches Qt itself, so no notice is sent by hand. Window system
    // events arrive asynchronously, which is why each expectation is retried until the timeout.
    // The window is activated after each showing because the gate also needs the application to be
    // active.
    void followsQtWindows()
    {
        AppLifecycleGate gate(true);
        QWidget window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(gate.isForegroundAndVisible(), kTimeoutMs);

        window.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!gate.isForegroundAndVisible(), kTimeoutMs);

        window.show();
        window.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(gate.isForegroundAndVisible(), kTimeoutMs);
        window.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY_WITH_TIMEOUT(!gate.isForegroundAndVisible(), kTimeoutMs);
    }

    // Three connections share the private bus: one owns the login manager's name, one does not,
    // and the gate listens on the third. Both senders emit identical signals, so only the sender
    // can make the difference.
    void sleepIsTakenOnlyFromTheLoginManager()
    {
        PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon to run a private bus");
        QDBusConnection manager = bus.connect(u"manager"_s);
        QDBusConnection stranger = bus.connect(u"stranger"_s);
        QDBusConnection listener = bus.connect(u"listener"_s);
        QVERIFY(manager.isConnected() && stranger.isConnected() && listener.isConnected());
        // Done before `followSleep`, so that the name already has an owner when the gate starts to
        // listen.
        QVERIFY(manager.registerService(u"org.freedesktop.login1"_s));

        FakeHost host{State::Active, {shown(&kMain)}};
        AppLifecycleGate gate(host.host());
        gate.followSleep(listener);
        settle(listener); // the login manager's owner is known now

        // The same announcement must leave the gate true from the stranger and turn it false from
        // the manager.
        QVERIFY(announceSleep(stranger, true));
        settle(listener);
        QVERIFY(gate.isForegroundAndVisible());

        QVERIFY(announceSleep(manager, true));
        settle(listener);
        QVERIFY(!gate.isForegroundAndVisible());

        // A stranger's wake must not end the pause either; only the manager's wake below does.
        QVERIFY(announceSleep(stranger, false));
        settle(listener);
        QVERIFY(!gate.isForegroundAndVisible());

        QVERIFY(announceSleep(manager, false));
        settle(listener);
        QVERIFY(gate.isForegroundAndVisible());
    }
};

// The tests that show a `QWidget` need the full application object this creates, and with it a
// window system platform.
QTEST_MAIN(AppLifecycleGateTest)

#include "AppLifecycleGateTest.moc"
