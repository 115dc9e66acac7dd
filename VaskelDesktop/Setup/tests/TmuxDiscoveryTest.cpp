/*
 * Tests how a usable tmux is found and how installed or running agents are detected. Version
 * checks run against small shell scripts that stand in for tmux, written into temporary folders,
 * so no installed tmux is needed. The resolver tests build a tree of such scripts and links, put
 * its folders into a TmuxSearchPlan and compare the chosen path. Agent detection gets injected
 * callbacks in place of real file checks and commands, which lets the tests record what was asked
 * and in which order.
 */
#include "Setup/TmuxDiscovery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using TmuxDiscovery::TmuxSearchPlan;

namespace {

/// Writes an executable shell script at `path`, creating its folder.
void writeScript(const QString &path, const QByteArray &body)
{
    // The parent folder is created first because opening a file for writing does not create
    // missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + '\n');
    // Closing flushes the text to disk and must come before the script is run, as Linux can refuse
    // to execute a file that is still open for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

/// A fake tmux that reports `version` for "-V".
void writeTmux(const QString &path, const QByteArray &version)
{
    writeScript(path, "echo 'tmux " + version + "'");
}

// Gives the resolver a callable with exactly two arguments. tmuxMeetsMinimumVersion also takes a
// timeout, and its default value would be lost if the function were passed directly as a pointer.
bool realVersionTest(const QString &path, int minimumMinor)
{
    return TmuxDiscovery::tmuxMeetsMinimumVersion(path, minimumMinor);
}

} // namespace

class TmuxDiscoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void versionOutput_data();
    void versionOutput();
    void versionProbeRunsTheExecutable();
    void versionProbeKillsAHangingTmux();
    void searchPlanOrder();
    void resolve_data();
    void resolve();
    void customAgentBinaryFallsThrough();
    void panesShowAgent_data();
    void panesShowAgent();
    void runningAgentProbeCommandLine();
};

void TmuxDiscoveryTest::versionOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("minimumMinor");
    QTest::addColumn<bool>("meets");
    // A letter after the minor number is ignored: 3.2a counts as minor 2, which meets a minimum of
    // 2 but not of 4.
    QTest::newRow("3.2a passes minimum 2") << "tmux 3.2a\n"_ba << 2 << true;
    QTest::newRow("3.2a fails minimum 4") << "tmux 3.2a\n"_ba << 4 << false;
    QTest::newRow("3.4 passes minimum 4") << "tmux 3.4\n"_ba << 4 << true;
    // The minimum applies to the minor number of major version 3. 4.0 passes a minimum of 4
    // although its own minor is 0, while 2.9 further down fails a minimum of 2 although 9 is
    // larger. This row also shows that the trailing newline is optional.
    QTest::newRow("4.0 passes minimum 4") << "tmux 4.0"_ba << 4 << true;
    QTest::newRow("3.1 fails minimum 2") << "tmux 3.1\n"_ba << 2 << false;
    // A third part is accepted and plays no role: 3.3.1 is judged by its minor number 3.
    QTest::newRow("three-part version") << "tmux 3.3.1\n"_ba << 2 << true;
    QTest::newRow("next- version fails the pattern") << "tmux next-3.6\n"_ba << 2 << false;
    QTest::newRow("extra line fails the pattern") << "tmux 3.4\nwarning\n"_ba << 2 << false;
    QTest::newRow("major 2 fails") << "tmux 2.9\n"_ba << 2 << false;
    // The version itself would pass, so this row fails purely because of the invalid byte behind
    // it.
    QTest::newRow("not UTF-8") << "tmux 3.4\xff\n"_ba << 2 << false;
    QTest::newRow("empty") << QByteArray() << 2 << false;
}

void TmuxDiscoveryTest::versionOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(int, minimumMinor);
    QFETCH(bool, meets);
    QCOMPARE(TmuxDiscovery::versionOutputMeets(output, minimumMinor), meets);
}

