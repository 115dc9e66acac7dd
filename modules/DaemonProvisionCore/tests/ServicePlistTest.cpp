/*
 * Checks the service record from rendering to a running daemon: the unit text, its match with an
 * install, starting and stopping the job, and the health wait. Service manager calls go to a
 * `ScriptedServiceControl`, whose answers are set per verb, and other effects are lambdas, so no
 * real service is touched. `HealthRun` bundles these effects with a hand-moved clock, which makes
 * polling times exact. The unit text from `daemonUnit` serves both as the expected rendering and,
 * with one edit per row, as the source of units to refuse.
 */
#include <DaemonProvisionCore/GenerationServiceHealth.h>
#include <DaemonProvisionCore/ServicePlist.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Provision = DaemonProvisionCore::DaemonProvision;
using HostPlatform::ServiceControl::Result;
using HostPlatform::ServiceControl::ScriptedServiceControl;

namespace {

/// What the daemon's "install-service --print-plist" prints for this record.
QString daemonUnit(const QString &label, const QString &bin, const QString &home)
{
    // `%3` occurs four times and each occurrence receives `home`, so a test that wants a single
    // variable to differ has to edit the finished text.
    return uR"([Unit]
Description=Nelvar daemon
X-Label=%1

[Service]
ExecStart="%2" "daemon" "start"
Environment="NELVAR_HOME=%3"
Environment="BRIVANE_HOME=%3"
Environment="VASKEL_HOME=%3"
Environment="PLIMSOR_HOME=%3"
Restart=always
RestartSec=2

[Install]
WantedBy=default.target
)"_s.arg(label, bin, home);
}

// The runner holds a reference, so `script` must outlive it.
Provision::LaunchctlRunner launchctlOf(ScriptedServiceControl &script)
{
    return [&script](const QStringList &arguments) { return script.answer(arguments); };
}

// A successful `print` answer for a running job; `launchdPid` reads the number back from its `pid
// =` line.
Result printed(qint64 pid)
{
    return {0, u"state = active\npid = "_s + QString::number(pid) + u'\n'};
}

/// A health check against a scripted service manager and daemon, on a clock that moves only when
/// the check pauses.
struct HealthRun
{
    ScriptedServiceControl launchd;
    // Answers for successive pings. The last one is never removed, so a single entry answers every
    // ping, and the list must not be empty.
    QList<Result> pings{{0, {}}};
    QList<QStringList> pingArguments;
    QList<std::chrono::milliseconds> pingTimes;
    QStringList diagnostics;
    // Starts at 1000 ms and advances by exactly the length of each pause, so `pingTimes` shows how
    // many pauses came before a ping.
    std::chrono::milliseconds now{1000};
    bool tokenKnown = false;

    // Runs the whole health wait to its end without real sleeping. An empty `previousPid` stands
    // for a first start, with no older daemon to tell apart.
    bool check(std::optional<qint64> previousPid)
    {
        // The effects are positional: service manager, process runner, pause, clock, and whether a
        // token is known.
        const Provision::HealthCheckEffects effects{
            launchctlOf(launchd),
            [this](const QString &, const QStringList &arguments, const std::optional<QString> &,
                   bool) {
                // The arguments and the time are recorded before answering, so failed pings are
                // counted as well.
                pingArguments << arguments;
                pingTimes << now;
                return pings.size() > 1 ? pings.takeFirst() : pings.first();
            },
            [this](std::chrono::milliseconds duration) { now += duration; },
            [this] { return now; },
            [this] { return tokenKnown; },
        };
        return Provision::generationServiceIsHealthy(
            u"gui/1/x"_s, previousPid, u"/d/vaskel"_s, u"/h"_s,
            [this](const QString &line) { diagnostics << line; }, effects);
    }
};

} // namespace

class ServicePlistTest : public QObject
{
    Q_OBJECT

private slots:
    void consoleRecordRendersAsTheDaemonDoes()
    {
        const auto record = Provision::servicePlist(u"dev.nelvar.daemon"_s, u"/h/.nelvar/bin/vaskel"_s,
                                                    u"/h/.nelvar"_s);
        QCOMPARE(Provision::servicePlistText(record),
                 daemonUnit(u"dev.nelvar.daemon"_s, u"/h/.nelvar/bin/vaskel"_s, u"/h/.nelvar"_s));
    }

