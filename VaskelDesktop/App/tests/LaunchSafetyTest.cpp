/*
 * Runs LaunchSafety against a fake host, so a launch can be followed to its end without a real
 * exec, a real lock or any change to the test's own environment. A test fills the variable map of
 * a FakeProcess, hostFor adds paths below one temporary folder, and run works through the
 * callbacks, which write back into the FakeProcess. The test then compares the verdict, the error
 * text, the recorded calls and the changed map. Folders and marker files are real, and
 * initTestCase has to create the basic ones first. An empty exitStatus in the verdict means the
 * launch goes on.
 */
#include "App/LaunchSafety.h"

#include <DaemonProvisionCore/DevHomeMigration.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::DesktopIsolation::SealOutcome;
using Claim = SingleInstanceClaimer::Result;

// sealAndClaimDecideTheEnd has a data column of each of these two types, and a column type has to
// be known to Qt's meta-type system.
Q_DECLARE_METATYPE(SealOutcome)
Q_DECLARE_METATYPE(Claim)

namespace {

constexpr auto kProduction = "dev.nelvar.macos";
constexpr auto kDevelopment = "dev.nelvar.macos.dev";

/// A process as `LaunchSafety::run` sees it: an environment in a map and every effect recorded.
struct FakeProcess
{
    // The live map: setVariable and removeVariable change it in place, so after a run it shows the
    // variables the process would go on with.
    Environment environment;
    QString errors;
    // The effects in the order they happened: exec, repair, seal, gate and claim. Changed
    // variables and error text are not listed here, so an empty list only proves that none of
    // these five ran.
    QStringList calls;
    // A copy taken inside the exec callback, so that later changes to the live map cannot alter
    // it. One test starts its second process from this copy.
    Environment environmentAtExec;
    Environment environmentAtSeal;
    // The defaults for seal and claim let a launch run through to its end. A test sets only the
    // outcome it is about.
    SealOutcome sealOutcome = SealOutcome::normal();
    Claim claimResult = Claim::Claimed;
    // Read when the callback is called, not when the host is built. That is why hostFor may fill
    // it in after host() has returned.
    QString downloads;

    // The callbacks capture this, so the FakeProcess must stay alive and in place for as long as
    // the host or a copy of it is used. Copies share the one process: what run does through any of
    // them lands in the same map and the same call list.
    LaunchSafety::Host host(const QString &bundlePath, const std::optional<QString> &identifier,
                            const QString &channel)
    {
        LaunchSafety::Host host;
        host.bundlePath = bundlePath;
        host.bundleIdentifier = identifier;
        host.buildChannel = channel;
        host.uid = 501;
        host.downloadsDirectory = [this] { return downloads; };
        host.environment = [this] { return environment; };
        host.setVariable = [this](const QString &name, const QString &value) {
            environment.insert(name, value);
        };
        host.removeVariable = [this](const QString &name) { environment.remove(name); };
        host.writeError = [this](const QString &text) { errors += text; };
        host.exec = [this] {
            calls << u"exec"_s;
            environmentAtExec = environment;
        };
        host.repairLaunchAgents = [this] { calls << u"repair"_s; };
        // The environment to seal arrives as an argument and not through the map. Keeping it apart
        // lets isolatedHome check that both are equal at the end.
        host.seal = [this](const Environment &sealed) {
            calls << u"seal"_s;
            environmentAtSeal = sealed;
            return sealOutcome;
        };
        host.runMigrationGate = [this] { calls << u"gate"_s; };
        host.claim = [this] {
            calls << u"claim"_s;
            return claimResult;
        };
        return host;
    }
};

// A file that is missing or cannot be opened reads as an empty string. Comparing the result with
// an expected text therefore also checks that the file exists.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Keeps the nine permission bits and drops the file type: a private folder's 040700 & 0777 gives
// 0700. A failed stat gives 0, which cannot be mistaken for the 0700 the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

class LaunchSafetyTest : public QObject
{
    Q_OBJECT

private:
    // One folder for all tests of the class, removed with the test object. What one test leaves
    // behind, such as a private home, is still there for the next, so new file names must not
    // clash with those already used.
    QTemporaryDir m_dir;

