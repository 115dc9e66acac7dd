/*
 * Stores crews in the SQLite registry and changes or reads back what is stored there. A crew is
 * spread over its row in crew_record_snapshot, its rows in crew_member and, once it is removed,
 * the worktree records copied to crew_kept_worktree. The pane list and the extra settings are JSON
 * columns, so changing them means reading, editing and rewriting them inside one transaction,
 * which changeParts does for its callers. Statements run through execute and query, and failures
 * travel up as error text. No connection outlives the call that opened it.
 */
#include "CrewRegistryWriter.h"

#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace Daemon::CrewRegistryWriter {

namespace {

// Milliseconds SQLite keeps retrying while another connection holds a lock; after that the
// statement fails as busy. The wait blocks the calling thread.
constexpr int kBusyTimeoutMs = 2000;

// Closes the connection on every return path. Statements must be finalized first, because
// sqlite3_close refuses to close a connection that still has one; execute and query keep theirs
// local for this reason.
struct CloseDatabase
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// Ends a statement when the helper that prepared it returns, on success or error, so none is still
// open when inTransaction commits or the connection closes.
struct FinalizeStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Builds text such as "crew registry: begin: database is locked". sqlite3_errmsg describes the
// latest call on the connection, so this has to run before any other SQLite call on `db`.
QString failure(sqlite3 *db, const QString &what)
{
    return u"crew registry: "_s + what + u": "_s + QString::fromUtf8(sqlite3_errmsg(db));
}

// Opens the existing registry for reading and writing. Without SQLITE_OPEN_CREATE a missing file
// is an error instead of a new database without tables, and SQLITE_OPEN_NOFOLLOW refuses a path
// that is a symbolic link.
std::expected<Database, QString> open(const QString &dataHome)
{
    const QString path = ControlPlaneCore::CrewRegistryDatabase::databasePath(dataHome);
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite usually hands out a handle even when opening fails, and that handle must be closed
    // too, so it gets its owner before `rc` is checked. With no handle at all, the message comes
    // from the result code alone.
    Database db(raw);
    if (rc != SQLITE_OK || !db) {
        return std::unexpected(u"crew registry "_s + path + u": "_s +
                               QString::fromUtf8(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

/// Runs `sql` once with `texts` bound in order (a null QString binds NULL) and `numbers` after
/// them.
std::expected<void, QString> execute(sqlite3 *db, const char *sql, const QList<QString> &texts,
                                     const QList<qint64> &numbers = {})
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(failure(db, u"prepare"_s));
    const Statement statement(raw);
    // SQLite numbers parameters from 1, and the count runs on from the texts into the numbers:
    // with five texts and one number, the number is ?6. The placeholders in `sql` have to follow
    // that order.
    int index = 1;
    for (const QString &text : texts) {
        // Null and empty differ here: a null QString stores NULL, an empty one stores ''.
        // setSpecialization relies on this to clear a value.
        if (text.isNull()) {
            sqlite3_bind_null(raw, index++);
            continue;
        }
        const QByteArray bytes = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes now; `bytes` is gone after this pass of the
        // loop, before the statement runs.
        sqlite3_bind_text(raw, index++, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    for (const qint64 number : numbers)
        sqlite3_bind_int64(raw, index++, number);
    // Only SQLITE_DONE counts as success, so a statement that returns rows belongs in query. An
    // UPDATE or DELETE that matches no row also ends in SQLITE_DONE and is no error; callers that
    // care must check for the row themselves.
    if (sqlite3_step(raw) != SQLITE_DONE)
        return std::unexpected(failure(db, u"write"_s));
    return {};
}

// Runs `body` between BEGIN and COMMIT and undoes everything if it returns an error. IMMEDIATE
// takes the write lock at the start, so what `body` reads cannot be changed by another writer
// before it writes. `body` must not begin a transaction itself, as SQLite does not nest them.
std::expected<void, QString> inTransaction(sqlite3 *db,
                                           const std::function<std::expected<void, QString>()> &body)
{
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(failure(db, u"begin"_s));
    const auto done = body();
    // COMMIT is tried only when `body` succeeded. A failed COMMIT can leave the transaction open,
    // so that case is rolled back as well.
    if (!done || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Taken before ROLLBACK, which would replace the connection's error message.
        const QString why = done ? failure(db, u"commit"_s) : done.error();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(why);
    }
    return {};
}

/// Runs the query `sql` with `texts` bound in order; every row's first `columns` columns as
/// text (NULL as a null QString).
std::expected<QList<QStringList>, QString> query(sqlite3 *db, const char *sql,
                                                 const QList<QString> &texts, int columns)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(failure(db, u"prepare"_s));
    const Statement statement(raw);
    int index = 1;
    for (const QString &text : texts) {
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text(raw, index++, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    QList<QStringList> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < columns; ++column) {
            // The pointer is valid only until the next step, so the text is copied into a QString
            // at once. SQL NULL arrives as a null pointer and stays distinct from ''.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, column));
            row.append(text ? QString::fromUtf8(text) : QString());
        }
        rows.append(row);
    }
    // The loop stops on anything but a row. Only SQLITE_DONE means the result is complete; after
    // any other code the rows gathered so far are discarded.
    if (rc != SQLITE_DONE)
        return std::unexpected(failure(db, u"read"_s));
    return rows;
}

/// The parts of a crew's row that member changes rewrite.
struct CrewParts
{
    // Pane ids as strings, in crew order; new members are appended at the end.
    QJsonArray members;
    // Settings without a column of their own: "folder" and "managerKind" from insert, then
    // "displayName" and "memberWorktrees" once they are set.
    QJsonObject extra;
};

// Keeps three outcomes apart: an error when the query fails, an empty optional when there is no
// such crew, and otherwise its parts. A NULL column reads as an empty array or object.
std::expected<std::optional<CrewParts>, QString> readParts(sqlite3 *db, const QString &crewId)
{
    const auto rows = query(db,
                            "SELECT members_json, extra_json FROM crew_record_snapshot"
                            " WHERE crew_id = ?1",
                            {crewId}, 2);
    if (!rows)
        return std::unexpected(rows.error());
    if (rows->isEmpty())
        return std::optional<CrewParts>{};
    const QStringList &row = rows->first();
    return CrewParts{QJsonDocument::fromJson(row.at(0).toUtf8()).array(),
                     QJsonDocument::fromJson(row.at(1).toUtf8()).object()};
}

// Replaces both JSON columns whole, so `parts` should come from readParts in the same transaction;
// otherwise a change made in between would be lost.
std::expected<void, QString> writeParts(sqlite3 *db, const QString &crewId, const CrewParts &parts)
{
    return execute(db,
                   "UPDATE crew_record_snapshot SET members_json = ?1, extra_json = ?2"
                   " WHERE crew_id = ?3",
                   {QString::fromUtf8(QJsonDocument(parts.members).toJson(QJsonDocument::Compact)),
                    QString::fromUtf8(QJsonDocument(parts.extra).toJson(QJsonDocument::Compact)),
                    crewId});
}

/// Opens the registry and runs `change` on the crew's parts in one transaction; false when the
/// crew is not there.
std::expected<bool, QString>
changeParts(const QString &dataHome, const QString &crewId,
            const std::function<std::expected<void, QString>(sqlite3 *, CrewParts &)> &change)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    // Set inside the transaction body, whose own result can only say success or error. A missing
    // crew therefore commits an empty transaction and is reported through this flag.
    bool found = false;
    const auto done = inTransaction(db->get(), [&]() -> std::expected<void, QString> {
        auto parts = readParts(db->get(), crewId);
        if (!parts)
            return std::unexpected(parts.error());
        if (!*parts)
            return {};
        found = true;
        // An error from `change` also rolls back the statements it ran itself. `change` must edit
        // the two JSON columns through `parts`, not by SQL, since writeParts overwrites them
        // afterwards.
        if (const auto changed = change(db->get(), **parts); !changed)
            return changed;
        return writeParts(db->get(), crewId, **parts);
    });
    if (!done)
        return std::unexpected(done.error());
    return found;
}

/// A model as the registry keeps it: a JSON string.
QString jsonText(const QString &text)
{
    // QJsonDocument holds only an array or object at the top, so the string is wrapped in an array
    // to get its quoting and escaping. For opus the array is ["opus"], 8 bytes; taking 6 bytes
    // from index 1 leaves "opus" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" and "]" around the one string.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

// Records each member twice: its pane id in the crew's members_json and a full row in crew_member.
// Both are written in one transaction, so the two cannot disagree after a failure.
std::expected<void, QString> insert(const QString &dataHome, const CrewRecordRow &crew)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    QJsonArray paneIds;
    for (const CrewMemberRow &member : crew.members)
        paneIds.append(member.paneId);
    const QString members = QString::fromUtf8(QJsonDocument(paneIds).toJson(QJsonDocument::Compact));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return inTransaction(db->get(), [&]() -> std::expected<void, QString> {
        // The subquery gives the first crew ordinal 1, and with 1, 2 and 5 present the next gets
        // 6. The write lock is already held, so two inserts cannot pick the same number.
        const auto row = execute(
            db->get(),
            "INSERT INTO crew_record_snapshot (crew_id, ordinal, project, manager_pane_id,"
            " manager_model_json, worker_model_json, lifecycle_json, members_json, extra_json)"
            " VALUES (?1, (SELECT COALESCE(MAX(ordinal), 0) + 1 FROM crew_record_snapshot),"
            " ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            {crew.crewId, crew.project, crew.managerPaneId, jsonText(crew.managerModel),
             jsonText(crew.workerModel), jsonText(crew.lifecycle), members,
             QString::fromUtf8(QJsonDocument(QJsonObject{{"folder"_L1, crew.folder},
                                                         {"managerKind"_L1, crew.managerKind}})
                                   .toJson(QJsonDocument::Compact))});
        if (!row)
            return row;
        for (const CrewMemberRow &member : crew.members) {
            // Member ids are stored as given; only addMembers makes up missing ones. The one
            // timestamp taken above serves as the first heartbeat of every member.
            const auto added = execute(
                db->get(),
                "INSERT OR REPLACE INTO crew_member (crew_id, member_id, bind_pane_id, role,"
                " model, specialization, state, last_heartbeat_ms)"
                " VALUES (?1, ?2, ?3, ?4, ?5, NULL, 'active', ?6)",
                {crew.crewId, member.memberId, member.paneId, member.role, member.model}, {now});
            if (!added)
                return added;
        }
        return {};
    });
}

std::expected<void, QString> remove(const QString &dataHome, const QString &crewId)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    return inTransaction(db->get(), [&]() -> std::expected<void, QString> {
        // The crew's worktrees stay on disk, so their records outlive it until removed.
        const auto parts = readParts(db->get(), crewId);
        if (!parts)
            return std::unexpected(parts.error());
        // For an unknown crew there is nothing to keep, and the deletes below match no rows, so
        // the call still succeeds.
        if (*parts) {
            const QJsonObject recorded = (*parts)->extra.value("memberWorktrees"_L1).toObject();
            for (auto it = recorded.begin(); it != recorded.end(); ++it) {
                const QJsonObject entry = it.value().toObject();
                // Must come before the crew's row is deleted, because the records live in that
                // row's extra_json. OR REPLACE lets a newer record take the place of one that
                // conflicts with it.
                const auto kept = execute(
                    db->get(),
                    "INSERT OR REPLACE INTO crew_kept_worktree"
                    " (crew_id, pane_id, branch, path, slug, repository)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    {crewId, it.key(), entry.value("branch"_L1).toString(),
                     entry.value("path"_L1).toString(), entry.value("slug"_L1).toString(),
                     entry.value("repository"_L1).toString()});
                if (!kept)
                    return kept;
            }
        }
        const auto members =
            execute(db->get(), "DELETE FROM crew_member WHERE crew_id = ?1", {crewId});
        if (!members)
            return members;
        return execute(db->get(), "DELETE FROM crew_record_snapshot WHERE crew_id = ?1",
                       {crewId});
    });
}

// `members` is taken by value because missing ids are filled in on the copy; the caller does not
// get the generated ids back.
std::expected<bool, QString> addMembers(const QString &dataHome, const QString &crewId,
                                        QList<CrewMemberRow> members,
                                        const QList<CrewWorktreeRow> &worktrees)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return changeParts(
        dataHome, crewId, [&](sqlite3 *db, CrewParts &parts) -> std::expected<void, QString> {
            const auto ids =
                query(db, "SELECT member_id FROM crew_member WHERE crew_id = ?1", {crewId}, 1);
            if (!ids)
                return std::unexpected(ids.error());
            // Finds the number for the next generated id, one above the highest in use: with
            // worker-1 and worker-3 it is 4, so the gap at 2 is not filled. The 7 skips "worker-",
            // and a suffix that is not a number counts as 0.
            int next = 0;
            for (const QStringList &row : *ids) {
                if (row.first().startsWith(u"worker-"_s))
                    next = std::max(next, row.first().mid(7).toInt() + 1);
            }
            // The number is also at least the length of the pane list: a crew of just a manager
            // gives 1, so its first worker becomes worker-1.
            next = std::max<int>(next, int(parts.members.size()));
            for (CrewMemberRow &member : members) {
                // A member that brings its own id keeps it and does not use up a number.
                if (member.memberId.isEmpty())
                    member.memberId = u"worker-"_s + QString::number(next++);
                parts.members.append(member.paneId);
                const auto added = execute(
                    db,
                    "INSERT OR REPLACE INTO crew_member (crew_id, member_id, bind_pane_id, role,"
                    " model, specialization, state, last_heartbeat_ms)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, NULL, 'active', ?6)",
                    {crewId, member.memberId, member.paneId, member.role, member.model}, {now});
                if (!added)
                    return added;
            }
            // This is a copy of the nested object, so it has to be put back into `extra` below to
            // take effect. A pane that already has a record gets the new one.
            QJsonObject recorded = parts.extra.value("memberWorktrees"_L1).toObject();
            for (const CrewWorktreeRow &worktree : worktrees) {
                recorded.insert(worktree.paneId,
                                QJsonObject{{"branch"_L1, worktree.branch},
                                            {"path"_L1, worktree.path},
                                            {"slug"_L1, worktree.slug},
                                            {"repository"_L1, worktree.repository}});
            }
            if (!worktrees.isEmpty())
                parts.extra.insert("memberWorktrees"_L1, recorded);
            return {};
        });
}

