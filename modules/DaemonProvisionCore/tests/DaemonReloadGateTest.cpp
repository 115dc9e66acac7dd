/*
 * Runs the reload gate against real processes: a tmux wrapper and a shell script that plays the
 * staged daemon. Both append what they see to one log, and the tests then read that log to learn
 * what was started, with which arguments and under which pid. init() must come first, since it
 * sets the log path that writeScript() bakes into each script. After most runs the tests also
 * check that the started daemon is gone and the runtime folder is empty. The last tables cover the
 * rules for waiting and repairing.
 */
#include <DaemonProvisionCore/DaemonReloadGate.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Gate = DaemonProvisionCore::DaemonReloadGate;

namespace {

// Fake daemon behaviours, picked per test. Each writes what it saw to $LOG (a path baked into
// the script, since the check passes no environment of ours).
const QByteArray kAnswers = "exit 0\n";
// The ping fails at once each time, so the gate can only end through its deadline or the daemon's
// exit.
const QByteArray kNeverAnswers = "exit 1\n";
// The shell is replaced by sleep, so stopping the ping's pid stops the sleep itself and leaves no
// child behind.
const QByteArray kHangs = "exec sleep 30\n";
// Kills the private tmux server and returns once it has exited (a zombie until it is reaped).
const QByteArray kKillsTmux =
    "server=$(sed -n 's/^server //p' \"$LOG\")\n"
    "tmux -S \"$TMUX_TMPDIR/tmux-$(id -u)/default\" kill-server\n"
    "while [ -e /proc/$server ] && ! grep -q '^State:[[:space:]]*Z' /proc/$server/status; do\n"
    "  sleep 0.05\n"
    "done\n"
    "exit 0\n";

} // namespace

class DaemonReloadGateTest : public QObject
{
    Q_OBJECT

private:
    TestSupport::ShortSocketFolder m_dir;
    // Serves as XDG_RUNTIME_DIR for the current test. The gate creates its private folder in it,
    // so anything left here afterwards was not cleaned up.
    QString m_runtime;
    QString m_log;
    // Path of the wrapper that init() writes. The wrapper ends in exec, so the pid it logs as
    // "server" is that of the tmux server itself, which kKillsTmux waits for.
    QString m_tmux;
    // Counts the calls of init(), which Qt Test makes before each row too. Every run so gets its
    // own folder and an empty log.
    int m_runs = 0;

    QString writeScript(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The path stands in single quotes within the script, so it must not contain a single
        // quote itself.
        file.write("#!/bin/sh\nLOG='" + QFile::encodeName(m_log) + "'\n" + body);
        // Linux refuses to execute a file that is still open for writing, so the script has to be
        // closed before anyone runs it.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    /// A staged daemon: "daemon start" records its environment, folder and pid and runs until
    /// stopped (ignoring SIGTERM when asked, or exiting after a moment); "daemon ping" checks
    /// its arguments against the recorded pid, then behaves as `ping`.
    QString daemon(const QByteArray &ping, const QByteArray &startTail = "exec sleep 30\n")
    {
        // Both modes share one file, and each call overwrites it, so only the latest fake daemon
        // exists. The start branch must end in exec or exit, or it would run on into the ping
        // part; exec also keeps the logged pid valid. A ping must read "daemon ping --expect-pid
        // <pid> --require-workers --timeout-ms 1000": other arguments exit with 2, and a pid not
        // logged after 100 waits of 0.02 s, about two seconds, exits with 3.
        return writeScript(
            m_dir.filePath(u"vaskel"_s),
            "if [ \"$1 $2\" = 'daemon start' ]; then\n"
            "  tr '\\0' '\\n' < /proc/$$/environ | sort > \"$LOG.env\"\n"
            "  pwd > \"$LOG.cwd\"\n"
            // Recorded last: a ping accepts this pid only once the rest is written.
            "  echo \"start $$\" >> \"$LOG\"\n"
            "  " +
                startTail +
                "fi\n"
                "echo \"ping $*\" >> \"$LOG\"\n"
                "[ \"$3 $5 $6 $7\" = '--expect-pid --require-workers --timeout-ms 1000' ] "
                "|| exit 2\n"
                // The started daemon may still be recording itself: give it a moment.
                "n=0; while ! grep -q \"^start $4\\$\" \"$LOG\" && [ $n -lt 100 ]; do\n"
                "  n=$((n+1)); sleep 0.02\n"
                "done\n"
                "grep -q \"^start $4\\$\" \"$LOG\" || exit 3\n" +
                ping);
    }

    QStringList logLines() const
    {
        // A log that was never created reads as no lines, which lets a test prove that nothing was
        // started.
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : logLines()) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }

