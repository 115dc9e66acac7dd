#include "Terminal/MacTerminalWallpaperStorage.h"

#include "Terminal/TerminalDiagLog.h"

#include <BuildIdentityValues.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Storage = VaskelDesktop::MacTerminalWallpaperStorage;

using Environment = DesktopIsolationCore::Environment;

namespace {

constexpr auto kBlockedChildArgument = "--blocked-scope-child";
constexpr qint64 kPid = 4242;

/// Runs a blocked resolution the way start-up does, with an alert that prints what it shows.
int runBlockedChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Storage::setBlockedAlertPresenter(
        [](const QString &title, const QString &message, const QString &button) {
            const QByteArray shown =
                (u"ALERT title="_s + title + u" button="_s + button + u"\n"_s + message).toUtf8();
            std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
            std::fflush(stdout);
        });
    Storage::enforce(Storage::resolve({}, false, QCoreApplication::applicationPid(), false));
    return 0; // not reached: a blocked scope ends the process
}

QString expectedRefusal()
{
    return u"VaskelDesktop refuses to start: this is a non-production instance (DEBUG build or "
           u"not launched from "_s +
           QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) +
           u") and no isolated state directory was set.\n\n"
           u"Set ONE of these environment variables to a scratch directory before launching, so "
           u"this instance never touches the owner's real data:\n"
           u"  VASKEL_DESKTOP_STATE_DIR (canonical — points directly at the state dir)\n"
           u"  BRIVANE_HOME, VASKEL_HOME, PLIMSOR_HOME, VASKEL_DEBUG_DIR, SMOKE_HOME "
           u"(aliases — get a desktop-state/ subdir appended)"_s;
}

} // namespace

class MacTerminalWallpaperStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void resolvesTheScope_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("runningTests");
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("directory");

        const QString testFolder = QDir::tempPath() + u"/vaskel-desktop-test-4242"_s;
        const Environment stateDir{{u"VASKEL_DESKTOP_STATE_DIR"_s, u"/scratch/state"_s}};

        QTest::newRow("test host wins over everything")
            << stateDir << true << true << u"test"_s << testFolder;
        QTest::newRow("state dir names the folder itself")
            << stateDir << false << false << u"isolated"_s << u"/scratch/state"_s;
        QTest::newRow("state dir wins over an alias")
            << Environment{{u"VASKEL_DESKTOP_STATE_DIR"_s, u"/s"_s}, {u"BRIVANE_HOME"_s, u"/b"_s}}
            << false << false << u"isolated"_s << u"/s"_s;
        QTest::newRow("empty state dir falls through to an alias")
            << Environment{{u"VASKEL_DESKTOP_STATE_DIR"_s, QString()},
                           {u"SMOKE_HOME"_s, u"/smoke"_s}}
            << false << false << u"isolated"_s << u"/smoke/desktop-state"_s;
        QTest::newRow("aliases are tried in order")
            << Environment{{u"SMOKE_HOME"_s, u"/smoke"_s},
                           {u"VASKEL_HOME"_s, u"/v"_s},
                           {u"VASKEL_DEBUG_DIR"_s, u"/d"_s}}
            << false << false << u"isolated"_s << u"/v/desktop-state"_s;
        QTest::newRow("empty alias is skipped")
            << Environment{{u"BRIVANE_HOME"_s, QString()}, {u"PLIMSOR_HOME"_s, u"/p/"_s}} << false
            << false << u"isolated"_s << u"/p/desktop-state"_s;
        QTest::newRow("alias wins over production")
            << Environment{{u"VASKEL_DEBUG_DIR"_s, u"/d"_s}} << false << true << u"isolated"_s
            << u"/d/desktop-state"_s;
        QTest::newRow("production without variables")
            << Environment{} << false << true << u"production"_s << QString();
        QTest::newRow("non-production without variables is blocked")
            << Environment{} << false << false << u"blocked"_s << QString();
        QTest::newRow("the data home variable is no state folder")
            << Environment{{u"NELVAR_HOME"_s, u"/n"_s}} << false << false << u"blocked"_s
            << QString();
    }

    void resolvesTheScope()
    {
        QFETCH(Environment, environment);
        QFETCH(bool, runningTests);
        QFETCH(bool, production);
        QFETCH(QString, kind);
        QFETCH(QString, directory);

        const Storage::ScopeResolution resolution =
            Storage::resolve(environment, runningTests, kPid, production);
        if (kind == u"blocked"_s) {
            QVERIFY(resolution.isBlocked());
            QCOMPARE(resolution.blockedMessage, expectedRefusal());
            return;
        }
        QVERIFY(!resolution.isBlocked());
        const Storage::Scope::Kind expectedKind = kind == u"test"_s ? Storage::Scope::Kind::Test
                                                  : kind == u"isolated"_s
                                                      ? Storage::Scope::Kind::Isolated
                                                      : Storage::Scope::Kind::Production;
        QCOMPARE(resolution.scope->kind, expectedKind);
        QCOMPARE(resolution.scope->directory, directory);
    }

    void blockedInstanceAlertsAndExits()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"NELVAR_HOME"_s, home.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kBlockedChildArgument)});
        QVERIFY(child.waitForFinished(10000));

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), Storage::kBlockedExitStatus);
        const QString shown = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(shown, u"ALERT title=VaskelDesktop cannot start safely button=Quit\n"_s +
                            expectedRefusal());
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(errors.contains(u'\n' + expectedRefusal() + u'\n'), qPrintable(errors));

        QFile log(home.filePath(u"logs/cmd-diag.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(logged.contains(u"] MacTerminalWallpaperStorage BLOCKED: "_s + expectedRefusal()),
                 qPrintable(logged));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kBlockedChildArgument) == 0)
        return runBlockedChild(argc, argv);
    QCoreApplication app(argc, argv);
    MacTerminalWallpaperStorageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MacTerminalWallpaperStorageTest.moc"
