/*
 * Converts the daemon's command replies between JSON and plain result records. Decoding gives a
 * reader the value and the record's name, fills a local record field by field and returns what
 * `finish` makes of it; encoding writes the optional keys only when they are set. Two spawn
 * replies share a pair of templates, and the tmux source list handles its candidates through their
 * own record. A reply whose `ok` is false is still a successful decode, so a caller has two things
 * to test: the decode, then `ok`.
 */
#include "CommandResults.h"

#include <QJsonArray>
#include <QLatin1StringView>

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::toJsonArray;

namespace ControlPlaneCore {

namespace {

using K = QLatin1StringView;
using BrivaneCore::putOptional;

// "spawn-shell" and "spawn-plain-terminal" answer with the same members.
template <typename Result> Decoded<Result> spawnedFromJson(const QJsonValue &value, K record)
{
    // `Result` needs an `ok` flag and an optional `paneId`. A further member would compile but
    // stay at its default, so a result that gains a field needs its own reads, as
    // `SpawnAgentResult` has.
    JsonReader reader(value, record);
    Result result;
    result.ok = reader.requiredBool(K("ok"));
    result.paneId = reader.optionalString(K("paneId"));
    return reader.finish(result);
}

// Must write the same two keys that `spawnedFromJson` reads, or a record would not survive the
// round trip. A result with `ok` false and no pane becomes {"ok": false}.
template <typename Result> QJsonObject spawnedToJson(const Result &result)
{
    QJsonObject object{{K("ok"), result.ok}};
    putOptional(object, K("paneId"), result.paneId);
    return object;
}

} // namespace

// Both texts are required but may be empty: a blank pane has to come with "content": "", because a
// missing key fails the decode.
Decoded<PaneCapture> PaneCapture::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("PaneCapture"));
    PaneCapture capture;
    capture.paneId = reader.requiredString(K("paneId"));
    capture.content = reader.requiredString(K("content"));
    return reader.finish(capture);
}

QJsonObject PaneCapture::toJson() const
{
    return {{K("paneId"), paneId}, {K("content"), content}};
}

// `ok` is the one required key, and the others are not checked against it: {"ok": true, "error":
// "x"} decodes with both kept.
Decoded<SendResult> SendResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("SendResult"));
    SendResult result;
    result.ok = reader.requiredBool(K("ok"));
    result.error = reader.optionalString(K("error"));
    result.helpUrl = reader.optionalString(K("helpUrl"));
    result.receipt = reader.optionalString(K("receipt"));
    result.writeStage = reader.optionalString(K("writeStage"));
    result.queued = reader.optionalBool(K("queued"));
    result.reason = reader.optionalString(K("reason"));
    return reader.finish(result);
}

QJsonObject SendResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("error"), error);
    putOptional(object, K("helpUrl"), helpUrl);
    putOptional(object, K("receipt"), receipt);
    putOptional(object, K("writeStage"), writeStage);
    // What counts is whether a value is set, not whether it is true: a `queued` of false is
    // written as false, and an unset one is left out.
    putOptional(object, K("queued"), queued);
    putOptional(object, K("reason"), reason);
    return object;
}

Decoded<PingResult> PingResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("PingResult"));
    PingResult result;
    result.alive = reader.requiredBool(K("alive"));
    // Read as a double so that a fraction survives: 1700000000.25 would not fit a whole-number
    // field.
    result.ts = reader.requiredDouble(K("ts"));
    return reader.finish(result);
}

QJsonObject PingResult::toJson() const
{
    return {{K("alive"), alive}, {K("ts"), ts}};
}

Decoded<ImageSendResult> ImageSendResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("ImageSendResult"));
    ImageSendResult result;
    result.ok = reader.requiredBool(K("ok"));
    result.error = reader.optionalString(K("error"));
    // An empty array and a missing key stay apart: [] gives a list without paths, no key gives no
    // list. The count is not compared with the number of images sent.
    result.paths = reader.optionalStringList(K("paths"));
    return reader.finish(result);
}

QJsonObject ImageSendResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("error"), error);
    putOptional(object, K("paths"), paths);
    return object;
}

