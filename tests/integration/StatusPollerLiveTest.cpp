// The status poller against the real daemon on real tmux, in a temporary data home: the
// published state and the tray dot follow a start, a kill and a stop.

#include "DaemonFixture.h"

#include <Status/ErrorAlertPresenter.h>
#include <Status/MenuBarItem.h>
#include <Status/MenuBarLabel.h>
#include <Status/ProvisionDriver.h>
#include <Status/StatusPoller.h>

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonReadinessOutcome;

namespace {

/// Points this process at the daemon's HOME and data home, so the poller's own socket path
/// and data home are the daemon's.
void adoptEnvironment(const QProcessEnvironment &environment)
{
    for (const char *name : {"HOME", "NELVAR_HOME", "XDG_STATE_HOME"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("CONTROL_TOKEN");
}

QCoro::Task<DaemonReadinessOutcome> readiness(StatusPoller *poller)
{
    auto ping = poller->pingDaemon();
    co_return co_await std::move(ping);
}

bool pollOnce(StatusPoller &poller)
{
    bool done = false;
    poller.poll([&done] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 5000);
}

} // namespace

class StatusPollerLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void startKillAndStop()
    {
        if (!DaemonFixture::VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        DaemonFixture::VaskelDaemon daemon;
        QVERIFY(daemon.isValid());
        adoptEnvironment(daemon.environment());

        QStringList log;
        int crashScans = 0;
        StatusPoller::Services services = StatusPoller::Services::live();
        services.daemonBinaryPath = [] { return DaemonFixture::daemonProgram(); };
        services.provisionLog = [&log](const QString &line) { log << line; };
        services.crashReportingEnabled = [](const QString &) { return true; };
        services.collectDaemonCrashReports = [&crashScans] { ++crashScans; };
        services.isForegroundAndVisible = [] { return false; };
        StatusPoller poller(std::move(services), false);
        QStringList alerts;
        poller.errorPresenter()->setReplacement([&alerts](const QString &m) { alerts << m; });
        poller.provisionDriver()->setWork([] {
            ProvisionWorkOutcome outcome; // nothing to install: the daemon is not ours here
            outcome.kind = ProvisionWorkOutcome::Kind::Fail;
            outcome.failure = DaemonProvisionCore::DaemonProvision::Failure::ReplacementFailed;
            return outcome;
        });
        MenuBarItem::Objects objects;
        objects.poller = &poller;
        objects.trayAvailable = [] { return false; };
        MenuBarItem tray(objects);
        auto dot = [&] {
            const MenuBarLabel::State state = tray.labelState();
            return MenuBarLabel::statusDot(state.isRunning, state.isActivelyServing,
                                           state.isPaired);
        };

        // Not started: the probe finds nobody.
        QVERIFY(pollOnce(poller));
        QVERIFY(!poller.isRunning());
        QCOMPARE(dot(), MenuBarLabel::StatusDot::SystemRed);
        const auto down = DaemonFixture::awaitResult(
readiness(&poller));
        QCOMPARE(down, std::optional(DaemonReadinessOutcome::notRunning));

        // Started: running with its pid and version.
        const auto started = daemon.start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
        QVERIFY(pollOnce(poller));
        QVERIFY(poller.isRunning());
        QVERIFY(poller.pid().has_value());
        QVERIFY(!poller.version().isEmpty());
        QCOMPARE(poller.surfaceDaemonReachable(), std::optional(true));
        QCOMPARE(dot(), MenuBarLabel::StatusDot::ServingInk);
        QCOMPARE(log.last(), u"event=daemonStatusTransition running=true pid="_s +
                                 QString::number(*poller.pid()));
        const auto ready = DaemonFixture::awaitResult(
readiness(&poller));
        QCOMPARE(ready, std::optional(DaemonReadinessOutcome::ready));

        // Killed: an unexpected stop, logged and scanned for crashes.
        QVERIFY(::kill(pid_t(*poller.pid()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.isRunning(), 5000);
        QVERIFY(pollOnce(poller));
        QVERIFY(!poller.isRunning());
        QCOMPARE(log.last(), u"event=daemonStatusTransition running=false pid=none"_s);
        QCOMPARE(crashScans, 1);
        QCOMPARE(dot(), MenuBarLabel::StatusDot::SystemRed);

        // Started again, then stopped by the user: confirmed within three polls, quietly.
        const auto again = daemon.start();
        QVERIFY2(!again, qPrintable(again.value_or(QString())));
        QVERIFY(pollOnce(poller));
        QVERIFY(poller.isRunning());
        std::optional<bool> stopped;
        poller.stopDaemon([&stopped](bool ok) { stopped = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped.has_value(), 20000);
        QVERIFY2(*stopped, qPrintable(alerts.join(u'\n')));
        QVERIFY(!poller.isRunning());
        QCOMPARE(crashScans, 1);
        QVERIFY(alerts.isEmpty());
        QVERIFY(!poller.expectingStop());
    }
};

QTEST_MAIN(StatusPollerLiveTest)
#include "StatusPollerLiveTest.moc"
