/*
 * Maps each typed daemon command onto one request: a method fills the argument object, `request`
 * sends it, and the `fromJson` of the chosen answer type decodes the reply's data. Simple commands
 * hand that task straight back, while others go through `memberOf`, which unwraps a one-value
 * answer. The rest wait for the answer themselves, mostly to turn a refusal written inside it into
 * a failure, so callers see one error path. The history command alone returns a stream, whose
 * lines are decoded whole. Nothing here keeps state between calls.
 */
#include "ControlPlaneCommands.h"

#include "ClaudeHistoryStreamEvent.h"
#include "CommandResults.h"
#include "ControlPlaneClient.h"
#include "ControlRuntimeInfo.h"
#include "CrewWindowInventory.h"
#include "PaneEntry.h"

#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;
using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;

namespace ControlPlaneCore {

Decoded<LocalRelayStatus> LocalRelayStatus::fromJson(const QJsonValue &value)
{
    // The reads below return plain values and are not checked one by one; `finish` alone decides
    // whether the record or an error comes back. Until then the fields of `status` must not be
    // relied on.
    JsonReader reader(value, "LocalRelayStatus"_L1);
    LocalRelayStatus status;
    status.userId = reader.optionalInt64("userId"_L1);
    status.connected = reader.requiredBool("connected"_L1);
    status.transportState = reader.requiredString("transportState"_L1);
    status.daemonSessionId = reader.optionalString("daemonSessionId"_L1);
    status.lastRejectReason = reader.optionalString("lastRejectReason"_L1);
    return reader.finish(std::move(status));
}

Decoded<EnableAutomationResult> EnableAutomationResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "EnableAutomationResult"_L1);
    EnableAutomationResult result;
    result.enabled = reader.requiredBool("enabled"_L1);
    return reader.finish(result);
}

Decoded<SelfVouchResult> SelfVouchResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "SelfVouchResult"_L1);
    SelfVouchResult result;
    result.approved = reader.requiredBool("approved"_L1);
    return reader.finish(result);
}

namespace {

// The answers that wrap the one value their command hands on.

struct PanesPayload
{
    // Read as a required list, so a reply without "panes" fails the command and cannot be mistaken
    // for a roster with no panes.
    QList<PaneEntry> panes;

    static Decoded<PanesPayload> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "Payload"_L1);
        PanesPayload payload;
        payload.panes = reader.requiredList<PaneEntry>("panes"_L1);
        return reader.finish(std::move(payload));
    }
};

struct UsabilityPayload
{
    QList<AgentSettings::Availability> agentUsability;

    // Answers the same command as `AgentSettings::fromJson`, but reads only "agentUsability". It
    // therefore fits only requests that set "checkUsability".
    static Decoded<UsabilityPayload> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "Payload"_L1);
        UsabilityPayload payload;
        payload.agentUsability =
            reader.requiredList<AgentSettings::Availability>("agentUsability"_L1);
        return reader.finish(std::move(payload));
    }
};

struct CatalogPayload
{
    // Optional on purpose: a reply without a catalog is a success holding `nullopt`, which callers
    // can tell apart from a failed request.
    std::optional<ServedModelCatalog> catalog;

    static Decoded<CatalogPayload> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "Payload"_L1);
        CatalogPayload payload;
        payload.catalog = reader.optional<ServedModelCatalog>("catalog"_L1);
        return reader.finish(std::move(payload));
    }
};

/// The answer to "send-key". `error` is read only when it is text: it only words a refusal.
struct SendKeyAck
{
    // Three states matter here: true, false and absent. `sendKey` refuses only on an explicit
    // false.
    std::optional<bool> ok;
    std::optional<QString> error;

    static Decoded<SendKeyAck> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "Ack"_L1);
        SendKeyAck ack;
        ack.ok = reader.optionalBool("ok"_L1);
        // Read by hand so that the type of "error" cannot spoil the ack: with `{"ok": false,
        // "error": 5}` the member stays empty, the refusal is still seen, and `sendKey` words it
        // with its own text.
        if (const QJsonValue error = reader.object().value("error"_L1); error.isString())
            ack.error = error.toString();
        return reader.finish(std::move(ack));
    }
};

