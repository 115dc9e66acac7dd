#include "LocalTaskTrace.h"

#include "ManagedRunDisplay.h"

#include <QJsonArray>

#include <span>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

// ManagedRun: a `ManagedRunDisplay` document, kept as it encodes again.
enum class Kind { Text, Integer, Boolean, ManagedRun, Record, List, Enum };

struct Field;

/// The listed members of one record.
using Schema = std::span<const Field>;

struct Field
{
    const char *key;
    Kind kind;
    bool required;
    Schema record = {};                      // Record, or the elements of a List of records
    Kind element = Kind::Text;               // the elements of a List
    std::span<const char *const> texts = {}; // Enum
};

constexpr const char *kRunStates[] = {"queued",    "assigning", "running",   "review",
                                      "succeeded", "failed",    "cancelled", "parked"};
constexpr const char *kDecisions[] = {"approve", "reject"};
constexpr const char *kStatuses[] = {"done", "not-done"};
constexpr const char *kRelations[] = {"origin", "supplement", "correction"};

constexpr Field kRequirement[] = {{"id", Kind::Text, true}, {"text", Kind::Text, true}};
constexpr Field kSnapshot[] = {{"brief", Kind::Text, true},
                               {"requirements", Kind::List, true, kRequirement, Kind::Record}};
constexpr Field kSource[] = {{"inputId", Kind::Text, true},
                             {"relation", Kind::Enum, true, {}, Kind::Text, kRelations}};
constexpr Field kRequest[] = {{"title", Kind::Text, true},
                              {"intentKind", Kind::Text, true},
                              {"sources", Kind::List, true, kSource, Kind::Record},
                              {"executionAuthorizationInputId", Kind::Text, true},
                              {"completionPolicy", Kind::Text, true}};
constexpr Field kTask[] = {{"id", Kind::Text, true},
                           {"revision", Kind::Integer, true},
                           {"request", Kind::Record, false, kRequest},
                           {"snapshot", Kind::Record, true, kSnapshot},
                           {"createdAt", Kind::Integer, true},
                           {"updatedAt", Kind::Integer, true}};
constexpr Field kExecutor[] = {{"agentId", Kind::Text, true},
                               {"sessionId", Kind::Text, false},
                               {"label", Kind::Text, true},
                               {"kind", Kind::Text, true}};
constexpr Field kResultRequirement[] = {{"id", Kind::Text, true},
                                        {"status", Kind::Enum, true, {}, Kind::Text, kStatuses},
                                        {"evidence", Kind::Text, true},
                                        {"reason", Kind::Text, false}};
constexpr Field kResult[] = {{"resultId", Kind::Text, true},
                             {"summary", Kind::Text, true},
                             {"artifacts", Kind::List, true, {}, Kind::Text},
                             {"requirements", Kind::List, true, kResultRequirement, Kind::Record}};
constexpr Field kReview[] = {{"decision", Kind::Enum, true, {}, Kind::Text, kDecisions},
                             {"evidence", Kind::Text, true}};
constexpr Field kRun[] = {{"id", Kind::Text, true},
                          {"taskId", Kind::Text, true},
                          {"taskRevision", Kind::Integer, true},
                          {"attempt", Kind::Integer, true},
                          {"version", Kind::Integer, true},
                          {"state", Kind::Enum, true, {}, Kind::Text, kRunStates},
                          {"authorityEpoch", Kind::Integer, true},
                          {"occupied", Kind::Boolean, true},
                          {"active", Kind::Boolean, true},
                          {"workingPane", Kind::Text, false},
                          {"executor", Kind::Record, false, kExecutor},
                          {"managed", Kind::ManagedRun, false},
                          {"snapshot", Kind::Record, true, kSnapshot},
                          {"result", Kind::Record, false, kResult},
                          {"review", Kind::Record, false, kReview},
                          {"createdAt", Kind::Integer, true},
                          {"updatedAt", Kind::Integer, true}};
constexpr Field kInputSource[] = {{"kind", Kind::Text, true},
                                  {"conversationId", Kind::Text, true},
                                  {"messageId", Kind::Text, true}};
constexpr Field kInput[] = {{"id", Kind::Text, true},
                            {"source", Kind::Record, true, kInputSource},
                            {"body", Kind::Text, true},
                            {"bodyHash", Kind::Text, true},
                            {"executionRequested", Kind::Boolean, true},
                            {"createdAt", Kind::Integer, true}};
constexpr Field kResolution[] = {{"id", Kind::Text, true},
                                 {"taskId", Kind::Text, true},
                                 {"taskRevision", Kind::Integer, true},
                                 {"runId", Kind::Text, true},
                                 {"resultId", Kind::Text, true},
                                 {"summary", Kind::Text, true},
                                 {"evidence", Kind::Text, true},
                                 {"resolvedBy", Kind::Record, true, kExecutor},
                                 {"createdAt", Kind::Integer, true},
                                 {"managedRun", Kind::Record, false, kRun}};

