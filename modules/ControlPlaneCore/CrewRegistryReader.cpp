/*
 * Reads the crews and their members from the SQLite registry below a home directory, which it
 * opens read-only. `load` checks for a marker row, collects facts per pane with `readMemberFacts`,
 * and hands them to `readCrews`, which joins them in memory to each crew row. The pane list and
 * manager in the crew row decide who is a member; the member table adds details and supplies the
 * panes only when the row names none. A file that is missing or cannot be opened, an absent marker
 * or a query that cannot be prepared gives an error, while unusable fields are left empty.
 */
#include "CrewRegistryReader.h"

#include <BrivaneCore/JsonObject.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ControlPlaneCore::CrewRegistryDatabase {

namespace {

using Error = CrewRegistryDatabaseError;

constexpr auto kRelativePath = "crew/registry.db";
// How long SQLite keeps retrying a locked database before it reports busy; `load` blocks its
// thread during that wait.
constexpr auto kBusyTimeout = 150ms;

// Without this row `load` reports the registry as not initialised, which callers can tell apart
// from a registry with no crews.
constexpr auto kInitialisedQuery =
    "SELECT 1 FROM crew_registry_snapshot WHERE singleton_id = 1 LIMIT 1";
// `readMemberFacts` reads by position: crew_id is 0, member_id is 4, and the expression inserted
// between head and tail is 5.
constexpr auto kMemberQueryHead = "SELECT crew_id, bind_pane_id, role, model, member_id, ";
constexpr auto kMemberQueryTail = "\nFROM crew_member"
                                  "\nWHERE bind_pane_id IS NOT NULL AND state <> 'retired'"
                                  "\nORDER BY last_heartbeat_ms DESC";
// `crewFromRow` reads these by position, from crew_id at 0 to extra_json at 7, so a column added
// in the middle shifts the numbers there.
constexpr auto kCrewQuery = "SELECT crew_id, project, manager_pane_id, manager_model_json,"
                            "\n       worker_model_json, lifecycle_json, members_json, extra_json"
                            "\nFROM crew_record_snapshot"
                            "\nORDER BY ordinal";

/// What the member table says about one pane of one crew.
struct MemberEnrichment
{
    std::optional<QString> memberId;
    std::optional<QString> specialization;
    std::optional<QString> role;
    std::optional<QString> model;
};

/// Pane id to facts; a std::map so that the pane ids come out in ascending order.
using CrewMemberFacts = std::map<QString, MemberEnrichment>;
using MemberFacts = std::map<QString, CrewMemberFacts>;

struct CloseConnection
{
    // `sqlite3_close` refuses to close while statements are still open, so each `Statement` has to
    // be destroyed before the `Connection` it came from.
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

QString errorMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

std::expected<Statement, Error> prepare(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr);
    Statement statement(raw);
    // SQLite reports OK with a null statement when the text holds no SQL, so both are tested.
    if (rc != SQLITE_OK || !statement)
        return std::unexpected(Error::queryFailed(errorMessage(db)));
    return statement;
}

/// The column as text; absent for SQL NULL.
std::optional<QString> columnText(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    // The text is fetched before the byte count, because this call may convert the column to UTF-8
    // and change its length. A null pointer for a column that is not NULL means that memory ran
    // out.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    if (!text)
        return std::nullopt;
    // Makes a copy, which is needed because SQLite's buffer lasts no longer than the current row.
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

/// A column that holds either a JSON string or free text: the decoded string when the text is
/// exactly one JSON string, otherwise the text unchanged.
std::optional<QString> jsonTextColumn(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // The JSON parser refuses a bare top-level string, so the text is read as the only element
    // of an array; anything else in it (a second value, a stray bracket) fails that shape.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text->toUtf8() + "]");
    const QJsonArray elements = wrapped.array();
    // The text "fast" with its quotes gives fast without them, and "" gives none. Bare fast, null,
    // or "a","b" fail one of these tests and are returned as they stand.
    if (wrapped.isArray() && elements.size() == 1 && elements.first().isString())
        return nonEmpty(elements.first().toString());
    return text;
}

/// A JSON array of strings; anything else, or any element that is not a string, gives none.
QStringList paneIdList(const std::optional<QString> &text)
{
    if (!text)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isArray())
        return {};
    QStringList paneIds;
    for (const QJsonValue &element : document.array()) {
        // Giving up the whole list, instead of keeping the readable part, leaves `assembleMembers`
        // to work from the manager or the member table.
        if (!element.isString())
            return {};
        paneIds.append(element.toString());
    }
    return paneIds;
}

std::optional<QString> stringMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined, so it gives absent just like a value of another type; an
    // empty string is kept.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Settles which panes belong to the crew and in what order, then fills in each one from `facts`
// and `worktrees`. The list p2, p3, p2 with manager p1 gives p1, p2, p3; a manager already in the
// list keeps its place there.
QList<CrewRegistryMemberRecord> assembleMembers(QStringList paneIds, const QString &managerPaneId,
                                                const CrewMemberFacts &facts,
                                                const QJsonObject &worktrees)
{
    if (!managerPaneId.isEmpty() && !paneIds.contains(managerPaneId))
        paneIds.prepend(managerPaneId);
    // True only for a crew with neither listed panes nor a manager, since the manager was added
    // just above. The member table then supplies the panes.
    if (paneIds.isEmpty()) {
        for (const auto &entry : facts)
            paneIds.append(entry.first);
    }

    QList<CrewRegistryMemberRecord> members;
    QSet<QString> taken;
    for (const QString &paneId : std::as_const(paneIds)) {
        if (paneId.isEmpty() || taken.contains(paneId))
            continue;
        taken.insert(paneId);
        // A pane without an entry, or with one that is not an object, gives an empty object, which
        // leaves the three worktree fields absent.
        const QJsonObject worktree = worktrees.value(paneId).toObject();
        const auto found = facts.find(paneId);
        const MemberEnrichment *enrichment = found != facts.end() ? &found->second : nullptr;

        CrewRegistryMemberRecord member;
        member.paneId = paneId;
        if (enrichment) {
            member.memberId = enrichment->memberId;
            member.specialization = enrichment->specialization;
            member.model = enrichment->model;
            member.role = enrichment->role;
        }
        // A role from the member table wins, even an empty one; only an absent role is derived
        // from the manager pane.
        if (!member.role)
            member.role = paneId == managerPaneId ? u"manager"_s : u"worker"_s;
        member.branch = stringMember(worktree, "branch"_L1);
        member.worktreePath = stringMember(worktree, "path"_L1);
        member.worktreeSlug = stringMember(worktree, "slug"_L1);
        members.append(member);
    }
    return members;
}

std::expected<MemberFacts, Error> readMemberFacts(sqlite3 *db)
{
    // Older registries predate the specialization column; they read it as NULL.
    const bool hasSpecialization =
        sqlite3_table_column_metadata(db, nullptr, "crew_member", "specialization", nullptr,
                                      nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Selecting NULL in place of the missing column keeps six columns in both cases, so the reads
    // below need only one layout.
    const QByteArray sql = QByteArray(kMemberQueryHead) +
                           (hasSpecialization ? "specialization" : "NULL") + kMemberQueryTail;
    const auto statement = prepare(db, sql);
    if (!statement)
        return std::unexpected(statement.error());

    MemberFacts facts;
    sqlite3_stmt *row = statement->get();
    // Busy or an error ends the read with what came so far.
    while (sqlite3_step(row) == SQLITE_ROW) {
        const std::optional<QString> crewId = columnText(row, 0);
        const std::optional<QString> paneId = columnText(row, 1);
        // The query already rules out a NULL pane id, but a NULL crew id can still come through,
        // and the facts are keyed by both.
        if (!crewId || !paneId)
            continue;
        // Rows come newest heartbeat first, and the first row for a pane wins.
        facts[*crewId].try_emplace(*paneId, MemberEnrichment{
                                                .memberId = columnText(row, 4),
                                                .specialization = nonEmpty(columnText(row, 5)),
                                                .role = columnText(row, 2),
                                                .model = columnText(row, 3),
                                            });
    }
    return facts;
}

// Reads the row that the statement currently stands on, so it must run before the next step.
CrewRegistryRecord crewFromRow(sqlite3_stmt *row, const QString &crewId, const MemberFacts &facts)
{
    CrewRegistryRecord crew;
    crew.crewId = crewId;
    crew.project = columnText(row, 1).value_or(QString());
    // NULL becomes an empty id, which `assembleMembers` takes to mean that there is no manager.
    crew.managerPaneId = columnText(row, 2).value_or(QString());
    crew.managerModel = jsonTextColumn(columnText(row, 3));
    crew.workerModel = jsonTextColumn(columnText(row, 4));
    crew.lifecycle = jsonTextColumn(columnText(row, 5));

    const std::optional<QString> extraText = columnText(row, 7);
    // Text that does not parse as an object costs the crew only its display name and worktree
    // fields; the rest is still read.
    const std::optional<QJsonObject> extra =
        extraText ? BrivaneCore::parseJsonObject(extraText->toUtf8()) : std::nullopt;
    const QJsonObject worktrees =
        extra ? extra->value("memberWorktrees"_L1).toObject() : QJsonObject();

    // A named object of the same const type lets the conditional below yield a reference, where a
    // temporary would force a copy of the found map.
    static const CrewMemberFacts kNoFacts;
    const auto found = facts.find(crewId);
    crew.members = assembleMembers(paneIdList(columnText(row, 6)), crew.managerPaneId,
                                   found != facts.end() ? found->second : kNoFacts, worktrees);
    if (extra)
        crew.displayName = nonEmpty(stringMember(*extra, "displayName"_L1));
    return crew;
}

std::expected<QList<CrewRegistryRecord>, Error> readCrews(sqlite3 *db, const MemberFacts &facts)
{
    const auto statement = prepare(db, kCrewQuery);
    if (!statement)
        return std::unexpected(statement.error());

    QList<CrewRegistryRecord> crews;
    sqlite3_stmt *row = statement->get();
    // Ends on any result other than a row, so a busy or failed step returns the crews read so far.
    while (sqlite3_step(row) == SQLITE_ROW) {
        const std::optional<QString> crewId = columnText(row, 0);
        if (!crewId || crewId->isEmpty())
            continue;
        crews.append(crewFromRow(row, *crewId, facts));
    }
    return crews;
}

/// The name handed to SQLite. This SQLite may be built to read "file:" names as URIs even
/// without the URI flag; a "./" prefix keeps such a relative path a plain file name.
QByteArray fileName(const QString &path)
{
    const QByteArray name = path.toUtf8();
    // For example, file:x/crew/registry.db becomes ./file:x/crew/registry.db, which names the same
    // file.
    return name.startsWith("file:") ? "./" + name : name;
}

} // namespace

QString databasePath(const QString &home)
{
    const QString relative = QString::fromLatin1(kRelativePath);
    // With an empty home the path stays relative and is resolved against the working directory.
    // Both /home/u and /home/u/ give /home/u/crew/registry.db.
    if (home.isEmpty())
        return relative;
    return home.endsWith(u'/') ? home + relative : home + u'/' + relative;
}

std::expected<QList<CrewRegistryRecord>, CrewRegistryDatabaseError> load(const QString &home)
{
    const QString path = databasePath(home);
    // Tested up front so that a missing registry gets its own error. A file that vanishes between
    // this test and the open is reported as a failed open.
    if (!QFileInfo::exists(path))
        return std::unexpected(Error::missingFile(path));

    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(fileName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owns the handle from here, so every return below closes it.
    const Connection db(raw);
    // SQLite normally hands back a handle even when the open fails, and the message is read from
    // it; the handle is null only when it could not be allocated.
    if (rc != SQLITE_OK || !db) {
        const QString message = db ? errorMessage(db.get()) : u"unable to open "_s + path;
        return std::unexpected(Error::openFailed(rc, message));
    }
    sqlite3_busy_timeout(db.get(), int(std::chrono::milliseconds(kBusyTimeout).count()));

    {
        // The statement lives only in this block. Kept open after returning its row, it would hold
        // its read transaction during the queries that follow.
        const auto check = prepare(db.get(), kInitialisedQuery);
        if (!check)
            return std::unexpected(check.error());
        if (sqlite3_step(check->get()) != SQLITE_ROW)
            return std::unexpected(Error::notInitialized(path));
    }

    // Comes before the crews because each crew row is completed with its facts as it is read.
    // Facts for a crew without a row of its own go unused.
    const auto facts = readMemberFacts(db.get());
    if (!facts)
        return std::unexpected(facts.error());
    return readCrews(db.get(), *facts);
}

} // namespace ControlPlaneCore::CrewRegistryDatabase