/// Any JSON value, decoded only to tell a well-formed reply from a broken one.
struct AnyAnswer
{
    static Decoded<AnyAnswer> fromJson(const QJsonValue &value)
    {
        // The decoded value is dropped; only whether decoding worked is passed on.
        const Decoded<JSONValue> decoded = JSONValue::fromJson(value);
        if (!decoded)
            return std::unexpected(decoded.error());
        return AnyAnswer{};
    }
};

// Gives failures detected on this side the same kind as a reply whose "ok" is false, so a caller
// handles both in one branch and can tell them apart only by their text.
ControlError failed(const QString &message)
{
    return ControlPlaneError::requestFailed(message);
}

// Keeps order and duplicates. An empty list becomes an empty array, which is not the same on the
// wire as leaving the key out.
JSONValue stringArray(const QList<QString> &texts)
{
    JSONValue::Array array;
    array.reserve(texts.size());
    for (const QString &text : texts)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

/// The one member of `task`'s answer that its command hands on, or the task's failure.
template <typename Answer, typename Member>
QCoro::Task<ControlResult<Member>> memberOf(QCoro::Task<ControlResult<Answer>> task,
                                            Member Answer::*member)
{
    // `task` is a by-value parameter, so the coroutine frame owns it while this waits; callers can
    // pass a temporary. `answer` is not const because the member is moved out of it at the end.
    ControlResult<Answer> answer = co_await task;
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return std::move((*answer).*member);
}

/// The pane id of a spawn answer that has ok true and one; otherwise `failure`.
template <typename Result>
ControlResult<QString> newPaneId(const ControlResult<Result> &result, const QString &failure)
{
    // The request's own failure goes first and unchanged: `failure` words only an answer that
    // arrived but is unusable, and the dereferences below need a value.
    if (!result)
        return std::unexpected(result.error());
    if (!result->ok || !result->paneId)
        return std::unexpected(failed(failure));
    return *result->paneId;
}

// The error carries just a kind and a text, so the unknown command has to be recognised by its
// wording. Both spellings are compared whole; a time-out, or a refusal with any other text, gives
// false and keeps its original error.
bool isLegacyRuntimeInfoFailure(const ControlError &error)
{
    const auto *controlError = std::get_if<ControlPlaneError>(&error);
    return controlError && controlError->kind == ControlPlaneError::Kind::RequestFailed &&
           (controlError->text == "unknown command: runtime-info"_L1 ||
            controlError->text == "Error: unknown command: runtime-info"_L1);
}

} // namespace

QCoro::Task<ControlResult<LocalRelayStatus>> ControlPlaneClient::relayStatus() const
{
    return request<LocalRelayStatus>(u"relay-status"_s);
}

QCoro::Task<ControlResult<EnableAutomationResult>> ControlPlaneClient::enableMacOSAutomation() const
{
    return request<EnableAutomationResult>(u"enable-macos-automation"_s);
}

QCoro::Task<ControlResult<SelfVouchResult>> ControlPlaneClient::selfVouch(QString deviceId,
                                                                          QString requestId,
                                                                          qint64 userId,
                                                                          QString deviceName) const
{
    JSONObject args{{u"deviceId"_s, deviceId},
                    {u"requestId"_s, requestId},
                    {u"userId"_s, userId},
                    {u"deviceName"_s, deviceName}};
    // The third argument replaces the client's default time-out for this call, whether that
    // default is longer or shorter.
    return request<SelfVouchResult>(u"self-vouch"_s, std::move(args), CommandTimeouts::kSelfVouch);
}

QCoro::Task<ControlResult<QList<PaneEntry>>> ControlPlaneClient::listPanes() const
{
    return memberOf(request<PanesPayload>(u"list-panes"_s), &PanesPayload::panes);
}

QCoro::Task<ControlResult<AgentSettings>> ControlPlaneClient::fetchAgentSettings() const
{
    return request<AgentSettings>(u"get-agent-config"_s);
}

QCoro::Task<ControlResult<QList<AgentConfigEntry>>> ControlPlaneClient::fetchAgentConfig() const
{
    // Sends the same request as `fetchAgentSettings` and decodes the full settings before dropping
    // the rest, so a fault in another part of the settings fails this call too.
    return memberOf(fetchAgentSettings(), &AgentSettings::agents);
}