std::expected<bool, QString> removeMember(const QString &dataHome, const QString &crewId,
                                          const QString &paneId)
{
    // changeParts only tells whether the crew exists; this tells whether the pane was in its list.
    // The result is true only when both hold.
    bool had = false;
    const auto changed = changeParts(
        dataHome, crewId, [&](sqlite3 *db, CrewParts &parts) -> std::expected<void, QString> {
            QJsonArray kept;
            for (const QJsonValue &pane : std::as_const(parts.members)) {
                if (pane.toString() == paneId)
                    had = true;
                else
                    kept.append(pane);
            }
            parts.members = kept;
            return execute(db, "DELETE FROM crew_member WHERE crew_id = ?1 AND bind_pane_id = ?2",
                           {crewId, paneId});
        });
    if (!changed)
        return changed;
    return *changed && had;
}

// Looks the member up first, because an UPDATE that matches no row would pass as success.
std::expected<bool, QString> setSpecialization(const QString &dataHome, const QString &crewId,
                                               const QString &memberId,
                                               const std::optional<QString> &specialization)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    const auto found = query(db->get(),
                             "SELECT member_id FROM crew_member WHERE crew_id = ?1"
                             " AND member_id = ?2",
                             {crewId, memberId}, 1);
    if (!found)
        return std::unexpected(found.error());
    if (found->isEmpty())
        return false;
    // An absent value becomes a null QString, which execute binds as NULL.
    const auto written = execute(db->get(),
                                 "UPDATE crew_member SET specialization = ?1"
                                 " WHERE crew_id = ?2 AND member_id = ?3",
                                 {specialization.value_or(QString()), crewId, memberId});
    if (!written)
        return std::unexpected(written.error());
    return true;
}

