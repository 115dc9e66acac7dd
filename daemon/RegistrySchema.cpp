#include "RegistrySchema.h"

#include "DaemonFiles.h"

#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <sqlite3.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon::RegistrySchema {

namespace {

constexpr int kBusyTimeoutMs = 2000;

constexpr auto kTables = R"sql(
CREATE TABLE IF NOT EXISTS crew_registry_snapshot (
    singleton_id INTEGER PRIMARY KEY CHECK (singleton_id = 1),
    schema_version INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS crew_record_snapshot (
    crew_id TEXT PRIMARY KEY NOT NULL CHECK (crew_id <> ''),
    ordinal INTEGER NOT NULL,
    project TEXT,
    manager_pane_id TEXT,
    manager_model_json TEXT,
    worker_model_json TEXT,
    lifecycle_json TEXT,
    members_json TEXT,
    extra_json TEXT
);
CREATE INDEX IF NOT EXISTS crew_record_snapshot_by_ordinal ON crew_record_snapshot (ordinal);
CREATE TABLE IF NOT EXISTS crew_member (
    crew_id TEXT NOT NULL,
    member_id TEXT NOT NULL,
    bind_pane_id TEXT,
    role TEXT,
    model TEXT,
    specialization TEXT,
    state TEXT NOT NULL DEFAULT 'active',
    last_heartbeat_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (crew_id, member_id)
);
CREATE TABLE IF NOT EXISTS crew_kept_worktree (
    crew_id TEXT NOT NULL,
    pane_id TEXT NOT NULL,
    branch TEXT,
    path TEXT,
    slug TEXT,
    repository TEXT,
    PRIMARY KEY (crew_id, pane_id)
);
)sql";

struct CloseDatabase
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

QString failure(const QString &path, const QString &what)
{
    return u"crew registry "_s + path + u": "_s + what;
}

std::expected<Database, QString> open(const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK || !db)
        return std::unexpected(failure(path, db ? QString::fromUtf8(sqlite3_errmsg(db.get()))
                                                : QString::fromUtf8(sqlite3_errstr(rc))));
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

std::expected<void, QString> execute(sqlite3 *db, const QString &path, const QByteArray &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return std::unexpected(failure(path, text));
}

/// The tables and the singleton row, in one transaction: a registry is either initialised
/// whole or left as it was.
std::expected<void, QString> applySchema(sqlite3 *db, const QString &path)
{
    const QByteArray sql = "BEGIN IMMEDIATE;" + QByteArray(kTables) +
                           "INSERT OR IGNORE INTO crew_registry_snapshot"
                           " (singleton_id, schema_version, updated_at_ms) VALUES (1, " +
                           QByteArray::number(kVersion) + ", " +
                           QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                           ");PRAGMA user_version = " + QByteArray::number(kVersion) + ";COMMIT;";
    const auto applied = execute(db, path, sql);
    if (!applied)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return applied;
}

std::expected<void, QString> upgradeExisting(const QString &path)
{
    const auto db = open(path);
    if (!db)
        return std::unexpected(db.error());
    return applySchema(db->get(), path);
}

bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

/// Builds a fresh registry beside `path` and links it in; a registry that appeared there in the
/// meantime wins and gets the schema check instead.
std::expected<void, QString> createNew(const QString &path)
{
    const QString temporary = path + u".new-"_s + QString::number(::getpid()) + u'-' +
                              QString::number(QRandomGenerator::global()->generate(), 16);
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(failure(temporary, qt_error_string(errno)));
    ::close(fd);
    const auto cleanup = qScopeGuard([&native] { ::unlink(native.constData()); });

    {
        const auto db = open(temporary);
        if (!db)
            return std::unexpected(db.error());
        if (const auto applied = applySchema(db->get(), temporary); !applied)
            return applied;
    }
    if (!syncFile(temporary))
        return std::unexpected(failure(temporary, qt_error_string(errno)));
    if (::link(native.constData(), QFile::encodeName(path).constData()) != 0) {
        if (errno == EEXIST)
            return upgradeExisting(path);
        return std::unexpected(failure(path, qt_error_string(errno)));
    }
    syncFile(QFileInfo(path).absolutePath());
    return {};
}

} // namespace

std::expected<void, QString> ensure(const QString &dataHome)
{
    const QString path = ControlPlaneCore::CrewRegistryDatabase::databasePath(dataHome);
    if (const auto refused = makePrivateFolder(QFileInfo(path).absolutePath()))
        return std::unexpected(failure(path, *refused));
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno != ENOENT)
            return std::unexpected(failure(path, qt_error_string(errno)));
        return createNew(path);
    }
    if (!S_ISREG(info.st_mode))
        return std::unexpected(failure(path, u"not a regular file"_s));
    return upgradeExisting(path);
}

} // namespace Daemon::RegistrySchema
