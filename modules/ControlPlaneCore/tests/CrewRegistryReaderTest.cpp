/*
 * Writes small SQLite registry files into temporary folders, loads them through
 * CrewRegistryDatabase and compares the resulting crews or errors. A test lays out tables and rows
 * with RegistryFile, checks that its own writing succeeded, and then calls load with the home
 * folder, from which the reader derives the database path. The crews it expects combine three
 * sources: the crew's row, the rows of the member table, and JSON text held in the crew's columns.
 * The toString and describe functions make failed comparisons readable.
 */
#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <sqlite3.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace ControlPlaneCore;

// Needed for these types to be columns of a Qt Test data table, which stores its cells as
// QVariant.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(CrewRegistryDatabaseError)

namespace QTest {
// Puts quotes around a present text, so that an empty text prints as "" and cannot be mistaken for
// an absent one. Several tests turn on exactly that difference. Qt Test releases the result with
// delete[], which is why the literal goes through qstrdup.
template <> char *toString(const std::optional<QString> &value)
{
    return value ? QTest::toString(u"\""_s + *value + u"\""_s) : qstrdup("absent");
}
} // namespace QTest

namespace ControlPlaneCore {

// Qt Test finds this overload through the argument's namespace, so it must stay in
// ControlPlaneCore. Absent fields are left out, while empty ones still appear as name="".
char *toString(const CrewRegistryMemberRecord &member)
{
    QStringList fields{u"paneId="_s + member.paneId};
    const auto add = [&fields](const char *name, const std::optional<QString> &value) {
        if (value)
            fields.append(QString::fromLatin1(name) + u"=\""_s + *value + u'"');
    };
    add("memberId", member.memberId);
    add("specialization", member.specialization);
    add("role", member.role);
    add("model", member.model);
    add("branch", member.branch);
    add("worktreePath", member.worktreePath);
    add("worktreeSlug", member.worktreeSlug);
    return qstrdup(fields.join(u' ').toUtf8().constData());
}

// Shared by the Qt Test output below and by the messages printed when a load that should succeed
// does not.
QString describe(const CrewRegistryDatabaseError &error)
{
    return u"kind %1, code %2, \"%3\""_s.arg(int(error.kind)).arg(error.resultCode).arg(error.text);
}

char *toString(const CrewRegistryDatabaseError &error)
{
    return qstrdup(describe(error).toUtf8().constData());
}

// Prints the id, project, manager pane and members. A mismatch in another field, such as a model
// or the lifecycle, fails the comparison without showing in this text.
char *toString(const CrewRegistryRecord &crew)
{
    QStringList members;
    for (const CrewRegistryMemberRecord &member : crew.members) {
        // The member's text is allocated with new[] and belongs to the caller, so it is copied
        // into a QString and then released.
        const char *text = toString(member);
        members.append(QString::fromUtf8(text));
        delete[] text;
    }
    return qstrdup(u"crewId=%1 project=%2 managerPaneId=%3 members=[%4]"_s
                       .arg(crew.crewId, crew.project, crew.managerPaneId, members.join(u"; "_s))
                       .toUtf8()
                       .constData());
}

} // namespace ControlPlaneCore

namespace {

/// One row of crew_member; a null QVariant is SQL NULL.
struct MemberRow
{
    QVariant crewId = {};
    QVariant paneId = {};
    QVariant role = {};
    QVariant model = {};
    QVariant memberId = {};
    QVariant specialization = {};
    // The defaults describe a live row with the lowest heartbeat used here, so a test sets these
    // two only when choosing between rows is its subject.
    QString state = u"active"_s;
    qint64 heartbeat = 0;
};

/// One row of crew_record_snapshot; a null QVariant is SQL NULL.
struct CrewRow
{
    QVariant crewId = {};
    QVariant project = {};
    QVariant managerPaneId = {};
    QVariant managerModel = {};
    QVariant workerModel = {};
    QVariant lifecycle = {};
    QVariant members = {};
    QVariant extra = {};
    qint64 ordinal = 0;
};

/// A registry file written through SQLite as the daemon would. The first failing statement is
/// kept in `error`; every value is bound, never spliced into the SQL.
class RegistryFile
{
public:
    // Bit flags, so that a failure case can leave out exactly one table: Members | Crews is 0x2 |
    // 0x4 = 0x6, which lacks Snapshot.
    enum Table { Snapshot = 0x1, Members = 0x2, Crews = 0x4, AllTables = 0x7 };