    /// The account's real home from the user database.
    QString passwd() const { return m_dir.filePath(u"passwd"_s); }
    /// The home this process was started with.
    QString home() const { return m_dir.filePath(u"home"_s); }
    // baseEnvironment passes this as XDG_DATA_HOME, so private homes land below it, in
    // VaskelDesktopDev.
    QString dataRoot() const { return m_dir.filePath(u"data"_s); }
    QString prefix() const { return m_dir.filePath(u"opt/nelvar"_s); }
    // The one place where the production identity may start. It has to stay below prefix(), which
    // hostFor hands over as the install prefix.
    QString installed() const { return prefix() + u"/bin/vaskel-desktop"_s; }

    // Completes the host with paths below m_dir. The process home and the account's home differ
    // here, as they do for a process that was given another HOME; a test that needs a start in the
    // real home sets processHome to passwd() afterwards. The process must outlive the returned
    // host.
    LaunchSafety::Host hostFor(FakeProcess &process, const QString &bundlePath,
                               const std::optional<QString> &identifier,
                               const QString &channel = u"dev"_s)
    {
        LaunchSafety::Host host = process.host(bundlePath, identifier, channel);
        host.installPrefix = prefix();
        host.processHome = home();
        host.passwdHome = passwd();
        host.temporaryDirectory = m_dir.filePath(u"tmp"_s);
        process.downloads = home() + u"/Downloads"_s;
        return host;
    }

    // Holds just these two variables, so nothing from the environment of whoever runs the tests
    // can reach a verdict. A test adds what it needs on top.
    Environment baseEnvironment(const QString &processHome) const
    {
        return {{u"HOME"_s, processHome}, {u"XDG_DATA_HOME"_s, dataRoot()}};
    }

