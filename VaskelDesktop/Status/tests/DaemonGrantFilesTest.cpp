/*
 * Checks how permission files in a home's daemon folder become three optional answers, and how
 * such an answer becomes the grant state to publish. An empty optional means that a file gave no
 * usable answer, which is distinct from a clear false. The table rows describe a folder as a map
 * from file name to content, which readsFiles writes out before calling readPermissionFiles with
 * the fixed time kNow. A further test reads files written by the daemon's own writeStatusFiles,
 * which ties the reader to the real format.
 */
#include "Status/DaemonGrantFiles.h"

#include <DaemonFiles.h>
#include <DaemonPaths.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

using Files = std::map<QString, QByteArray>;
using Optional = std::optional<bool>;

// The present time for the table rows, in milliseconds since the epoch. A row that writes "ts" as
// 1.7e12 therefore has age zero.
constexpr double kNow = 1'700'000'000'000;

// The time stamp is kNow minus the age, so 1000 gives 1699999999000 and a negative age lies in the
// future. The cast to qint64 matters: arg() would print a double with six significant digits and
// lose the age.
QByteArray grant(bool granted, double ageMs)
{
    return u"{\"granted\": %1, \"ts\": %2}"_s.arg(granted ? u"true"_s : u"false"_s)
        .arg(qint64(kNow - ageMs))
        .toUtf8();
}

// The time stamp is fixed at 1, far in the past, and rows still expect an answer from it. The
// phone record is thus not judged by age as the grants are.
QByteArray presence(bool connected, bool observed)
{
    return u"{\"connected\": %1, \"ts\": 1, \"generation\": \"g-1\", \"observed\": %2}"_s
        .arg(connected ? u"true"_s : u"false"_s, observed ? u"true"_s : u"false"_s)
        .toUtf8();
}

} // namespace

class DaemonGrantFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void readsFiles_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<Optional>("automation");
        QTest::addColumn<Optional>("accessibility");
        QTest::addColumn<Optional>("phone");

        const Optional none;
        QTest::addRow("no files") << Files{} << true << none << none << none;
        QTest::addRow("fresh grants and an observed phone")
            << Files{{u"automation.json"_s, grant(true, 0)},
                     {u"accessibility.json"_s, grant(false, 1000)},
                     {u"ios-presence.json"_s, presence(true, true)}}
            << true << Optional(true) << Optional(false) << Optional(true);
        // The freshness limit is exclusive: a grant aged 89999 ms counts, one aged exactly 90000
        // ms gives no answer. Stale means unknown here, not denied.
        QTest::addRow("89999 ms old is fresh, 90000 ms old is stale")
            << Files{{u"automation.json"_s, grant(true, 89999)},
                     {u"accessibility.json"_s, grant(true, 90000)}}
            << true << Optional(true) << none << none;
        QTest::addRow("stamped in the future is fresh")
            << Files{{u"automation.json"_s, grant(true, -60000)}} << true << Optional(true) << none
            << none;
        // For a denial the existence of the file decides, not its content: "{}", an empty file and
        // "x" all give false in these rows, and a fresh grant beside it changes nothing.
        QTest::addRow("denial wins over a fresh grant")
            << Files{{u"automation-denial.json"_s, "{}"}, {u"automation.json"_s, grant(true, 0)}}
            << true << Optional(false) << none << none;
        QTest::addRow("empty denial file still denies")
            << Files{{u"automation-denial.json"_s, ""}} << true << Optional(false) << none << none;
        // When the daemon has not answered, grants and the phone record are passed over even if
        // fresh. The denial file is the one source that still counts, as the next row shows.
        QTest::addRow("daemon silent: fresh files are not read")
            << Files{{u"automation.json"_s, grant(true, 0)},
                     {u"accessibility.json"_s, grant(true, 0)},
                     {u"ios-presence.json"_s, presence(true, true)}}
            << false << none << none << none;
        QTest::addRow("daemon silent: denial still counts")
            << Files{{u"automation-denial.json"_s, "x"}, {u"accessibility.json"_s, grant(true, 0)}}
            << false << Optional(false) << none << none;
        // Each file is judged on its own, so a wrong type in one leaves the others usable. The
        // phone's false is a real answer, unlike the empty result for accessibility.
        QTest::addRow("ts as a string spoils only that file")
            << Files{{u"automation.json"_s, grant(true, 0)},
                     {u"accessibility.json"_s, "{\"granted\": true, \"ts\": \"1\"}"},
                     {u"ios-presence.json"_s, presence(false, true)}}
            << true << Optional(true) << none << Optional(false);
        // Types are taken strictly: the text "true" is not turned into a boolean, and the grant
        // stays unknown rather than denied.
        QTest::addRow("granted as the string true is unreadable")
            << Files{{u"automation.json"_s, "{\"granted\": \"true\", \"ts\": 1.7e12}"}} << true
            << none << none << none;
        QTest::addRow("not JSON, or not an object")
            << Files{{u"automation.json"_s, "granted"}, {u"accessibility.json"_s, "[true]"}} << true
            << none << none << none;
        QTest::addRow("unknown keys are ignored")
            << Files{{u"automation.json"_s, "{\"granted\": true, \"ts\": 1.7e12, \"x\": 1}"}}
            << true << Optional(true) << none << none;
        // Without "observed" the connection state is unknown, so even a stated true is not passed
        // on.
        QTest::addRow("phone connected but not observed")
            << Files{{u"ios-presence.json"_s, presence(true, false)}} << true << none << none
            << none;
        QTest::addRow("phone record without generation")
            << Files{{u"ios-presence.json"_s,
                      "{\"connected\": true, \"ts\": 1, \"observed\": true}"}}
            << true << none << none << none;
    }

    void readsFiles()
    {
        QFETCH(Files, files);
        QFETCH(bool, answered);
        QFETCH(Optional, automation);
        QFETCH(Optional, accessibility);
        QFETCH(Optional, phone);

        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u"daemon"_s));
        // `file` is destroyed at the end of each pass, which flushes and closes it, so the content
        // is on disk before the reader runs.
        for (const auto &[name, content] : files) {
            QFile file(home.path() + u"/daemon/"_s + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }

        const DaemonPermissionFiles read = readPermissionFiles(home.path(), answered, kNow);
        QCOMPARE(read.automationGranted, automation);
        QCOMPARE(read.accessibilityGranted, accessibility);
        QCOMPARE(read.iosConnected, phone);
    }

    void unreadableFileCountsAsMissing()
    {
        QTemporaryDir home;
        // Folders under the file names stand in for files that cannot be read; unlike removed
        // permissions, this also works when the test runs as root. The denial entry exists but is
        // no readable file, so the grant in automation.json still counts.
        QVERIFY(QDir(home.path()).mkpath(u"daemon/automation-denial.json"_s));
        QVERIFY(QDir(home.path()).mkpath(u"daemon/accessibility.json"_s));
        QFile file(home.path() + u"/daemon/automation.json"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(grant(true, 0));
        // Closing writes out the buffered bytes; the reader below opens the file by its path.
        file.close();

        const DaemonPermissionFiles read = readPermissionFiles(home.path(), true, kNow);
        QCOMPARE(read.automationGranted, Optional(true));
        QCOMPARE(read.accessibilityGranted, Optional());
    }

    void acceptsWhatTheDaemonWrites()
    {
        QTemporaryDir home;
        Daemon::DaemonPaths paths;
        paths.dataHome = home.path();
        paths.daemonFolder = home.path() + u"/daemon"_s;
        QVERIFY(QDir().mkpath(paths.daemonFolder));
        // The same instant is used for writing and reading, so the age is exactly zero and the
        // test does not depend on how long it runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(Daemon::writeStatusFiles(paths, u"generation-1"_s, now), QStringList());

        const double nowMs = double(now.toMSecsSinceEpoch());
        const DaemonPermissionFiles fresh = readPermissionFiles(home.path(), true, nowMs);
        QCOMPARE(fresh, (DaemonPermissionFiles{true, true, false}));
        const DaemonPermissionFiles stale =
            readPermissionFiles(home.path(), true, nowMs + GrantStateFile::kFreshFor);
        QCOMPARE(stale, (DaemonPermissionFiles{std::nullopt, std::nullopt, false}));
    }

    void publishesGrants_data()
    {
        QTest::addColumn<Optional>("read");
        QTest::addColumn<bool>("platformHasGrants");
        QTest::addColumn<DaemonGrant>("published");

        QTest::addRow("granted") << Optional(true) << true << DaemonGrant::Granted;
        QTest::addRow("denied") << Optional(false) << true << DaemonGrant::Denied;
        QTest::addRow("unknown") << Optional() << true << DaemonGrant::Unknown;
        // On a platform without these permissions the result is NotApplicable whatever was read,
        // so a leftover file cannot show up as a grant.
        QTest::addRow("granted file without the permissions")
            << Optional(true) << false << DaemonGrant::NotApplicable;
        QTest::addRow("no file without the permissions")
            << Optional() << false << DaemonGrant::NotApplicable;
    }

    void publishesGrants()
    {
        QFETCH(Optional, read);
        QFETCH(bool, platformHasGrants);
        QFETCH(DaemonGrant, published);
        QCOMPARE(publishedGrant(read, platformHasGrants), published);
    }

    void neverGrantedOnThisPlatform()
    {
#ifdef Q_OS_MACOS
        QSKIP("the permissions exist on this platform");
#else
        // The call leaves out the second argument, so this checks the default for the platform the
        // test was built on.
        QCOMPARE(publishedGrant(true), DaemonGrant::NotApplicable);
#endif
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DaemonGrantFilesTest)
#include "DaemonGrantFilesTest.moc"