    // Creates the file together with the chosen tables. Without withSpecialization the member
    // table gets seven columns instead of eight, and addMember has to follow the same choice.
    RegistryFile(const QString &path, int tables = AllTables, bool withSpecialization = true)
        : m_withSpecialization(withSpecialization)
    {
        // SQLite creates a missing file but not a missing folder, so the crew folder has to exist
        // before the open.
        QDir().mkpath(QFileInfo(path).path());
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            error = u"open: "_s + QString::fromUtf8(sqlite3_errmsg(m_db));
            return;
        }
        if (tables & Snapshot)
            exec("CREATE TABLE crew_registry_snapshot (singleton_id INTEGER PRIMARY KEY)");
        if (tables & Members) {
            exec(withSpecialization
                     ? "CREATE TABLE crew_member (crew_id TEXT, bind_pane_id TEXT, role TEXT, "
                       "model TEXT, member_id TEXT, specialization TEXT, state TEXT, "
                       "last_heartbeat_ms INTEGER)"
                     : "CREATE TABLE crew_member (crew_id TEXT, bind_pane_id TEXT, role TEXT, "
                       "model TEXT, member_id TEXT, state TEXT, last_heartbeat_ms INTEGER)");
        }
        if (tables & Crews) {
            exec("CREATE TABLE crew_record_snapshot (crew_id TEXT, project TEXT, "
                 "manager_pane_id TEXT, manager_model_json TEXT, worker_model_json TEXT, "
                 "lifecycle_json TEXT, members_json TEXT, extra_json TEXT, ordinal INTEGER)");
        }
    }
    // Closing also ends an unfinished transaction and releases its lock, so a lock lasts as long
    // as this object. Closing a null handle does nothing.
    ~RegistryFile() { sqlite3_close(m_db); }
    // The object owns its connection. A copy would close the same handle a second time.
    RegistryFile(const RegistryFile &) = delete;
    RegistryFile &operator=(const RegistryFile &) = delete;

    // The reader's expectations treat id 1 as the mark of an initialised registry. Another id can
    // be passed to write a row that does not count as one.
    void initialise(int singletonId = 1)
    {
        exec("INSERT INTO crew_registry_snapshot (singleton_id) VALUES (?)", {singletonId});
    }

    // The INSERT names no columns, so the values must match the CREATE TABLE in number and order.
    // A column added there must be added here in both branches.
    void addMember(const MemberRow &row)
    {
        if (m_withSpecialization) {
            exec("INSERT INTO crew_member VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 {row.crewId, row.paneId, row.role, row.model, row.memberId, row.specialization,
                  row.state, row.heartbeat});
        } else {
            exec("INSERT INTO crew_member VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {row.crewId, row.paneId, row.role, row.model, row.memberId, row.state,
                  row.heartbeat});
        }
    }

    // The nine values follow the column order of crew_record_snapshot, which the statement relies
    // on because it names no columns.
    void addCrew(const CrewRow &row)
    {
        exec("INSERT INTO crew_record_snapshot VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {row.crewId, row.project, row.managerPaneId, row.managerModel, row.workerModel,
              row.lifecycle, row.members, row.extra, row.ordinal});
    }

    // Runs one statement to its first step, which is enough for CREATE, INSERT and BEGIN. Once an
    // error is recorded, later calls do nothing, so the message kept is that of the first failure
    // and a test needs to check it just once, after its last write.
    void exec(const char *sql, const QVariantList &values = {})
    {
        if (!error.isEmpty() || !m_db)
            return;
        // Starts as null so that a failed prepare can be recognised after the finalize below.
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            for (int i = 0; i < values.size(); ++i) {
                const QVariant &value = values.at(i);
                // Parameters are numbered from 1 and the list from 0, hence i + 1. An empty string
                // is not a null variant and is stored as empty text, which keeps SQL NULL and ""
                // apart as the tests need.
                if (value.isNull()) {
                    sqlite3_bind_null(statement, i + 1);
                } else if (value.typeId() == QMetaType::QString) {
                    const QByteArray text = value.toString().toUtf8();
                    // SQLITE_TRANSIENT makes SQLite take its own copy. The byte array ends with
                    // this block, before the statement is stepped.
                    sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()),
                                      SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(statement, i + 1, value.toLongLong());
                }
            }
            sqlite3_step(statement);
        }
        // Finalizing returns the error of a failed step, so the step's own result is not examined.
        // Finalizing a null statement returns SQLITE_OK, so a failed prepare is caught by the
        // second condition.
        if (sqlite3_finalize(statement) != SQLITE_OK || !statement)
            error = QString::fromLatin1(sql) + u": "_s + QString::fromUtf8(sqlite3_errmsg(m_db));
    }

    QString error;