QCoro::Task<ControlResult<QList<AgentSettings::Availability>>>
ControlPlaneClient::checkAgentUsability(std::optional<QList<QString>> kinds, bool refresh,
                                        bool probeOnly) const
{
    // The flag "checkUsability" changes what "get-agent-config" answers, which is why this call
    // decodes `UsabilityPayload` and not `AgentSettings`. "refresh" goes out even when false,
    // unlike "probeOnly".
    JSONObject args{{u"checkUsability"_s, true}, {u"refresh"_s, refresh}};
    if (probeOnly)
        args.emplace(u"probeOnly"_s, true);
    // No value leaves "kinds" out, while an empty list sends `[]`; the two must not be merged into
    // one case.
    if (kinds)
        args.emplace(u"kinds"_s, stringArray(*kinds));
    return memberOf(request<UsabilityPayload>(u"get-agent-config"_s, std::move(args),
                                              CommandTimeouts::kAgentUsability),
                    &UsabilityPayload::agentUsability);
}

QCoro::Task<ControlResult<AgentSettings>>
ControlPlaneClient::setEnabledAgents(QList<QString> enabled) const
{
    // "confirmed" is fixed here, so a caller has no way to send the change unconfirmed; calling
    // this method already counts as the confirmation.
    JSONObject args{{u"enabled"_s, stringArray(enabled)}, {u"confirmed"_s, true}};
    return request<AgentSettings>(u"set-enabled-agents"_s, std::move(args));
}

QCoro::Task<ControlResult<std::optional<ServedModelCatalog>>>
ControlPlaneClient::fetchModelCatalog() const
{
    // "crew" serves several commands, and "action" selects which one, so the answer type has to
    // match the action given here.
    return memberOf(request<CatalogPayload>(u"crew"_s, JSONObject{{u"action"_s, u"models"_s}}),
                    &CatalogPayload::catalog);
}

QCoro::Task<ControlResult<PaneCapture>> ControlPlaneClient::capture(QString paneId) const
{
    return request<PaneCapture>(u"capture"_s, JSONObject{{u"paneId"_s, paneId}});
}

AsyncStream<ClaudeHistoryStreamEvent> ControlPlaneClient::claudeHistoryStream(QString paneId,
                                                                              int width) const
{
    // Widths below 1 are raised, so 0 and -5 both go out as 1, while 120 stays 120.
    JSONObject args{{u"paneId"_s, paneId}, {u"width"_s, std::max(1, width)}};
    // The event's keys stand at the top level of the line, beside the frame head's.
    return streamRequest<ClaudeHistoryStreamEvent>(
        u"claude-history"_s, std::move(args),
        [](const QJsonObject &line) { return ClaudeHistoryStreamEvent::fromJson(line); });
}

QCoro::Task<ControlResult<SendResult>>
ControlPlaneClient::send(QString paneId, QString text, std::optional<QString> submitKey,
                         std::optional<QUuid> clientRequestId) const
{
    JSONObject args{{u"paneId"_s, paneId}, {u"text"_s, text}};
    if (submitKey)
        args.emplace(u"submitKey"_s, *submitKey);
    // `QUuid` prints lower-case hex digits inside braces by default. The format flag drops the
    // braces and `toUpper` changes the case, leaving 36 characters with the hyphens.
    if (clientRequestId)
        args.emplace(u"clientRequestId"_s,
                     clientRequestId->toString(QUuid::WithoutBraces).toUpper());
    return request<SendResult>(u"send"_s, std::move(args));
}

QCoro::Task<ControlResult<void>> ControlPlaneClient::sendKey(QString paneId, QString key) const
{
    // The request is made before the first wait, and nothing after the wait uses the client. Keep
    // that order in the coroutines here, since the handle may be dropped while a request runs.
    const QCoro::Task<ControlResult<SendKeyAck>> task =
        request<SendKeyAck>(u"send-key"_s, JSONObject{{u"paneId"_s, paneId}, {u"key"_s, key}});
    const ControlResult<SendKeyAck> ack = co_await task;
    if (!ack)
        co_return std::unexpected(ack.error());
    // A key the daemon says it did not deliver must not read as sent.
    if (ack->ok == false)
        co_return std::unexpected(failed(ack->error.value_or(u"send-key failed"_s)));
    // Also reached when the ack has no "ok" at all: an empty optional does not compare equal to
    // false, so silence counts as delivered.
    co_return ControlResult<void>{};
}