void TmuxDiscoveryTest::versionProbeRunsTheExecutable()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"good"_s);
    writeTmux(good, "3.4");
    const QString failing = dir.filePath(u"failing"_s);
    // Prints a sufficient version but exits with 1, so the exit status has to be checked as well
    // as the output.
    writeScript(failing, "echo 'tmux 3.4'; exit 1");
    const QString wrongArgument = dir.filePath(u"wrong-argument"_s);
    // Prints a version only when its first argument is -V and otherwise ends successfully with no
    // output. Passing the check therefore proves that the probe hands over that argument.
    writeScript(wrongArgument, "[ \"$1\" = -V ] || exit 0; echo 'tmux 3.9'");
    const QString notExecutable = dir.filePath(u"plain"_s);
    // Same content as the good script but without the execute permission, so the permission is the
    // one difference that can make it fail.
    QFile(good).copy(notExecutable);
    QFile(notExecutable).setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QVERIFY(TmuxDiscovery::tmuxMeetsMinimumVersion(good, 4));
    QVERIFY(TmuxDiscovery::tmuxMeetsMinimumVersion(wrongArgument, 4));
    QVERIFY(!TmuxDiscovery::tmuxMeetsMinimumVersion(failing, 2));
    QVERIFY(!TmuxDiscovery::tmuxMeetsMinimumVersion(notExecutable, 2));
    QVERIFY(!TmuxDiscovery::tmuxMeetsMinimumVersion(dir.filePath(u"missing"_s), 2));
    // A folder usually carries execute permission too, so that permission alone must not make a
    // path count as a program.
    QVERIFY(!TmuxDiscovery::tmuxMeetsMinimumVersion(dir.path(), 2));
}

void TmuxDiscoveryTest::versionProbeKillsAHangingTmux()
{
    QTemporaryDir dir;
    const QString hanging = dir.filePath(u"hanging"_s);
    // The version line comes out before the hang, so a valid answer does not help a process that
    // fails to end in time. With exec, sleep replaces the shell and keeps its process id; killing
    // that one process leaves no child running for 30 seconds.
    writeScript(hanging, "echo 'tmux 3.4'; exec sleep 30");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!TmuxDiscovery::tmuxMeetsMinimumVersion(hanging, 2, 200ms));
    // The limit is generous beside the 200 ms timeout, to allow for a slow machine, yet far below
    // the 30 seconds the script would take if it were waited for.
    QVERIFY(timer.elapsed() < 5'000);
}

void TmuxDiscoveryTest::searchPlanOrder()
{
    // NELVAR_HOME moves the managed paths away from the home folder, while .local/bin still comes
    // from the home folder. The double colon in PATH yields an empty entry between /first and
    // /usr/bin.
    const TmuxSearchPlan plan = TmuxDiscovery::searchPlan(
        u"/home/ann"_s, u"/opt/nelvar/libexec/tmux-bundled"_s,
        {{u"NELVAR_HOME"_s, u"/data/nelvar"_s}, {u"PATH"_s, u"/first::/usr/bin"_s}});
    QCOMPARE(plan.managedPath, u"/data/nelvar/bin/tmux"_s);
    // The trailing slash matters when this is used as a string prefix: a sibling folder such as
    // tools/tmux-old does not match it.
    QCOMPARE(plan.toolsPrefix, u"/data/nelvar/tools/tmux/"_s);
    QCOMPARE(plan.resourceTmuxPath, u"/opt/nelvar/libexec/tmux-bundled"_s);
    QCOMPARE(plan.directories.mid(0, 5),
             QStringList({u"/opt/homebrew/bin"_s, u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s,
                          u"/home/ann/.local/bin"_s}));
    // PATH comes last, empty entries dropped, duplicates kept.
    QCOMPARE(plan.directories.mid(plan.directories.size() - 2),
             QStringList({u"/first"_s, u"/usr/bin"_s}));
}

