#include "App/VaskelDesktopApp.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr auto kLaunchTimeout = 10s;
constexpr auto kExitTimeout = 5s;

int milliseconds(std::chrono::milliseconds value)
{
    return int(value.count());
}

QString consolePath()
{
    return QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop");
}

QByteArray logFile(const QString &name)
{
    QFile file(qEnvironmentVariable("NELVAR_HOME") + u"/logs/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype phaseCount(const QByteArray &diagLog, const QByteArray &phase)
{
    return diagLog.count("] startup phase=" + phase + ' ');
}

bool startupLogged()
{
    const QByteArray diag = logFile(u"cmd-diag.log"_s);
    return logFile(u"desktop-launch.jsonl"_s).endsWith('\n') &&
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
    void isolatedLaunchWithoutSealIsRefused();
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
    QProcess console;
    console.setProgram(consolePath());
    console.start();
    QVERIFY2(console.waitForStarted(milliseconds(kExitTimeout)), qPrintable(console.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(startupLogged(), milliseconds(kLaunchTimeout));
    QCOMPARE(console.state(), QProcess::Running);
    QCOMPARE(logFile(u"desktop-launch.jsonl"_s).count('\n'), 1);

    console.terminate();
    if (!console.waitForFinished(milliseconds(kExitTimeout))) {
        console.kill();
        console.waitForFinished(milliseconds(kExitTimeout));
    }
    const QByteArray output = console.readAllStandardOutput();
    QVERIFY2(output.startsWith("[launch-latency] exec\u2192first frame "), output.constData());
}

void StartupSequenceTest::isolatedLaunchWithoutSealIsRefused()
{
    const QString realHome = DesktopIsolationCore::passwdHomeOfRealUser();
    if (realHome.isEmpty())
        QSKIP("this user has no entry in the user database");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
    environment.insert(u"VASKEL_DESKTOP_REQUIRE_SEALED"_s, u"1"_s);
    environment.insert(u"HOME"_s, realHome);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(consolePath(), {});
    QVERIFY(console.waitForFinished(milliseconds(kLaunchTimeout)));

    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), VaskelDesktopApp::kIsolationViolationStatus);
    const QByteArray error = console.readAllStandardError();
    QVERIFY2(error.startsWith("[desktop-isolation] VASKEL_DESKTOP_REQUIRE_SEALED"),
             error.constData());
    QVERIFY(error.endsWith('\n'));
}

QTEST_GUILESS_MAIN(StartupSequenceTest)

#include "StartupSequenceTest.moc"
