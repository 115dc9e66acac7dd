/*
 * Converts crew windows between the daemon's JSON and typed records, and builds the arguments that
 * ask for the removal of one window. Decoding gives each object its own JsonReader, which the
 * fields are read through in turn, and finish() then yields the record or the failure. Encoding
 * returns a plain object where nothing can fail, and an expected where the opaque `expected` guard
 * is involved, because that guard may hold a number JSON cannot carry. CrewWindowDelete::arguments
 * hands the same guard back, but only for an entry that passes canDelete().
 */
#include "CrewWindowInventory.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::putOptional;
using BrivaneCore::toJsonArray;

Decoded<CrewWindowEntry::Pane> CrewWindowEntry::Pane::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "CrewWindowEntry.Pane"_L1);
    Pane pane;
    pane.paneId = reader.requiredString("paneId"_L1);
    pane.pid = reader.requiredString("pid"_L1);
    return reader.finish(std::move(pane));
}

QJsonObject CrewWindowEntry::Pane::toJson() const
{
    return QJsonObject{{"paneId"_L1, paneId}, {"pid"_L1, pid}};
}

QString CrewWindowEntry::id() const
{
    return source + u':' + windowId;
}

bool CrewWindowEntry::canDelete() const
{
    const bool knownMode = deleteMode == "disband"_L1 || deleteMode == "close"_L1;
    // The presence test must come before `expected->`, which is undefined on an absent optional.
    // fromJson turns a null guard into an absent one, but an entry filled in by code can still
    // hold null.
    return knownMode && expected && !expected->isNull() && !panes.isEmpty();
}

Decoded<CrewWindowEntry> CrewWindowEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "CrewWindowEntry"_L1);
    CrewWindowEntry entry;
    entry.source = reader.requiredString("source"_L1);
    entry.windowId = reader.requiredString("windowId"_L1);
    entry.windowName = reader.requiredString("windowName"_L1);
    entry.panes = reader.requiredList<Pane>("panes"_L1);
    entry.crewId = reader.optionalString("crewId"_L1);
    entry.project = reader.optionalString("project"_L1);
    entry.state = reader.requiredString("state"_L1);
    entry.liveAgentCount = reader.requiredInt64("liveAgentCount"_L1);
    entry.deleteMode = reader.requiredString("deleteMode"_L1);
    entry.deleteReason = reader.optionalString("deleteReason"_L1);
    // Any JSON value other than null is kept as it came; null reads as absent.
    if (const auto guard = reader.optionalValue("expected"_L1)) {
        // The guard's shape is left open, so it is decoded as a generic value. A guard that does
        // not decode is reported to the reader rather than dropped, since dropping it would look
        // the same as a window without a guard.
        auto decoded = JSONValue::fromJson(*guard);
        if (decoded)
            entry.expected = std::move(*decoded);
        else
            reader.fail(u"CrewWindowEntry.expected: %1"_s.arg(decoded.error().description));
    }
    return reader.finish(std::move(entry));
}

std::expected<QJsonObject, EncodingError> CrewWindowEntry::toJson() const
{
    QJsonObject object{{"source"_L1, source},         {"windowId"_L1, windowId},
                       {"windowName"_L1, windowName}, {"panes"_L1, toJsonArray(panes)},
                       {"state"_L1, state},           {"liveAgentCount"_L1, liveAgentCount},
                       {"deleteMode"_L1, deleteMode}};
    putOptional(object, "crewId"_L1, crewId);
    putOptional(object, "project"_L1, project);
    putOptional(object, "deleteReason"_L1, deleteReason);
    if (expected) {
        // A guard that cannot be encoded ends the call here, and the half-built object is
        // discarded.
        auto guard = expected->toJson();
        if (!guard)
            return std::unexpected(guard.error());
        object.insert("expected"_L1, *guard);
    }
    return object;
}

Decoded<CrewWindowInventory> CrewWindowInventory::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "CrewWindowInventory"_L1);
    CrewWindowInventory inventory;
    inventory.windows = reader.requiredList<CrewWindowEntry>("windows"_L1);
    return reader.finish(std::move(inventory));
}

std::expected<QJsonObject, EncodingError> CrewWindowInventory::toJson() const
{
    QJsonArray array;
    for (const CrewWindowEntry &window : windows) {
        // One entry that fails to encode fails the whole inventory, so a caller never gets a list
        // with a window missing.
        auto entry = window.toJson();
        if (!entry)
            return std::unexpected(entry.error());
        array.append(*entry);
    }
    return QJsonObject{{"windows"_L1, array}};
}

ControlResult<JSONObject> CrewWindowDelete::arguments(const CrewWindowEntry &entry)
{
    // Refused here so that a window the daemon did not offer for removal never reaches it.
    if (!entry.canDelete())
        return std::unexpected(
            ControlPlaneError::requestFailed(u"Window removal is unavailable."_s));
    // The guard can be dereferenced without another test because canDelete() is true only when it
    // is present.
    return JSONObject{{u"source"_s, entry.source},
                      {u"windowId"_s, entry.windowId},
                      {u"expected"_s, *entry.expected}};
}

Decoded<CrewWindowDeleteResult> CrewWindowDeleteResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "CrewWindowDeleteResult"_L1);
    CrewWindowDeleteResult result;
    // Callers have two outcomes to check: a decode failure is a malformed reply, while `ok` false
    // is a well-formed refusal.
    result.ok = reader.requiredBool("ok"_L1);
    result.error = reader.optionalString("error"_L1);
    return reader.finish(std::move(result));
}

QJsonObject CrewWindowDeleteResult::toJson() const
{
    QJsonObject object{{"ok"_L1, ok}};
    putOptional(object, "error"_L1, error);
    return object;
}

} // namespace ControlPlaneCore
