// The feature calls of the console's pages: their tables and their routes in one place.
#include "RelayService.h"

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
)sql";

} // namespace

std::expected<void, QString> RelayService::openFeatureTables()
{
    return m_db.script(kFeatureSchema);
}

void RelayService::registerFeatureRoutes()
{
    registerCrewRoutes();
}

} // namespace DevRelay
