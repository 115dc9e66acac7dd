#pragma once

#include "JsonFields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace BrivaneCore {

/// Health of a team's manager agent as the daemon reports it. JSON keys are the field names;
/// an absent optional is a missing key or null on reading and is left out on writing.
struct ManagerHealth
{
    /// Health state word; "degraded" marks a degraded manager.
    QString state;
    /// Machine reason of the state.
    std::optional<QString> reason;
    /// Milliseconds since which the state holds, as the producer sends it; never interpreted.
    std::optional<double> sinceMs;
    /// Free text from the producer.
    std::optional<QString> detail;

    static Decoded<ManagerHealth> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ManagerHealth &) const = default;
};

/// The daemon's counts and state of one team, carried by pane entries and crew records. JSON
/// keys are the field names; the counts are the daemon's and none is derived from another.
struct TeamSummary
{
    qint64 memberCount = 0;
    std::optional<qint64> registeredCount;
    qint64 workingCount = 0;
    /// The team's badge state word ("attention" asks for attention).
    QString badgeState;
    std::optional<qint64> attentionCount;
    std::optional<qint64> unavailableCount;
    std::optional<qint64> connectedCount;
    std::optional<QString> managerState;
    std::optional<ManagerHealth> managerHealth;
    /// Opaque revision of the summary.
    std::optional<QString> revision;

    static Decoded<TeamSummary> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const TeamSummary &) const = default;
};

} // namespace BrivaneCore