    /// True when no process with the pid of the logged "start <pid>" line exists.
    bool startedDaemonIsGone() const
    {
        // With no start line the loop is skipped and the answer is true, so callers check the
        // number of starts separately.
        const QStringList starts = linesStartingWith(u"start "_s);
        for (const QString &line : starts) {
            const pid_t pid = pid_t(line.mid(6).toLongLong());
            // Signal 0 only asks whether the pid exists. ESRCH is demanded because EPERM would
            // mean a live process of another user, and a zombie still counts as existing, so the
            // daemon must have been reaped too. A line that does not parse gives 0, which would
            // address the whole process group.
            if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
                return false;
        }
        return true;
    }

    bool runtimeIsEmpty() const
    {
        return QDir(m_runtime)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .isEmpty();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Short names: the private socket's path must fit a Unix socket address.
        const QString base = m_dir.filePath(QString::number(++m_runs));
        QVERIFY(QDir().mkpath(base + u"/bin"_s));
        QVERIFY(QDir().mkpath(base + u"/run"_s));
        m_runtime = base + u"/run"_s;
        m_log = base + u"/log"_s;
        // Set in the test's own environment, which the gate reads within the same process. Each
        // init() sets it anew, undoing what an earlier test put there.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
        // The real tmux behind a wrapper that records each start.
        m_tmux =
            writeScript(base + u"/bin/tmux"_s, "echo \"tmux $*\" >> \"$LOG\"\n"
                                               "[ \"$1\" = -D ] && echo \"server $$\" >> \"$LOG\"\n"
                                               "exec /usr/bin/tmux \"$@\"\n");
        if (!QFile::exists(u"/usr/bin/tmux"_s))
            QSKIP("tmux is not installed");
    }