QCoro::Task<ControlResult<void>> ControlPlaneClient::answer(QString paneId,
                                                            std::optional<int> choice,
                                                            std::optional<QList<int>> choices) const
{
    // The two optional arguments are independent: with both given, both keys are sent, and with
    // neither, just the pane id.
    JSONObject args{{u"paneId"_s, paneId}};
    if (choice)
        args.emplace(u"choice"_s, *choice);
    if (choices) {
        JSONValue::Array numbers;
        numbers.reserve(choices->size());
        for (const int each : std::as_const(*choices))
            numbers.emplace_back(each);
        args.emplace(u"choices"_s, JSONValue(std::move(numbers)));
    }
    // `AnyAnswer` accepts any well-formed data, so only a failure of the request itself reaches
    // the caller.
    const QCoro::Task<ControlResult<AnyAnswer>> task =
        request<AnyAnswer>(u"answer"_s, std::move(args));
    const ControlResult<AnyAnswer> result = co_await task;
    if (!result)
        co_return std::unexpected(result.error());
    co_return ControlResult<void>{};
}

QCoro::Task<ControlResult<ImageSendResult>>
ControlPlaneClient::sendImage(QString paneId, QList<ImageAttachment> images, QString text) const
{
    // The "base64" text is passed on as the attachment holds it; no encoding happens here.
    // `std::as_const` keeps the loop from detaching the shared list.
    JSONValue::Array encoded;
    encoded.reserve(images.size());
    for (const ImageAttachment &image : std::as_const(images))
        encoded.emplace_back(JSONObject{{u"base64"_s, image.base64}, {u"ext"_s, image.ext}});
    JSONObject args{
        {u"paneId"_s, paneId}, {u"images"_s, JSONValue(std::move(encoded))}, {u"text"_s, text}};
    return request<ImageSendResult>(u"send-image"_s, std::move(args));
}

QCoro::Task<ControlResult<TmuxSourceListResult>> ControlPlaneClient::tmuxSourceList() const
{
    return request<TmuxSourceListResult>(u"tmux-source-list"_s);
}

QCoro::Task<ControlResult<TmuxSourceSetResult>>
ControlPlaneClient::tmuxSourceSet(QString value) const
{
    return request<TmuxSourceSetResult>(u"tmux-source-set"_s, JSONObject{{u"value"_s, value}});
}

QCoro::Task<ControlResult<WindowResizeResult>>
ControlPlaneClient::resizeWindow(QString paneId, std::optional<int> cols) const
{
    // `cols` decides both keys: 120 sends "manual" with "cols" 120, and no value sends "auto"
    // without "cols". The number itself is passed on unchanged.
    JSONObject args{{u"paneId"_s, paneId}, {u"mode"_s, cols ? u"manual"_s : u"auto"_s}};
    if (cols)
        args.emplace(u"cols"_s, *cols);
    return request<WindowResizeResult>(u"resize-window"_s, std::move(args));
}

QCoro::Task<ControlResult<QString>> ControlPlaneClient::spawnShell() const
{
    const QCoro::Task<ControlResult<SpawnShellResult>> task =
        request<SpawnShellResult>(u"spawn-shell"_s);
    const ControlResult<SpawnShellResult> result = co_await task;
    co_return newPaneId(result, u"spawn-shell returned no paneId"_s);
}

QCoro::Task<ControlResult<QString>>
ControlPlaneClient::spawnStandaloneAgent(QString kind, std::optional<QString> agentRoot,
                                         std::optional<QString> goal) const
{
    JSONObject args{{u"model"_s, kind}, {u"solo"_s, true}};
    // Empty texts are treated like absent ones here, in contrast to `attachInfo`, which sends an
    // empty pane id as given.
    if (agentRoot && !agentRoot->isEmpty())
        args.emplace(u"agentRoot"_s, *agentRoot);
    if (goal && !goal->isEmpty())
        args.emplace(u"goal"_s, *goal);
    const QCoro::Task<ControlResult<SpawnAgentResult>> task =
        request<SpawnAgentResult>(u"spawn-agent"_s, std::move(args));
    const ControlResult<SpawnAgentResult> result = co_await task;
    // Must run before `newPaneId`, which knows only the fixed text and would hide the daemon's
    // reason. An "error" beside a usable answer is ignored, and a failed request skips this test
    // and is passed on by `newPaneId`.
    if (result && !(result->ok && result->paneId) && result->error)
        co_return std::unexpected(failed(*result->error));
    co_return newPaneId(result, u"spawn-agent returned no paneId"_s);
}