private:
    sqlite3 *m_db = nullptr;
    bool m_withSpecialization = true;
};

/// The members as "pane=role" texts, for tables of cases.
QStringList paneRoles(const QList<CrewRegistryMemberRecord> &members)
{
    QStringList texts;
    for (const CrewRegistryMemberRecord &member : members)
        texts.append(member.paneId + u'=' + member.role.value_or(u"(none)"_s));
    return texts;
}

/// The crews of a registry that must load.
QList<CrewRegistryRecord> loadCrews(const QString &home)
{
    const auto crews = CrewRegistryDatabase::load(home);
    if (!crews) {
        qWarning("load failed: %s", qPrintable(describe(crews.error())));
        return {};
    }
    return *crews;
}

} // namespace

class CrewRegistryReaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the function with the _data suffix first and then runs its partner once per
    // row, so the two names must keep matching.
    void databasePath_data();
    void databasePath();
    void missingFileOpensNothing();
    void failures_data();
    void failures();
    void crewRowsKeepOrdinalOrder();
    void specializationColumn_data();
    void specializationColumn();
    void memberFactsPreferLatestLiveRow();
    void jsonTextColumns_data();
    void jsonTextColumns();
    void memberAssembly_data();
    void memberAssembly();
    void extraColumn_data();
    void extraColumn();
    void homeThatLooksLikeUri();
};

// The separator is added only where the home lacks one. For "/" this gives /crew/registry.db and
// not //crew/registry.db.
void CrewRegistryReaderTest::databasePath_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("path");
    QTest::addRow("home without trailing separator")
        << u"/h/.nelvar"_s << u"/h/.nelvar/crew/registry.db"_s;
    QTest::addRow("trailing separator not doubled")
        << u"/h/.nelvar/"_s << u"/h/.nelvar/crew/registry.db"_s;
    QTest::addRow("root") << u"/"_s << u"/crew/registry.db"_s;
}

void CrewRegistryReaderTest::databasePath()
{
    QFETCH(QString, home);
    QFETCH(QString, path);
    QCOMPARE(CrewRegistryDatabase::databasePath(home), path);
}

// Looking for a registry must not create one. An ordinary SQLite open with the create flag could
// leave an empty file behind, so the test also checks that the home is still empty, with hidden
// entries and folders included.
void CrewRegistryReaderTest::missingFileOpensNothing()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.path() + u"/crew/registry.db"_s;
    const auto crews = CrewRegistryDatabase::load(home.path());
    QVERIFY(!crews);
    QCOMPARE(crews.error(), CrewRegistryDatabaseError::missingFile(path));
    QVERIFY(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The states of the disk that failures() can prepare. The data table names the state and not the
// files, because the temporary folder does not exist until the row runs.
enum class Setup {
    NoSnapshotTable,
    NoSingletonRow,
    NoMemberTable,
    NoCrewTable,
    NotADatabase,
    Directory,
    LockedByWriter
};
Q_DECLARE_METATYPE(Setup)

void CrewRegistryReaderTest::failures_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<CrewRegistryDatabaseError>("expected");
    using E = CrewRegistryDatabaseError;
    // Stands in for the real path, which is unknown until failures() has made its temporary
    // folder. That function replaces it before comparing.
    const QString atPath = u"<path>"_s;
    QTest::addRow("no snapshot table: its statement does not prepare")
        << Setup::NoSnapshotTable << E::queryFailed(u"no such table: crew_registry_snapshot"_s);
    // The table exists but has no row with id 1, so the statement succeeds and finds nothing. That
    // is reported as its own kind of error, carrying the path instead of an SQLite message.
    QTest::addRow("no singleton row: never initialised")
        << Setup::NoSingletonRow << E::notInitialized(atPath);
    QTest::addRow("no member table")
        << Setup::NoMemberTable << E::queryFailed(u"no such table: crew_member"_s);
    QTest::addRow("no crew table")
        << Setup::NoCrewTable << E::queryFailed(u"no such table: crew_record_snapshot"_s);
    // SQLite reads the file's header only when a statement first needs it. Wrong content therefore
    // appears as a failed query and not as a failed open.
    QTest::addRow("not a database file")
        << Setup::NotADatabase << E::queryFailed(u"file is not a database"_s);
    // Unlike the rows expecting a failed query, this one also states a result code, so the
    // comparison covers the code as well as the text.
    QTest::addRow("a directory at the path")
        << Setup::Directory << E::openFailed(SQLITE_IOERR, u"disk I/O error"_s);
    QTest::addRow("writer holds the lock past the busy time-out")
        << Setup::LockedByWriter << E::queryFailed(u"database is locked"_s);
}