    // Re-executing needs an executable that exists, and the running test binary is one. The
    // missing path in developmentLaunchRefusals shows the refusal without it.
    static QString testExecutable() { return QCoreApplication::applicationFilePath(); }

private slots:
    // Qt Test calls this once before the first test and runs none of them if a check here fails.
    // It makes no Downloads folder and no legacy home, so the rows that name those work on paths
    // that do not exist.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const QString &folder : {passwd() + u"/.nelvar"_s, home(), dataRoot(),
                                      m_dir.filePath(u"tmp"_s), prefix() + u"/bin"_s})
            QVERIFY(QDir().mkpath(folder));
        // An empty file is enough because nothing executes it. Opening it for writing creates it,
        // which gives the link below a target that can be resolved.
        QFile executable(installed());
        QVERIFY(executable.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(installed(), m_dir.filePath(u"linked-vaskel-desktop"_s)));
    }

    // Bundle paths are relative to m_dir: "opt/nelvar/bin/vaskel-desktop" becomes exactly
    // installed(). The path through the link differs from installed() as text, so its row passes
    // only if links are resolved before the two are compared.
    void misplacedProductionRefusal_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("refused");

        QTest::newRow("production identity in Downloads")
            << u"home/Downloads/vaskel-desktop"_s << QString::fromLatin1(kProduction) << true;
        QTest::newRow("production identity at its install location")
            << u"opt/nelvar/bin/vaskel-desktop"_s << QString::fromLatin1(kProduction) << false;
        QTest::newRow("production identity through a link to the install location")
            << u"linked-vaskel-desktop"_s << QString::fromLatin1(kProduction) << false;
        QTest::newRow("development identity anywhere")
            << u"home/Downloads/vaskel-desktop"_s << QString::fromLatin1(kDevelopment) << false;
    }

    void misplacedProductionRefusal()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, identifier);
        QFETCH(bool, refused);

        const QString path = m_dir.filePath(bundle);
        // The refusal carries its tag but no line break. The run adds that when it writes the
        // text, which the next test checks by the "\n" at the end.
        const auto refusal =
            LaunchSafety::misplacedProductionRefusal(path, identifier, installed());
        // A failed comparison leaves the test here, so the optional is dereferenced below only
        // when it holds a text.
        QCOMPARE(refusal.has_value(), refused);
        if (refused) {
            QCOMPARE(*refusal,
                     u"[desktop-launch-safety] refusing misplaced production identity: "_s + path +
                         u"; launch "_s + installed() +
                         u" or rebuild with a development bundle identifier"_s);
        }
    }

    // Takes the same refusal through the whole run. The empty call list shows that a misplaced
    // production build neither repairs, seals, passes the gate nor claims the lock, and does not
    // re-execute itself either.
    void misplacedProductionLaunchStopsBeforeAnythingElse()
    {
        FakeProcess process;
        process.environment = baseEnvironment(home());
        const QString bundle = home() + u"/Downloads/vaskel-desktop"_s;

        const auto verdict = LaunchSafety::run(
            hostFor(process, bundle, QString::fromLatin1(kProduction), u"release"_s));

        QCOMPARE(verdict.exitStatus, std::optional(LaunchSafety::kRefusalStatus));
        QVERIFY(process.errors.startsWith(u"[desktop-launch-safety] refusing misplaced"_s));
        QVERIFY(process.errors.endsWith(u" or rebuild with a development bundle identifier\n"_s));
        QVERIFY(process.calls.isEmpty());
    }

    // The folder name must be stable for one bundle path and differ between two, or builds in
    // different places would share their data. "/a/vaskel-desktop" and "/b/vaskel-desktop" have
    // the same file name, so the folder has to count as well. Neither path needs to exist.
    void developmentPrivateHomeIsPerLocation()
    {
        const Environment environment = baseEnvironment(home());
        const QString first =
            LaunchSafety::developmentPrivateHome(u"/a/vaskel-desktop"_s, passwd(), environment);
        QCOMPARE(
            LaunchSafety::developmentPrivateHome(u"/a/vaskel-desktop"_s, passwd(), environment),
            first);
        QVERIFY(first != LaunchSafety::developmentPrivateHome(u"/b/vaskel-desktop"_s, passwd(),
                                                              environment));
        // The data root is escaped because a temporary path may hold characters with a meaning in
        // a pattern, such as a dot. What follows it must be the fixed folder and 24 lowercase hex
        // digits.
        const QRegularExpression shape(u"^"_s + QRegularExpression::escape(dataRoot()) +
                                       u"/VaskelDesktopDev/[0-9a-f]{24}$"_s);
        QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    }

    // Plays both halves of a development launch. The first process starts in the real home,
    // prepares a private one and calls exec; the environment recorded at that moment then starts a
    // second process, which has to find itself sealed and must not exec again.
    void developmentLaunchReexecutesInItsPrivateHome()
    {
        FakeProcess process;
        process.environment = baseEnvironment(passwd());
        // Set only so that its absence at exec proves the run removed it.
        process.environment.insert(u"PLIMSOR_HOME"_s, u"/srv/old"_s);
        LaunchSafety::Host first =
            hostFor(process, testExecutable(), QString::fromLatin1(kDevelopment));
        first.processHome = passwd();

        const auto refused = LaunchSafety::run(first);

        // The fake exec returns, which a real one only does when it failed.
        QCOMPARE(process.calls, QStringList{u"exec"_s});
        QCOMPARE(refused.exitStatus, std::optional(LaunchSafety::kRefusalStatus));
        QCOMPARE(process.errors,
                 u"[desktop-launch-safety] refusing development launch: private-home exec "_s
                 u"failed\n"_s);
        // Computed from a new base environment, because the run has by now rewritten HOME in the
        // process's own map.
        const QString privateHome = LaunchSafety::developmentPrivateHome(testExecutable(), passwd(),
                                                                         baseEnvironment(passwd()));
        const QString accountHome = privateHome + u"/account-home"_s;
        // A folder made under the common umask 022 would have mode 0755, so 0700 shows that access
        // for group and others was taken away on purpose.
        QCOMPARE(modeOf(accountHome), mode_t(0700));
        QCOMPARE(readAll(privateHome + u"/.vaskel-creator"_s), u"dev\n"_s);
        const Environment &exec = process.environmentAtExec;
        QCOMPARE(exec.value(u"HOME"_s), accountHome);
        // All three names must lead to the same folder, account-home/.nelvar in the private home,
        // so that it does not matter which of them a reader looks up.
        for (const QString &name : {u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s})
            QCOMPARE(exec.value(name), accountHome + u"/.nelvar"_s);
        QVERIFY(!exec.contains(u"PLIMSOR_HOME"_s));
        // The last name marks a process that has already been re-executed. Without it, a process
        // that still was not sealed could exec itself over and over; developmentLaunchRefusals
        // shows that it refuses instead.
        for (const QString &name :
             {u"VASKEL_DESKTOP_ISOLATED"_s, u"VASKEL_DESKTOP_REQUIRE_SEALED"_s,
              u"BRIVANE_DEV_HOME_BOOTSTRAPPED"_s})
            QCOMPARE(exec.value(name), u"1"_s);

        // The re-executed process finds itself sealed, says so and goes on.
        FakeProcess child;
        // Only the environment is carried over. The call list and the error text start empty, so
        // what they hold later comes from the second process alone.
        child.environment = exec;
        LaunchSafety::Host second =
            hostFor(child, testExecutable(), QString::fromLatin1(kDevelopment));
        second.processHome = accountHome;

        const auto verdict = LaunchSafety::run(second);

        QCOMPARE(verdict.exitStatus, std::nullopt);
        QCOMPARE(child.errors, u"[desktop-launch-safety] development identity="_s +
                                   QLatin1String(kDevelopment) + u" home="_s + accountHome +
                                   u" defaults="_s + accountHome +
                                   u"/.nelvar/desktop-isolated/preferences\n"_s);
        // No exec is listed, so one round was enough. The order matters too: the environment is
        // sealed before the migration gate runs, and the lock is claimed last.
        QCOMPARE(child.calls, (QStringList{u"seal"_s, u"gate"_s, u"claim"_s}));
        QCOMPARE(child.environmentAtSeal.value(u"VASKEL_DESKTOP_REQUIRE_SEALED"_s), u"1"_s);
        QCOMPARE(child.environmentAtSeal.value(u"VASKEL_HOME"_s), accountHome + u"/.nelvar"_s);
    }

    // Each row breaks one condition of the re-execution. A process already marked as bootstrapped
    // and one without an executable end with the same reason; only a private home that cannot be
    // created has its own.
    void developmentLaunchRefusals_data()
    {
        QTest::addColumn<bool>("bootstrapped");
        QTest::addColumn<bool>("hasExecutable");
        QTest::addColumn<bool>("dataHomeIsFile");
        QTest::addColumn<QString>("reason");

        QTest::newRow("re-executed process still not sealed")
            << true << true << false << u"private home could not be sealed"_s;
        QTest::newRow("no executable to re-execute")
            << false << false << false << u"private home could not be sealed"_s;
        QTest::newRow("private home cannot be created")
            << false << true << true << u"private home creation failed"_s;
    }

    void developmentLaunchRefusals()
    {
        QFETCH(bool, bootstrapped);
        QFETCH(bool, hasExecutable);
        QFETCH(bool, dataHomeIsFile);
        QFETCH(QString, reason);

        FakeProcess process;
        process.environment = baseEnvironment(passwd());
        if (bootstrapped)
            process.environment.insert(u"BRIVANE_DEV_HOME_BOOTSTRAPPED"_s, u"1"_s);
        // A plain file stands where the data folder should be. The private home would be
        // not-a-folder/VaskelDesktopDev/ and its digits, and no folder can be made below a file,
        // not even by root, whom permission bits would not stop.
        if (dataHomeIsFile) {
            const QString file = m_dir.filePath(u"not-a-folder"_s);
            QFile blocker(file);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            process.environment.insert(u"XDG_DATA_HOME"_s, file);
        }
        const QString bundle =
            hasExecutable ? testExecutable() : m_dir.filePath(u"missing/vaskel-desktop"_s);
        LaunchSafety::Host host = hostFor(process, bundle, QString::fromLatin1(kDevelopment));
        // Starting in the account's real home makes the process one that is not sealed yet, which
        // all three rows need.
        host.processHome = passwd();

        const auto verdict = LaunchSafety::run(host);

        QCOMPARE(verdict.exitStatus, std::optional(LaunchSafety::kRefusalStatus));
        QCOMPARE(process.errors,
                 u"[desktop-launch-safety] refusing development launch: "_s + reason + u'\n');
        // Not even exec was called: the refusal comes before the process tries to replace itself.
        QVERIFY(process.calls.isEmpty());
    }

    // These launches have no bundle identifier and go on in the same process, without the exec a
    // development identity needs. An explicit home is kept unless it lies in one of the account's
    // real homes. Without one, the launch location decides between the lasting private home and a
    // new temporary one.
    void isolatedHome_data()
    {
        QTest::addColumn<QString>("explicitHome"); // "@P" is the account's real home
        QTest::addColumn<QString>("bundle");       // below the process home, "@APPIMAGE" for one
        QTest::addColumn<QString>("expected");     // "private", "temporary" or a path

        QTest::newRow("explicit home outside the real homes is kept")
            << m_dir.filePath(u"custom"_s) << u"build/vaskel-desktop"_s
            << m_dir.filePath(u"custom"_s);
        QTest::newRow("explicit home that is the real data home")
            << u"@P/.nelvar"_s << u"build/vaskel-desktop"_s << u"private"_s;
        QTest::newRow("explicit home inside the real data home")
            << u"@P/.nelvar/sub"_s << u"build/vaskel-desktop"_s << u"private"_s;
        QTest::newRow("explicit home inside a legacy home")
            << u"@P/.vaskel/x"_s << u"build/vaskel-desktop"_s << u"private"_s;
        QTest::newRow("no explicit home") << QString() << u"build/vaskel-desktop"_s << u"private"_s;
        // The AppImage runtime mounts the image in a folder below /tmp and puts the path of the
        // image file into APPIMAGE. The test imitates both for rows marked "@APPIMAGE".
        QTest::newRow("AppImage launch without explicit home")
            << QString() << u"@APPIMAGE"_s << u"temporary"_s;
        QTest::newRow("Downloads launch without explicit home")
            << QString() << u"Downloads/vaskel-desktop"_s << u"temporary"_s;
        QTest::newRow("AppImage launch with an explicit home keeps it")
            << m_dir.filePath(u"custom"_s) << u"@APPIMAGE"_s << m_dir.filePath(u"custom"_s);
    }

    // Works out which home the run chose from VASKEL_HOME, compares it with the kind the row
    // expects, and then checks what has to hold for every kind: matching names, the isolation
    // mark, the log folder and the sealed environment.
    void isolatedHome()
    {
        QFETCH(QString, explicitHome);
        QFETCH(QString, bundle);
        QFETCH(QString, expected);

        FakeProcess process;
        process.environment = baseEnvironment(home());
        // Without an explicit home the variable stays unset, which is not the same as setting it
        // to an empty value.
        if (!explicitHome.isEmpty())
            process.environment.insert(u"NELVAR_HOME"_s,
                                       QString(explicitHome).replace(u"@P"_s, passwd()));
        QString bundlePath = home() + u'/' + bundle;
        if (bundle == u"@APPIMAGE"_s) {
            bundlePath = u"/tmp/.mount_nelvar/usr/bin/vaskel-desktop"_s;
            process.environment.insert(u"APPIMAGE"_s, u"/srv/Nelvar.AppImage"_s);
        }
        const LaunchSafety::Host host = hostFor(process, bundlePath, std::nullopt);

        const auto verdict = LaunchSafety::run(host);

        QCOMPARE(verdict.exitStatus, std::nullopt);
        const QString chosen = process.environment.value(u"VASKEL_HOME"_s);
        // Compared for every row, so the flag must also be false when the home is a private or an
        // explicit one.
        QCOMPARE(verdict.launchedIntoTemporaryHome, expected == u"temporary"_s);
        if (expected == u"private"_s) {
            const QString privateHome =
                LaunchSafety::developmentPrivateHome(bundlePath, home(), baseEnvironment(home()));
            // Here the private home itself is the data home. For a development identity it is
            // account-home/.nelvar further down.
            QCOMPARE(chosen, privateHome);
            QCOMPARE(readAll(privateHome + u"/.vaskel-creator"_s), u"dev\n"_s);
        } else if (expected == u"temporary"_s) {
            QCOMPARE(QFileInfo(chosen).absolutePath(), m_dir.filePath(u"tmp"_s));
            QVERIFY(QFileInfo(chosen).fileName().startsWith(u"vaskel-desktop-move-"_s));
            QCOMPARE(modeOf(chosen), mode_t(0700));
            // A second launch from the same path must get a temporary home of its own, so the name
            // cannot depend on the location alone, as that of a private home does. Copying
            // APPIMAGE makes both launches take the same route.
            FakeProcess again;
            again.environment = baseEnvironment(home());
            again.environment.insert(u"APPIMAGE"_s, process.environment.value(u"APPIMAGE"_s));
            LaunchSafety::run(hostFor(again, bundlePath, std::nullopt));
            QVERIFY(again.environment.value(u"VASKEL_HOME"_s) != chosen);
        } else {
            QCOMPARE(chosen, expected);
        }
        for (const QString &name : {u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s})
            QCOMPARE(process.environment.value(name), chosen);
        QCOMPARE(process.environment.value(u"VASKEL_DESKTOP_ISOLATED"_s), u"1"_s);
        QCOMPARE(process.environment.value(u"VASKEL_DESKTOP_PROVISION_LOG_DIR"_s),
                 chosen + u"/logs/VaskelDesktop"_s);
        // Equal maps mean that sealing saw every change and that no variable was changed after it.
        QCOMPARE(process.environmentAtSeal, process.environment);
    }

    void buildSmokeUsesItsHomeAndLeavesIsolationAlone_data()
    {
        QTest::addColumn<QString>("logDirectory");
        QTest::addColumn<QString>("expectedLogDirectory");

        QTest::newRow("log folder defaults into the smoke home")
            << QString() << u"/srv/smoke/logs"_s;
        QTest::newRow("log folder given is kept") << u"/srv/logs"_s << u"/srv/logs"_s;
    }

    // With the smoke variable set, the given VASKEL_HOME is copied to the other two names and the
    // old name is removed, yet the process is not marked as isolated. The log folder defaults to
    // /srv/smoke/logs, without the VaskelDesktop folder that an isolated launch adds.
    void buildSmokeUsesItsHomeAndLeavesIsolationAlone()
    {
        QFETCH(QString, logDirectory);
        QFETCH(QString, expectedLogDirectory);

        FakeProcess process;
        process.environment = baseEnvironment(home());
        process.environment.insert(u"VASKEL_DESKTOP_BUILD_SMOKE"_s, u"1"_s);
        process.environment.insert(u"VASKEL_HOME"_s, u"/srv/smoke"_s);
        process.environment.insert(u"PLIMSOR_HOME"_s, u"/srv/old"_s);
        if (!logDirectory.isEmpty())
            process.environment.insert(u"VASKEL_DESKTOP_PROVISION_LOG_DIR"_s, logDirectory);

        const auto verdict =
            LaunchSafety::run(hostFor(process, home() + u"/build/vaskel-desktop"_s, {}));

        QCOMPARE(verdict.exitStatus, std::nullopt);
        for (const QString &name : {u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s})
            QCOMPARE(process.environment.value(name), u"/srv/smoke"_s);
        QVERIFY(!process.environment.contains(u"PLIMSOR_HOME"_s));
        QVERIFY(!process.environment.contains(u"VASKEL_DESKTOP_ISOLATED"_s));
        QCOMPARE(process.environment.value(u"VASKEL_DESKTOP_PROVISION_LOG_DIR"_s),
                 expectedLogDirectory);
    }

    // The repair needs both the release channel and no explicit home. The second and the third row
    // each take away one of these.
    void installedProductionBuild_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("explicitHome");
        QTest::addColumn<bool>("repairs");

        QTest::newRow("release without explicit home repairs service units")
            << u"release"_s << false << true;
        QTest::newRow("release with explicit home inside the prefix")
            << u"release"_s << true << false;
        QTest::newRow("production identity on another channel") << u"beta"_s << false << false;
    }

    void installedProductionBuild()
    {
        QFETCH(QString, channel);
        QFETCH(bool, explicitHome);
        QFETCH(bool, repairs);

        FakeProcess process;
        process.environment = baseEnvironment(home());
        // Set beforehand, so its absence afterwards shows that the run removes an inherited mark
        // and does not merely refrain from setting one.
        process.environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
        if (explicitHome)
            process.environment.insert(u"NELVAR_HOME"_s, m_dir.filePath(u"custom"_s));

        const auto verdict = LaunchSafety::run(
            hostFor(process, installed(), QString::fromLatin1(kProduction), channel));

        QCOMPARE(verdict.exitStatus, std::nullopt);
        QCOMPARE(process.calls.contains(u"repair"_s), repairs);
        QVERIFY(!process.environment.contains(u"VASKEL_DESKTOP_ISOLATED"_s));
        // A missing variable reads as an empty string, so the rows without an explicit home check
        // that the run gave it no value.
        QCOMPARE(process.environment.value(u"NELVAR_HOME"_s),
                 explicitHome ? m_dir.filePath(u"custom"_s) : QString());
    }

    // An empty exit status stands for a launch that goes on. A violation ends the run right after
    // the seal, so its call list is shorter. Unclaimed and Refused both mean that the lock was
    // lost, but only Refused stops the process.
    void sealAndClaimDecideTheEnd_data()
    {
        QTest::addColumn<SealOutcome>("seal");
        QTest::addColumn<Claim>("claim");
        QTest::addColumn<std::optional<int>>("exitStatus");
        QTest::addColumn<QStringList>("calls");

        const QStringList all{u"seal"_s, u"gate"_s, u"claim"_s};
        QTest::newRow("seal violation refuses before the gate")
            << SealOutcome::violation(u"VASKEL_DESKTOP_REQUIRE_SEALED=1 but no"_s) << Claim::Claimed
            << std::optional(78) << QStringList{u"seal"_s};
        QTest::newRow("lock claimed")
            << SealOutcome::normal() << Claim::Claimed << std::optional<int>() << all;
        QTest::newRow("lock lost by an installed build goes on")
            << SealOutcome::normal() << Claim::Unclaimed << std::optional<int>() << all;
        QTest::newRow("lock lost by another build stops with 1")
            << SealOutcome::normal() << Claim::Refused << std::optional(1) << all;
        QTest::newRow("arguments handed to the running console stop with 0")
            << SealOutcome::normal() << Claim::HandedOff << std::optional(0) << all;
    }

    void sealAndClaimDecideTheEnd()
    {
        QFETCH(SealOutcome, seal);
        QFETCH(Claim, claim);
        QFETCH(std::optional<int>, exitStatus);
        QFETCH(QStringList, calls);

        FakeProcess process;
        process.environment = baseEnvironment(home());
        // An explicit home outside the real ones is kept, as isolatedHome shows, so no private or
        // temporary home has to be created here.
        process.environment.insert(u"NELVAR_HOME"_s, m_dir.filePath(u"custom"_s));
        process.sealOutcome = seal;
        process.claimResult = claim;

        const auto verdict =
            LaunchSafety::run(hostFor(process, home() + u"/build/vaskel-desktop"_s, {}));

        QCOMPARE(verdict.exitStatus, exitStatus);
        QCOMPARE(process.calls, calls);
        // Only a violation writes an error. Even the claim results that end the process leave the
        // text empty.
        QCOMPARE(process.errors,
                 seal.kind == SealOutcome::Kind::Violation
                     ? u"[desktop-isolation] refusing to launch: "_s + seal.message + u'\n'
                     : QString());
    }
};

// Creates a QCoreApplication, which testExecutable() needs for its path, and requires no display.
QTEST_GUILESS_MAIN(LaunchSafetyTest)

#include "LaunchSafetyTest.moc"