// This record has no `error`, unlike the image reply, so a text sent under that key is ignored and
// the caller learns of a refusal from `ok` alone.
Decoded<FileSendResult> FileSendResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("FileSendResult"));
    FileSendResult result;
    result.ok = reader.requiredBool(K("ok"));
    result.paths = reader.optionalStringList(K("paths"));
    return reader.finish(result);
}

QJsonObject FileSendResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("paths"), paths);
    return object;
}

Decoded<TmuxSourceCandidatePayload> TmuxSourceCandidatePayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("TmuxSourceCandidatePayload"));
    TmuxSourceCandidatePayload candidate;
    candidate.value = reader.requiredString(K("value"));
    candidate.label = reader.requiredString(K("label"));
    // Stored as sent; zero and negative counts are not rejected.
    candidate.sessionCount = reader.requiredInt64(K("sessionCount"));
    return reader.finish(candidate);
}

QJsonObject TmuxSourceCandidatePayload::toJson() const
{
    return {{K("value"), value}, {K("label"), label}, {K("sessionCount"), sessionCount}};
}

Decoded<TmuxSourceListResult> TmuxSourceListResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("TmuxSourceListResult"));
    TmuxSourceListResult result;
    result.current = reader.requiredString(K("current"));
    // `current` is not looked up among these candidates, so it may name a source that the list
    // does not contain.
    result.candidates = reader.requiredList<TmuxSourceCandidatePayload>(K("candidates"));
    return reader.finish(result);
}

QJsonObject TmuxSourceListResult::toJson() const
{
    return {{K("current"), current}, {K("candidates"), toJsonArray(candidates)}};
}

// `fellBack` is not worked out from `current` and `applied`; it is set only when the daemon sends
// it, so an unset value does not mean that no fallback took place.
Decoded<TmuxSourceSetResult> TmuxSourceSetResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("TmuxSourceSetResult"));
    TmuxSourceSetResult result;
    result.ok = reader.requiredBool(K("ok"));
    result.current = reader.optionalString(K("current"));
    result.applied = reader.optionalString(K("applied"));
    result.fellBack = reader.optionalBool(K("fellBack"));
    result.error = reader.optionalString(K("error"));
    return reader.finish(result);
}

QJsonObject TmuxSourceSetResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("current"), current);
    putOptional(object, K("applied"), applied);
    putOptional(object, K("fellBack"), fellBack);
    putOptional(object, K("error"), error);
    return object;
}

// `type` must be present but is not compared with an expected word; a caller that depends on it
// has to check it.
Decoded<CrewDisbandResult> CrewDisbandResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("CrewDisbandResult"));
    CrewDisbandResult result;
    result.type = reader.requiredString(K("type"));
    result.ok = reader.requiredBool(K("ok"));
    result.error = reader.optionalString(K("error"));
    return reader.finish(result);
}

QJsonObject CrewDisbandResult::toJson() const
{
    QJsonObject object{{K("type"), type}, {K("ok"), ok}};
    putOptional(object, K("error"), error);
    return object;
}

Decoded<CrewRecoverManagerResult> CrewRecoverManagerResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("CrewRecoverManagerResult"));
    CrewRecoverManagerResult result;
    // The defaults are repeated here although the struct has the same ones, because these
    // assignments overwrite both members in any case. Change them in both places together.
    result.ok = reader.optionalBool(K("ok")).value_or(true);
    result.accepted = reader.optionalBool(K("accepted")).value_or(false);
    result.crewId = reader.optionalString(K("crewId"));
    result.project = reader.optionalString(K("project"));
    result.managerPaneId = reader.optionalString(K("managerPaneId"));
    result.targetKind = reader.optionalString(K("targetKind"));
    result.targetModel = reader.optionalString(K("targetModel"));
    result.error = reader.optionalString(K("error"));
    return reader.finish(result);
}