void CrewRegistryReaderTest::failures()
{
    QFETCH(Setup, setup);
    QFETCH(CrewRegistryDatabaseError, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = CrewRegistryDatabase::databasePath(home.path());
    if (expected.text == u"<path>"_s)
        expected.text = path;

    // Declared outside the switch so that the writer's connection is still open during the load.
    // In the locked case, closing it earlier would release the lock and let the load succeed.
    std::optional<RegistryFile> file;
    switch (setup) {
    case Setup::NoSnapshotTable:
        file.emplace(path, RegistryFile::Members | RegistryFile::Crews);
        break;
    case Setup::NoSingletonRow:
        file.emplace(path);
        // Writes a row with id 2, so the table is not empty but still lacks the row that marks it
        // as initialised.
        file->initialise(2);
        break;
    case Setup::NoMemberTable:
        file.emplace(path, RegistryFile::Snapshot | RegistryFile::Crews);
        file->initialise();
        break;
    case Setup::NoCrewTable:
        file.emplace(path, RegistryFile::Snapshot | RegistryFile::Members);
        file->initialise();
        break;
    case Setup::NotADatabase: {
        // No RegistryFile is involved in this case, so the folder has to be made by hand before
        // the plain file can be written.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(4096, 'x'));
        break;
    }
    case Setup::Directory:
        // Makes registry.db itself a folder, so something exists at the path but it cannot be read
        // as a file.
        QVERIFY(QDir().mkpath(path));
        break;
    case Setup::LockedByWriter:
        file.emplace(path);
        file->initialise();
        // The transaction is left open on purpose. An exclusive lock keeps other connections from
        // reading, so the reader waits for its busy time-out and then gives up; this row takes at
        // least that long.
        file->exec("BEGIN EXCLUSIVE");
        break;
    }
    // A failed setup could produce a load error of its own and hide the intended one, so the setup
    // is checked first. Two of the cases have no RegistryFile to check.
    if (file)
        QVERIFY2(file->error.isEmpty(), qPrintable(file->error));

    const auto crews = CrewRegistryDatabase::load(home.path());
    QVERIFY(!crews);
    QCOMPARE(crews.error(), expected);
}

// Crews come back by ordinal and not by order of insertion. The rows go in with ordinals 3, 1, 2,
// 4, 5; numbers 2 and 4 have a null or empty id and are skipped, which leaves full (1), bare (3)
// and full (5).
void CrewRegistryReaderTest::crewRowsKeepOrdinalOrder()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()));
    file.initialise();
    file.addMember({.crewId = u"full"_s,
                    .paneId = u"w1"_s,
                    .role = u"reviewer"_s,
                    .model = u"haiku"_s,
                    .memberId = u"m-w1"_s,
                    .specialization = u"docs"_s});
    // Has nothing but an id, and no member row names this crew, so each other field must come out
    // absent or empty.
    file.addCrew({.crewId = u"bare"_s, .ordinal = 3});
    file.addCrew({.crewId = u"full"_s,
                  .project = u"/src/app"_s,
                  .managerPaneId = u"mgr"_s,
                  .managerModel = uR"("opus")"_s,
                  .workerModel = u"sonnet"_s,
                  .lifecycle = uR"({"phase":"running"})"_s,
                  .members = uR"(["w1"])"_s,
                  .extra = uR"({"displayName":"Full crew","memberWorktrees":)"
                           uR"({"w1":{"branch":"feat/x","path":"/wt/w1","slug":"w1"}}})"_s,
                  .ordinal = 1});
    file.addCrew({.crewId = QVariant(), .project = u"no id"_s, .ordinal = 2});
    file.addCrew({.crewId = u""_s, .project = u"empty id"_s, .ordinal = 4});
    // Repeats an id already used. The reader must neither merge the two rows nor drop one.
    file.addCrew({.crewId = u"full"_s, .ordinal = 5});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QStringList ids;
    for (const CrewRegistryRecord &crew : crews)
        ids.append(crew.crewId);
    // Comparing the ids first also fixes the number of crews, so the indexing below stays in
    // range.
    QCOMPARE(ids, (QStringList{u"full"_s, u"bare"_s, u"full"_s}));

    // The manager pane is missing from the members list ["w1"] and from the member table, yet it
    // comes first with the role "manager". For w1 the id, specialization, role and model come from
    // the member table, and the branch, path and slug from the extra column. The JSON string
    // "opus" loses its quotes, the bare word sonnet stays as it is, and the lifecycle object keeps
    // its text.
    const CrewRegistryRecord full{
        u"full"_s,
        u"/src/app"_s,
        u"Full crew"_s,
        u"mgr"_s,
        u"opus"_s,
        u"sonnet"_s,
        uR"({"phase":"running"})"_s,
        {
            {u"mgr"_s, {}, {}, u"manager"_s, {}, {}, {}, {}},
            {u"w1"_s, u"m-w1"_s, u"docs"_s, u"reviewer"_s, u"haiku"_s, u"feat/x"_s, u"/wt/w1"_s,
             u"w1"_s},
        },
    };
    QCOMPARE(crews.at(0), full);
    // The repeated crew id is a crew of its own, with its own row's facts.
    QCOMPARE(crews.at(2).project, QString());
    // This row has neither a list nor a manager, so its members are taken from the member table,
    // where w1 is filed under the same crew id.
    QCOMPARE(paneRoles(crews.at(2).members), (QStringList{u"w1=reviewer"_s}));
    const CrewRegistryRecord bare{u"bare"_s, {}, {}, {}, {}, {}, {}, {}};
    QCOMPARE(crews.at(1), bare);
}

