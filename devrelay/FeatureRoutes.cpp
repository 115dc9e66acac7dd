// The feature calls of the console's pages: their tables and their routes in one place.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonDocument>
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
CREATE TABLE IF NOT EXISTS target_grants (
    user_id INTEGER NOT NULL,
    request_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    daemon_id INTEGER NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, request_id)
);
CREATE TABLE IF NOT EXISTS inbox_threads (
    user_id INTEGER NOT NULL,
    slug TEXT NOT NULL,
    pane_id TEXT,
    crew_id TEXT,
    daemon_id INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    last_read INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id, slug)
);
CREATE TABLE IF NOT EXISTS inbox_messages (
    seq INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    slug TEXT NOT NULL,
    direction TEXT NOT NULL,
    body TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    decision TEXT
);
CREATE TABLE IF NOT EXISTS task_traces (
    user_id INTEGER NOT NULL,
    daemon_id INTEGER NOT NULL,
    team_id TEXT NOT NULL,
    authority_epoch INTEGER NOT NULL,
    view TEXT NOT NULL,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (user_id, daemon_id, team_id)
);
CREATE TABLE IF NOT EXISTS issues (
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    title TEXT NOT NULL,
    agent_team TEXT NOT NULL,
    status TEXT NOT NULL,
    crew_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, id)
);
CREATE TABLE IF NOT EXISTS issue_reports (
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    issue_id TEXT NOT NULL,
    title TEXT NOT NULL,
    from_message INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS owner_entries (
    user_id INTEGER NOT NULL,
    daemon_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL,
    options TEXT,
    created_ms INTEGER NOT NULL,
    read INTEGER NOT NULL DEFAULT 0,
    answer TEXT,
    PRIMARY KEY (user_id, id)
);
CREATE TABLE IF NOT EXISTS managed_teams (
    user_id INTEGER NOT NULL,
    daemon_id INTEGER NOT NULL,
    teams TEXT NOT NULL,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (user_id, daemon_id)
);
)sql";

} // namespace

std::expected<void, QString> RelayService::openFeatureTables()
{
    for (const char *schema : {kFeatureSchema, kOwnerPromptSchema, kInboxNoticeSchema})
        if (auto opened = m_db.script(schema); !opened)
            return opened;
    return {};
}

void RelayService::registerFeatureRoutes()
{
    registerCrewRoutes();
    registerAccountStateRoutes();
    registerTaskRoutes();
    registerGrantRoutes();
    registerMachineRoutes();
    registerInboxRoutes();
    registerTraceRoutes();
    registerIssueRoutes();
    registerOwnerConversationRoutes();
    registerPresenceRoutes();
    registerCoreRoutes();
    // f16
    registerOwnerPromptRoutes();
    registerInboxNoticeRoutes();
    // end f16
}

void RelayService::addInboxStream(qint64 userId, std::shared_ptr<EventStream> stream)
{
    QList<std::shared_ptr<EventStream>> &streams = m_inboxStreams[userId];
    streams.removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    streams.append(std::move(stream));
}

void RelayService::publishInboxEvent(qint64 userId, const QByteArray &event,
                                     const QJsonObject &data)
{
    const auto found = m_inboxStreams.find(userId);
    if (found == m_inboxStreams.end())
        return;
    found->removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    const QByteArray payload = QJsonDocument(data).toJson(QJsonDocument::Compact);
    for (const std::shared_ptr<EventStream> &stream : std::as_const(*found))
        stream->send(event, payload);
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace DevRelay
