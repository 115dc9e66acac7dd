#include "ManagedRunDisplay.h"

#include <QJsonArray>
#include <QSet>

#include <array>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

using Stage = ManagedRunDisplay::Stage;
using Resource = ManagedRunDisplay::Resource;
using Readiness = ManagedRunDisplay::Resource::Readiness;

constexpr qsizetype kMaxIdentifier = 256;
constexpr qsizetype kMaxResources = 64;
constexpr qsizetype kMaxLabel = 1000;
const QString kInvalidStage = u"Invalid managed stage"_s;
const QString kInvalidDisplay = u"Invalid managed run display"_s;

// The texts of each enumeration, in the order of its values.
constexpr std::array kPurposes{"execution", "review"};
constexpr std::array kStageStates{"intent", "running", "ended", "unknown"};
constexpr std::array kOutcomes{"completed", "failed", "interrupted"};
constexpr std::array kSlotStates{"reserved", "released", "unknown"};
constexpr std::array kResourceStates{"intent",  "running", "ready",  "stopping",
                                     "stopped", "failed",  "unknown"};
constexpr std::array kReadinessKinds{"http", "tcp"};

template <typename E, std::size_t N>
std::optional<E> enumOf(JsonReader &reader, QLatin1StringView key,
                        const std::array<const char *, N> &texts, bool required)
{
    const std::optional<QString> text =
        required ? std::optional(reader.requiredString(key)) : reader.optionalString(key);
    if (reader.failed() || !text)
        return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        if (*text == QLatin1StringView(texts[i]))
            return E(i);
    }
    reader.fail(u"%1 is not one of its values"_s.arg(key));
    return std::nullopt;
}

template <typename E, std::size_t N>
QString textOf(E value, const std::array<const char *, N> &texts)
{
    return QString::fromLatin1(texts[std::size_t(value)]);
}

bool isIdentifier(const QString &text)
{
    return !text.isEmpty() && text.size() <= kMaxIdentifier && !text.contains(QChar(u'\0'));
}

bool isConfigHash(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return bytes.size() == 64 && std::ranges::all_of(bytes, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool resourceFollowsTheRules(const Resource &resource)
{
    return !resource.resourceId.isEmpty() && resource.revision >= 1 && !resource.label.isEmpty() &&
           resource.label.size() <= kMaxLabel && resource.retention == u"retained-unknown"_s &&
           (!resource.readiness || resource.readiness->observedAt >= 0);
}

} // namespace

Decoded<Stage> Stage::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ManagedRunDisplay.Stage"_L1);
    Stage stage;
    stage.operationId = reader.requiredString("operationId"_L1);
    stage.instanceId = reader.requiredString("instanceId"_L1);
    stage.purpose = enumOf<Purpose>(reader, "purpose"_L1, kPurposes, true).value_or(Purpose{});
    stage.roleId = reader.requiredString("roleId"_L1);
    stage.state = enumOf<State>(reader, "state"_L1, kStageStates, true).value_or(State{});
    stage.nativeOutcome = enumOf<Outcome>(reader, "nativeOutcome"_L1, kOutcomes, false);
    stage.slotId = reader.requiredString("slotId"_L1);
    stage.slotRevision = reader.requiredInt64("slotRevision"_L1);
    stage.slotState =
        enumOf<SlotState>(reader, "slotState"_L1, kSlotStates, false).value_or(SlotState::Unknown);
    if (!reader.failed() &&
        (!isIdentifier(stage.operationId) || !isIdentifier(stage.instanceId) ||
         !isIdentifier(stage.roleId) || !isIdentifier(stage.slotId) || stage.slotRevision < 1 ||
         (stage.state == State::Ended && !stage.nativeOutcome)))
        reader.fail(kInvalidStage);
    return reader.finish(std::move(stage));
}

