#include <DaemonInstance.h>
#include <DaemonProcess.h>
#include <WorkInFlight.h>

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/Environment.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

/// Holds a command until the test opens it.
class Gate : public QObject
{
    Q_OBJECT

public:
    void open() { emit opened(); }

signals:
    void opened();
};

/// A daemon on a data home of its own whose "hold" command runs until the gate opens.
struct HeldDaemon
{
    HeldDaemon()
    {
        DesktopIsolationCore::Environment environment = DesktopIsolationCore::processEnvironment();
        environment.insert(u"NELVAR_HOME"_s, dir.filePath(u"home"_s));
        auto started = Daemon::DaemonProcess::start(
            Daemon::DaemonContext::create(environment, dir.path()),
            [this](Daemon::CommandRegistry &registry, Daemon::DaemonContext &) {
                registry.addOneShot(u"hold"_s, [this](const QJsonObject &) { return hold(); });
            });
        if (started)
            process = std::move(*started);
    }

    QCoro::Task<Daemon::CommandOutcome> hold()
    {
        holding = true;
        co_await qCoro(&gate, &Gate::opened);
        holding = false;
        co_return Daemon::CommandOutcome::ok(QJsonObject{{u"held"_s, true}});
    }

    /// Sends "hold" and leaves its reply to land in `reply`.
    QCoro::Task<> sendHold()
    {
        const ControlPlaneCore::ControlPlaneClient client(process->context().paths.socket,
                                                          std::nullopt, 20s);
        auto answered = client.requestLine(u"hold"_s);
        reply = co_await answered;
    }

    TestSupport::ShortSocketFolder dir;
    std::unique_ptr<Daemon::DaemonProcess> process;
    Gate gate;
    bool holding = false;
    std::optional<ControlPlaneCore::ControlResult<QJsonObject>> reply;
};

} // namespace

/// A stopping daemon lets the commands it is running finish before it lets go of its data home.
class DaemonStopTest : public QObject
{
    Q_OBJECT

private slots:
    void stopWaitsForTheCommandsInFlight()
    {
        HeldDaemon daemon;
        QVERIFY(daemon.process);
        const Daemon::DaemonPaths paths = daemon.process->context().paths;
        QCoro::Task<> sending = daemon.sendHold();
        QTRY_VERIFY_WITH_TIMEOUT(daemon.holding, 5000);
        QCOMPARE(Daemon::WorkInFlight::count(), 1);
        QSignalSpy stopped(daemon.process.get(), &Daemon::DaemonProcess::stopped);

        daemon.process->stop();

        // The socket is gone at once; the lock and pid file stay while the command runs.
        QVERIFY(!daemon.process->isRunning());
        QVERIFY(daemon.process->isStopping());
        QCOMPARE(stopped.count(), 0);
        QVERIFY(!QFile::exists(paths.socket));
        QVERIFY(QFile::exists(paths.pidFile));
        QVERIFY(Daemon::InstanceLock::isHeld(paths.lockFile));
        QCoreApplication::processEvents();
        QCOMPARE(stopped.count(), 0);

        daemon.gate.open();
        QVERIFY(stopped.wait(5000));
        QVERIFY(!daemon.holding);
        QCOMPARE(Daemon::WorkInFlight::count(), 0);
        QVERIFY(!QFile::exists(paths.pidFile));
        QVERIFY(!Daemon::InstanceLock::isHeld(paths.lockFile));
        // The client's connection was closed with the socket, so it never hears the answer.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.reply.has_value(), 5000);
        QVERIFY(!daemon.reply->has_value());
    }

    void aCommandThatHangsDoesNotHoldTheStopForever()
    {
        HeldDaemon daemon;
        QVERIFY(daemon.process);
        QCoro::Task<> sending = daemon.sendHold();
        QTRY_VERIFY_WITH_TIMEOUT(daemon.holding, 5000);
        QSignalSpy stopped(daemon.process.get(), &Daemon::DaemonProcess::stopped);
        QElapsedTimer waited;
        waited.start();

        daemon.process->stop();

        QVERIFY(stopped.wait(int(Daemon::DaemonProcess::kDrainLimit.count()) + 5000));
        QVERIFY(waited.elapsed() >= Daemon::DaemonProcess::kDrainLimit.count() - 100);
        QVERIFY(!Daemon::InstanceLock::isHeld(daemon.process->context().paths.lockFile));
        // Let the held command end, so nothing is left suspended.
        daemon.gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(Daemon::WorkInFlight::count(), 0, 5000);
    }
};

QTEST_GUILESS_MAIN(DaemonStopTest)

#include "DaemonStopTest.moc"
