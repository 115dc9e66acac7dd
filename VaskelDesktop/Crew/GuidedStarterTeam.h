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

/// A scenario a new team may start from, as the daemon's catalogue gives it. Texts are maps
/// from a language code to a text; "en" and "zh-Hans" are read, others carried.
struct ScenarioTeamTemplate
{
    using LanguageMap = QMap<QString, QString>;
    struct Roles
    {
        LanguageMap manager;
        LanguageMap worker;
        bool operator==(const Roles &) const = default;
    };

    QString id;
    LanguageMap title;
    LanguageMap subtitle;
    QString icon;
    qint64 recommendedSize = 0;
    Roles defaultRoles;
    LanguageMap starterPrompt;
    QList<QString> allowedProviders;

    /// The daemon's templates, in its order; one template that does not decode fails all.
    struct Catalog
    {
        QList<ScenarioTeamTemplate> templates;
        static BrivaneCore::Decoded<Catalog> fromJson(const QJsonValue &value);
    };

    /// Every key required, none null; the text maps hold only texts.
    static BrivaneCore::Decoded<ScenarioTeamTemplate> fromJson(const QJsonValue &value);
    /// The "zh-Hans" text when `chinese` and present, else the "en" text, else empty.
    static QString localized(const LanguageMap &texts, bool chinese);
    /// The first task: the starter prompt followed by the manager's and the workers' roles.
    QString starterTask(bool chinese) const;
    /// `current` when it is among the allowed kinds of `available`, else the first allowed one
    /// of `available` (exact comparison); absent when none is allowed.
    std::optional<QString> preferredProvider(const QList<QString> &available,
                                             const QString &current) const;
    bool operator==(const ScenarioTeamTemplate &) const = default;
};

} // namespace VaskelDesktop