void TmuxDiscoveryTest::resolve_data()
{
    // Fixture layout under a temporary root: sys1/ and sys2/ are search folders, data/ the data
    // home, res/tmux-bundled the console's own copy. Each entry is "path=version" or
    // "path->target" for a link; the expected result is relative to the root or empty.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("withResource");
    QTest::addColumn<QString>("expected");
    // The rows show two thresholds. A tmux in a system folder is enough from 3.2, while the
    // managed copy and the console's own copy need 3.4. That is why system 3.3 wins here over a
    // newer managed 3.5.
    QTest::newRow("system 3.3 wins over managed 3.5")
        << QStringList{u"sys1/tmux=3.3"_s, u"data/tools/tmux/3.5/tmux=3.5"_s,
                       u"data/bin/tmux->data/tools/tmux/3.5/tmux"_s}
        << false << u"sys1/tmux"_s;
    // The expected path is the link's target under data/tools and not data/bin/tmux, so the
    // managed link is followed before it is returned.
    QTest::newRow("system 3.1 skipped, managed copy resolved")
        << QStringList{u"sys1/tmux=3.1"_s, u"data/tools/tmux/3.5/tmux=3.5"_s,
                       u"data/bin/tmux->data/tools/tmux/3.5/tmux"_s}
        << false << u"data/tools/tmux/3.5/tmux"_s;
    QTest::newRow("later search folder wins over managed")
        << QStringList{u"sys1/tmux=3.1"_s, u"sys2/tmux=3.2a"_s, u"data/bin/tmux=3.6"_s} << true
        << u"sys2/tmux"_s;
    // 3.3 would do for a system tmux, but the link ends below the tools prefix, so it does not
    // count as one. With no managed link in data/bin, nothing is left to choose.
    QTest::newRow("link into the managed tools skipped")
        << QStringList{u"data/tools/tmux/3.3/tmux=3.3"_s, u"sys1/tmux->data/tools/tmux/3.3/tmux"_s}
        << false << QString();
    // data/bin is also among the search folders in resolve(). The managed 3.3 found there must
    // still not pass by the lower system threshold, or it would win over the own copy.
    QTest::newRow("managed 3.3, own copy 3.4: own copy")
        << QStringList{u"data/bin/tmux=3.3"_s, u"res/tmux-bundled=3.4"_s} << true
        << u"res/tmux-bundled"_s;
    // Order decides and not the highest version: managed 3.4 is enough, so the newer own copy at
    // 3.5 is not used.
    QTest::newRow("managed 3.4 preferred over own copy")
        << QStringList{u"data/bin/tmux=3.4"_s, u"res/tmux-bundled=3.5"_s} << true
        << u"data/bin/tmux"_s;
    QTest::newRow("both below 3.4, no system tmux")
        << QStringList{u"data/bin/tmux=3.3"_s, u"res/tmux-bundled=3.3"_s} << true << QString();
    QTest::newRow("nothing anywhere") << QStringList{} << true << QString();
}

void TmuxDiscoveryTest::resolve()
{
    QFETCH(QStringList, files);
    QFETCH(bool, withResource);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // The temporary folder may itself be reached through a link. Starting from its canonical path
    // keeps the resolved result comparable with the expected one.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const QString &entry : files) {
        // indexOf gives -1 for entries without an arrow, which then go to the script branch. In
        // "sys1/tmux->data/bin/tmux" the arrow is at 9, so the link's path is the first 9
        // characters and the target starts at 11.
        if (const qsizetype arrow = entry.indexOf(u"->"_s); arrow > 0) {
            const QString link = root + u'/' + entry.left(arrow);
            QDir().mkpath(QFileInfo(link).absolutePath());
            QVERIFY(QFile::link(root + u'/' + entry.mid(arrow + 2), link));
        } else {
            const qsizetype equals = entry.indexOf(u'=');
            writeTmux(root + u'/' + entry.left(equals), entry.mid(equals + 1).toUtf8());
        }
    }
    TmuxSearchPlan plan;
    plan.directories = {root + u"/sys1"_s, root + u"/sys2"_s, root + u"/data/bin"_s};
    plan.managedPath = root + u"/data/bin/tmux"_s;
    plan.toolsPrefix = root + u"/data/tools/tmux/"_s;
    if (withResource)
        plan.resourceTmuxPath = root + u"/res/tmux-bundled"_s;

    const std::optional<QString> found =
        TmuxDiscovery::resolveTmuxExecutable(plan, realVersionTest);
    // No result and an empty expectation both become an empty string here, so one comparison
    // covers found and not found.
    QCOMPARE(found.value_or(QString()), expected.isEmpty() ? QString() : root + u'/' + expected);
}

