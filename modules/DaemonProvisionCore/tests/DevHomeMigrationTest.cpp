/*
 * Checks how leftovers of development runs are cleared from a user's launchd or systemd-style
 * service set-up. Each test builds a throwaway home on disk, writes unit files into it and passes
 * a scripted launchctl to the function under test. The assertions then cover three things: the
 * returned value, the files left on disk and the launchctl command lines that were issued. One
 * group deals with a production unit that points into the development root, the other with listed
 * test jobs that have gone idle. Because the fake records calls in order, the tests also fix when
 * launchctl may be asked at all.
 */
#include <DaemonProvisionCore/DevHomeMigration.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

using namespace DaemonProvisionCore;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::DesktopIsolation::LaunchctlResult;

namespace {

// The number is repeated in kProductionTarget and in the gui/501/ prefix further down, so all of
// these have to change together.
constexpr uint kUid = 501;
const QString kTestLabel = u"com.vaskel.daemon.test.0123456789ab"_s;
const QString kProductionTarget = u"gui/501/dev.nelvar.daemon"_s;

/// Records every call and answers from per-verb scripts.
struct FakeLaunchctl
{
    QList<QStringList> calls;
    // Handed back with status 0, so listing succeeds in these tests even when the text is left
    // unset.
    QString listOutput;
    QMap<QString, LaunchctlResult> printed; ///< by target; unknown targets answer 113
    int bootoutStatus = 0;
    // Runs before the print reply is looked up, which lets a test change the disk while the code
    // under test is waiting for launchctl.
    std::function<void()> onPrint;

    // The returned callable keeps a pointer to this object, so the fake must stay alive and in
    // place for as long as the runner is used.
    DevHomeMigration::LaunchctlRunner runner()
    {
        return [this](const QStringList &arguments) -> LaunchctlResult {
            calls << arguments;
            const QString verb = arguments.first();
            if (verb == u"list"_s)
                return {0, listOutput};
            if (verb == u"print"_s) {
                if (onPrint)
                    onPrint();
                return printed.value(arguments.at(1), LaunchctlResult{113, {}});
            }
            // Verbs other than list and print all end up here, so the tests compare the recorded
            // command lines to prove that bootout was the one sent.
            return {bootoutStatus, {}};
        };
    }

    // Joins each call into one string such as "bootout gui/501/dev.nelvar.daemon", so a comparison
    // covers the target as well as the verb.
    QStringList verbs() const
    {
        QStringList result;
        for (const QStringList &call : calls)
            result << call.join(u' ');
        return result;
    }
};

// Creates missing parent folders first; if that fails, the open fails too and the caller sees
// false. The executable bit is added to the permissions the file already has.
bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

class DevHomeMigrationTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the run. init() empties just the home folder inside it, so files
    // placed beside the home stay until the object is destroyed.
    QTemporaryDir m_dir;

    QString home() const { return m_dir.filePath(u"home"_s); }
    QString root() const { return home() + u"/.local/share/VaskelDesktopDev"_s; }
    QString unitFolder() const { return home() + u"/.config/systemd/user"_s; }
    QString productionUnit() const { return unitFolder() + u"/dev.nelvar.daemon.service"_s; }

    // The label is stored inside the text, independent of the file name. That is what allows a
    // test to put a test label into the production unit file.
    static QByteArray unitText(const QString &label, const QString &program,
                               const QString &vaskelHome)
    {
        return (u"[Unit]\nDescription=d\nX-Label="_s + label + u"\n\n[Service]\nExecStart=\""_s +
                program + u"\" daemon start\nEnvironment=\"VASKEL_HOME="_s + vaskelHome +
                u"\"\nRestart=always\n"_s)
            .toUtf8();
    }

private slots:
    // Qt Test calls this before each data row as well, so units, markers and installed programs
    // from one row can't influence the next.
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
        // The trailing slash in the input must not be doubled: /srv/data/ gives
        // /srv/data/VaskelDesktopDev.
        QTest::newRow("XDG_DATA_HOME wins when absolute")
            << Environment{{u"XDG_DATA_HOME"_s, u"/srv/data/"_s}}
            << u"/srv/data/VaskelDesktopDev"_s;
        // A relative value falls back to the folder below the home passed in, not to one below the
        // working directory.
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << Environment{{u"XDG_DATA_HOME"_s, u"data"_s}}
            << u"/home/u/.local/share/VaskelDesktopDev"_s;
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
        QTest::addColumn<QString>("vaskelHome"); // below the root
        QTest::addColumn<QString>("program");    // below the root
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("productionInstall");
        QTest::addColumn<int>("printStatus");
        QTest::addColumn<QString>("printOutput");
        QTest::addColumn<int>("bootoutStatus");
        // Kept apart from bootedOut because a bootout can be attempted and fail, in which case the
        // unit has to stay.
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("bootedOut");