// A registry without the specialization column must still load, with the same panes and roles.
// Only the specialization itself is then absent.
void CrewRegistryReaderTest::specializationColumn_data()
{
    QTest::addColumn<bool>("withColumn");
    QTest::addColumn<std::optional<QString>>("named");
    QTest::addRow("current file: the column is read") << true << std::optional(u"reviewer"_s);
    QTest::addRow("older file without the column: absent throughout")
        << false << std::optional<QString>();
}

void CrewRegistryReaderTest::specializationColumn()
{
    QFETCH(bool, withColumn);
    QFETCH(std::optional<QString>, named);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()), RegistryFile::AllTables,
                      withColumn);
    file.initialise();
    // The three members have a filled, an empty and a null specialization. Only the first can
    // yield a value, so it alone depends on the row's expectation; the empty one counts as absent.
    file.addMember({.crewId = u"c"_s, .paneId = u"a"_s, .specialization = u"reviewer"_s});
    file.addMember({.crewId = u"c"_s, .paneId = u"b"_s, .specialization = u""_s});
    file.addMember({.crewId = u"c"_s, .paneId = u"c"_s, .role = u"tester"_s});
    file.addCrew({.crewId = u"c"_s});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QCOMPARE(crews.size(), 1);
    const QList<CrewRegistryMemberRecord> &members = crews.at(0).members;
    // Panes a and b have no role and get "worker", while c keeps its own. The crew lists no
    // members, so the order is that of the pane ids.
    QCOMPARE(paneRoles(members), (QStringList{u"a=worker"_s, u"b=worker"_s, u"c=tester"_s}));
    QCOMPARE(members.at(0).specialization, named);
    QCOMPARE(members.at(1).specialization, std::optional<QString>());
    QCOMPARE(members.at(2).specialization, std::optional<QString>());
}

