/*
 * Starts the staged console as a child process and judges it from outside, by its log files,
 * output and exit status. The launches cover a normal sealed start, a development start that moves
 * itself into a private home, a build smoke run that ends by itself, and a start that is refused.
 * Sealed launches get a data home of their own, so counts in one log are not disturbed by another
 * launch. The console writes while the test reads, so running launches are polled until their
 * startup records are complete.
 */
#include "App/LaunchSafety.h"
#include "App/VaskelDesktopApp.h"

#include <DesktopIsolationCore/Environment.h>

#include <TestSupport/FileContents.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

// The launch limit covers reaching the startup marks or running to the end; the shorter one covers
// process start and shutdown.
constexpr auto kLaunchTimeout = 10s;
constexpr auto kExitTimeout = 5s;

// QProcess and the QTRY macros take plain int milliseconds.
int milliseconds(std::chrono::milliseconds value)
{
    return int(value.count());
}

QString consolePath()
{
    // The stage folder is joined to the path at compile time, so the macro has to expand to a
    // string literal.
    return QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop");
}

QByteArray logFile(const QString &name,
                   const QString &dataHome = qEnvironmentVariable("NELVAR_HOME"))
{
    return TestSupport::fileContents(dataHome + u"/logs/"_s + name);
}

/// A data home of its own for one launch, inside the test's home.
QString freshDataHome(const char *name)
{
    // The name must differ between launches, because the phase checks expect exactly one line for
    // each phase in a log.
    return qEnvironmentVariable("HOME") + u"/.nelvar-"_s + QLatin1String(name);
}

/// The environment of a console started by this test: sealed in the test's own home, with
/// `dataHome` as its data home.
QProcessEnvironment sealedEnvironment(const QString &dataHome)
{
    // The rest of the test's environment is passed on; insert() replaces a value that is already
    // there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
    environment.insert(u"NELVAR_HOME"_s, dataHome);
    return environment;
}

// Asks the process to end first and kills it only after the exit timeout. The second wait lets
// QProcess collect the killed child before the object is destroyed.
void stop(QProcess &console)
{
    console.terminate();
    if (!console.waitForFinished(milliseconds(kExitTimeout))) {
        console.kill();
        console.waitForFinished(milliseconds(kExitTimeout));
    }
}

qsizetype phaseCount(const QByteArray &diagLog, const QByteArray &phase)
{
    // The bracket closes the prefix of the log line, and the space after the name stops a longer
    // phase name from being counted as this one.
    return diagLog.count("] startup phase=" + phase + ' ');
}

// Used as a polling condition while the child is still writing. The final newline shows that the
// last launch record is complete. The counts are compared with 1 and not with at least 1, so a
// phase logged twice before the others arrive keeps this false and the poll times out.
bool startupLogged(const QString &dataHome)
{
    const QByteArray diag = logFile(u"cmd-diag.log"_s, dataHome);
    return logFile(u"desktop-launch.jsonl"_s, dataHome).endsWith('\n') &&
           phaseCount(diag, "launch-safety") == 1 && phaseCount(diag, "app-init") == 1 &&
           phaseCount(diag, "presentation-commit-boundary") == 1;
}

} // namespace

class StartupSequenceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bundleIdentifier_data();
    void bundleIdentifier();
    void launchMarksEachPhaseOnce();
    void developmentBuildRunsInItsPrivateHome();
    void buildSmokeStopsAfterTheStartupMarks();
    void unsealableDevelopmentLaunchIsRefused();
};

void StartupSequenceTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
             "run through cmake/run-test.sh, which sets NELVAR_HOME");
    QVERIFY2(QFile::exists(consolePath()), qPrintable(consolePath()));
}

void StartupSequenceTest::bundleIdentifier_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("release") << u"release"_s << u"dev.nelvar.macos"_s;
    QTest::newRow("development") << u"dev"_s << u"dev.nelvar.macos.dev"_s;
}

void StartupSequenceTest::bundleIdentifier()
{
    QFETCH(QString, channel);
    QFETCH(QString, identifier);
    QCOMPARE(VaskelDesktopApp::bundleIdentifier(channel), identifier);
}

