// The feature calls of the console's pages: their tables and their routes in one place.
#include "RelayService.h"

#include "FeatureState.h"

#include <QUuid>

namespace DevRelay {

namespace {

constexpr const char *kFeatureSchema = R"sql(
CREATE TABLE IF NOT EXISTS crew_homes (
    user_id INTEGER NOT NULL,
    crew_id TEXT NOT NULL,
    daemon_id INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, crew_id)
);
CREATE TABLE IF NOT EXISTS account_prefs (
    user_id INTEGER PRIMARY KEY,
    prefs TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notifications (
    seq INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    payload TEXT,
    created_ms INTEGER NOT NULL,
    read INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS routing_configs (
    user_id INTEGER NOT NULL,
    project TEXT NOT NULL,
    config TEXT NOT NULL,
    PRIMARY KEY (user_id, project)
);
CREATE TABLE IF NOT EXISTS tasks (
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    title TEXT NOT NULL,
    agent_team TEXT NOT NULL,
    status TEXT NOT NULL,
    priority TEXT,
    parent_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    archived_at INTEGER,
    verified_by TEXT,
    created_by TEXT,
    PRIMARY KEY (user_id, id)
);
CREATE TABLE IF NOT EXISTS task_events (
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    task_id TEXT NOT NULL,
    type TEXT NOT NULL,
    actor TEXT,
    body TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS board_revisions (
    user_id INTEGER PRIMARY KEY,
    revision INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS board_receipts (
    user_id INTEGER NOT NULL,
    action_id TEXT NOT NULL,
    request TEXT NOT NULL,
    status INTEGER NOT NULL,
    body BLOB,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, action_id)
);
)sql";

} // namespace

std::expected<void, QString> RelayService::openFeatureTables()
{
    return m_db.script(kFeatureSchema);
}

void RelayService::registerFeatureRoutes()
{
    registerCrewRoutes();
    registerAccountStateRoutes();
    registerTaskRoutes();
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace DevRelay