// When a pane has several rows, the live one with the latest heartbeat supplies the facts. Being
// live comes before being recent, and rows of other crews or without a crew or pane are ignored.
void CrewRegistryReaderTest::memberFactsPreferLatestLiveRow()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()));
    file.initialise();
    // Inserted out of heartbeat order, so only the latest heartbeat picks the middle row.
    file.addMember({.crewId = u"c1"_s, .paneId = u"p1"_s, .role = u"mid"_s, .heartbeat = 20});
    // Heartbeat 30 beats 20 and 10. It sits between the other two in insertion order, so taking
    // the first or the last row would give "mid" or "oldest".
    file.addMember({.crewId = u"c1"_s,
                    .paneId = u"p1"_s,
                    .role = u"newest"_s,
                    .model = u"opus"_s,
                    .memberId = u"m1"_s,
                    .heartbeat = 30});
    file.addMember({.crewId = u"c1"_s, .paneId = u"p1"_s, .role = u"oldest"_s, .heartbeat = 10});
    // Retired with heartbeat 99, against a live row with heartbeat 1. The expected role "live"
    // shows that a retired row does not win by being newer.
    file.addMember({.crewId = u"c1"_s,
                    .paneId = u"p2"_s,
                    .role = u"gone"_s,
                    .state = u"retired"_s,
                    .heartbeat = 99});
    file.addMember({.crewId = u"c1"_s, .paneId = u"p2"_s, .role = u"live"_s, .heartbeat = 1});
    // Empty role and model, in contrast to p4 below, which has no row in this crew. The empty
    // texts are kept, while the missing role becomes "worker".
    file.addMember({.crewId = u"c1"_s, .paneId = u"p3"_s, .role = u""_s, .model = u""_s});
    file.addMember({.crewId = u"c1"_s, .paneId = QVariant(), .role = u"unbound"_s});
    // Neither this row nor the next one belongs to c1, so p4 must not pick up "crewless" or
    // "elsewhere".
    file.addMember({.crewId = QVariant(), .paneId = u"p4"_s, .role = u"crewless"_s});
    file.addMember({.crewId = u"other"_s, .paneId = u"p4"_s, .role = u"elsewhere"_s});
    // Crew c2 has no list, so its members come from these rows. The retired c and the row without
    // a pane drop out, and b, inserted first, must still follow a.
    file.addMember({.crewId = u"c2"_s, .paneId = u"b"_s});
    file.addMember({.crewId = u"c2"_s, .paneId = u"a"_s, .role = u"reviewer"_s});
    file.addMember({.crewId = u"c2"_s, .paneId = u"c"_s, .state = u"retired"_s});
    file.addMember({.crewId = u"c2"_s, .paneId = QVariant()});
    file.addCrew({.crewId = u"c1"_s, .members = uR"(["p1","p2","p3","p4"])"_s, .ordinal = 1});
    file.addCrew({.crewId = u"c2"_s, .ordinal = 2});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QCOMPARE(crews.size(), 2);
    const QList<CrewRegistryMemberRecord> first{
        {u"p1"_s, u"m1"_s, {}, u"newest"_s, u"opus"_s, {}, {}, {}},
        {u"p2"_s, {}, {}, u"live"_s, {}, {}, {}, {}},
        // An empty role is the member table's own and is kept.
        {u"p3"_s, {}, {}, u""_s, u""_s, {}, {}, {}},
        {u"p4"_s, {}, {}, u"worker"_s, {}, {}, {}, {}},
    };
    QCOMPARE(crews.at(0).members, first);
    QCOMPARE(paneRoles(crews.at(1).members), (QStringList{u"a=reviewer"_s, u"b=worker"_s}));
}

// A text that is exactly one JSON string is replaced by its content. Other non-empty text is kept
// character for character, and NULL, empty text and an empty JSON string all count as absent.
void CrewRegistryReaderTest::jsonTextColumns_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<std::optional<QString>>("expected");
    const std::optional<QString> absent;
    QTest::addRow("NULL") << QVariant() << absent;
    QTest::addRow("empty text") << QVariant(u""_s) << absent;
    QTest::addRow("quoted string: quotes dropped")
        << QVariant(uR"("opus")"_s) << std::optional(u"opus"_s);
    QTest::addRow("escapes resolved")
        << QVariant(uR"("a\"b\u00e9\n")"_s) << std::optional(u"a\"b\u00e9\n"_s);
    QTest::addRow("blanks around the string")
        << QVariant(u" \"opus\"\n"_s) << std::optional(u"opus"_s);
    QTest::addRow("JSON empty string") << QVariant(u"\"\""_s) << absent;
    QTest::addRow("bare word") << QVariant(u"opus"_s) << std::optional(u"opus"_s);
    // The double blank after the comma must survive, which rules out parsing the object and
    // writing it out again.
    QTest::addRow("object unchanged") << QVariant(uR"({"id": "opus",  "effort": 2})"_s)
                                      << std::optional(uR"({"id": "opus",  "effort": 2})"_s);
    QTest::addRow("array of one string unchanged")
        << QVariant(uR"(["opus"])"_s) << std::optional(uR"(["opus"])"_s);
    QTest::addRow("literal null") << QVariant(u"null"_s) << std::optional(u"null"_s);
    QTest::addRow("number") << QVariant(u"42"_s) << std::optional(u"42"_s);
    // This row and the next three begin with a quote but are not one complete JSON string. Placed
    // between brackets, some of them would read as an array, so a check that tolerates more than a
    // single string would change or cut the text.
    QTest::addRow("two strings") << QVariant(uR"("a","b")"_s) << std::optional(uR"("a","b")"_s);
    QTest::addRow("string and a trailing comma")
        << QVariant(uR"("a",)"_s) << std::optional(uR"("a",)"_s);
    QTest::addRow("string and a stray bracket")
        << QVariant(uR"("a"],["b")"_s) << std::optional(uR"("a"],["b")"_s);
    QTest::addRow("unterminated string") << QVariant(uR"("opus)"_s) << std::optional(uR"("opus)"_s);
}

