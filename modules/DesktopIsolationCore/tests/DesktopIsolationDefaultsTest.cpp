/*
 * Checks which preferences file the application opens and what environment its child processes
 * get, with and without isolation. Each test installs a context, calls the functions that read it
 * and compares their results with paths derived from that same context. cleanup() takes the
 * context away again, so tests do not depend on their order. Files are written only below a
 * temporary directory shared by the test object, where each test uses its own subfolder.
 */
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;
using namespace DesktopIsolationCore::DesktopIsolation;

namespace {

// Every path lies below `root`, so contexts with different roots share no folder. Without
// `labelled` the launch label stays absent, the case in which no scoped service can be named.
Context contextIn(const QString &root, bool labelled)
{
    Context ctx;
    ctx.vaskelHome = root + u"/.nelvar"_s;
    ctx.accountHome = root;
    ctx.sealed = true;
    if (labelled)
        ctx.launchLabel = u"com.vaskel.daemon.test.0123456789ab"_s;
    ctx.stateDirectory = ctx.vaskelHome + u"/desktop-isolated"_s;
    ctx.tmuxSocketDirectory = root + u"/tmux"_s;
    return ctx;
}

// The values differ from those an isolated child should get, so an entry passed through by mistake
// shows up in the comparisons.
const Environment kParent{{"HOME", "/home/me"},
                          {"TMUX", "/tmp/t,1,0"},
                          {"TMUX_PANE", "%3"},
                          {"DAEMON_TOKEN", "d"},
                          {"RELAY_URL", "https://r"},
                          {"BOARD_PUSH_API", "b"},
                          {"TASK_BOARD_API", "t"},
                          {"CONTROL_TOKEN", "c"},
                          {"VASKEL_HOME", "/parent"},
                          {"BRIVANE_HOME", "/parent"},
                          {"PATH", "/usr/bin"},
                          {"XDG_CONFIG_HOME", "/home/me/c"},
                          {"XDG_DATA_HOME", "/home/me/d"},
                          {"XDG_STATE_HOME", "/home/me/s"},
                          {"XDG_CACHE_HOME", "/home/me/k"},
                          {"XDG_RUNTIME_DIR", "/run/user/1"}};

} // namespace

class DesktopIsolationDefaultsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

private slots:
    // Runs after each test function and each data row, also after a failed one.
    void cleanup() { setContextForTesting(std::nullopt); }

    void notIsolatedUsesTheStandardStoreAndPassesEnvironmentsThrough()
    {
        // An optional without a Context means "not isolated", whatever the real process is.
        setContextForTesting(std::optional<Context>());
        const auto store = defaults();
        // The expected path is built from XDG_CONFIG_HOME, so that variable must be set when the
        // test runs.
        QCOMPARE(store->fileName(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Nelvar/VaskelDesktop.ini"_s);
        // Compares the stores themselves: a second call must hand out the same one, not another on
        // the same file.
        QCOMPARE(defaults(), store);
        QCOMPARE(childEnvironment(kParent), kParent);
        QCOMPARE(childHome(u"/home/me"_s), u"/home/me"_s);
    }

    void isolatedStoreLivesInTheStateFolder()
    {
        const Context first = contextIn(m_root.path() + u"/one"_s, true);
        setContextForTesting(std::optional<Context>(first));
        const auto store = defaults();
        QCOMPARE(store->fileName(), first.stateDirectory + u"/preferences.ini"_s);
        QCOMPARE(defaults(), store);
        store->setValue(u"plimsor.fontSize"_s, 13);
        // Forces the write to disk now; without it the file need not exist yet at the next check.
        store->sync();
        QVERIFY(QFile::exists(first.stateDirectory + u"/preferences.ini"_s));

        const Context second = contextIn(m_root.path() + u"/two"_s, true);
        // No cleanup comes between the two contexts, so the store of the first must be dropped
        // because the context changed.
        setContextForTesting(std::optional<Context>(second));
        const auto other = defaults();
        QVERIFY(other != store);
        QCOMPARE(other->fileName(), second.stateDirectory + u"/preferences.ini"_s);
        // The font size saved under "/one" must not show up in the store under "/two".
        QVERIFY(!other->contains(u"plimsor.fontSize"_s));
    }

    void childEnvironmentOfAnIsolatedInstance_data()
    {
        QTest::addColumn<bool>("labelled");
        QTest::newRow("with a scoped label") << true;
        QTest::newRow("without a scoped label") << false;
    }

    void childEnvironmentOfAnIsolatedInstance()
    {
        QFETCH(bool, labelled);
        const Context ctx = contextIn(m_root.path() + u"/iso"_s, labelled);
        setContextForTesting(std::optional<Context>(ctx));

        const Environment child = childEnvironment(kParent);
        QCOMPARE(child.value(u"HOME"_s), ctx.accountHome);
        QCOMPARE(child.value(u"TMUX_TMPDIR"_s), ctx.tmuxSocketDirectory);
        // The base folders are private too, so the daemon never logs into the user's own.
        QCOMPARE(child.value(u"XDG_CONFIG_HOME"_s), ctx.accountHome + u"/.config"_s);
        QCOMPARE(child.value(u"XDG_DATA_HOME"_s), ctx.accountHome + u"/.local/share"_s);
        QCOMPARE(child.value(u"XDG_STATE_HOME"_s), ctx.accountHome + u"/.local/state"_s);
        QCOMPARE(child.value(u"XDG_CACHE_HOME"_s), ctx.accountHome + u"/.cache"_s);
        // Unlike the four base folders above, the runtime directory is passed on as the parent had
        // it.
        QCOMPARE(child.value(u"XDG_RUNTIME_DIR"_s), u"/run/user/1"_s);
        for (const char *gone : {"TMUX", "TMUX_PANE", "DAEMON_TOKEN", "RELAY_URL", "BOARD_PUSH_API",
                                 "TASK_BOARD_API", "CONTROL_TOKEN"})
            QVERIFY2(!child.contains(QString::fromLatin1(gone)), gone);
        QCOMPARE(child.value(u"PATH"_s), u"/usr/bin"_s);
        // With a label both home variables name the isolated home and VASKEL_HOME_INTENTIONAL is
        // added. Without one the parent's "/parent" stays and the marker is missing.
        QCOMPARE(child.value(u"VASKEL_HOME"_s), labelled ? ctx.vaskelHome : u"/parent"_s);
        QCOMPARE(child.value(u"BRIVANE_HOME"_s), labelled ? ctx.vaskelHome : u"/parent"_s);
        QCOMPARE(child.contains(u"VASKEL_HOME_INTENTIONAL"_s), labelled);
        QCOMPARE(childHome(u"/home/me"_s), ctx.accountHome);
    }
};

QTEST_GUILESS_MAIN(DesktopIsolationDefaultsTest)
#include "DesktopIsolationDefaultsTest.moc"