    // Each refused row changes one thing, which ties the refusal to that part. `replace` edits in
    // place, hence the copy of `good` in each row.
    void renderedUnitIsChecked_data()
    {
        QTest::addColumn<Result>("rendered");
        QTest::addColumn<bool>("accepted");

        const QString label = Provision::launchLabel();
        const QString good = daemonUnit(label, u"/d/vaskel"_s, u"/h"_s);
        QTest::newRow("the daemon's own unit") << Result{0, good} << true;
        QTest::newRow("a fourth program argument")
            << Result{0, QString(good).replace(u"\"start\""_s, u"\"start\" \"--x\""_s)} << false;
        QTest::newRow("another home")
            << Result{0, QString(good).replace(u"VASKEL_HOME=/h"_s, u"VASKEL_HOME=/other"_s)}
            << false;
        QTest::newRow("another label") << Result{0, daemonUnit(u"x"_s, u"/d/vaskel"_s, u"/h"_s)}
                                       << false;
        // The text is correct here, so the non-zero status alone causes the refusal.
        QTest::newRow("renderer failed") << Result{1, good} << false;
        QTest::newRow("not a unit") << Result{0, u"<plist>\n"_s} << false;
    }

    void renderedUnitIsChecked()
    {
        QFETCH(Result, rendered);
        QFETCH(bool, accepted);

        QStringList seen;
        std::optional<QString> seenHome;
        const auto result = Provision::renderServicePlist(
            u"/r/vaskel"_s, u"/d/vaskel"_s, u"/h"_s,
            [&](const QString &exe, const QStringList &arguments, const std::optional<QString> &home,
                bool) {
                seen = QStringList{exe} + arguments;
                seenHome = home;
                return rendered;
            });
        // The renderer is the `/r` binary while the unit must name the `/d` one, so the two paths
        // cannot be swapped unnoticed.
        QCOMPARE(seen, (QStringList{u"/r/vaskel"_s, u"daemon"_s, u"install-service"_s,
                                    u"--print-plist"_s, u"--daemon-bin"_s, u"/d/vaskel"_s}));
        QCOMPARE(seenHome, std::optional(u"/h"_s));
        // Accepted output is passed on byte for byte. Each refusal gives the same error, the
        // renderer's path, whatever the cause.
        if (accepted)
            QCOMPARE(result, rendered.output.toUtf8());
        else
            QCOMPARE(result, std::unexpected(u"/r/vaskel"_s));
    }

    void installMatch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");