void CrewRegistryReaderTest::jsonTextColumns()
{
    QFETCH(QVariant, stored);
    QFETCH(std::optional<QString>, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()));
    file.initialise();
    // The same text goes into three columns, so one row of the table shows that the model columns
    // and the lifecycle follow the same rule.
    file.addCrew(
        {.crewId = u"c"_s, .managerModel = stored, .workerModel = stored, .lifecycle = stored});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QCOMPARE(crews.size(), 1);
    QCOMPARE(crews.at(0).managerModel, expected);
    QCOMPARE(crews.at(0).workerModel, expected);
    QCOMPARE(crews.at(0).lifecycle, expected);
}

// The members follow the list, with the manager put in front unless the list already names it. The
// member table supplies roles, and it supplies the panes themselves only when there is neither a
// usable list nor a manager.
void CrewRegistryReaderTest::memberAssembly_data()
{
    QTest::addColumn<QVariant>("listed");
    QTest::addColumn<QVariant>("manager");
    QTest::addColumn<QStringList>("members");
    // The member table knows panes 1 (reviewer), 7 (lead) and 8 (no role) of this crew.
    const QStringList fromTable{u"1=reviewer"_s, u"7=lead"_s, u"8=worker"_s};
    // The list 2, 1, 2, "" loses its second 2 and the empty id, leaving 2 and 1, and manager 9
    // goes in front. Pane 2 is unknown to the member table and becomes a worker; pane 1 takes its
    // role from there.
    QTest::addRow("manager first, repeats and empty ids dropped")
        << QVariant(uR"(["2","1","2",""])"_s) << QVariant(u"9"_s)
        << QStringList{u"9=manager"_s, u"2=worker"_s, u"1=reviewer"_s};
    QTest::addRow("listed manager keeps its place")
        << QVariant(uR"(["1","9"])"_s) << QVariant(u"9"_s)
        << QStringList{u"1=reviewer"_s, u"9=manager"_s};
    // Pane 7 has the role "lead" in the member table, and that is preferred to the default
    // "manager".
    QTest::addRow("manager role from the member table")
        << QVariant(uR"(["2"])"_s) << QVariant(u"7"_s) << QStringList{u"7=lead"_s, u"2=worker"_s};
    QTest::addRow("no list and no manager: member-table panes ascending")
        << QVariant() << QVariant() << fromTable;
    QTest::addRow("empty list and empty manager")
        << QVariant(u"[]"_s) << QVariant(u""_s) << fromTable;
    // One element of the wrong type discards the whole list, so even the valid "2" does not
    // appear.
    QTest::addRow("list with a non-string element: no list")
        << QVariant(uR"(["2",3])"_s) << QVariant() << fromTable;
    QTest::addRow("list not valid JSON") << QVariant(uR"(["2")"_s) << QVariant() << fromTable;
    // Because a manager is given, the panes of the member table are not brought in, although the
    // list is unusable.
    QTest::addRow("list not an array: the manager alone")
        << QVariant(uR"({"2":true})"_s) << QVariant(u"9"_s) << QStringList{u"9=manager"_s};
    // The list is not empty before its ids are filtered, so the member table is not consulted and
    // the crew ends up without members. The "[]" row above does fall back to the table.
    QTest::addRow("only an empty id: no members")
        << QVariant(uR"([""])"_s) << QVariant() << QStringList();
}

void CrewRegistryReaderTest::memberAssembly()
{
    QFETCH(QVariant, listed);
    QFETCH(QVariant, manager);
    QFETCH(QStringList, members);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()));
    file.initialise();
    // Inserted as 8, 7, 1, so the ascending order expected from the table cannot come from
    // insertion order.
    file.addMember({.crewId = u"c"_s, .paneId = u"8"_s});
    file.addMember({.crewId = u"c"_s, .paneId = u"7"_s, .role = u"lead"_s});
    file.addMember({.crewId = u"c"_s, .paneId = u"1"_s, .role = u"reviewer"_s});
    file.addCrew({.crewId = u"c"_s, .managerPaneId = manager, .members = listed});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QCOMPARE(crews.size(), 1);
    QCOMPARE(paneRoles(crews.at(0).members), members);
}

