/*
 * Runs the daemon's start-up writers against a temporary home and reads the results back through
 * the console's readers, as plain JSON and through file status. Setup gives each test a new
 * folder, resolved paths, a private daemon folder and fixed facts. A test then changes a fact or
 * plants a file before it calls a writer. Permissions and file type are checked along with content
 * where they matter.
 */
#include <DaemonFiles.h>
#include <DaemonPaths.h>
#include <RegistrySchema.h>

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The defaults stand for a path that could not be examined: mode 0, no links, not a regular file.
// A missing file therefore fails the mode checks without a separate test for existence.
struct FileFacts
{
    mode_t mode = 0;
    nlink_t links = 0;
    bool regular = false;
};

FileFacts factsOf(const QString &path)
{
    struct stat info
    {
    };
    // lstat describes a symbolic link itself, not its target, so a link left at the path shows up
    // as not regular.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mask strips the file type bits from st_mode, so a regular file stored as 0100600
    // compares equal to 0600.
    return {info.st_mode & 07777, info.st_nlink, S_ISREG(info.st_mode)};
}

// Text that does not parse as a JSON object comes back as an empty object, so the failure appears
// in the caller's comparison of keys.
QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(TestSupport::fileContents(path)).object();
}

// Runs one or more SQL statements separated by semicolons. The check macros return only from this
// helper: a failure marks the test as failed, but the calling test carries on.
void execute(const QString &database, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it, and the result is checked last
    // because QVERIFY2 returns early on failure, which would skip the free and the close.
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

} // namespace

/// The files a starting daemon writes, read back as the console reads them.
class DaemonFilesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before each data row, so no files or
    // facts carry over.
    void init();

    void writesWhatTheConsoleReads();
    void writesTheTokenFileOnlyForAUsableToken_data();
    void writesTheTokenFileOnlyForAUsableToken();
    void replacesALinkWithoutFollowingIt();
    void keepsTheRegistryRowsOfAnEarlierRun();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    Daemon::DaemonPaths m_paths;
    Daemon::DaemonFileFacts m_facts;
};

void DaemonFilesTest::init()
{
    // Assigning a new folder destroys the previous QTemporaryDir, which removes its files from
    // disk.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const QString home = m_root->filePath(u"home"_s);
    m_paths = Daemon::DaemonPaths::resolve({{u"HOME"_s, home}}, home);
    QVERIFY(QDir().mkpath(home));
    // The call returns something only when it fails, hence the negation. The folder has to exist
    // here because some tests plant files in it before any writer runs.
    QVERIFY(!Daemon::makePrivateFolder(m_paths.daemonFolder));
    m_facts.accountHome = home;
    m_facts.pid = 4242;
    // The time ends in 123 milliseconds so that rounding to whole seconds would show when the
    // identity is read back.
    m_facts.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    m_facts.generation = u"generation-1"_s;
}

void DaemonFilesTest::writesWhatTheConsoleReads()
{
    // Stands for a denial left by an earlier run; writing the grants has to remove it, which is
    // checked further down.
    const QString denial = m_paths.daemonFolder + u"/automation-denial.json"_s;
    QVERIFY(QFile(denial).open(QIODevice::WriteOnly));
    // Taken before the write, so a grant's timestamp must be equal or later; an old or zero value
    // fails.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(Daemon::writeDaemonFiles(m_paths, m_facts), QStringList());

    const auto identity =
        DesktopIsolationCore::VaskelIdentity::readDaemonIdentity(m_facts.accountHome);
    QVERIFY(identity);
    QCOMPARE(identity->home, m_paths.dataHome);
    QCOMPARE(identity->pid, std::optional<qint64>(4242));
    QCOMPARE(identity->startedAtMs, std::optional<double>(1'700'000'000'123.0));

    const auto crews = ControlPlaneCore::CrewRegistryDatabase::load(m_paths.dataHome);
    // No value would mean that the registry could not be read. A value with an empty list shows a
    // readable database that holds no crews yet.
    QVERIFY(crews.has_value());
    QVERIFY(crews->isEmpty());
    const QString database = ControlPlaneCore::CrewRegistryDatabase::databasePath(m_paths.dataHome);
    QCOMPARE(factsOf(database).mode, mode_t(0600));
    QCOMPARE(factsOf(QFileInfo(database).absolutePath()).mode, mode_t(0700));

    for (const QString &name : {u"automation.json"_s, u"accessibility.json"_s}) {
        const QString file = m_paths.daemonFolder + u'/' + name;
        const QJsonObject grant = readObject(file);
        // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order
        // the file uses. Comparing the whole list also catches extra keys.
        QCOMPARE(grant.keys(), QStringList({u"granted"_s, u"ts"_s}));
        QCOMPARE(grant.value(u"granted"_s), QJsonValue(true));
        QVERIFY(grant.value(u"ts"_s).isDouble());
        QVERIFY(grant.value(u"ts"_s).toDouble() >= double(before));
        QCOMPARE(factsOf(file).mode, mode_t(0600));
    }
    QVERIFY(!QFile::exists(denial));
    const QJsonObject presence = readObject(m_paths.daemonFolder + u"/ios-presence.json"_s);
    QCOMPARE(presence.keys(),
             QStringList({u"connected"_s, u"generation"_s, u"observed"_s, u"ts"_s}));
    QCOMPARE(presence.value(u"connected"_s), QJsonValue(false));
    QCOMPARE(presence.value(u"generation"_s), QJsonValue(u"generation-1"_s));
    QCOMPARE(presence.value(u"observed"_s), QJsonValue(true));
    QVERIFY(presence.value(u"ts"_s).isDouble());
}