QJsonObject Stage::toJson() const
{
    QJsonObject object{{u"operationId"_s, operationId},
                       {u"instanceId"_s, instanceId},
                       {u"purpose"_s, textOf(purpose, kPurposes)},
                       {u"roleId"_s, roleId},
                       {u"state"_s, textOf(state, kStageStates)}};
    if (nativeOutcome)
        object.insert(u"nativeOutcome"_s, textOf(*nativeOutcome, kOutcomes));
    object.insert(u"slotId"_s, slotId);
    object.insert(u"slotRevision"_s, slotRevision);
    object.insert(u"slotState"_s, textOf(slotState, kSlotStates));
    return object;
}

Decoded<Readiness> Readiness::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ManagedRunDisplay.Resource.Readiness"_L1);
    Readiness readiness;
    readiness.kind = enumOf<Kind>(reader, "kind"_L1, kReadinessKinds, true).value_or(Kind{});
    readiness.observedAt = reader.requiredInt64("observedAt"_L1);
    return reader.finish(readiness);
}

QJsonObject Readiness::toJson() const
{
    return {{u"kind"_s, textOf(kind, kReadinessKinds)}, {u"observedAt"_s, observedAt}};
}

Decoded<Resource> Resource::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ManagedRunDisplay.Resource"_L1);
    Resource resource;
    resource.resourceId = reader.requiredString("resourceId"_L1);
    resource.revision = reader.requiredInt64("revision"_L1);
    resource.state = enumOf<State>(reader, "state"_L1, kResourceStates, true).value_or(State{});
    resource.label = reader.requiredString("label"_L1);
    resource.requirementId = reader.optionalString("requirementId"_L1);
    resource.readiness = reader.optional<Readiness>("readiness"_L1);
    resource.retention = reader.requiredString("retention"_L1);
    return reader.finish(std::move(resource));
}

QJsonObject Resource::toJson() const
{
    QJsonObject object{{u"resourceId"_s, resourceId},
                       {u"revision"_s, revision},
                       {u"state"_s, textOf(state, kResourceStates)},
                       {u"label"_s, label}};
    if (requirementId)
        object.insert(u"requirementId"_s, *requirementId);
    if (readiness)
        object.insert(u"readiness"_s, readiness->toJson());
    object.insert(u"retention"_s, retention);
    return object;
}

Decoded<ManagedRunDisplay> ManagedRunDisplay::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "ManagedRunDisplay"_L1);
    ManagedRunDisplay display;
    display.schema = reader.requiredString("schema"_L1);
    display.backend = reader.requiredString("backend"_L1);
    display.backendConfigHash = reader.requiredString("backendConfigHash"_L1);
    display.execution = reader.optional<Stage>("execution"_L1);
    display.review = reader.optional<Stage>("review"_L1);
    display.resourceDisposition = reader.requiredString("resourceDisposition"_L1);
    display.resources = reader.requiredList<Resource>("resources"_L1);
    if (reader.failed())
        return reader.finish(std::move(display));
    QSet<QString> ids;
    for (const Resource &resource : std::as_const(display.resources))
        ids.insert(resource.resourceId);
    const bool follows =
        display.schema == u"managed_run_display.v1"_s &&
        display.backend == u"managed-instance.v1"_s && isConfigHash(display.backendConfigHash) &&
        (!display.execution || display.execution->purpose == Stage::Purpose::Execution) &&
        (!display.review || display.review->purpose == Stage::Purpose::Review) &&
        display.resourceDisposition == u"retained-unknown"_s &&
        display.resources.size() <= kMaxResources && ids.size() == display.resources.size() &&
        std::ranges::all_of(display.resources, resourceFollowsTheRules);
    if (!follows)
        reader.fail(kInvalidDisplay);
    return reader.finish(std::move(display));
}

QJsonObject ManagedRunDisplay::toJson() const
{
    QJsonObject object{{u"schema"_s, schema},
                       {u"backend"_s, backend},
                       {u"backendConfigHash"_s, backendConfigHash}};
    if (execution)
        object.insert(u"execution"_s, execution->toJson());
    if (review)
        object.insert(u"review"_s, review->toJson());
    object.insert(u"resourceDisposition"_s, resourceDisposition);
    QJsonArray list;
    for (const Resource &resource : resources)
        list.append(resource.toJson());
    object.insert(u"resources"_s, list);
    return object;
}

} // namespace BrivaneCore