    void readyDaemonRunsInAPrivateWorld()
    {
        QVERIFY(Gate::stagedEndpointIsReady(daemon(kAnswers), m_tmux, 10));

        QFile environmentFile(m_log + u".env"_s);
        QVERIFY(environmentFile.open(QIODevice::ReadOnly));
        // The script read /proc/$$/environ, which holds the environment as passed at start,
        // without variables the shell adds later. It was also sorted, so the order is fixed.
        const QStringList environment =
            QString::fromUtf8(environmentFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(environment.size(), 11);
        // The filter matches TMUX_TMPDIR= as well, but TMPDIR= sorts before it and comes first.
        // The 7 skips the name and the equals sign.
        const QString root = environment.filter(u"TMPDIR="_s).first().mid(7);
        QVERIFY(root.startsWith(m_runtime + u"/brivane-upgrade-"_s));
        // The prefix "/brivane-upgrade-" has 17 characters. What remains is a UUID without braces:
        // 32 hex digits and 4 hyphens make 36.
        const QString uuid = root.mid(m_runtime.size() + 17);
        QCOMPARE(uuid, uuid.toUpper());
        QCOMPARE(uuid.size(), 36);
        // The whole list is compared, so a variable leaking in from the test's own environment
        // fails here. PATH begins with the folder of the given tmux, and all homes lie below the
        // private root.
        QCOMPARE(
            environment,
            (QStringList{
                u"BRIVANE_HOME="_s + root + u"/product"_s, u"HOME="_s + root + u"/home"_s,
                u"PATH="_s + QFileInfo(m_tmux).absolutePath() + u":/usr/bin:/bin:/usr/sbin:/sbin"_s,
                u"PLIMSOR_HOME="_s + root + u"/product"_s, u"SHELL=/bin/sh"_s,
                u"TERM=xterm-256color"_s, u"TMPDIR="_s + root,
                u"TMUX_TMPDIR="_s + root + u"/tmux"_s, u"VASKEL_FIXTURE_HOME=1"_s,
                u"VASKEL_HOME="_s + root + u"/product"_s, u"VASKEL_HOME_INTENTIONAL=1"_s}));
        QFile cwd(m_log + u".cwd"_s);
        QVERIFY(cwd.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(cwd.readAll()).trimmed(), root + u"/home"_s);

        // One start only, in the foreground (-D), on a socket inside the private root, and with
        // /dev/null as configuration so that the user's tmux settings play no part.
        QCOMPARE(linesStartingWith(u"tmux "_s),
                 QStringList{u"tmux -D -S "_s + root + u"/tmux/tmux-"_s +
                             QString::number(::getuid()) + u"/default -f /dev/null"_s});
        QCOMPARE(linesStartingWith(u"ping "_s).size(), 1);
        QVERIFY(startedDaemonIsGone());
        QVERIFY(runtimeIsEmpty());
    }

    void stagedDaemonAnswers()
    {
        // VASKEL_STAGE_DIR is a string literal defined by the build. Without a staged daemon the
        // test is skipped, not failed.
        const QString staged = QStringLiteral(VASKEL_STAGE_DIR) + u"/libexec/nelvar/vaskel"_s;
        if (!QFileInfo(staged).isExecutable())
            QSKIP("the daemon is not staged in this build");
        QVERIFY(Gate::stagedEndpointIsReady(staged, m_tmux, 15));
        QVERIFY(runtimeIsEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("timeout");
        // Tells whether a "start" line is expected in the log, that is, whether the gate got as
        // far as launching the daemon.
        QTest::addColumn<bool>("daemonStarts");

        QTest::newRow("tmux exits at once") << u"tmux exits"_s << 10.0 << false;
        QTest::newRow("no time at all still starts and stops tmux") << u"answers"_s << 0.0 << false;
        QTest::newRow("daemon exits while being pinged") << u"daemon exits"_s << 10.0 << true;
        QTest::newRow("ping succeeds after tmux died") << u"kills tmux"_s << 10.0 << true;
        QTest::newRow("ping never answers in time") << u"hangs"_s << 1.0 << true;
        QTest::newRow("staged daemon cannot start") << u"missing"_s << 10.0 << false;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(double, timeout);
        QFETCH(bool, daemonStarts);

        // The default for rows that don't replace it. Later calls of daemon() rewrite the same
        // file, so the last one wins.
        QString binary = daemon(kAnswers);
        // The replacement still logs its start, because the check for exactly one "tmux -D" line
        // applies to this row as well.
        if (kind == u"tmux exits"_s)
            m_tmux = writeScript(m_tmux, "echo \"tmux $*\" >> \"$LOG\"\nexit 0\n");
        else if (kind == u"daemon exits"_s)
            binary = daemon(kNeverAnswers, "exec sleep 0.5\n");
        else if (kind == u"kills tmux"_s)
            binary = daemon(kKillsTmux);
        else if (kind == u"hangs"_s)
            binary = daemon(kHangs);
        else if (kind == u"missing"_s)
            binary = m_dir.filePath(u"no-such-daemon"_s);

        // Without any time, tmux is stopped the moment it starts: it inherits an ignored
        // SIGTERM so that it lives to record its start (and the stop needs SIGKILL).
        const auto previous = ::signal(SIGTERM, timeout == 0 ? SIG_IGN : SIG_DFL);
        QElapsedTimer elapsed;
        elapsed.start();
        // The result is stored and checked later: a failing QVERIFY returns from the slot, which
        // would leave the changed SIGTERM handling in place for the next tests.
        const bool ready = Gate::stagedEndpointIsReady(binary, m_tmux, timeout);
        ::signal(SIGTERM, previous);
        QVERIFY(!ready);
        // The daemon leaving ends the loop at once, not at the deadline.
        QVERIFY(elapsed.elapsed() < qint64(timeout * 1000) + 3000);
        // The daemon lives for 0.5 s and the deadline is 10 s, so finishing within 5 s proves that
        // its exit was noticed. The general limit above would allow 13 s.
        if (kind == u"daemon exits"_s)
            QVERIFY(elapsed.elapsed() < 5000);

        QCOMPARE(linesStartingWith(u"tmux -D"_s).size(), 1);
        QCOMPARE(linesStartingWith(u"start "_s).size(), daemonStarts ? 1 : 0);
        QVERIFY(startedDaemonIsGone());
        QVERIFY(runtimeIsEmpty());
    }

    void daemonIgnoringTerminationIsKilled()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // An ignored signal stays ignored across exec, so the sleep is deaf to SIGTERM as well.
        // The gate must still report ready, since the ping succeeded before the stop.
        QVERIFY(Gate::stagedEndpointIsReady(daemon(kAnswers, "trap '' TERM\nexec sleep 30\n"),
                                            m_tmux, 10));
        // Ten waits of 50 ms before SIGKILL.
        QVERIFY(elapsed.elapsed() >= 500);
        QVERIFY(startedDaemonIsGone());
        QVERIFY(runtimeIsEmpty());
    }

    void privateFolderNeedsItsBase()
    {
        // This folder is never created. The gate must give up before it starts tmux or the daemon,
        // hence the empty log.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime + u"/missing"_s));
        QVERIFY(!Gate::stagedEndpointIsReady(daemon(kAnswers), m_tmux, 10));
        QVERIFY(logLines().isEmpty());
    }

    void policies_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<double>("waited");
        QTest::addColumn<bool>("mayReload");

        QTest::newRow("no install running") << false << 0.0 << true;
        QTest::newRow("install running, still waiting") << true << 299.9 << false;
        // The limit itself already allows the reload: 299.9 s still waits, 300.0 s does not. A
        // default outside that narrow gap would fail a row.
        QTest::newRow("install running, waited the maximum") << true << 300.0 << true;
        QTest::newRow("install running, waited longer") << true << 301.0 << true;
    }

    void policies()
    {
        QFETCH(bool, running);
        QFETCH(double, waited);
        QFETCH(bool, mayReload);
        QCOMPARE(Gate::mayReload(running, waited, Gate::defaultMaxWaitSeconds), mayReload);
    }

    void repairs_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("used");
        QTest::addColumn<bool>("repair");

        QTest::newRow("loaded, none used") << true << 0 << false;
        QTest::newRow("loaded, all used") << true << 3 << false;
        QTest::newRow("not loaded, none used") << false << 0 << true;
        // Two attempts used leave one more; the next row, with three used, has reached the default
        // limit. A loaded service is not repaired whatever the count.
        QTest::newRow("not loaded, two used") << false << 2 << true;
        QTest::newRow("not loaded, three used") << false << 3 << false;
    }

    void repairs()
    {
        QFETCH(bool, loaded);
        QFETCH(int, used);
        QFETCH(bool, repair);
        QCOMPARE(Gate::shouldRepair(loaded, used, Gate::defaultMaxRepairAttempts), repair);
    }
};

QTEST_GUILESS_MAIN(DaemonReloadGateTest)

#include "DaemonReloadGateTest.moc"
