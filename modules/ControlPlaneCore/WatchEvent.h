#pragma once

#include "PaneEntry.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace ControlPlaneCore {

/// The payload of one "watch" event line (the "event" member of the line). Read only: "type" is
/// required; "panes" is absent when missing or null, and one row that does not read fails the
/// whole payload. Unknown keys are ignored.
struct WatchEventPayload
{
    /// Kind of event; only "snapshot" is interpreted.
    QString type;
    /// The complete current pane roster, in the daemon's order.
    std::optional<QList<PaneEntry>> panes;

    static BrivaneCore::Decoded<WatchEventPayload> fromJson(const QJsonValue &value);

    bool operator==(const WatchEventPayload &) const = default;
};

/// What the roster watch hands to its consumers: a complete roster, or an event this client
/// does not interpret.
struct WatchEvent
{
    /// The complete current pane roster, in the daemon's order (possibly empty).
    struct Snapshot
    {
        QList<PaneEntry> panes;
        bool operator==(const Snapshot &) const = default;
    };
    /// An event of another kind, or a "snapshot" without panes; `type` is the event's type.
    struct Unknown
    {
        QString type;
        bool operator==(const Unknown &) const = default;
    };

    std::variant<Snapshot, Unknown> value;

    /// A snapshot when the type is exactly "snapshot" and the panes are present, otherwise an
    /// unknown event with the type. Never fails.
    static WatchEvent fromPayload(WatchEventPayload payload);

    bool operator==(const WatchEvent &) const = default;
};

} // namespace ControlPlaneCore
