#include "AgentSettings.h"

#include <QJsonObject>
#include <QLatin1StringView>

using namespace Qt::StringLiterals;

using BrivaneCore::Decoded;
using BrivaneCore::JsonDecodable;
using BrivaneCore::JsonReader;

namespace ControlPlaneCore {

namespace {

using K = QLatin1StringView;

/// The members of `value` as a map whose values `T::fromJson` reads. Fails `reader` (and gives
/// absent) when `value` is not an object or one member does not decode.
template <JsonDecodable T>
std::optional<std::map<QString, T>> recordMap(JsonReader &reader, K record, K key,
                                              const QJsonValue &value)
{
    if (reader.failed() || value.isUndefined())
        return std::nullopt;
    if (!value.isObject()) {
        reader.fail(u"%1.%2 is not an object"_s.arg(record, key));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    std::map<QString, T> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        Decoded<T> item = T::fromJson(it.value());
        if (!item) {
            reader.fail(
                u"%1.%2[\"%3\"]: %4"_s.arg(record, key, it.key(), item.error().description));
            return std::nullopt;
        }
        map.emplace(it.key(), std::move(*item));
    }
    return map;
}

/// The members of `value` as a map of strings, with the same failures as `recordMap`.
std::optional<std::map<QString, QString>> stringMap(JsonReader &reader, K record, K key,
                                                    const QJsonValue &value)
{
    if (reader.failed() || value.isUndefined())
        return std::nullopt;
    if (!value.isObject()) {
        reader.fail(u"%1.%2 is not an object"_s.arg(record, key));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    std::map<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            reader.fail(u"%1.%2[\"%3\"] is not a string"_s.arg(record, key, it.key()));
            return std::nullopt;
        }
        map.emplace(it.key(), it.value().toString());
    }
    return map;
}

} // namespace

Decoded<AgentConfigEntry> AgentConfigEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AgentConfigEntry"));
    AgentConfigEntry entry;
    entry.id = reader.requiredString(K("id"));
    entry.displayName = reader.requiredString(K("displayName"));
    return reader.finish(entry);
}

QJsonObject AgentConfigEntry::toJson() const
{
    return {{K("id"), id}, {K("displayName"), displayName}};
}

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
    availability.lastCheck = reader.optional<Check>(K("lastCheck"));
    availability.loginCommand = reader.optionalString(K("loginCommand"));
    return reader.finish(availability);
}

Decoded<AgentSettings> AgentSettings::fromJson(const QJsonValue &value)
{
    constexpr K record("AgentSettings");
    JsonReader reader(value, record);
    AgentSettings settings;
    settings.agents = reader.requiredList<AgentConfigEntry>(K("agents"));
    settings.enabledAgents = reader.optionalStringList(K("enabledAgents"));
    settings.agentsConfirmed = reader.optionalBool(K("agentsConfirmed"));
    settings.agentsAvailability = reader.optionalList<Availability>(K("agentsAvailability"));
    if (const auto scores = reader.optionalValue(K("agentScores")))
        settings.agentScores =
            recordMap<CapabilityScore>(reader, record, K("agentScores"), *scores);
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
    model.latestInFamily = reader.optionalBool(K("latestInFamily")).value_or(false);
    model.deprecated = reader.optionalBool(K("deprecated")).value_or(false);
    model.removed = reader.optionalBool(K("removed")).value_or(false);
    model.hidden = reader.optionalBool(K("hidden")).value_or(false);
    model.sources = reader.optionalStringList(K("sources")).value_or(QList<QString>{});
    return reader.finish(model);
}

Decoded<ServedModelCatalog::Kind> ServedModelCatalog::Kind::fromJson(const QJsonValue &value)
{
    constexpr K record("ServedModelCatalog.Kind");
    JsonReader reader(value, record);
    Kind kind;
    kind.models = reader.optionalList<Model>(K("models")).value_or(QList<Model>{});
    if (const auto aliases = reader.optionalValue(K("aliases")))
        kind.aliases = stringMap(reader, record, K("aliases"), *aliases)
                           .value_or(std::map<QString, QString>{});
    return reader.finish(kind);
}

Decoded<ServedModelCatalog> ServedModelCatalog::fromJson(const QJsonValue &value)
{
    constexpr K record("ServedModelCatalog");
    JsonReader reader(value, record);
    ServedModelCatalog catalog;
    const QJsonValue kinds = reader.requiredValue(K("kinds"));
    catalog.kinds =
        recordMap<Kind>(reader, record, K("kinds"), kinds).value_or(std::map<QString, Kind>{});
    return reader.finish(catalog);
}

} // namespace ControlPlaneCore
