#pragma once

#include "JsonFields.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace BrivaneCore {

/// The display document of a trace run that a managed instance executed: its execution and
/// review stages and the resources it brought up. Only decoding makes one, and decoding refuses
/// any document that breaks its rules ("Invalid managed stage", "Invalid managed run display").
/// Pure value; any thread.
struct ManagedRunDisplay
{
    struct Stage
    {
        enum class Purpose { Execution, Review };
        enum class State { Intent, Running, Ended, Unknown };
        enum class Outcome { Completed, Failed, Interrupted };
        enum class SlotState { Reserved, Released, Unknown };

        QString operationId;
        QString instanceId;
        Purpose purpose = Purpose::Execution;
        QString roleId;
        State state = State::Unknown;
        std::optional<Outcome> nativeOutcome;
        QString slotId;
        qint64 slotRevision = 0;
        /// Missing or null reads as `Unknown`.
        SlotState slotState = SlotState::Unknown;

        static Decoded<Stage> fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
        /// Ended, with the outcome its native run reported.
        bool nativeEnded() const { return state == State::Ended && nativeOutcome.has_value(); }
        bool slotReleased() const { return slotState == SlotState::Released; }
        bool operator==(const Stage &) const = default;
    };

    struct Resource
    {
        enum class State { Intent, Running, Ready, Stopping, Stopped, Failed, Unknown };
        struct Readiness
        {
            enum class Kind { Http, Tcp };
            Kind kind = Kind::Http;
            qint64 observedAt = 0;

            static Decoded<Readiness> fromJson(const QJsonValue &value);
            QJsonObject toJson() const;
            bool operator==(const Readiness &) const = default;
        };

        QString resourceId;
        qint64 revision = 0;
        State state = State::Unknown;
        QString label;
        std::optional<QString> requirementId;
        std::optional<Readiness> readiness;
        QString retention;

        const QString &id() const { return resourceId; }
        /// The general rules only; the document checks the rest.
        static Decoded<Resource> fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
        bool operator==(const Resource &) const = default;
    };

    QString schema;
    QString backend;
    QString backendConfigHash;
    std::optional<Stage> execution;
    std::optional<Stage> review;
    QString resourceDisposition;
    QList<Resource> resources;

    static Decoded<ManagedRunDisplay> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const ManagedRunDisplay &) const = default;
};

} // namespace BrivaneCore