QCoro::Task<ControlResult<AttachInfoResult>>
ControlPlaneClient::attachInfo(std::optional<QString> paneId) const
{
    JSONObject args;
    if (paneId)
        args.emplace(u"paneId"_s, *paneId);
    const QCoro::Task<ControlResult<AttachInfoResult>> task =
        request<AttachInfoResult>(u"attach-info"_s, std::move(args));
    ControlResult<AttachInfoResult> result = co_await task;
    // A failed request does not enter this branch; it falls through and is returned with its own
    // error.
    if (result && !result->ok)
        co_return std::unexpected(failed(u"attach-info failed"_s));
    co_return result;
}

QCoro::Task<ControlResult<KillResult>> ControlPlaneClient::kill(QString paneId) const
{
    return request<KillResult>(u"kill"_s, JSONObject{{u"paneId"_s, paneId}});
}

QCoro::Task<ControlResult<CrewDisbandResult>> ControlPlaneClient::disbandCrew(QString project) const
{
    JSONObject args{{u"action"_s, u"disband"_s}, {u"project"_s, project}};
    return request<CrewDisbandResult>(u"crew"_s, std::move(args));
}

QCoro::Task<ControlResult<CrewRecoverManagerResult>>
ControlPlaneClient::recoverManager(QString target) const
{
    // The trimmed text is both tested and sent: "  api " goes out as "api", while a target of
    // blanks ends here before any request is made.
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty())
        co_return std::unexpected(failed(u"target must be a non-empty string"_s));
    JSONObject args{{u"action"_s, u"recover-manager"_s}, {u"target"_s, trimmed}};
    const QCoro::Task<ControlResult<CrewRecoverManagerResult>> task =
        request<CrewRecoverManagerResult>(u"crew"_s, std::move(args),
                                          CommandTimeouts::kRecoverManager);
    ControlResult<CrewRecoverManagerResult> result = co_await task;
    co_return result;
}

QCoro::Task<ControlResult<ControlRuntimeInfo>> ControlPlaneClient::runtimeInfo() const
{
    const QCoro::Task<ControlResult<ControlRuntimeInfo>> task =
        request<ControlRuntimeInfo>(u"runtime-info"_s);
    ControlResult<ControlRuntimeInfo> result = co_await task;
    // A daemon older than the command answers that it does not know it.
    if (!result && isLegacyRuntimeInfoFailure(result.error()))
        co_return std::unexpected(ControlRuntimeInfoError{});
    // Successes and all other failures, time-outs included, come back as they were.
    co_return result;
}

QCoro::Task<ControlResult<CrewWindowInventory>> ControlPlaneClient::crewWindowInventory() const
{
    return request<CrewWindowInventory>(QString(CrewWindowInventory::kCommand));
}

QCoro::Task<ControlResult<CrewWindowDeleteResult>>
ControlPlaneClient::deleteCrewWindow(CrewWindowEntry entry) const
{
    // Building the arguments is also the check whether the entry may be removed, so the request
    // must not be made from anything but this result.
    ControlResult<JSONObject> args = CrewWindowDelete::arguments(entry);
    if (!args)
        co_return std::unexpected(args.error());
    const QCoro::Task<ControlResult<CrewWindowDeleteResult>> task =
        request<CrewWindowDeleteResult>(QString(CrewWindowDelete::kCommand), std::move(*args));
    // `ok` is deliberately not tested, unlike in `attachInfo`: the caller receives a refusal as a
    // normal result and has to look at it.
    ControlResult<CrewWindowDeleteResult> result = co_await task;
    co_return result;
}

} // namespace ControlPlaneCore