std::expected<bool, QString> setDisplayName(const QString &dataHome, const QString &crewId,
                                            const QString &displayName)
{
    return changeParts(dataHome, crewId,
                       [&](sqlite3 *, CrewParts &parts) -> std::expected<void, QString> {
                           parts.extra.insert("displayName"_L1, displayName);
                           return {};
                       });
}

// The manager's pane id stands in three places: the pane list, manager_pane_id and the member's
// bind_pane_id. All change in one transaction. The new pane takes the old one's position in the
// list, and the member row keeps its id, role and model.
std::expected<bool, QString> replaceManager(const QString &dataHome, const QString &crewId,
                                            const QString &oldPane, const QString &newPane)
{
    return changeParts(
        dataHome, crewId, [&](sqlite3 *db, CrewParts &parts) -> std::expected<void, QString> {
            for (qsizetype i = 0; i < parts.members.size(); ++i) {
                if (parts.members.at(i).toString() == oldPane)
                    parts.members.replace(i, newPane);
            }
            // Plain SQL is fine for this column, since the writeParts that follows sets only the
            // two JSON columns.
            const auto manager = execute(
                db, "UPDATE crew_record_snapshot SET manager_pane_id = ?1 WHERE crew_id = ?2",
                {newPane, crewId});
            if (!manager)
                return manager;
            return execute(db,
                           "UPDATE crew_member SET bind_pane_id = ?1 WHERE crew_id = ?2"
                           " AND bind_pane_id = ?3",
                           {newPane, crewId, oldPane});
        });
}

