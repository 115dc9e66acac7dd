#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace VaskelDesktop {

/// One starter-team attempt: its id, the tmux source it was prepared on and the team it makes.
struct GuidedStarterTeamOperation
{
    struct Preset
    {
        QString project;
        int size = 1;
        QString agent;
        QString model;
        QString agentRoot;
        std::optional<QString> task;
        bool operator==(const Preset &) const = default;
    };

    QUuid id;
    QString source;
    Preset preset;

    /// The arguments of the daemon's "crew" command for this attempt ("create-operation").
    QJsonObject requestBody() const;
    bool operator==(const GuidedStarterTeamOperation &) const = default;
};

/// The daemon's receipt of a starter-team operation.
struct GuidedStarterTeamReceipt
{
    struct Crew
    {
        QString crewId;
        QList<QString> panes;
        static BrivaneCore::Decoded<Crew> fromJson(const QJsonValue &value);
        bool operator==(const Crew &) const = default;
    };

    QUuid operationId;
    /// "starting_agents", "ready" or "failed".
    QString state;
    std::optional<QString> stage;
    std::optional<QString> error;
    std::optional<bool> retryable;
    std::optional<Crew> crew;

    static BrivaneCore::Decoded<GuidedStarterTeamReceipt> fromJson(const QJsonValue &value);
    bool operator==(const GuidedStarterTeamReceipt &) const = default;
};

/// The daemon's answer to a starter-team operation: {"status": receipt}.
struct GuidedStarterTeamReply
{
    GuidedStarterTeamReceipt status;
    static BrivaneCore::Decoded<GuidedStarterTeamReply> fromJson(const QJsonValue &value);
};

/// A scenario a new team may start from. Texts come as one text or a map by language; the
/// English one is kept.
struct ScenarioTeamTemplate
{
    QString id;
    QString title;
    QString subtitle;
    QString icon;
    qint64 recommendedSize = 0;
    QString managerRole;
    QString workerRole;
    QString starterPrompt;
    QList<QString> allowedProviders;

    /// The daemon's templates, in its order.
    struct Catalog
    {
        QList<ScenarioTeamTemplate> templates;
        static BrivaneCore::Decoded<Catalog> fromJson(const QJsonValue &value);
    };

    static BrivaneCore::Decoded<ScenarioTeamTemplate> fromJson(const QJsonValue &value);
    bool operator==(const ScenarioTeamTemplate &) const = default;
};

} // namespace VaskelDesktop