        // A loaded job without a pid line, which counts as having no process.
        const QString idle = u"state = inactive\n"_s;
        // The "/./" in the path checks normalisation: the reported home is expected to end in
        // /4f2a/.nelvar.
        QTest::newRow("not registered: removed")
            << kTestLabel << u"/4f2a/./.nelvar"_s << u"/4f2a/bin/vaskel"_s << false << false << 113
            << QString() << 0 << true << false;
        // Status 3 has the same outcome as 113: the job is not loaded, so the file goes without a
        // bootout.
        QTest::newRow("no such service: removed")
            << kTestLabel << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s << false << false << 3
            << QString() << 0 << true << false;
        QTest::newRow("creator marker in the home")
            << kTestLabel << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s << true << false << 113
            << QString() << 0 << false << false;
        QTest::newRow("production install present")
            << kTestLabel << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s << false << true << 113
            << QString() << 0 << false << false;
        QTest::newRow("production label")
            << u"dev.nelvar.daemon"_s << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s << false
            << false << 113 << QString() << 0 << false << false;
        // The home has to lie below the development root; being equal to it is not enough for
        // removal.
        QTest::newRow("home is the root itself")
            << kTestLabel << QString() << u"/4f2a/bin/vaskel"_s << false << false << 113
            << QString() << 0 << false << false;
        QTest::newRow("loaded with a process")
            << kTestLabel << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s << false << false << 0
            << u"state = active\npid = 4242\n"_s << 0 << false << false;
        // Differs from the next row in the program's folder alone. With VASKEL_HOME at /4f2a, a
        // program below /77aa keeps the loaded job, while one below /4f2a lets it be booted out
        // and removed.
        QTest::newRow("loaded, idle, program in another home")
            << kTestLabel << u"/4f2a"_s << u"/77aa/bin/vaskel"_s << false << false << 0 << idle << 0
            << false << false;
        QTest::newRow("loaded, idle, program in the same home")
            << kTestLabel << u"/4f2a"_s << u"/4f2a/bin/vaskel"_s << false << false << 0 << idle << 0
            << true << true;
        QTest::newRow("bootout fails") << kTestLabel << u"/4f2a"_s << u"/4f2a/bin/vaskel"_s << false
                                       << false << 0 << idle << 5 << false << true;
        // 125 is neither success nor one of the two "not loaded" answers, so the state is unknown
        // and the unit is kept.
        QTest::newRow("print refused") << kTestLabel << u"/4f2a/.nelvar"_s << u"/4f2a/bin/vaskel"_s
                                       << false << false << 125 << QString() << 0 << false << false;
    }

    void migrateIfPoisoned()
    {
        QFETCH(QString, label);
        QFETCH(QString, vaskelHome);
        QFETCH(QString, program);
        QFETCH(bool, marker);
        QFETCH(bool, productionInstall);
        QFETCH(int, printStatus);
        QFETCH(QString, printOutput);
        QFETCH(int, bootoutStatus);
        QFETCH(bool, removed);
        QFETCH(bool, bootedOut);

        QVERIFY(
            writeFile(productionUnit(), unitText(label, root() + program, root() + vaskelHome)));
        const QString devHome = QDir::cleanPath(root() + vaskelHome);
        if (marker)
            QVERIFY(writeFile(devHome + u"/.vaskel-creator"_s, "dev\n"));
        if (productionInstall)
            QVERIFY(writeFile(home() + u"/.brivane/bin/vaskel"_s, "#!/bin/sh\n", true));
        FakeLaunchctl launchctl;
        // Scripted under the production target although the unit carries another label. A query by
        // that label would get 113 and wrongly look unloaded in the rows with status 0.
        launchctl.printed.insert(kProductionTarget, {printStatus, printOutput});
        launchctl.bootoutStatus = bootoutStatus;

        const auto result =
            DevHomeMigration::migrateIfPoisoned(home(), kUid, {}, launchctl.runner());

        QCOMPARE(result, removed ? std::optional(DevHomeMigration::Poisoned{label, devHome})
                                 : std::nullopt);
        QCOMPARE(QFile::exists(productionUnit()), !removed);
        QCOMPARE(launchctl.verbs().contains(u"bootout "_s + kProductionTarget), bootedOut);
        // These conditions are settled from the files alone, so launchctl must not have been
        // called for them.
        if (marker || productionInstall || label != kTestLabel || vaskelHome.isEmpty())
            QVERIFY(launchctl.calls.isEmpty());
    }

    // The print answer is 113, which would normally lead to removal, but the unit is replaced
    // during that very call. The new bytes must survive, so the decision can't rest on what was
    // read before launchctl was asked.
    void aRewrittenUnitStays()
    {
        QVERIFY(writeFile(productionUnit(), unitText(kTestLabel, root() + u"/4f2a/bin/vaskel"_s,
                                                     root() + u"/4f2a/.nelvar"_s)));
        FakeLaunchctl launchctl;
        const QByteArray rewritten = unitText(u"dev.nelvar.daemon"_s, u"/opt/vaskel"_s, home());
        launchctl.onPrint = [&] { QVERIFY(writeFile(productionUnit(), rewritten)); };
        QCOMPARE(DevHomeMigration::migrateIfPoisoned(home(), kUid, {}, launchctl.runner()),
                 std::nullopt);
        QFile unit(productionUnit());
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QCOMPARE(unit.readAll(), rewritten);
    }

    void bootoutStaleTestJobs()
    {
        // Writes a unit for the label and, on request, the program it starts. A failed QVERIFY in
        // here leaves the lambda, not the test, though the failure is still recorded.
        const auto job = [&](const QString &label, const QString &program, bool create) {
            QVERIFY(writeFile(unitFolder() + u'/' + label + u".service"_s,
                              unitText(label, program, home())));
            if (create)
                QVERIFY(writeFile(program, "#!/bin/sh\n", true));
        };
        const QString stale = u"com.vaskel.daemon.test.aaaaaaaaaaaa"_s;
        const QString running = u"com.vaskel.daemon.test.bbbbbbbbbbbb"_s;
        const QString marked = u"com.vaskel.daemon.test.cccccccccccc"_s;
        const QString missing = u"com.vaskel.daemon.test.dddddddddddd"_s;
        const QString outside = u"com.vaskel.daemon.test.eeeeeeeeeeee"_s;
        // Gets no unit and no print reply, since its list line is too short to be taken as a job.
        const QString twoFields = u"com.vaskel.daemon.test.ffffffffffff"_s;
        job(stale, root() + u"/1111/bin/vaskel"_s, true);
        job(running, root() + u"/2222/bin/vaskel"_s, true);
        job(marked, root() + u"/3333/bin/vaskel"_s, true);
        job(missing, root() + u"/4444/bin/vaskel"_s, false);
        job(outside, m_dir.filePath(u"elsewhere/bin/vaskel"_s), true);

        FakeLaunchctl launchctl;
        // The line for `missing` is separated by spaces instead of tabs and must still be parsed,
        // as the expected print for it shows.
        launchctl.listOutput = u"-\t0\t"_s + stale + u"\n4242\t0\t"_s + running + u"\n-\t0\t"_s +
                               marked + u"\n-  0  "_s + missing + u"\n-\t0\t"_s + outside +
                               u"\n-\t"_s + twoFields + u"\n-\t0\tdev.nelvar.daemon\n"_s;
        const QString target = u"gui/501/"_s;
        // These four all look idle, so whatever spares the last three must be the marker, the
        // absent program or the program's place outside the root.
        for (const QString &label : {stale, marked, missing, outside})
            launchctl.printed.insert(target + label, {0, u"state = inactive\n"_s});
        launchctl.printed.insert(target + running, {0, u"state = active\n  pid = 4242\n"_s});
        // Answers for the folder directly below the root, here /3333, and not for the bin folder
        // that holds the program.
        const DevHomeMigration::CreatorMarkerReader reader =
            [&](const QString &directory) -> std::optional<QString> {
            if (directory == root() + u"/3333"_s)
                return u"dev\n"_s;
            return std::nullopt;
        };

        const QStringList booted =
            DevHomeMigration::bootoutStaleTestJobs(home(), kUid, reader, launchctl.runner(), {});

        QCOMPARE(booted, QStringList{stale});
        // The exact order matters: the one bootout follows its own print at once, and neither the
        // two-field line nor the production label is ever queried.
        QCOMPARE(
            launchctl.verbs(),
            (QStringList{u"list"_s, u"print "_s + target + stale, u"bootout "_s + target + stale,
                         u"print "_s + target + running, u"print "_s + target + marked,
                         u"print "_s + target + missing, u"print "_s + target + outside}));
    }
};

QTEST_GUILESS_MAIN(DevHomeMigrationTest)

#include "DevHomeMigrationTest.moc"