void DaemonFilesTest::writesTheTokenFileOnlyForAUsableToken_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("token configured") << std::optional<QString>(u"relay-credential"_s)
                                      << QByteArray("DAEMON_TOKEN=relay-credential\n");
    QTest::newRow("no token") << std::optional<QString>() << QByteArray();
    // Written as it stands, this value would end the DAEMON_TOKEN line and start a second
    // assignment, so no file is expected.
    QTest::newRow("token with a line break")
        << std::optional<QString>(u"secret\nDAEMON_TOKEN=other"_s) << QByteArray();
}

void DaemonFilesTest::writesTheTokenFileOnlyForAUsableToken()
{
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, content);
    m_facts.daemonToken = token;

    const QStringList problems = Daemon::writeDaemonFiles(m_paths, m_facts);
    const QString file = m_paths.daemonFolder + u"/.env"_s;
    QCOMPARE(TestSupport::fileContents(file), content);
    if (content.isEmpty()) {
        QVERIFY(!QFile::exists(file));
    } else {
        const FileFacts facts = factsOf(file);
        QVERIFY(facts.regular);
        QCOMPARE(facts.mode, mode_t(0600));
        QCOMPARE(facts.links, nlink_t(1));
        QCOMPARE(factsOf(m_paths.daemonFolder).mode, mode_t(0700));
    }
    // Having no token is normal and gives no problem, while a token that is present but produces
    // no file gives exactly one.
    QCOMPARE(problems.size(), token && content.isEmpty() ? 1 : 0);
    // A refused token is reported without its value.
    for (const QString &problem : problems)
        QVERIFY(!problem.contains(u"secret"_s));
}

void DaemonFilesTest::replacesALinkWithoutFollowingIt()
{
    const QString outside = m_root->filePath(u"outside.json"_s);
    QFile planted(outside);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("untouched");
    planted.close();
    const QString target = m_paths.daemonFolder + u"/automation.json"_s;
    QVERIFY(QFile::link(outside, target));

    // The link itself must be replaced by a new regular file. Opening the path for writing would
    // follow the link and overwrite outside.json instead.
    QVERIFY(Daemon::writeFileAtomically(target, "{}", 0600).has_value());
    QCOMPARE(TestSupport::fileContents(outside), QByteArray("untouched"));
    QVERIFY(factsOf(target).regular);
    QCOMPARE(TestSupport::fileContents(target), QByteArray("{}"));
    // Hidden and system entries are listed too, so a temporary file left behind by the atomic
    // write would be noticed even under a dotted name.
    QCOMPARE(QDir(m_paths.daemonFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{u"automation.json"_s});
}

void DaemonFilesTest::keepsTheRegistryRowsOfAnEarlierRun()
{
    // The first call creates the tables the inserts need; the second plays a later start and must
    // leave the rows in place.
    QVERIFY(Daemon::RegistrySchema::ensure(m_paths.dataHome).has_value());
    const QString database = ControlPlaneCore::CrewRegistryDatabase::databasePath(m_paths.dataHome);
    // The snapshot lists both panes, but only %2 has a crew_member row. The manager role expected
    // for %1 therefore has to come from manager_pane_id.
    execute(database, "INSERT INTO crew_record_snapshot (crew_id, ordinal, project, "
                      "manager_pane_id, members_json) VALUES ('crew-1', 1, 'site', '%1', "
                      "'[\"%1\",\"%2\"]');"
                      "INSERT INTO crew_member (crew_id, member_id, bind_pane_id, role, model, "
                      "specialization, state, last_heartbeat_ms) VALUES "
                      "('crew-1', 'm-2', '%2', 'worker', 'opus', 'tests', 'active', 10);");

    QVERIFY(Daemon::RegistrySchema::ensure(m_paths.dataHome).has_value());

    const auto crews = ControlPlaneCore::CrewRegistryDatabase::load(m_paths.dataHome);
    QVERIFY(crews.has_value());
    QCOMPARE(crews->size(), 1);
    const ControlPlaneCore::CrewRegistryRecord &crew = crews->first();
    QCOMPARE(crew.crewId, u"crew-1"_s);
    QCOMPARE(crew.members.size(), 2);
    QCOMPARE(crew.members[0].role, std::optional<QString>(u"manager"_s));
    QCOMPARE(crew.members[1].memberId, std::optional<QString>(u"m-2"_s));
    QCOMPARE(crew.members[1].model, std::optional<QString>(u"opus"_s));
    QCOMPARE(crew.members[1].specialization, std::optional<QString>(u"tests"_s));
}

QTEST_GUILESS_MAIN(DaemonFilesTest)

#include "DaemonFilesTest.moc"