void TmuxDiscoveryTest::customAgentBinaryFallsThrough()
{
    QTemporaryDir dir;
    const QString custom = dir.filePath(u"my-agent"_s);
    writeScript(custom, "exit 0");
    const auto writeConfig = [&](const QByteArray &json) {
        QFile file(dir.filePath(u"agent-cli.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    };
    QStringList searched;
    EnvComponentProbe::Tests tests;
    bool customExecutable = true;
    // Captures the flag by reference, so flipping `customExecutable` later changes the answer
    // without replacing the callback.
    tests.isExecutableFile = [&](const QString &) { return customExecutable; };
    tests.inCandidateDirs = [&](const QString &name, const QString &) {
        searched << name;
        return false;
    };
    // Gives a hit for codex alone. As `inCandidateDirs` refuses every name, this is the one place
    // where the normal search can succeed.
    tests.onSearchPath = [&](const QString &name, const QString &) { return name == u"codex"_s; };

    // The claude entry also has a binary, which must be passed over: the entry with the id
    // "custom" is the one that counts.
    writeConfig(R"({"agents":[{"id":"claude","binary":"/x"},{"id":"custom","binary":")" +
                custom.toUtf8() + R"("}]})");
    QCOMPARE(TmuxDiscovery::customAgentBinary(dir.filePath(u"agent-cli.json"_s)), custom);
    QVERIFY(TmuxDiscovery::hasAgentBinary(dir.path(), u"/home/ann"_s, tests));
    // An executable custom binary settles the question before any agent name is looked up.
    QVERIFY(searched.isEmpty());

    // Not executable: the normal search runs, in order, and stops at the first hit.
    customExecutable = false;
    QVERIFY(TmuxDiscovery::hasAgentBinary(dir.path(), u"/home/ann"_s, tests));
    QCOMPARE(searched, QStringList({u"claude"_s, u"cursor-agent"_s, u"codex"_s}));

    writeConfig("{not json");
    QCOMPARE(TmuxDiscovery::customAgentBinary(dir.filePath(u"agent-cli.json"_s)), std::nullopt);
    writeConfig(R"({"agents":[{"id":"custom","binary":""}]})");
    QCOMPARE(TmuxDiscovery::customAgentBinary(dir.filePath(u"agent-cli.json"_s)), std::nullopt);
    // The configuration still holds an empty custom path and now both lookups refuse every name,
    // so there is no agent at all.
    tests.onSearchPath = [](const QString &, const QString &) { return false; };
    QVERIFY(!TmuxDiscovery::hasAgentBinary(dir.path(), u"/home/ann"_s, tests));
}

void TmuxDiscoveryTest::panesShowAgent_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<bool>("agent");
    // Each line is trimmed and compared without regard to case, as a whole: "Claude" with blanks
    // around it matches, "claude-helper" does not.
    QTest::newRow("Claude with surrounding spaces") << "zsh\n \tClaude  \n"_ba << true;
    QTest::newRow("node only") << "node\nzsh\n"_ba << false;
    QTest::newRow("gemini-cli") << "gemini-cli"_ba << true;
    QTest::newRow("agent name inside a longer command") << "claude-helper\n"_ba << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TmuxDiscoveryTest::panesShowAgent()
{
    QFETCH(QByteArray, listing);
    QFETCH(bool, agent);
    QCOMPARE(TmuxDiscovery::panesShowAgent(listing), agent);
}

void TmuxDiscoveryTest::runningAgentProbeCommandLine()
{
    QString program;
    QStringList arguments;
    DesktopIsolationCore::Environment environment;
    // Captured by reference, so the test can swap in a failed command later without building a new
    // runner.
    std::optional<QByteArray> reply = "codex\n"_ba;
    const TmuxDiscovery::CommandRunner run = [&](const QString &p, const QStringList &a,
                                                 const DesktopIsolationCore::Environment &e,
                                                 std::chrono::milliseconds) {
        program = p;
        arguments = a;
        environment = e;
        return reply;
    };
    QVERIFY(TmuxDiscovery::hasRunningAgentPane(u"/usr/bin/tmux"_s, u"/home/ann"_s, run));
    QCOMPARE(program, u"/usr/bin/env"_s);
    // The format makes tmux print one command name per pane, with -a for the panes of every
    // session, which gives the line-by-line listing that panesShowAgent reads.
    QCOMPARE(arguments, QStringList({u"/usr/bin/tmux"_s, u"list-panes"_s, u"-a"_s, u"-F"_s,
                                     u"#{pane_current_command}"_s}));
    QCOMPARE(environment.value(u"HOME"_s), u"/home/ann"_s);
    QVERIFY(environment.value(u"PATH"_s).contains(u"/home/ann/.local/bin"_s));
    // Nothing of the console's own environment is handed on.
    QVERIFY(!environment.contains(u"XDG_CONFIG_HOME"_s));

    // An empty optional stands for a command that gave no output to read, and this must count as
    // no running agent and not as an error.
    reply = std::nullopt;
    QVERIFY(!TmuxDiscovery::hasRunningAgentPane(u"/usr/bin/tmux"_s, u"/home/ann"_s, run));
}

QTEST_GUILESS_MAIN(TmuxDiscoveryTest)

#include "TmuxDiscoveryTest.moc"