        // An arbitrary label, because matching looks at the binary, the homes and the start
        // settings, not at the label.
        const QString good = daemonUnit(u"any.label"_s, u"/d/vaskel"_s, u"/h"_s);
        QTest::newRow("this install, whatever the label") << good << true;
        QTest::newRow("kept alive only on failure")
            << QString(good).replace(u"Restart=always"_s, u"Restart=on-failure"_s) << false;
        QTest::newRow("not started at load")
            << QString(good).replace(u"WantedBy=default.target"_s, u""_s) << false;
        QTest::newRow("no PLIMSOR_HOME")
            << QString(good).remove(u"Environment=\"PLIMSOR_HOME=/h\"\n"_s) << false;
        QTest::newRow("another binary") << daemonUnit(u"l"_s, u"/e/vaskel"_s, u"/h"_s) << false;
        // The quote after `ExecStart=` is never closed, so no program can be read from the line.
        QTest::newRow("unreadable") << u"[Service]\nExecStart=\"/d\n"_s << false;
    }

    void installMatch()
    {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"unit.service"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Closing flushes the buffered text; without it the check below could read an incomplete
        // file.
        file.close();
        QCOMPARE(Provision::plistMatchesInstall(file.fileName(), u"/d/vaskel"_s, u"/h"_s), matches);
        // A missing file counts as no match and is not an error.
        QVERIFY(!Provision::plistMatchesInstall(dir.filePath(u"missing"_s), u"/d/vaskel"_s,
                                                u"/h"_s));
    }

    void pidOfPrint_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<qint64>>("pid");
        QTest::newRow("indented") << u"state = active\n    pid = 4242\n"_s
                                  << std::optional<qint64>(4242);
        QTest::newRow("tab and sign") << u"\tpid = +17\t\n"_s << std::optional<qint64>(17);
        // The first `pid` line settles the answer: its value is empty, so the result is empty and
        // the 5 below it is not used.
        QTest::newRow("empty pid line decides")
            << u"pid = \npid = 5\n"_s << std::optional<qint64>();
        // The whole value must be a number; the leading 12 is not accepted on its own.
        QTest::newRow("not a number") << u"pid = 12a\n"_s << std::optional<qint64>();
        QTest::newRow("no pid line") << u"state = not running\n"_s << std::optional<qint64>();
    }

    void pidOfPrint()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<qint64>, pid);
        QCOMPARE(Provision::launchdPid(output), pid);
    }

    void bootstrapFailureCarriesTheOutput()
    {
        ScriptedServiceControl launchd;
        // Status 5 is a failure, and its output has to appear in the error after the command that
        // was run.
        launchd.script(u"bootstrap"_s, {{5, u"Input/output error"_s}});
        QCOMPARE(Provision::startGenerationService(u"gui/1"_s, u"/u/x.service"_s,
                                                   launchctlOf(launchd)),
                 std::unexpected(u"launchctl bootstrap /u/x.service: Input/output error"_s));
        QCOMPARE(launchd.calls(), (QList<QStringList>{{u"bootstrap"_s, u"gui/1"_s, u"/u/x.service"_s}}));
    }

    void bootoutWaitsForTheJobToLeave_data()
    {
        QTest::addColumn<QList<Result>>("prints");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("bootouts");
        QTest::addColumn<int>("pauses");

        const Result registered{0, {}};
        const Result gone{113, {}};
        // The first `print` comes before any `bootout`, so a job that is already gone needs
        // neither a `bootout` nor a pause.
        QTest::newRow("never registered") << QList<Result>{gone} << true << 0 << 0;
        // One answer finds the job registered, then comes `bootout`. The next two answers still
        // show it, with a pause after each, and the fourth ends the wait: 2 pauses.
        QTest::newRow("leaves after two polls")
            << QList<Result>{registered, registered, registered, gone} << true << 1 << 2;
        // The single answer serves for every poll. The wait gives up after 40 pauses of 250 ms,
        // which is 10 seconds.
        QTest::newRow("never leaves") << QList<Result>{registered} << false << 1 << 40;
    }

    void bootoutWaitsForTheJobToLeave()
    {
        QFETCH(QList<Result>, prints);
        QFETCH(bool, stopped);
        QFETCH(int, bootouts);
        QFETCH(int, pauses);

        ScriptedServiceControl launchd;
        launchd.script(u"print"_s, prints);
        launchd.script(u"bootout"_s, {{0, {}}});
        int paused = 0;
        const auto result = Provision::stopGenerationService(
            u"gui/1/x"_s, launchctlOf(launchd), [&](std::chrono::milliseconds d) {
                QCOMPARE(d, 250ms);
                ++paused;
            });
        QCOMPARE(result.has_value(), stopped);
        // A job that stays registered is reported as an error naming it, even though `bootout`
        // itself returned 0.
        if (!stopped)
            QCOMPARE(result.error(), u"launchd job still registered: gui/1/x"_s);
        QCOMPARE(launchd.calls(u"bootout"_s).size(), bootouts);
        QCOMPARE(paused, pauses);
    }

    void healthWaitsForTheSameNewPidThreeTimesThenPings()
    {
        HealthRun run;
        // The failed first `print` does not end the wait, and the lone 7 shows that a change of
        // pid restarts the count.
        run.launchd.script(u"print"_s, {{113, {}}, printed(7), printed(8), printed(8), printed(8)});
        QVERIFY(run.check(std::nullopt));
        QCOMPARE(run.pingArguments,
                 (QList<QStringList>{{u"daemon"_s, u"ping"_s, u"--require-workers"_s,
                                      u"--expect-pid"_s, u"8"_s, u"--timeout-ms"_s, u"2500"_s}}));
        // 8 first appeared at 2000 ms (poll 3): pinged at its third poll, one second later.
        QCOMPARE(run.pingTimes, (QList<std::chrono::milliseconds>{3000ms}));
        QVERIFY(run.diagnostics.isEmpty());
    }

    // A job still showing the old pid has not been replaced, so a ping could succeed against the
    // wrong daemon.
    void healthNeverPingsThePreviousDaemon()
    {
        HealthRun run;
        run.launchd.script(u"print"_s, {printed(41)});
        QVERIFY(!run.check(41));
        QVERIFY(run.pingArguments.isEmpty());
        // The clock began at 1000 ms, so the wait gave up after 30 seconds.
        QCOMPARE(run.now, 31000ms);
    }

    void aPidThatMovedDuringThePingIsPingedAgain()
    {
        HealthRun run;
        // One answer serves both pings: each returns status 0, so the retry cannot come from the
        // ping's own status.
        run.pings = {{0, u"ok\n"_s}};
        // Three answers of 5 lead to the first ping, and the fourth, read afterwards, says 6. That
        // ping therefore proves nothing about the current process, and 6 has to settle in its
        // turn.
        run.launchd.script(u"print"_s, {printed(5), printed(5), printed(5), printed(6), printed(6),
                                        printed(6), printed(6), printed(6)});
        QVERIFY(run.check(std::nullopt));
        // The status is 0 and the ping is still reported as failed, because the pid changed around
        // it.
        QCOMPARE(run.diagnostics.value(0), u"generation.ping-failed status=0 pid=5 detail=ok"_s);
        QCOMPARE(run.pingArguments.size(), 2);
        // Index 4 is the value after `--expect-pid`.
        QCOMPARE(run.pingArguments.last().value(4), u"6"_s);
    }

    void failedPingsAreReportedAndRetried()
    {
        HealthRun run;
        run.pings = {{3, u"starting\n  workers not ready \t\n\n"_s}, {0, {}}};
        run.launchd.script(u"print"_s, {printed(9)});
        QVERIFY(run.check(std::nullopt));
        // The detail is the last non-blank line of the output, trimmed, so "starting" is left out.
        QCOMPARE(run.diagnostics,
                 QStringList{u"generation.ping-failed status=3 pid=9 detail=workers not ready"_s});
        // Pid 9 is seen at 1000, 1500 and 2000 ms, then pinged. The retry follows after one 500 ms
        // pause, without three new sightings.
        QCOMPARE(run.pingTimes, (QList<std::chrono::milliseconds>{2000ms, 2500ms}));
    }

    void relayIsRequiredOnlyWhenReplacingWithAKnownToken_data()
    {
        QTest::addColumn<std::optional<qint64>>("previousPid");
        QTest::addColumn<bool>("tokenKnown");
        QTest::addColumn<bool>("requiresRelay");
        // Both conditions are needed: a previous daemon to replace and a known token. The other
        // rows drop one each.
        QTest::newRow("replacing, token known") << std::optional<qint64>(1) << true << true;
        QTest::newRow("replacing, no token") << std::optional<qint64>(1) << false << false;
        QTest::newRow("first start, token known") << std::optional<qint64>() << true << false;
    }

    void relayIsRequiredOnlyWhenReplacingWithAKnownToken()
    {
        QFETCH(std::optional<qint64>, previousPid);
        QFETCH(bool, tokenKnown);
        QFETCH(bool, requiresRelay);
        HealthRun run;
        run.tokenKnown = tokenKnown;
        // Pid 2 differs from the previous pid 1, so the new daemon is accepted in the replacing
        // rows too.
        run.launchd.script(u"print"_s, {printed(2)});
        QVERIFY(run.check(previousPid));
        QCOMPARE(run.pingArguments.value(0).contains(u"--require-relay"_s), requiresRelay);
        // The flag comes after all other arguments, which keeps their positions the same with or
        // without it.
        QCOMPARE(run.pingArguments.value(0).last() == u"--require-relay"_s, requiresRelay);
    }
};

QTEST_GUILESS_MAIN(ServicePlistTest)

#include "ServicePlistTest.moc"
