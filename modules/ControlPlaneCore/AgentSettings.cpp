/*
 * Decodes the daemon's agent configuration and model catalog from JSON into typed records. Every
 * fromJson() works alike: a JsonReader is opened on the value, each field is read by key, and
 * finish() turns the filled record into the result. Single reads are not checked on the spot, so
 * finish() has to come last and decides between record and failure. Nested records are read
 * through the reader's typed list, map and optional calls.
 */
#include "AgentSettings.h"

#include <QJsonObject>
#include <QLatin1StringView>

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;

namespace ControlPlaneCore {

namespace {

using K = QLatin1StringView;

} // namespace

Decoded<AgentConfigEntry> AgentConfigEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentConfigEntry"));
    AgentConfigEntry entry;
    entry.id = reader.requiredString(K("id"));
    entry.displayName = reader.requiredString(K("displayName"));
    return reader.finish(entry);
}

// Uses the same two keys that fromJson() requires, so a written entry can be read back; change
// both together.
QJsonObject AgentConfigEntry::toJson() const
{
    return {{K("id"), id}, {K("displayName"), displayName}};
}

// The dotted name given to the reader follows the nesting of the types, here and in the other
// nested records.
Decoded<AgentSettings::CapabilityScore>
AgentSettings::CapabilityScore::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentSettings.CapabilityScore"));
    CapabilityScore score;
    score.effectiveScore = reader.requiredDouble(K("effectiveScore"));
    score.tier = reader.requiredString(K("tier"));
    score.modelId = reader.optionalString(K("modelId"));
    score.recommendedModel = reader.optionalString(K("recommendedModel"));
    return reader.finish(score);
}

Decoded<AgentSettings::Availability::Check>
AgentSettings::Availability::Check::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentSettings.Availability.Check"));
    Check check;
    check.status = reader.requiredString(K("status"));
    // A double holds whole numbers exactly up to 2^53, far above present-day epoch milliseconds.
    check.checkedAtMs = reader.requiredDouble(K("checkedAtMs"));
    return reader.finish(check);
}

Decoded<AgentSettings::Availability> AgentSettings::Availability::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentSettings.Availability"));
    Availability availability;
    availability.id = reader.requiredString(K("id"));
    availability.status = reader.requiredString(K("status"));
    availability.reason = reader.requiredString(K("reason"));
    availability.executable = reader.optionalString(K("executable"));
    // A missing check is fine, but one that is present without its status fails the whole
    // availability.
    availability.lastCheck = reader.optional<Check>(K("lastCheck"));
    availability.loginCommand = reader.optionalString(K("loginCommand"));
    return reader.finish(availability);
}

Decoded<AgentSettings> AgentSettings::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentSettings"));
    AgentSettings settings;
    // The only required key: an object with just an empty "agents" list decodes, and all other
    // fields stay absent.
    settings.agents = reader.requiredList<AgentConfigEntry>(K("agents"));
    // Kept optional without a fallback, so callers can tell an empty list from one that was not
    // sent.
    settings.enabledAgents = reader.optionalStringList(K("enabledAgents"));
    settings.agentsConfirmed = reader.optionalBool(K("agentsConfirmed"));
    settings.agentsAvailability = reader.optionalList<Availability>(K("agentsAvailability"));
    settings.agentScores = reader.optionalMap<CapabilityScore>(K("agentScores"));
    settings.ceoAgentKind = reader.optionalString(K("ceoAgentKind"));
    settings.ceoModel = reader.optionalString(K("ceoModel"));
    settings.ceoDirectives = reader.optionalString(K("ceoDirectives"));
    settings.liveCeoAgentKind = reader.optionalString(K("liveCeoAgentKind"));
    settings.liveCeoModel = reader.optionalString(K("liveCeoModel"));
    return reader.finish(settings);
}

Decoded<ServedModelCatalog::Model> ServedModelCatalog::Model::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("ServedModelCatalog.Model"));
    Model model;
    model.id = reader.requiredString(K("id"));
    model.family = reader.optionalString(K("family"));
    model.displayName = reader.optionalString(K("displayName"));
    // value_or() covers only a missing or null flag. A flag of another type, such as "hidden":
    // "yes", still fails the model in finish().
    model.latestInFamily = reader.optionalBool(K("latestInFamily")).value_or(false);
    model.deprecated = reader.optionalBool(K("deprecated")).value_or(false);
    model.removed = reader.optionalBool(K("removed")).value_or(false);
    model.hidden = reader.optionalBool(K("hidden")).value_or(false);
    model.sources = reader.optionalStringList(K("sources")).value_or(QList<QString>{});
    return reader.finish(model);
}

Decoded<ServedModelCatalog::Kind> ServedModelCatalog::Kind::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("ServedModelCatalog.Kind"));
    Kind kind;
    // An empty object is a valid kind with no models and no aliases.
    kind.models = reader.optionalList<Model>(K("models")).value_or(QList<Model>{});
    kind.aliases = reader.optionalStringMap(K("aliases")).value_or(std::map<QString, QString>{});
    return reader.finish(kind);
}

Decoded<ServedModelCatalog> ServedModelCatalog::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("ServedModelCatalog"));
    ServedModelCatalog catalog;
    // {"kinds": {}} gives an empty catalog, while {} fails. Failures travel upwards: a model
    // without "id" fails its kind, and with it the catalog.
    catalog.kinds = reader.requiredMap<Kind>(K("kinds"));
    return reader.finish(catalog);
}

} // namespace ControlPlaneCore
