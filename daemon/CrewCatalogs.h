#pragma once

#include <QJsonArray>
#include <QJsonObject>

/// The fixed lists the daemon serves to the console's crew forms.
namespace Daemon::CrewCatalogs {

/// "crew" "models": {"catalog": {"kinds": {<kind>: {"models": [...], "aliases": {...}}}}}, one
/// entry per agent kind that runs a program.
QJsonObject models();

/// "crew" "specialization-options": the roles a worker can be given, [{"id", "label"}].
QJsonArray specializationOptions();

/// "crew" "templates": {"templates": [...]}, the scenario teams offered when a team is made.
QJsonObject templates();

} // namespace Daemon::CrewCatalogs