void StartupSequenceTest::launchMarksEachPhaseOnce()
{
    const QString dataHome = freshDataHome("launch");
    QProcess console;
    console.setProcessEnvironment(sealedEnvironment(dataHome));
    console.setProgram(consolePath());
    console.start();
    QVERIFY2(console.waitForStarted(milliseconds(kExitTimeout)), qPrintable(console.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(startupLogged(dataHome), milliseconds(kLaunchTimeout));
    // The boundary is reached during normal running, so the console must still be up at this
    // point.
    QCOMPARE(console.state(), QProcess::Running);
    // One newline means one complete record in the launch file.
    QCOMPARE(logFile(u"desktop-launch.jsonl"_s, dataHome).count('\n'), 1);
    const QByteArray diag = logFile(u"cmd-diag.log"_s, dataHome);
    // These lines only have to be present; their order is not checked.
    for (const char *line :
         {"] CONTROL: VaskelDesktopApp.init() fired (pid ", "] LAUNCH-LOCATION bundlePath=",
          "] startup phase=services-initialized ", "] startup phase=window-bootstrap "})
        QVERIFY2(diag.contains(line), line);

    // Stopped before its output is read, so that what it wrote up to its end is available.
    stop(console);
    const QByteArray output = console.readAllStandardOutput();
    // The escape is the arrow character, compared as encoded bytes. The text must be the very
    // first output of the console.
    QVERIFY2(output.startsWith("[launch-latency] exec\u2192first frame "), output.constData());
}

void StartupSequenceTest::developmentBuildRunsInItsPrivateHome()
{
    // Not isolated: a local build re-executes itself sealed in a private home.
    QProcess console;
    console.start(consolePath(), {});
    QVERIFY(console.waitForStarted(milliseconds(kExitTimeout)));
    const QString root = qEnvironmentVariable("XDG_DATA_HOME") + u"/VaskelDesktopDev"_s;
    // The folders between the root and the data home are not known here, so the tree is searched.
    // Hidden is needed because the name starts with a dot. The result is empty until the child has
    // created the folder.
    const auto privateDataHome = [&root] {
        QDirIterator it(root, {u".nelvar"_s}, QDir::Dirs | QDir::Hidden,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    // The emptiness check comes first so that no log path is built from an empty folder.
    QTRY_VERIFY_WITH_TIMEOUT(!privateDataHome().isEmpty() && startupLogged(privateDataHome()),
                             milliseconds(kLaunchTimeout));
    QVERIFY(privateDataHome().endsWith(u"/account-home/.nelvar"_s));
    stop(console);
    QVERIFY(
        console.readAllStandardError().contains("[desktop-launch-safety] development identity="));
}

void StartupSequenceTest::buildSmokeStopsAfterTheStartupMarks()
{
    const QString dataHome = freshDataHome("smoke");
    QProcessEnvironment environment = sealedEnvironment(dataHome);
    environment.insert(u"VASKEL_DESKTOP_BUILD_SMOKE"_s, u"1"_s);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(consolePath(), {});
    // The smoke run must end without being stopped. A console that failed to start also fails
    // here, since there is then nothing to wait for.
    QVERIFY(console.waitForFinished(milliseconds(kLaunchTimeout)));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);

    const QByteArray diag = logFile(u"cmd-diag.log"_s, dataHome);
    // The first two phases are logged and the services phase is not, which places the stop between
    // app-init and the creation of services.
    QCOMPARE(phaseCount(diag, "launch-safety"), 1);
    QCOMPARE(phaseCount(diag, "app-init"), 1);
    QCOMPARE(phaseCount(diag, "services-initialized"), 0);
    QVERIFY(!diag.contains("CONTROL:"));
    QVERIFY(!diag.contains("LAUNCH-LOCATION"));
    // No provisioning log folder was named, so the record goes to the log folder of the
    // isolated instance's account home (this test's HOME), never the user's own.
    const QByteArray provisioning = TestSupport::fileContents(qEnvironmentVariable("HOME") +
                                            u"/.local/state/Nelvar/logs/daemon-provision.log"_s);
    QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_STATE_HOME") +
                           u"/Nelvar/logs/daemon-provision.log"_s));
    QVERIFY2(provisioning.contains(" event=buildSmokeProvisioningSkipped reason=Staged build smoke "
                                   "mode does not provision or control a daemon.\n"),
             provisioning.constData());
}

void StartupSequenceTest::unsealableDevelopmentLaunchIsRefused()
{
    const QString realHome = DesktopIsolationCore::passwdHomeOfRealUser();
    // Without a home directory from the user database the refused situation cannot be set up.
    if (realHome.isEmpty())
        QSKIP("this user has no entry in the user database");

    // Already re-executed once, yet still in the account's real home: it must not run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"BRIVANE_DEV_HOME_BOOTSTRAPPED"_s, u"1"_s);
    environment.insert(u"HOME"_s, realHome);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(consolePath(), {});
    QVERIFY(console.waitForFinished(milliseconds(kLaunchTimeout)));

    // A refusal is an orderly exit with its own status. The error output is compared in full, so
    // nothing else may be printed before or after the message.
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), LaunchSafety::kRefusalStatus);
    QCOMPARE(console.readAllStandardError(),
             QByteArray("[desktop-launch-safety] refusing development launch: private home could "
                        "not be sealed\n"));
}

QTEST_GUILESS_MAIN(StartupSequenceTest)

#include "StartupSequenceTest.moc"
