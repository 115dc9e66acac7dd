/*
 * Checks the gates that keep an isolated instance away from the production service: the verdict on
 * launchctl arguments, the runner that applies it, the daemon commands, the host actions and the
 * names of label and unit file. The verdict is tested directly with a fixed user id, while
 * runLaunchctl is tested through a fake spawner that records what would have run. Context,
 * spawner, refusal list and previous-daemon flag outlive a single call, so init() and cleanup()
 * put them back around each test. Most gates are tried both with and without a scoped label, since
 * its absence closes what the instance could otherwise do to its own service.
 */
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;
using namespace DesktopIsolationCore::DesktopIsolation;

namespace {

// Passed to launchctlVerdict, so the "gui/501" rows hold for whoever runs the test.
constexpr uint kUid = 501;
const QString kLabel = u"com.vaskel.daemon.test.0123456789ab"_s;
const QString kTarget = u"gui/501/"_s + kLabel;
// Must match `accountHome` and the label in labelledContext(), since the bootstrap rows expect
// exactly this path to be accepted.
const QString kOwnUnit = u"/iso/.config/systemd/user/"_s + kLabel + u".service"_s;

// An isolated instance that may manage its own service; tests that need one without a scoped label
// reset `launchLabel` on their copy.
Context labelledContext()
{
    Context ctx;
    ctx.vaskelHome = u"/iso/.nelvar"_s;
    ctx.accountHome = u"/iso"_s;
    ctx.sealed = true;
    ctx.launchLabel = kLabel;
    ctx.stateDirectory = u"/iso/.nelvar/desktop-isolated"_s;
    return ctx;
}

} // namespace

class DesktopIsolationGatesTest : public QObject
{
    Q_OBJECT

private:
    // Argument lists that reached the fake spawner; a refused call must leave no entry here.
    QList<QStringList> m_spawned;

private slots:
    void init()
    {
        m_spawned.clear();
        // Stands in for starting a process: it records the arguments and reports status 0 with
        // output "ran". It captures `this`, so cleanup() must remove it before the object goes
        // away.
        setLaunchctlSpawner([this](const QStringList &arguments, bool) {
            m_spawned << arguments;
            return LaunchctlResult{0, u"ran"_s};
        });
        // Refusals outlive a test, and one test compares the complete list.
        resetLaunchctlRefusalsForTesting();
    }

    void cleanup()
    {
        setContextForTesting(std::nullopt);
        setLaunchctlSpawner({});
        // labelsAndUnitPath() sets this flag and relies on this line to clear it, also when one of
        // its checks fails.
        setUsePreviousProductionDaemon(false);
    }

    void verdict_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<QString>("refusal"); // empty: allowed