QJsonObject CrewRecoverManagerResult::toJson() const
{
    // Defaults filled in by the decoder are written as real values: {"error": "x"} comes back as
    // {"ok": true, "accepted": false, "error": "x"}. The round trip keeps the record, not the
    // exact JSON.
    QJsonObject object{{K("ok"), ok}, {K("accepted"), accepted}};
    putOptional(object, K("crewId"), crewId);
    putOptional(object, K("project"), project);
    putOptional(object, K("managerPaneId"), managerPaneId);
    putOptional(object, K("targetKind"), targetKind);
    putOptional(object, K("targetModel"), targetModel);
    putOptional(object, K("error"), error);
    return object;
}

Decoded<WindowResizeResult> WindowResizeResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("WindowResizeResult"));
    WindowResizeResult result;
    result.ok = reader.requiredBool(K("ok"));
    // The two sizes are independent: {"ok": true, "cols": 120} leaves `rows` unset, so a caller
    // that needs both must test both.
    result.cols = reader.optionalInt64(K("cols"));
    result.rows = reader.optionalInt64(K("rows"));
    result.mode = reader.optionalString(K("mode"));
    return reader.finish(result);
}

QJsonObject WindowResizeResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("cols"), cols);
    putOptional(object, K("rows"), rows);
    putOptional(object, K("mode"), mode);
    return object;
}

Decoded<SpawnShellResult> SpawnShellResult::fromJson(const QJsonValue &value)
{
    return spawnedFromJson<SpawnShellResult>(value, K("SpawnShellResult"));
}

QJsonObject SpawnShellResult::toJson() const
{
    return spawnedToJson(*this);
}

Decoded<SpawnPlainTerminalResult> SpawnPlainTerminalResult::fromJson(const QJsonValue &value)
{
    return spawnedFromJson<SpawnPlainTerminalResult>(value, K("SpawnPlainTerminalResult"));
}

QJsonObject SpawnPlainTerminalResult::toJson() const
{
    return spawnedToJson(*this);
}

// Reads its fields itself because `spawnedFromJson` would leave `error` unset and the daemon's
// message would be lost.
Decoded<SpawnAgentResult> SpawnAgentResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("SpawnAgentResult"));
    SpawnAgentResult result;
    result.ok = reader.requiredBool(K("ok"));
    result.paneId = reader.optionalString(K("paneId"));
    result.error = reader.optionalString(K("error"));
    return reader.finish(result);
}

QJsonObject SpawnAgentResult::toJson() const
{
    QJsonObject object{{K("ok"), ok}};
    putOptional(object, K("paneId"), paneId);
    putOptional(object, K("error"), error);
    return object;
}

Decoded<AttachInfoResult> AttachInfoResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("AttachInfoResult"));
    AttachInfoResult result;
    result.ok = reader.requiredBool(K("ok"));
    // This and `socketArgs` are required even when `ok` is false: {"ok": false} alone fails the
    // decode, so such a refusal reaches the caller as a decode error.
    result.tmuxBin = reader.requiredString(K("tmuxBin"));
    result.socketArgs = reader.requiredStringList(K("socketArgs"));
    result.session = reader.optionalString(K("session"));
    result.windowId = reader.optionalString(K("windowId"));
    return reader.finish(result);
}

QJsonObject AttachInfoResult::toJson() const
{
    // An empty `socketArgs` is still written, as [], because the decoder requires the key.
    QJsonObject object{
        {K("ok"), ok}, {K("tmuxBin"), tmuxBin}, {K("socketArgs"), toJsonArray(socketArgs)}};
    putOptional(object, K("session"), session);
    putOptional(object, K("windowId"), windowId);
    return object;
}

// Nothing is required and there is no `ok` member, so {"ok": false} decodes to an empty record. A
// successful decode therefore does not show that a pane was killed; look at `killed`.
Decoded<KillResult> KillResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, K("KillResult"));
    KillResult result;
    result.killed = reader.optionalString(K("killed"));
    result.paneId = reader.optionalString(K("paneId"));
    return reader.finish(result);
}

QJsonObject KillResult::toJson() const
{
    // Starts empty, so a record with neither field set becomes {}, which `fromJson` turns back
    // into an equal record.
    QJsonObject object;
    putOptional(object, K("killed"), killed);
    putOptional(object, K("paneId"), paneId);
    return object;
}

} // namespace ControlPlaneCore
