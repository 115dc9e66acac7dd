#include "TeamSummary.h"

namespace BrivaneCore {

namespace {

constexpr QLatin1StringView kState("state");
constexpr QLatin1StringView kReason("reason");
constexpr QLatin1StringView kSinceMs("sinceMs");
constexpr QLatin1StringView kDetail("detail");

constexpr QLatin1StringView kMemberCount("memberCount");
constexpr QLatin1StringView kRegisteredCount("registeredCount");
constexpr QLatin1StringView kWorkingCount("workingCount");
constexpr QLatin1StringView kBadgeState("badgeState");
constexpr QLatin1StringView kAttentionCount("attentionCount");
constexpr QLatin1StringView kUnavailableCount("unavailableCount");
constexpr QLatin1StringView kConnectedCount("connectedCount");
constexpr QLatin1StringView kManagerState("managerState");
constexpr QLatin1StringView kManagerHealth("managerHealth");
constexpr QLatin1StringView kRevision("revision");

} // namespace

Decoded<ManagerHealth> ManagerHealth::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("ManagerHealth"));
    ManagerHealth health;
    health.state = reader.requiredString(kState);
    health.reason = reader.optionalString(kReason);
    health.sinceMs = reader.optionalDouble(kSinceMs);
    health.detail = reader.optionalString(kDetail);
    return reader.finish(std::move(health));
}

QJsonObject ManagerHealth::toJson() const
{
    QJsonObject object;
    object.insert(kState, state);
    putOptional(object, kReason, reason);
    putOptional(object, kSinceMs, sinceMs);
    putOptional(object, kDetail, detail);
    return object;
}

Decoded<TeamSummary> TeamSummary::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("TeamSummary"));
    TeamSummary summary;
    summary.memberCount = reader.requiredInt64(kMemberCount);
    summary.registeredCount = reader.optionalInt64(kRegisteredCount);
    summary.workingCount = reader.requiredInt64(kWorkingCount);
    summary.badgeState = reader.requiredString(kBadgeState);
    summary.attentionCount = reader.optionalInt64(kAttentionCount);
    summary.unavailableCount = reader.optionalInt64(kUnavailableCount);
    summary.connectedCount = reader.optionalInt64(kConnectedCount);
    summary.managerState = reader.optionalString(kManagerState);
    summary.managerHealth = reader.optional<ManagerHealth>(kManagerHealth);
    summary.revision = reader.optionalString(kRevision);
    return reader.finish(std::move(summary));
}

QJsonObject TeamSummary::toJson() const
{
    QJsonObject object;
    object.insert(kMemberCount, memberCount);
    putOptional(object, kRegisteredCount, registeredCount);
    object.insert(kWorkingCount, workingCount);
    object.insert(kBadgeState, badgeState);
    putOptional(object, kAttentionCount, attentionCount);
    putOptional(object, kUnavailableCount, unavailableCount);
    putOptional(object, kConnectedCount, connectedCount);
    putOptional(object, kManagerState, managerState);
    putOptional(object, kManagerHealth, managerHealth);
    putOptional(object, kRevision, revision);
    return object;
}

} // namespace BrivaneCore