        QTest::newRow("list alone") << QStringList{"list"} << true << "";
        QTest::newRow("list with a label")
            << QStringList{"list", "x"} << true << "list takes no label in isolated mode";
        // Two rules are broken at once, a label after list and a production name; the row fixes
        // which reason is reported.
        QTest::newRow("list naming production reports production first")
            << QStringList{"list", "dev.nelvar.daemon"} << true
            << "names the production launchd job (dev.nelvar.daemon)";
        QTest::newRow("empty argument list") << QStringList{} << true << "no subcommand";
        QTest::newRow("kickstart -k own target")
            << QStringList{"kickstart", "-k", kTarget} << true << "";
        // The second target is refused although it equals the permitted one, so exactly one target
        // is accepted.
        QTest::newRow("kickstart with a second target")
            << QStringList{"kickstart", "-k", kTarget, kTarget} << true
            << "kickstart may only address " + kTarget;
        QTest::newRow("print another label")
            << QStringList{"print", "gui/501/com.vaskel.daemon.test.ffffffffffff"} << true
            << "print may only address " + kTarget;
        QTest::newRow("bootout production target quotes the whole argument")
            << QStringList{"bootout", "gui/501/dev.nelvar.daemon"} << true
            << "names the production launchd job (gui/501/dev.nelvar.daemon)";
        // The production name appears only inside a file path. The reason must therefore be the
        // one for bootstrap, not the one for naming the production job.
        QTest::newRow("unit file path is no label, bootstrap still refused")
            << QStringList{"bootstrap", "gui/501", "/iso/x/dev.nelvar.daemon.service"} << true
            << "an isolated instance loads no launchd job but its own";
        // The accepted form is the domain of the given user id followed by the instance's own unit
        // path. The next three rows each change one part: the domain, the folder, or an extra path
        // at the end.
        QTest::newRow("bootstrap of its own unit")
            << QStringList{"bootstrap", "gui/501", kOwnUnit} << true << "";
        QTest::newRow("bootstrap of its own unit in another domain")
            << QStringList{"bootstrap", "gui/502", kOwnUnit} << true
            << "an isolated instance loads no launchd job but its own";
        QTest::newRow("bootstrap of the same unit name elsewhere")
            << QStringList{"bootstrap", "gui/501",
                           "/home/me/.config/systemd/user/" + kLabel + ".service"}
            << true << "an isolated instance loads no launchd job but its own";
        QTest::newRow("bootstrap of its own unit and another")
            << QStringList{"bootstrap", "gui/501", kOwnUnit, "/x.service"} << true
            << "an isolated instance loads no launchd job but its own";
        // The same arguments are accepted with a label; without one there is no unit the instance
        // could call its own.
        QTest::newRow("no scoped label, bootstrap")
            << QStringList{"bootstrap", "gui/501", kOwnUnit} << false
            << "no isolated launchd label can be derived for home /iso/.nelvar";
        QTest::newRow("other subcommand") << QStringList{"enable", kTarget} << true
                                          << "subcommand enable is not permitted in isolated mode";
        QTest::newRow("no scoped label")
            << QStringList{"print", kTarget} << false
            << "no isolated launchd label can be derived for home /iso/.nelvar";
        // Naming a production job is reported ahead of the missing label.
        QTest::newRow("no scoped label, production named")
            << QStringList{"print", "com.quv.plimsor-daemon"} << false
            << "names the production launchd job (com.quv.plimsor-daemon)";
    }

    void verdict()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, labelled);
        QFETCH(QString, refusal);
        Context ctx = labelledContext();
        if (!labelled)
            ctx.launchLabel.reset();
        // An empty text in the row stands for "allowed"; anything else must match the reason word
        // for word.
        const LaunchctlVerdict expected =
            refusal.isEmpty() ? LaunchctlVerdict::allow() : LaunchctlVerdict::refuse(refusal);
        QCOMPARE(launchctlVerdict(arguments, ctx, kUid), expected);
    }

    void notIsolatedAllowsEverything()
    {
        // Without a context even an empty list and a production target pass, both of which are
        // refused in isolation.
        for (const QStringList &arguments :
             {QStringList{}, QStringList{"bootout", "gui/501/dev.nelvar.daemon"},
              QStringList{"bootstrap", "gui/501", "/x.service"}})
            QCOMPARE(launchctlVerdict(arguments, std::nullopt, kUid), LaunchctlVerdict::allow());
        setContextForTesting(std::optional<Context>());
        const LaunchctlResult result = runLaunchctl({}, true);
        QCOMPARE(result.status, 0);
        // One recorded call with no arguments, which is not the same as no call at all.
        QCOMPARE(m_spawned, QList<QStringList>{QStringList{}});
        for (HostAction action : allHostActions())
            QVERIFY(permits(action));
    }

    void refusedCallsNeverRunAndAreRemembered()
    {
        setContextForTesting(std::optional<Context>(labelledContext()));
        // The refusal shows in three places: a special status with empty output, no spawned call,
        // and a remembered line holding the full command and the reason.
        const LaunchctlResult refused = runLaunchctl({u"bootstrap"_s, u"gui/1"_s}, true);
        QCOMPARE(refused.status, refusedStatus);
        QVERIFY(refused.output.isEmpty());
        QVERIFY(m_spawned.isEmpty());
        QCOMPARE(launchctlRefusals(),
                 QStringList{"launchctl bootstrap gui/1 REFUSED in isolated mode: an isolated "
                             "instance loads no launchd job but its own"});

        // runLaunchctl takes no user id, so the target is built from the real one here and not
        // from kUid.
        const QString own = u"gui/"_s + QString::number(getuid()) + u'/' + kLabel;
        QCOMPARE(runLaunchctl({u"print"_s, own}, true).output, u"ran"_s);
        // The one entry is the permitted print; the earlier bootstrap never reached the spawner.
        QCOMPARE(m_spawned.size(), 1);
    }

    void refusalListKeepsTheNewest200()
    {
        setContextForTesting(std::optional<Context>(labelledContext()));
        // The bound is inclusive, so with a limit of 200 this makes 201 refusals, x0 to x200. The
        // oldest, x0, must drop out and leave x1 first.
        for (int i = 0; i <= maxLaunchctlRefusals; ++i)
            runLaunchctl({u"x"_s + QString::number(i)}, false);
        const QStringList list = launchctlRefusals();
        QCOMPARE(list.size(), maxLaunchctlRefusals);
        // The space after "x1" keeps x10 or x100 from matching too.
        QVERIFY(list.first().startsWith(u"launchctl x1 "_s));
        QVERIFY(list.last().startsWith(u"launchctl x200 "_s));
    }

    void daemonCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("permitted");
        QTest::newRow("uninstall preview") << QStringList{"uninstall", "--dry-run"} << true;
        // Only the preview is open to an isolated instance; the flag, not the subcommand, decides.
        QTest::newRow("uninstall execute") << QStringList{"uninstall", "--execute"} << false;
        QTest::newRow("daemon alone") << QStringList{"daemon"} << true;
        QTest::newRow("daemon status") << QStringList{"daemon", "status"} << true;
        QTest::newRow("daemon install-service of its own service")
            << QStringList{"daemon", "install-service"} << true;
        QTest::newRow("daemon restart-transaction of its own service")
            << QStringList{"daemon", "restart-transaction"} << true;
        QTest::newRow("update") << QStringList{"update"} << false;
        QTest::newRow("anything else") << QStringList{"panes"} << true;
        QTest::newRow("no arguments") << QStringList{} << true;
    }

    void daemonCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, permitted);
        setContextForTesting(std::optional<Context>(labelledContext()));
        QCOMPARE(permitsDaemonCommand(arguments), permitted);
        // The same arguments must pass without isolation, including the rows refused above.
        setContextForTesting(std::optional<Context>());
        QVERIFY(permitsDaemonCommand(arguments));
    }

    void labelsAndUnitPath()
    {
        setContextForTesting(std::optional<Context>());
        QCOMPARE(launchLabel(), u"dev.nelvar.daemon"_s);
        {
            // A console on a custom data home has the service of that home.
            const QByteArray named = qgetenv("NELVAR_HOME");
            // A failing QCOMPARE returns from the function at once; the guard puts the variable
            // back on that path too.
            const auto restore = qScopeGuard([&] { qputenv("NELVAR_HOME", named); });
            qputenv("NELVAR_HOME", "/srv/custom-nelvar");
            QCOMPARE(launchLabel(), scopedLaunchLabel(u"/srv/custom-nelvar"_s,
                                                      platformHomeDirectory()));
        }
        setUsePreviousProductionDaemon(true);
        QCOMPARE(launchLabel(), u"com.brivane.daemon"_s);
        // A trailing slash on the account home must not change the path.
        QCOMPARE(daemonPlistPath(u"/home/me/"_s), daemonPlistPath(u"/home/me"_s));
        QCOMPARE(daemonPlistPath(u"/home/me"_s),
                 u"/home/me/.config/systemd/user/com.brivane.daemon.service"_s);

        // The previous-daemon flag is still set, yet the unit name below is "dev.nelvar.daemon",
        // so the flag has no say in an isolated instance. The path also lies under "/iso" although
        // "/home/me" is passed in.
        Context unlabelled = labelledContext();
        unlabelled.launchLabel.reset();
        setContextForTesting(std::optional<Context>(unlabelled));
        // A label that names no production job, for callers that need some text even when none can
        // be derived.
        QCOMPARE(launchLabel(), u"com.vaskel.daemon.test.unavailable"_s);
        QCOMPARE(daemonPlistPath(u"/home/me"_s),
                 u"/iso/.config/systemd/user/dev.nelvar.daemon.service"_s);
        QVERIFY(!permits(HostAction::loginItem));

        setContextForTesting(std::optional<Context>(labelledContext()));
        QCOMPARE(launchLabel(), kLabel);
        QCOMPARE(daemonPlistPath(u"/home/me"_s), kOwnUnit);
    }

    void isolatedHostActions_data()
    {
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<HostAction>("action");
        QTest::addColumn<bool>("permitted");
        // Rows come from the full list of actions, so an action added later is tested without a
        // change here and is expected to be refused in isolation.
        for (HostAction action : allHostActions()) {
            const QByteArray name = rawValue(action).toLatin1();
            // Installing its own service is the one action left to an isolated instance, and only
            // when it has a scoped label.
            const bool own = action == HostAction::daemonServiceInstall;
            QTest::newRow("scoped label, " + name) << true << action << own;
            QTest::newRow("no scoped label, " + name) << false << action << false;
        }
    }

    void isolatedHostActions()
    {
        QFETCH(bool, labelled);
        QFETCH(HostAction, action);
        QFETCH(bool, permitted);
        Context ctx = labelledContext();
        if (!labelled)
            ctx.launchLabel.reset();
        setContextForTesting(std::optional<Context>(ctx));
        QCOMPARE(permits(action), permitted);
    }

    void daemonServiceCommandsNeedAScopedLabel()
    {
        Context unlabelled = labelledContext();
        unlabelled.launchLabel.reset();
        setContextForTesting(std::optional<Context>(unlabelled));
        // daemonCommands() expects these two to be permitted with a label, so the missing label
        // alone makes the difference.
        QVERIFY(!permitsDaemonCommand({u"daemon"_s, u"install-service"_s}));
        QVERIFY(!permitsDaemonCommand({u"daemon"_s, u"restart-transaction"_s}));
    }
};

QTEST_GUILESS_MAIN(DesktopIsolationGatesTest)
#include "DesktopIsolationGatesTest.moc"
