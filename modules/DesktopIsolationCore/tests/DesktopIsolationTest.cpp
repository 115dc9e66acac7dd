/*
 * Checks how an isolated desktop instance is derived from environment variables and two home
 * directories, and what sealing then does to the process and the disk. Some slots hand context() a
 * map and explicit homes and inspect the Context it returns. Others set real variables with
 * qputenv and go through current() and seal(), which act on the running process. The scratch
 * folders are made once and shared, while cleanup() drops the test override and both flags after
 * each case. Where a slot compares a context with the result of sealing, it takes the context
 * first, because sealing rewrites variables such as HOME.
 */
#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;
using namespace DesktopIsolationCore::DesktopIsolation;

namespace {

const QString kFlag = QString::fromLatin1(flagKey);

// Uses lstat, so a link reports its own mode and not that of its target. The struct starts zeroed
// and the return value is not checked, so a missing path gives 0, which cannot match an expected
// 0700.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    lstat(path.toLocal8Bit().constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

class DesktopIsolationTest : public QObject
{
    Q_OBJECT

private:
    // Parent of the paths the slots build for themselves; the folder and its content are removed
    // when the test object is destroyed.
    QTemporaryDir m_root;
    QString m_passwd;
    QString m_runtime;

    // Smallest environment that turns isolation on with a known runtime directory, so socket and
    // quarantine paths can be compared against m_runtime. Callers add the data home through extra.
    Environment isolated(const Environment &extra = {}) const
    {
        Environment environment{{kFlag, "1"}, {"XDG_RUNTIME_DIR", m_runtime}};
        environment.insert(extra);
        return environment;
    }

private slots:
    // Runs once, before the first slot. The passwd home has to exist on disk because a later slot
    // reaches it through a link, and a link without a target cannot be resolved to the same
    // folder.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_passwd = m_root.path() + u"/passwd-home"_s;
        m_runtime = m_root.path() + u"/runtime"_s;
        QVERIFY(QDir().mkpath(m_passwd));
        QVERIFY(QDir().mkpath(m_runtime));
    }

    // Runs after each slot and after each data row, also when the case failed.
    void cleanup()
    {
        // Passing nullopt removes the override, so current() derives from the environment again.
        // An empty optional<Context> is different: it is itself an override, meaning not isolated.
        setContextForTesting(std::nullopt);
        qunsetenv(flagKey);
        qunsetenv(requireSealedKey);
    }