std::expected<QJsonValue, QString> checked(const QJsonValue &value, Kind kind, const Field &field,
                                           const QString &where);

/// The canonical object of `value` by `schema`: its listed members, absent ones left out.
std::expected<QJsonObject, QString> canonicalRecord(const QJsonValue &value, Schema schema,
                                                    const QString &where)
{
    if (!value.isObject())
        return std::unexpected(where + u" is not an object"_s);
    const QJsonObject object = value.toObject();
    QJsonObject canonical;
    for (const Field &field : schema) {
        const QString key = QString::fromLatin1(field.key);
        const QJsonValue member = object.value(key);
        const QString path = where + u'.' + key;
        if (member.isUndefined() || member.isNull()) {
            if (field.required)
                return std::unexpected(path + u" is missing"_s);
            continue;
        }
        auto kept = checked(member, field.kind, field, path);
        if (!kept)
            return std::unexpected(kept.error());
        canonical.insert(key, *kept);
    }
    return canonical;
}

std::expected<QJsonValue, QString> checked(const QJsonValue &value, Kind kind, const Field &field,
                                           const QString &where)
{
    switch (kind) {
    case Kind::Text:
        if (value.isString())
            return value;
        return std::unexpected(where + u" is not a string"_s);
    case Kind::Integer:
        if (jsonInteger(value))
            return value;
        return std::unexpected(where + u" is not an integer"_s);
    case Kind::Boolean:
        if (value.isBool())
            return value;
        return std::unexpected(where + u" is not a boolean"_s);
    case Kind::ManagedRun: {
        const Decoded<ManagedRunDisplay> display = ManagedRunDisplay::fromJson(value);
        if (!display)
            return std::unexpected(where + u": "_s + display.error().description);
        return QJsonValue(display->toJson());
    }
    case Kind::Enum:
        for (const char *text : field.texts) {
            if (value.isString() && value.toString() == QLatin1StringView(text))
                return value;
        }
        return std::unexpected(where + u" is not one of its values"_s);
    case Kind::Record: {
        auto record = canonicalRecord(value, field.record, where);
        if (!record)
            return std::unexpected(record.error());
        return QJsonValue(*record);
    }
    case Kind::List: {
        if (!value.isArray())
            return std::unexpected(where + u" is not an array"_s);
        QJsonArray list;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString item = u"%1[%2]"_s.arg(where).arg(i);
            if (field.element == Kind::Record) {
                auto element = canonicalRecord(array.at(i), field.record, item);
                if (!element)
                    return std::unexpected(element.error());
                list.append(*element);
                continue;
            }
            auto element = checked(array.at(i), field.element, field, item);
            if (!element)
                return std::unexpected(element.error());
            list.append(*element);
        }
        return QJsonValue(list);
    }
    }
    return std::unexpected(where + u" has no rule"_s);
}

Decoded<QJsonObject> canonicalOf(const QJsonValue &value, Schema schema, const char *record)
{
    auto canonical = canonicalRecord(value, schema, QString::fromLatin1(record));
    if (!canonical)
        return std::unexpected(DecodeError{canonical.error()});
    return *canonical;
}

template <typename T> Decoded<QList<T>> listOf(const QJsonObject &view, const char *key)
{
    const QJsonValue value = view.value(QLatin1StringView(key));
    if (!value.isArray())
        return std::unexpected(
            DecodeError{u"LocalTaskTraceView.%1 is missing or not an array"_s.arg(key)});
    QList<T> items;
    for (const QJsonValue &element : value.toArray()) {
        Decoded<T> item = T::fromJson(element);
        if (!item)
            return std::unexpected(item.error());
        items.append(std::move(*item));
    }
    return items;
}

/// Step of the merge for tasks and runs: keep the higher revision; an equal one must match.
template <typename T, typename Order>
bool foldVersioned(std::map<QString, T> &stored, const T &incoming, Order order)
{
    const auto found = stored.find(incoming.id);
    if (found == stored.end() || order(incoming) > order(found->second)) {
        stored.insert_or_assign(incoming.id, incoming);
        return true;
    }
    if (order(incoming) < order(found->second))
        return true;
    return found->second == incoming;
}

/// Step of the merge for inputs and resolutions: published once, never changed.
template <typename T> bool foldOnce(std::map<QString, T> &stored, const T &incoming)
{
    const auto [found, added] = stored.emplace(incoming.id, incoming);
    return added || found->second == incoming;
}

} // namespace

Decoded<LocalTaskTraceTask> LocalTaskTraceTask::fromJson(const QJsonValue &value)
{
    auto canonical = canonicalOf(value, kTask, "LocalTaskTraceTask");
    if (!canonical)
        return std::unexpected(canonical.error());
    return LocalTaskTraceTask{canonical->value("id"_L1).toString(),
                              canonical->value("revision"_L1).toInteger(), *canonical};
}

