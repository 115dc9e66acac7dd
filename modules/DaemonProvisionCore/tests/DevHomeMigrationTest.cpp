#include <DaemonProvisionCore/DevHomeMigration.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace DaemonProvisionCore;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::DesktopIsolation::LaunchctlResult;

namespace {

constexpr uint kUid = 501;

/// Records every call; a label listed in `failing` answers with status 5.
struct FakeLaunchctl
{
    QList<QStringList> calls;
    QStringList failing;

    DevHomeMigration::LaunchctlRunner runner()
    {
        return [this](const QStringList &arguments) {
            calls << arguments;
            const bool fails = std::any_of(failing.cbegin(), failing.cend(), [&](const QString &l) {
                return arguments.last().endsWith(u'/' + l);
            });
            return LaunchctlResult{fails ? 5 : 0, {}};
        };
    }
};

QStringList bootoutOf(const QString &label)
{
    return {u"bootout"_s, u"gui/"_s + QString::number(kUid) + u'/' + label};
}

} // namespace

class DevHomeMigrationTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString home() const { return m_dir.filePath(u"home"_s); }

    /// Writes `<label>.service` with `body`, in which "@ROOT@" names the development home root
    /// and "@TMP@" the temporary folder.
    void writeUnit(const QString &label, QString body, const QString &root)
    {
        const QString folder = home() + u"/.config/systemd/user"_s;
        QVERIFY(QDir().mkpath(folder));
        body.replace(u"@ROOT@"_s, root).replace(u"@TMP@"_s, m_dir.path());
        QFile file(folder + u'/' + label + u".service"_s);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body.toUtf8());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(home()).removeRecursively();
        QVERIFY(QDir().mkpath(home()));
    }

    void devHomeRoot_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("expected");

        QTest::newRow("XDG_DATA_HOME wins when absolute")
            << Environment{{u"XDG_DATA_HOME"_s, u"/srv/data/"_s}}
            << u"/srv/data/VaskelDesktopDev"_s;
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << Environment{{u"XDG_DATA_HOME"_s, u"data"_s}}
            << u"/home/u/.local/share/VaskelDesktopDev"_s;
        QTest::newRow("unset XDG_DATA_HOME falls back to the home")
            << Environment{} << u"/home/u/.local/share/VaskelDesktopDev"_s;
    }

    void devHomeRoot()
    {
        QFETCH(Environment, environment);
        QFETCH(QString, expected);
        QCOMPARE(DevHomeMigration::devHomeRoot(u"/home/u"_s, environment), expected);
    }

    void migrateIfPoisoned_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("devHome"); // below the root; empty when nothing is poisoned

        const QString test = u"com.vaskel.daemon.test.0123456789ab"_s;
        QTest::newRow("test unit whose home variable points into a development home")
            << test
            << u"[Service]\nExecStart=/opt/nelvar/libexec/nelvar/vaskel daemon start\n"
               "Environment=\"VASKEL_HOME=@ROOT@/4f2a/account-home/.nelvar\" \"TMUX_TMPDIR=/t\"\n"_s
            << u"4f2a"_s;
        QTest::newRow("test unit whose executable lies in a development home")
            << test << u"[Service]\nExecStart=@ROOT@/77aa/bin/vaskel daemon start\n"_s << u"77aa"_s;
        QTest::newRow("option with an equals sign naming a development home")
            << test << u"[Service]\nExecStart=/usr/bin/vaskel daemon --home=@ROOT@/c0de/x\n"_s
            << u"c0de"_s;
        QTest::newRow("production unit pointing into a development home is left alone")
            << u"dev.nelvar.daemon"_s
            << u"[Service]\nEnvironment=VASKEL_HOME=@ROOT@/4f2a/account-home/.nelvar\n"_s
            << QString();
        QTest::newRow("test unit pointing elsewhere is left alone")
            << test << u"[Service]\nEnvironment=VASKEL_HOME=@TMP@/scratch/.nelvar\n"_s << QString();
        QTest::newRow("the root itself is no development home")
            << test << u"[Service]\nExecStart=@ROOT@\n"_s << QString();
        QTest::newRow("a sibling folder sharing the root's prefix is left alone")
            << test << u"[Service]\nEnvironment=VASKEL_HOME=@ROOT@Other/4f2a\n"_s << QString();
    }

    void migrateIfPoisoned()
    {
        QFETCH(QString, label);
        QFETCH(QString, body);
        QFETCH(QString, devHome);

        const Environment environment{{u"XDG_DATA_HOME"_s, m_dir.filePath(u"data"_s)}};
        const QString root = DevHomeMigration::devHomeRoot(home(), environment);
        writeUnit(label, body, root);
        FakeLaunchctl launchctl;

        const auto poisoned =
            DevHomeMigration::migrateIfPoisoned(home(), kUid, environment, launchctl.runner());

        if (devHome.isEmpty()) {
            QCOMPARE(poisoned, std::nullopt);
            QVERIFY(launchctl.calls.isEmpty());
        } else {
            QCOMPARE(poisoned,
                     std::optional(DevHomeMigration::Poisoned{label, root + u'/' + devHome}));
            QCOMPARE(launchctl.calls, QList<QStringList>{bootoutOf(label)});
        }
    }

    void migrateIfPoisonedWithoutUnitsDoesNothing()
    {
        FakeLaunchctl launchctl;
        QCOMPARE(DevHomeMigration::migrateIfPoisoned(home(), kUid, {}, launchctl.runner()),
                 std::nullopt);
        QVERIFY(launchctl.calls.isEmpty());
    }

    void bootoutStaleTestJobsTakesOnlyMarkedHomes()
    {
        const QString marked = m_dir.filePath(u"marked"_s);
        writeUnit(u"com.vaskel.daemon.test.aaaaaaaaaaaa"_s,
                  u"[Service]\nEnvironment=VASKEL_HOME=@TMP@/marked/account-home/.nelvar\n"_s, {});
        writeUnit(u"com.vaskel.daemon.test.bbbbbbbbbbbb"_s,
                  u"[Service]\nEnvironment=VASKEL_HOME=@TMP@/plain/.nelvar\n"_s, {});
        writeUnit(u"com.vaskel.daemon.test.cccccccccccc"_s,
                  u"[Service]\nExecStart=@TMP@/marked/bin/vaskel daemon start\n"_s, {});
        writeUnit(u"com.vaskel.daemon.test.dddddddddddd"_s,
                  u"[Service]\nEnvironment='NELVAR_HOME=@TMP@/marked/.nelvar'\n"_s, {});
        writeUnit(u"dev.nelvar.daemon"_s,
                  u"[Service]\nEnvironment=VASKEL_HOME=@TMP@/marked/.nelvar\n"_s, {});

        QStringList asked;
        const DevHomeMigration::CreatorMarkerReader reader =
            [&](const QString &directory) -> std::optional<QString> {
            asked << directory;
            return directory == marked ? std::optional(u"dev\n"_s) : std::nullopt;
        };
        FakeLaunchctl launchctl;
        launchctl.failing = {u"com.vaskel.daemon.test.cccccccccccc"_s};

        const QStringList booted =
            DevHomeMigration::bootoutStaleTestJobs(home(), kUid, reader, launchctl.runner());

        QCOMPARE(booted, (QStringList{u"com.vaskel.daemon.test.aaaaaaaaaaaa"_s,
                                      u"com.vaskel.daemon.test.dddddddddddd"_s}));
        QCOMPARE(launchctl.calls,
                 (QList<QStringList>{bootoutOf(u"com.vaskel.daemon.test.aaaaaaaaaaaa"_s),
                                     bootoutOf(u"com.vaskel.daemon.test.cccccccccccc"_s),
                                     bootoutOf(u"com.vaskel.daemon.test.dddddddddddd"_s)}));
        QVERIFY(asked.contains(m_dir.filePath(u"plain"_s)));
        QVERIFY(!asked.contains(u"/"_s));
    }
};

QTEST_GUILESS_MAIN(DevHomeMigrationTest)

#include "DevHomeMigrationTest.moc"