    // The rows are near misses: "01" would be accepted by a numeric parse and "1 " by a comparison
    // that trims, so together they pin the flag to an exact text match.
    void flagMustBeExactlyOne_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("the word true") << "true";
        QTest::newRow("zero one") << "01";
        QTest::newRow("one and a space") << "1 ";
        QTest::newRow("empty") << "";
    }

    // Tries each value twice, first through a map given to context() and then through the live
    // environment, because isIsolated() and seal() take the second path.
    void flagMustBeExactlyOne()
    {
        QFETCH(QString, value);
        QVERIFY(!context({{kFlag, value}}, m_root.path(), m_passwd));
        qputenv(flagKey, value.toUtf8());
        QVERIFY(!isIsolated());
        // With isolation off, seal() must report the normal outcome and also leave no state
        // directory behind in the data home.
        const QString state = qEnvironmentVariable("NELVAR_HOME") + u"/desktop-isolated"_s;
        QCOMPARE(seal(processEnvironment()), SealOutcome::normal());
        QVERIFY(!QFileInfo::exists(state));
    }

    void lexicallyNormalized_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Joined to the base this is /x/a/./b/../c: the dot is dropped and dot-dot removes b,
        // which leaves /x/a/c.
        QTest::newRow("relative with dot and dot-dot") << "a/./b/../c"
                                                       << "/x/a/c";
        // There is nothing left to remove at the root, so the extra dot-dot is swallowed.
        QTest::newRow("dot-dot above the root") << "/.."
                                                << "/";
        QTest::newRow("doubled and trailing separators") << "//a//b/"
                                                         << "/a/b";
    }

    void lexicallyNormalized()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // The qualifier is required: inside the class the plain name finds this slot and hides the
        // function under test.
        QCOMPARE(DesktopIsolation::lexicallyNormalized(path, u"/x"_s), expected);
    }

    // The label names a service, so the same pair of homes must give the same label on each run,
    // however the paths are spelled and wherever the process was started.
    void labelDependsOnlyOnTheNormalizedPaths()
    {
        const QString label = scopedLaunchLabel(u"/data/home"_s, u"/users/me"_s);
        QCOMPARE(label.size(), 35);
        QVERIFY(label.startsWith(QLatin1String(testLabelPrefix)));
        QCOMPARE(scopedLaunchLabel(u"/data//home/"_s, u"/users/./me"_s), label);
        // Absolute inputs must not pick up the working directory. It is changed for one comparison
        // and then put back, since it belongs to the whole process.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_root.path());
        QCOMPARE(scopedLaunchLabel(u"/data/home"_s, u"/users/me"_s), label);
        QDir::setCurrent(cwd);
        QVERIFY(scopedLaunchLabel(u"/data/home"_s, u"/users/you"_s) != label);
    }

    // A label is expected just for homes that are not one of the account's standard ones. The
    // canonical home is recognised after normalizing, so doubled and trailing slashes do not turn
    // it into a custom one, while being inside the account home is not enough to count as
    // standard.
    void eachCustomDataHomeHasAServiceOfItsOwn_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("scoped");
        QTest::newRow("no data home named") << QString() << false;
        QTest::newRow("the canonical home") << u"/users/me/.nelvar"_s << false;
        QTest::newRow("the canonical home, written loosely") << u"/users/me//.nelvar/"_s << false;
        QTest::newRow("an earlier home") << u"/users/me/.brivane"_s << false;
        QTest::newRow("a custom home") << u"/srv/nelvar-a"_s << true;
        QTest::newRow("a custom home inside the account") << u"/users/me/other"_s << true;
    }

    void eachCustomDataHomeHasAServiceOfItsOwn()
    {
        QFETCH(QString, named);
        QFETCH(bool, scoped);
        // HOME in the map takes precedence over the second argument: the expected label is built
        // from /users/me, and /ignored would give another one.
        Environment environment{{"HOME", "/users/me"}};
        if (!named.isEmpty())
            environment.insert(u"NELVAR_HOME"_s, named);
        const std::optional<QString> label = customHomeLaunchLabel(environment, u"/ignored"_s);
        QCOMPARE(label.has_value(), scoped);
        if (scoped)
            QCOMPARE(*label, scopedLaunchLabel(named, u"/users/me"_s));
        // Another data home, another label.
        environment.insert(u"NELVAR_HOME"_s, u"/srv/nelvar-b"_s);
        // In the unscoped rows label is empty, so this check says that the new home does get a
        // label; in the scoped rows it says that the two labels differ.
        QVERIFY(customHomeLaunchLabel(environment, u"/ignored"_s) != label);
    }

    // The full derivation when the process home is not the passwd home: the context is sealed, the
    // account home is the process home, and state lives in a subfolder of the data home.
    void sealedInstanceOutsideTheRealHomes()
    {
        const QString app = m_root.path() + u"/iso-account"_s;
        const QString data = app + u"/.nelvar"_s;
        const auto ctx = context(isolated({{"NELVAR_HOME", data}}), app, m_passwd);
        QVERIFY(ctx);
        QCOMPARE(ctx->vaskelHome, data);
        QVERIFY(ctx->sealed);
        QCOMPARE(ctx->accountHome, app);
        QCOMPARE(ctx->stateDirectory, data + u"/desktop-isolated"_s);
        QCOMPARE(ctx->launchLabel, scopedLaunchLabel(data, app));
        QVERIFY(ctx->tmuxSocketDirectory.startsWith(m_runtime + u"/vaskel-iso-"_s +
                                                    QString::number(getuid()) + u'-'));
        // The tmux suffix comes from the passwd home, the label's from the account home.
        QVERIFY(!ctx->tmuxSocketDirectory.endsWith(ctx->launchLabel->right(12)));
        QCOMPARE(ctx->defaultsSuitePath(), ctx->stateDirectory + u"/preferences"_s);
        QCOMPARE(ctx->daemonPlistPath(),
                 app + u"/.config/systemd/user/"_s + *ctx->launchLabel + u".service"_s);
    }

    // Homes are compared by where they lead and not by spelling. A link to the passwd home
    // therefore leaves the context unsealed, and the account home moves to a folder under the
    // state directory instead of staying on the real one.
    void processHomeReachingThePasswdHomeThroughALinkIsTheSameHome()
    {
        const QString link = m_root.path() + u"/home-link"_s;
        QFile::link(m_passwd, link);
        const QString data = m_root.path() + u"/elsewhere-data"_s;
        const auto ctx = context(isolated({{"NELVAR_HOME", data}}), link, m_passwd);
        QVERIFY(ctx);
        QVERIFY(!ctx->sealed);
        QCOMPARE(ctx->accountHome, ctx->stateDirectory + u"/account-home"_s);
    }

    // Here the process home differs from the passwd home, so it is the data home alone that causes
    // the fallback. State goes to a quarantine folder outside the data home, there is no launch
    // label, and the plan does not set VASKEL_HOME to the real location.
    void dataHomeInsideARealProductHome()
    {
        const QString data = m_passwd + u"/.nelvar/sub"_s;
        const auto ctx = context(isolated({{"NELVAR_HOME", data}}), m_root.path(), m_passwd);
        QVERIFY(ctx);
        QVERIFY(!ctx->launchLabel);
        QVERIFY(ctx->stateDirectory.startsWith(m_runtime + u"/vaskel-desktop-quarantine-"_s +
                                               QString::number(getuid()) + u'-'));
        const EnvironmentPlan plan = environmentPlan(*ctx);
        QVERIFY(!plan.set.contains(u"VASKEL_HOME"_s));
        QVERIFY(!plan.set.contains(u"VASKEL_HOME_INTENTIONAL"_s));

        // Without XDG_RUNTIME_DIR the quarantine folder is placed under /tmp.
        const Environment noRuntime{{kFlag, "1"}, {"NELVAR_HOME", data}};
        QVERIFY(context(noRuntime, m_root.path(), m_passwd)
                    ->stateDirectory.startsWith(u"/tmp/vaskel-desktop-quarantine-"_s));
    }

    // Each row with a message breaks one condition and keeps the others, so the text shows which
    // check fired. The first row breaks them all and still expects no message, because nothing was
    // required.
    void sealViolation_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<QString>("vaskelHome");
        QTest::addColumn<QString>("message");

        QTest::newRow("not required") << false << "dev.nelvar.macos" << false << false << "/x"
                                      << "";
        QTest::newRow("production identifier reported first, even when sealed")
            << true << "dev.nelvar.macos" << true << true << "/acct/.nelvar"
            << "VASKEL_DESKTOP_REQUIRE_SEALED=1 but this bundle carries the production identifier "
               "dev.nelvar.macos; an isolated instance needs its own, or it shares the installed "
               "app's preferences domain, login item and notification records";
        // The identifier here merely starts with the production one and is not reported as such,
        // so the match is on the whole string.
        QTest::newRow("home is the real one")
            << true << "dev.nelvar.macos.dev" << false << true << "/acct/.nelvar"
            << "VASKEL_DESKTOP_REQUIRE_SEALED=1 but this process's home directory is the "
               "account's real one; launch with HOME pointing at the isolated account home";
        QTest::newRow("no label") << true << "" << true << false << "/acct/.nelvar"
                                  << "VASKEL_DESKTOP_REQUIRE_SEALED=1 but VASKEL_HOME resolves to "
                                     "the account's real Vaskel home";
        QTest::newRow("data home outside the account home")
            << true << "" << true << true << "/srv/data"
            << "VASKEL_DESKTOP_REQUIRE_SEALED=1 but VASKEL_HOME (/srv/data) is outside the "
               "isolated account home (/acct)";
        // The boundary case of containment: a data home equal to the account home counts as inside
        // it.
        QTest::newRow("data home equal to the account home")
            << true << "" << true << true << "/acct"
            << "";
    }

    void sealViolation()
    {
        QFETCH(bool, required);
        QFETCH(QString, bundle);
        QFETCH(bool, sealed);
        QFETCH(bool, labelled);
        QFETCH(QString, vaskelHome);
        QFETCH(QString, message);

        // Filled by hand instead of through context(), so that combinations such as sealed without
        // a label can be tried.
        Context ctx;
        ctx.vaskelHome = vaskelHome;
        ctx.accountHome = u"/acct"_s;
        ctx.sealed = sealed;
        if (labelled)
            ctx.launchLabel = QString::fromLatin1(testLabelPrefix) + u"0123456789ab"_s;
        const Environment env = required ? Environment{{requireSealedKey, "1"}} : Environment{};
        const auto identifier = bundle.isEmpty() ? std::nullopt : std::optional(bundle);
        // No violation becomes an empty string, which lets passing and failing rows share one
        // comparison.
        QCOMPARE(DesktopIsolation::sealViolation(ctx, env, identifier).value_or(QString()),
                 message);
    }

    // Runs the whole sequence on the live process: derive, seal, then compare the variables,
    // folder modes and record with the context derived beforehand.
    void sealRewritesTheEnvironmentAndWritesTheRecord()
    {
        const QString data = qEnvironmentVariable("NELVAR_HOME");
        qputenv(flagKey, "1");
        // A tmux client follows the socket path in TMUX ahead of TMUX_TMPDIR, so an inherited
        // value would lead back to the outer server. The pane and the two tokens are planted as
        // well, to show that sealing removes them.
        qputenv("TMUX", "/tmp/tmux-0/default,1,0");
        qputenv("TMUX_PANE", "%1");
        qputenv("DAEMON_TOKEN", "secret");
        qputenv("CONTROL_TOKEN", "secret");

        // Taken before seal() changes HOME, so it holds the expected values independently of what
        // sealing writes.
        const auto ctx = current();
        QVERIFY(ctx);
        const SealOutcome outcome = seal(processEnvironment());
        QCOMPARE(outcome, SealOutcome::sealedWith(*ctx));

        QCOMPARE(qEnvironmentVariable("HOME"), ctx->accountHome);
        QCOMPARE(qEnvironmentVariable("TMUX_TMPDIR"), ctx->tmuxSocketDirectory);
        QCOMPARE(qEnvironmentVariable("VASKEL_CLI_LINK_DIRS"),
                 ctx->stateDirectory + u"/cli-links"_s);
        for (const char *name : {"BRIVANE_HOME", "VASKEL_HOME", "PLIMSOR_HOME"})
            QCOMPARE(qEnvironmentVariable(name), ctx->vaskelHome);
        QCOMPARE(qgetenv("VASKEL_HOME_INTENTIONAL"), QByteArray("1"));
        for (const char *name : {"TMUX", "TMUX_PANE", "DAEMON_TOKEN", "CONTROL_TOKEN"})
            QVERIFY2(!qEnvironmentVariableIsSet(name), name);
        QCOMPARE(qEnvironmentVariable("NELVAR_HOME"), data);
        QCOMPARE(modeOf(ctx->tmuxSocketDirectory), mode_t(0700));
        QCOMPARE(modeOf(ctx->stateDirectory), mode_t(0700));

        QFile file(ctx->stateDirectory + u"/isolation.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\n    \"accountHome\""));
        const QJsonObject record = QJsonDocument::fromJson(text).object();
        // QJsonObject returns its keys sorted, so the list is alphabetical and a key added to the
        // record has to be inserted here in that order.
        QCOMPARE(record.keys(),
                 QStringList({"accountHome", "appHome", "launchLabel", "pid", "preferences",
                              "sealed", "tmuxSocketDirectory", "vaskelHome"}));
        QCOMPARE(record[u"vaskelHome"_s].toString(), ctx->vaskelHome);
        QCOMPARE(record[u"launchLabel"_s].toString(), *ctx->launchLabel);
        QCOMPARE(record[u"pid"_s].toInteger(), qint64(getpid()));
        QCOMPARE(record[u"preferences"_s].toString(), ctx->stateDirectory + u"/preferences.ini"_s);

        // Sealing wrote the data-home variables, so the next lookup derives again, to the same.
        QCOMPARE(current(), ctx);
    }

    // Both rows put something at the socket path before sealing: a folder that others can read,
    // and a link whose target is a real folder, which a check that follows links would take for a
    // directory.
    void plantedSharedFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder with mode 0755") << "open";
        QTest::newRow("link to a folder") << "link";
    }

    void plantedSharedFolderIsRefused()
    {
        QFETCH(QString, kind);
        // A runtime directory for this case alone, so the planted entry cannot meet a socket
        // folder made by an earlier slot.
        QTemporaryDir runtime;
        qputenv(flagKey, "1");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        const auto ctx = current();
        QVERIFY(ctx);
        // The path has a derived suffix, so it is read from the context before anything can be
        // planted there.
        const QString planted = ctx->tmuxSocketDirectory;
        if (kind == u"open"_s) {
            QVERIFY(QDir().mkpath(planted));
            // Owner 7, group 5 and others 5 give 0755. Setting it explicitly keeps the process
            // umask from narrowing the mode mkpath produced.
            QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther);
        } else {
            QVERIFY(QDir().mkpath(runtime.path() + u"/target"_s));
            QVERIFY(QFile::link(runtime.path() + u"/target"_s, planted));
        }
        // Sealing must stop with a violation that names the path, and not carry on with a folder
        // it did not make.
        const SealOutcome outcome = seal(processEnvironment());
        QCOMPARE(outcome.kind, SealOutcome::Kind::Violation);
        QVERIFY2(outcome.message.contains(planted), qPrintable(outcome.message));
    }

    // The override is tried in both forms: a context is returned as it is, and an empty one means
    // not isolated even though the flag is set to 1.
    void testOverrideWins()
    {
        Context fake;
        fake.vaskelHome = u"/fake"_s;
        setContextForTesting(std::optional<Context>(fake));
        QCOMPARE(current(), fake);
        setContextForTesting(std::optional<Context>());
        qputenv(flagKey, "1");
        QVERIFY(!isIsolated());
    }
};

QTEST_GUILESS_MAIN(DesktopIsolationTest)
#include "DesktopIsolationTest.moc"
