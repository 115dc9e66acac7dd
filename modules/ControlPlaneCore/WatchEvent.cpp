/*
 * Decodes one watch event and sorts it: `fromJson` reads the JSON strictly into a payload, and
 * `fromPayload` moves that into a snapshot or an unknown event.
 */
#include "WatchEvent.h"

#include <utility>

namespace ControlPlaneCore {

BrivaneCore::Decoded<WatchEventPayload> WatchEventPayload::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("WatchEventPayload"));
    WatchEventPayload payload;
    payload.type = reader.requiredString(QLatin1StringView("type"));
    payload.panes = reader.optionalList<PaneEntry>(QLatin1StringView("panes"));
    return reader.finish(std::move(payload));
}

WatchEvent WatchEvent::fromPayload(WatchEventPayload payload)
{
    if (payload.type == QLatin1StringView("snapshot") && payload.panes)
        return WatchEvent{Snapshot{std::move(*payload.panes)}};
    // A "snapshot" with null panes lands here too, never as an empty roster.
    return WatchEvent{Unknown{std::move(payload.type)}};
}

} // namespace ControlPlaneCore
