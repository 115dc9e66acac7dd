#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The daemon's agent configuration and the catalog of models it serves. Keys are the field
// names; a required key missing, null or of another type fails the whole record, an optional
// one is absent when missing or null, unknown keys are ignored. A map is a JSON object whose
// member names are its keys; a malformed value anywhere fails the record that holds it.

namespace ControlPlaneCore {

/// One agent kind the daemon knows; identified by `id`.
struct AgentConfigEntry
{
    QString id{};
    QString displayName{};

    static BrivaneCore::Decoded<AgentConfigEntry> fromJson(const QJsonValue &value);
    /// Writes "id" and "displayName".
    QJsonObject toJson() const;
    bool operator==(const AgentConfigEntry &) const = default;
};

/// The daemon's agent configuration: the answer to "get-agent-config" and
/// "set-enabled-agents". Read strictly: nothing is defaulted.
struct AgentSettings
{
    struct CapabilityScore
    {
        /// The score in force, on the daemon's scale.
        double effectiveScore = 0;
        QString tier{};
        /// The model the score belongs to.
        std::optional<QString> modelId{};
        std::optional<QString> recommendedModel{};

        static BrivaneCore::Decoded<CapabilityScore> fromJson(const QJsonValue &value);
        bool operator==(const CapabilityScore &) const = default;
    };

    /// Whether one agent kind's command-line tool is ready.
    struct Availability
    {
        /// The most recent readiness check.
        struct Check
        {
            QString status{};
            /// Milliseconds since the Unix epoch.
            double checkedAtMs = 0;

            static BrivaneCore::Decoded<Check> fromJson(const QJsonValue &value);
            bool operator==(const Check &) const = default;
        };

        QString id{};
        /// Readiness word, such as "ready", "needs_login" or "not_installed".
        QString status{};
        QString reason{};
        /// The executable as the daemon located it.
        std::optional<QString> executable{};
        std::optional<Check> lastCheck{};
        /// The command a user runs to log the tool in.
        std::optional<QString> loginCommand{};

        static BrivaneCore::Decoded<Availability> fromJson(const QJsonValue &value);
        bool operator==(const Availability &) const = default;
    };

    /// Every kind the daemon knows, in its order.
    QList<AgentConfigEntry> agents{};
    /// The identifiers of the enabled kinds.
    std::optional<QList<QString>> enabledAgents{};
    /// Absent is not the same as false: the daemon did not say.
    std::optional<bool> agentsConfirmed{};
    std::optional<QList<Availability>> agentsAvailability{};
    /// Under the daemon's keys; an empty object gives an empty map, not an absent one.
    std::optional<std::map<QString, CapabilityScore>> agentScores{};
    /// The CEO agent as configured.
    std::optional<QString> ceoAgentKind{};
    std::optional<QString> ceoModel{};
    std::optional<QString> ceoDirectives{};
    /// The CEO agent as it runs now.
    std::optional<QString> liveCeoAgentKind{};
    std::optional<QString> liveCeoModel{};

    static BrivaneCore::Decoded<AgentSettings> fromJson(const QJsonValue &value);
    bool operator==(const AgentSettings &) const = default;
};

/// The models the daemon serves, per agent kind. Read leniently below "kinds": a kind without
/// models or aliases has none, and a model's flags and sources default to false and empty.
struct ServedModelCatalog
{
    struct Model
    {
        QString id{};
        std::optional<QString> family{};
        std::optional<QString> displayName{};
        bool latestInFamily = false;
        bool deprecated = false;
        bool removed = false;
        bool hidden = false;
        /// The source words the daemon attaches, in order.
        QList<QString> sources{};

        static BrivaneCore::Decoded<Model> fromJson(const QJsonValue &value);
        bool operator==(const Model &) const = default;
    };

    struct Kind
    {
        /// In the daemon's order.
        QList<Model> models{};
        /// Alias name to the text it stands for.
        std::map<QString, QString> aliases{};

        static BrivaneCore::Decoded<Kind> fromJson(const QJsonValue &value);
        bool operator==(const Kind &) const = default;
    };

    /// By agent kind identifier; "kinds" must be present.
    std::map<QString, Kind> kinds{};

    static BrivaneCore::Decoded<ServedModelCatalog> fromJson(const QJsonValue &value);
    bool operator==(const ServedModelCatalog &) const = default;
};

} // namespace ControlPlaneCore
