#pragma once

#include "ControlPlaneError.h"
#include "JSONValue.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace ControlPlaneCore {

// The crew window records. Every JSON key is the field's name. A required field that is
// missing, null or of another JSON type fails the record and the whole inventory (there is no
// per-entry skipping); an optional field is absent when its key is missing or null; unknown
// keys are ignored.

/// One crew window the daemon keeps, with the daemon's verdict on how it may be removed.
struct CrewWindowEntry
{
    /// One pane of the window.
    struct Pane
    {
        QString paneId;
        /// The process id as text; a JSON number fails.
        QString pid;

        static BrivaneCore::Decoded<Pane> fromJson(const QJsonValue &value);
        QJsonObject toJson() const;

        bool operator==(const Pane &) const = default;
    };

    QString source;
    QString windowId;
    QString windowName;
    QList<Pane> panes;
    std::optional<QString> crewId;
    std::optional<QString> project;
    QString state;
    qint64 liveAgentCount = 0;
    /// "disband" and "close" allow removal; any other word does not.
    QString deleteMode;
    std::optional<QString> deleteReason;
    /// Opaque guard handed back to the daemon unchanged on removal; absent for a missing key or
    /// null.
    std::optional<JSONValue> expected;

    /// `source`, a colon and `windowId`, neither escaped.
    QString id() const;
    /// True when `deleteMode` is exactly "disband" or "close", `expected` is present and not
    /// null, and there is at least one pane.
    bool canDelete() const;

    static BrivaneCore::Decoded<CrewWindowEntry> fromJson(const QJsonValue &value);
    /// Absent optionals are left out. Fails only when `expected` holds a NaN or infinite number.
    std::expected<QJsonObject, EncodingError> toJson() const;

    bool operator==(const CrewWindowEntry &) const = default;
};

/// The data of a "crew-window-list" reply: every crew window, in the daemon's order.
struct CrewWindowInventory
{
    static constexpr QLatin1StringView kCommand{"crew-window-list"};

    QList<CrewWindowEntry> windows;

    static BrivaneCore::Decoded<CrewWindowInventory> fromJson(const QJsonValue &value);
    std::expected<QJsonObject, EncodingError> toJson() const;

    bool operator==(const CrewWindowInventory &) const = default;
};

/// The request that removes one crew window.
struct CrewWindowDelete
{
    static constexpr QLatin1StringView kCommand{"crew-window-delete"};

    /// Exactly "source", "windowId" and "expected" (passed through unchanged) for an entry that
    /// `canDelete()`; otherwise requestFailed "Window removal is unavailable.", and nothing is to
    /// be sent.
    static ControlResult<JSONObject> arguments(const CrewWindowEntry &entry);
};

/// The data of a "crew-window-delete" reply. `ok` false is the daemon's refusal, a result like
/// any other; `error` then carries its explanation when it gives one.
struct CrewWindowDeleteResult
{
    bool ok = false;
    std::optional<QString> error;

    static BrivaneCore::Decoded<CrewWindowDeleteResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const CrewWindowDeleteResult &) const = default;
};

} // namespace ControlPlaneCore