// The extra column holds optional details. Unusable content makes the affected values absent, but
// the crew itself still loads.
void CrewRegistryReaderTest::extraColumn_data()
{
    QTest::addColumn<QVariant>("extra");
    QTest::addColumn<std::optional<QString>>("displayName");
    QTest::addColumn<std::optional<QString>>("branch");
    QTest::addColumn<std::optional<QString>>("worktreePath");
    QTest::addColumn<std::optional<QString>>("worktreeSlug");
    const std::optional<QString> absent;
    QTest::addRow("name and worktree")
        << QVariant(uR"({"displayName":"Alpha","memberWorktrees":)"
                    uR"({"p1":{"branch":"feat","path":"/wt/p1","slug":"p1-s"}}})"_s)
        << std::optional(u"Alpha"_s) << std::optional(u"feat"_s) << std::optional(u"/wt/p1"_s)
        << std::optional(u"p1-s"_s);
    // Empty text is treated differently by field: an empty display name is absent, an empty branch
    // is kept. The number 7 and the null are not strings, so path and slug are absent.
    QTest::addRow("empty name absent, empty branch kept, non-strings absent")
        << QVariant(uR"({"displayName":"","memberWorktrees":)"
                    uR"({"p1":{"branch":"","path":7,"slug":null}}})"_s)
        << absent << std::optional(u""_s) << absent << absent;
    QTest::addRow("name not a string")
        << QVariant(uR"({"displayName":["Alpha"]})"_s) << absent << absent << absent << absent;
    QTest::addRow("worktree entry not an object")
        << QVariant(uR"({"memberWorktrees":{"p1":"feat"}})"_s) << absent << absent << absent
        << absent;
    // A wrong type under memberWorktrees costs the worktree facts alone; the display name beside
    // it is still read.
    QTest::addRow("worktrees not an object")
        << QVariant(uR"({"displayName":"Alpha","memberWorktrees":[{"branch":"feat"}]})"_s)
        << std::optional(u"Alpha"_s) << absent << absent << absent;
    // The closing brace is missing. The name that precedes the error is not salvaged, so text that
    // does not parse yields nothing at all.
    QTest::addRow("not valid JSON")
        << QVariant(uR"({"displayName":"Alpha")"_s) << absent << absent << absent << absent;
    QTest::addRow("a JSON array") << QVariant(uR"([{"displayName":"Alpha"}])"_s) << absent << absent
                                  << absent << absent;
    QTest::addRow("NULL") << QVariant() << absent << absent << absent << absent;
}

void CrewRegistryReaderTest::extraColumn()
{
    QFETCH(QVariant, extra);
    QFETCH(std::optional<QString>, displayName);
    QFETCH(std::optional<QString>, branch);
    QFETCH(std::optional<QString>, worktreePath);
    QFETCH(std::optional<QString>, worktreeSlug);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    RegistryFile file(CrewRegistryDatabase::databasePath(home.path()));
    file.initialise();
    // Listing p1 in the members column gives the crew one member whatever the extra column holds,
    // so the worktree facts have a member to be checked on.
    file.addCrew({.crewId = u"c"_s, .members = uR"(["p1"])"_s, .extra = extra});
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));

    const QList<CrewRegistryRecord> crews = loadCrews(home.path());
    QCOMPARE(crews.size(), 1);
    QCOMPARE(crews.at(0).displayName, displayName);
    // Must come before the access to the first member, which would be out of range if the list
    // were empty.
    QCOMPARE(crews.at(0).members.size(), 1);
    const CrewRegistryMemberRecord &member = crews.at(0).members.at(0);
    QCOMPARE(member.branch, branch);
    QCOMPARE(member.worktreePath, worktreePath);
    QCOMPARE(member.worktreeSlug, worktreeSlug);
}

// The home is a relative path that begins with "file:", and the reader must take it as a plain
// folder name.
void CrewRegistryReaderTest::homeThatLooksLikeUri()
{
    // Read as a URI, "file:reg/crew/registry.db" would name reg/crew/registry.db instead.
    QTemporaryDir work;
    // The home has to be relative to begin with "file:", so the test moves into a temporary folder
    // for its duration.
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // The current directory belongs to the whole process, so it is restored on each way out,
    // including a failed QVERIFY. Declared after the temporary folder, the guard runs before that
    // folder is removed.
    const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    {
        // An absolute path starts with a slash, so the writer cannot mistake it for a URI. The
        // block around it closes the connection before the reader opens the file.
        RegistryFile file(work.path() + u"/file:reg/crew/registry.db"_s);
        file.initialise();
        file.addCrew({.crewId = u"c"_s});
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
    }
    // Confirms that the file really lies in a folder literally named "file:reg" under the current
    // directory; otherwise a failed load would say nothing about how the reader treats the path.
    QVERIFY(QFileInfo::exists(u"file:reg/crew/registry.db"_s));

    const auto crews = CrewRegistryDatabase::load(u"file:reg"_s);
    // The message expression is evaluated even when the check passes, so error() is asked for only
    // if the load failed.
    QVERIFY2(crews, crews ? "" : qPrintable(describe(crews.error())));
    QCOMPARE(crews->size(), 1);
}

// These tests need no display, so a QCoreApplication is enough. The .moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CrewRegistryReaderTest)

#include "CrewRegistryReaderTest.moc"