Decoded<LocalTaskTraceRun> LocalTaskTraceRun::fromJson(const QJsonValue &value)
{
    auto canonical = canonicalOf(value, kRun, "LocalTaskTraceRun");
    if (!canonical)
        return std::unexpected(canonical.error());
    return LocalTaskTraceRun{canonical->value("id"_L1).toString(),
                             canonical->value("version"_L1).toInteger(),
                             canonical->value("authorityEpoch"_L1).toInteger(), *canonical};
}

bool LocalTaskTraceRun::isExecutionReviewApproved(const LocalTaskTraceTask &task) const
{
    return canonical.value("taskId"_L1).toString() == task.id &&
           canonical.value("taskRevision"_L1).toInteger() == task.revision &&
           canonical.value("result"_L1).isObject() &&
           canonical.value("state"_L1) == "succeeded"_L1 &&
           canonical.value("review"_L1).toObject().value("decision"_L1) == "approve"_L1;
}

bool LocalTaskTraceRun::hasHistoricalResult(const LocalTaskTraceTask &task) const
{
    return canonical.value("taskId"_L1).toString() == task.id &&
           canonical.value("taskRevision"_L1).toInteger() < task.revision &&
           canonical.value("result"_L1).isObject();
}

Decoded<LocalTaskTraceInput> LocalTaskTraceInput::fromJson(const QJsonValue &value)
{
    auto canonical = canonicalOf(value, kInput, "LocalTaskTraceInput");
    if (!canonical)
        return std::unexpected(canonical.error());
    return LocalTaskTraceInput{canonical->value("id"_L1).toString(), *canonical};
}

Decoded<LocalTaskTraceResolution> LocalTaskTraceResolution::fromJson(const QJsonValue &value)
{
    auto canonical = canonicalOf(value, kResolution, "LocalTaskTraceResolution");
    if (!canonical)
        return std::unexpected(canonical.error());
    return LocalTaskTraceResolution{canonical->value("id"_L1).toString(), *canonical};
}

Decoded<LocalTaskTraceView> LocalTaskTraceView::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(DecodeError{u"LocalTaskTraceView is not an object"_s});
    const QJsonObject object = value.toObject();
    LocalTaskTraceView view;
    auto tasks = listOf<LocalTaskTraceTask>(object, "tasks");
    auto runs = listOf<LocalTaskTraceRun>(object, "runs");
    auto inputs = listOf<LocalTaskTraceInput>(object, "inputs");
    auto resolutions = listOf<LocalTaskTraceResolution>(object, "resolutions");
    for (const DecodeError *error :
         {tasks ? nullptr : &tasks.error(), runs ? nullptr : &runs.error(),
          inputs ? nullptr : &inputs.error(), resolutions ? nullptr : &resolutions.error()}) {
        if (error)
            return std::unexpected(*error);
    }
    view.tasks = std::move(*tasks);
    view.runs = std::move(*runs);
    view.inputs = std::move(*inputs);
    view.resolutions = std::move(*resolutions);
    return view;
}

std::expected<void, LocalTaskTraceProjection::MergeError>
LocalTaskTraceProjection::merge(const LocalTaskTraceView &view, const LocalTaskTraceScope &scope)
{
    if (scope != m_scope)
        return std::unexpected(MergeError::ScopeMismatch);
    for (const LocalTaskTraceRun &run : view.runs) {
        if (run.authorityEpoch != m_scope.authorityEpoch)
            return std::unexpected(MergeError::EpochMismatch);
    }
    auto tasks = m_tasks;
    auto runs = m_runs;
    auto inputs = m_inputs;
    auto resolutions = m_resolutions;
    for (const LocalTaskTraceTask &task : view.tasks) {
        if (!foldVersioned(tasks, task, [](const LocalTaskTraceTask &t) { return t.revision; }))
            return std::unexpected(MergeError::ConflictingVersion);
    }
    for (const LocalTaskTraceRun &run : view.runs) {
        if (!foldVersioned(runs, run, [](const LocalTaskTraceRun &r) { return r.version; }))
            return std::unexpected(MergeError::ConflictingVersion);
    }
    for (const LocalTaskTraceInput &input : view.inputs) {
        if (!foldOnce(inputs, input))
            return std::unexpected(MergeError::ConflictingVersion);
    }
    for (const LocalTaskTraceResolution &resolution : view.resolutions) {
        if (!foldOnce(resolutions, resolution))
            return std::unexpected(MergeError::ConflictingVersion);
    }
    m_tasks = std::move(tasks);
    m_runs = std::move(runs);
    m_inputs = std::move(inputs);
    m_resolutions = std::move(resolutions);
    return {};
}

} // namespace BrivaneCore