// An unknown crew and a crew without settings both give an empty object, so this cannot be used to
// test whether a crew exists.
std::expected<QJsonObject, QString> extra(const QString &dataHome, const QString &crewId)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    const auto parts = readParts(db->get(), crewId);
    if (!parts)
        return std::unexpected(parts.error());
    return *parts ? (*parts)->extra : QJsonObject();
}

// Joins two sources: the "memberWorktrees" of crews still in the registry come first, then the
// records that remove copied to crew_kept_worktree.
std::expected<QList<CrewWorktreeRow>, QString> worktrees(const QString &dataHome)
{
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    const auto rows =
        query(db->get(), "SELECT crew_id, extra_json FROM crew_record_snapshot", {}, 2);
    if (!rows)
        return std::unexpected(rows.error());
    QList<CrewWorktreeRow> found;
    for (const QStringList &row : *rows) {
        const QJsonObject recorded = QJsonDocument::fromJson(row.at(1).toUtf8())
                                         .object()
                                         .value("memberWorktrees"_L1)
                                         .toObject();
        for (auto it = recorded.begin(); it != recorded.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            // The values follow the field order of CrewWorktreeRow. The pane id is the key of the
            // JSON entry, not a value inside it.
            found.append({row.at(0), it.key(), entry.value("branch"_L1).toString(),
                          entry.value("path"_L1).toString(), entry.value("slug"_L1).toString(),
                          entry.value("repository"_L1).toString()});
        }
    }
    const auto kept = query(db->get(),
                            "SELECT crew_id, pane_id, branch, path, slug, repository"
                            " FROM crew_kept_worktree ORDER BY crew_id, pane_id",
                            {}, 6);
    if (!kept)
        return std::unexpected(kept.error());
    for (const QStringList &row : *kept)
        found.append({row.at(0), row.at(1), row.at(2), row.at(3), row.at(4), row.at(5)});
    return found;
}

// The record may be in the crew's extra_json or, after the crew was removed, in
// crew_kept_worktree, so both are cleared. For that reason a false from changeParts, meaning no
// such crew, is not treated as an error.
std::expected<void, QString> dropWorktree(const QString &dataHome, const QString &crewId,
                                          const QString &paneId)
{
    const auto changed = changeParts(
        dataHome, crewId, [&](sqlite3 *, CrewParts &parts) -> std::expected<void, QString> {
            QJsonObject recorded = parts.extra.value("memberWorktrees"_L1).toObject();
            recorded.remove(paneId);
            parts.extra.insert("memberWorktrees"_L1, recorded);
            return {};
        });
    if (!changed)
        return std::unexpected(changed.error());
    const auto db = open(dataHome);
    if (!db)
        return std::unexpected(db.error());
    return execute(db->get(), "DELETE FROM crew_kept_worktree WHERE crew_id = ?1 AND pane_id = ?2",
                   {crewId, paneId});
}

} // namespace Daemon::CrewRegistryWriter
