/*
 * Turns the pane roster records into JSON and back, and compares them field by field. On reading,
 * a `JsonReader` wraps the value, takes each key in turn and lets `finish` produce either the
 * record or a failure, so callers see no half-read record. Writing is the mirror image, built on
 * plain inserts for required fields and `putOptional` for the others. Comparison goes through one
 * `fieldsOf` list per record, which `sameFields` walks in pairs. Each field therefore stands in
 * three places here, its `fieldsOf`, `fromJson` and `toJson`, and a new one must be added to all
 * three.
 */
#include "PaneEntry.h"

#include <cstddef>
#include <tuple>
#include <utility>

namespace ControlPlaneCore {

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::putOptional;

namespace {

// Lets a literal such as "paneId"_key serve as a JSON key without allocating a string. The view
// only points at the literal, which lives as long as the program, so it cannot dangle. Each byte
// counts as one Latin-1 character, so keys must stay within ASCII to match UTF-8 written
// elsewhere.
constexpr QLatin1StringView operator""_key(const char *text, std::size_t size)
{
    return QLatin1StringView(text, qsizetype(size));
}

// Canonically equivalent texts have the same composed form; the plain comparison first spares
// the normalization for the common case of identical texts.
bool sameText(const QString &a, const QString &b)
{
    // For example, "é" as U+00E9 and as "e" plus U+0301 differ in the first comparison, then both
    // compose to U+00E9 and count as equal. Case and surrounding blanks still make a difference.
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Being no template, this overload wins over the generic one below for strings. Without it,
// strings would be compared code unit by code unit and the canonical equivalence would be lost.
bool sameField(const QString &a, const QString &b)
{
    return sameText(a, b);
}

// Needed beside the plain string overload because the `==` of `std::optional` would use the exact
// `==` of `QString`. An absent text and a present but empty one are different.
bool sameField(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both sides have the same presence here, so an absent `a` means both are absent and equal;
    // otherwise both can be dereferenced.
    return !a || sameText(*a, *b);
}

// Numbers, flags and nested records (which apply the text rule themselves).
template <typename T> bool sameField(const T &a, const T &b)
{
    // Doubles are compared exactly, with no tolerance. An optional record is equal when both are
    // absent, or when both are present and the record's own `operator==` agrees.
    return a == b;
}

// Expands to one `sameField` call per tuple position joined by `&&`, so it stops at the first pair
// that differs. Overload resolution picks the text or the generic comparison for each position at
// compile time.
template <typename Tuple, std::size_t... I>
bool sameFields(const Tuple &a, const Tuple &b, std::index_sequence<I...>)
{
    return (sameField(std::get<I>(a), std::get<I>(b)) && ...);
}

// Accepts just tuples of const references with the same field types, which is what `fieldsOf`
// returns for two const records of one type. Supplies the positions 0 to n-1 for the overload
// above.
template <typename... Fields>
bool sameFields(const std::tuple<const Fields &...> &a, const std::tuple<const Fields &...> &b)
{
    return sameFields(a, b, std::index_sequence_for<Fields...>{});
}

// Lists the members that equality looks at, as references and not copies, so the tuple must not
// outlive the record. A member left out here would still compile, but differences in it would go
// unnoticed.
auto fieldsOf(const PaneHealthAlert &a)
{
    return std::tie(a.level, a.reason, a.summary, a.message, a.since);
}

auto fieldsOf(const AssignmentRow &a)
{
    return std::tie(a.paneId, a.crewId, a.task, a.state, a.assignedAt, a.queuePos);
}

// The return type is deduced, so these helpers have to be defined before the operators that call
// them.
auto fieldsOf(const CrewRow &c)
{
    return std::tie(c.crewId, c.project, c.managerPaneId, c.lifecycle, c.createdBy, c.createdAt);
}

auto fieldsOf(const PaneLabelRow &l)
{
    return std::tie(l.paneId, l.role, l.customName, l.topicTag);
}

// Holds fast-changing values such as `contextPct` next to identity such as `paneId`, so two
// reports of the same pane are unequal as soon as any one of them moves. To ask whether two
// entries mean the same pane, compare `paneId` and not the whole entry.
auto fieldsOf(const PaneEntry &e)
{
    return std::tie(e.memberStatus, e.paneId, e.label, e.registeredAt, e.sessionName, e.windowIndex,
                    e.windowId, e.windowName, e.windowKind, e.soloWindow, e.groupCreatedAt,
                    e.paneIndex, e.paneTitle, e.cwdBasename, e.cmd, e.topicPreview, e.paneWidth,
                    e.crewTagId, e.crewTagRole, e.crewTagManagerPaneId, e.crewTagPresent, e.role,
                    e.crewId, e.crewDisplayName, e.teamSummary, e.crewProject, e.managerModel,
                    e.crewCreatedAt, e.contextPct, e.model, e.modelLabel, e.modelReason,
                    e.modelObservation, e.modelSource, e.task, e.displayTitle, e.displayState,
                    e.unavailableReason, e.healthAlert, e.load, e.statusConfidence, e.crewAlert,
                    e.crewAlertSummary, e.fdaBlockedPath, e.assignment, e.crew, e.paneLabel,
                    e.takeoverHomeWindowId, e.agentKind, e.agentStatus, e.tmuxSocket,
                    e.tmuxServerGeneration, e.tmuxEpoch, e.paneDead);
}

// Gives back the trimmed text, or nothing when the text is absent or only white space: "  disk
// full " becomes "disk full", while "   " becomes absent. A present result is therefore never
// empty.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// A blank `summary` does not hide the message: with `summary` "  " and `message` " Disk full " the
// result is "Disk full". The stored fields keep their original blanks, so `toJson` and equality
// are unaffected by the trimming.
std::optional<QString> PaneHealthAlert::displaySummary() const
{
    // Tests whether a text is present, not its content; `nonBlank` has already turned blank text
    // into absence.
    if (auto text = nonBlank(summary))
        return text;
    return nonBlank(message);
}

// No key is required, so an empty JSON object gives an alert with all five fields absent.
Decoded<PaneHealthAlert> PaneHealthAlert::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "PaneHealthAlert"_key);
    PaneHealthAlert alert;
    alert.level = reader.optionalString("level"_key);
    alert.reason = reader.optionalString("reason"_key);
    alert.summary = reader.optionalString("summary"_key);
    alert.message = reader.optionalString("message"_key);
    alert.since = reader.optionalDouble("since"_key);
    // The reads above are not checked one by one: the reader remembers a failure and `finish`
    // decides whether the filled record is handed out.
    return reader.finish(std::move(alert));
}

// An alert with nothing set becomes an empty object, which `fromJson` reads back as an equal
// alert.
QJsonObject PaneHealthAlert::toJson() const
{
    QJsonObject object;
    putOptional(object, "level"_key, level);
    putOptional(object, "reason"_key, reason);
    putOptional(object, "summary"_key, summary);
    putOptional(object, "message"_key, message);
    putOptional(object, "since"_key, since);
    return object;
}

// Compares the stored texts, not what is displayed: summaries "x" and " x" show the same text but
// make the alerts unequal.
bool PaneHealthAlert::operator==(const PaneHealthAlert &other) const
{
    return sameFields(fieldsOf(*this), fieldsOf(other));
}

// Only `crewId` may be missing. A row without "queuePos" fails instead of quietly taking the
// member's default 0, which would look like a real position.
Decoded<AssignmentRow> AssignmentRow::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "AssignmentRow"_key);
    AssignmentRow row;
    row.paneId = reader.requiredString("paneId"_key);
    row.crewId = reader.optionalString("crewId"_key);
    row.task = reader.requiredString("task"_key);
    row.state = reader.requiredString("state"_key);
    row.assignedAt = reader.requiredDouble("assignedAt"_key);
    row.queuePos = reader.requiredInt64("queuePos"_key);
    return reader.finish(std::move(row));
}

// Required fields are written whatever they hold, so a default-constructed row gives empty strings
// and zeros. That keeps every key `fromJson` insists on present in the output.
QJsonObject AssignmentRow::toJson() const
{
    QJsonObject object;
    object.insert("paneId"_key, paneId);
    putOptional(object, "crewId"_key, crewId);
    object.insert("task"_key, task);
    object.insert("state"_key, state);
    object.insert("assignedAt"_key, assignedAt);
    object.insert("queuePos"_key, queuePos);
    return object;
}

bool AssignmentRow::operator==(const AssignmentRow &other) const
{
    return sameFields(fieldsOf(*this), fieldsOf(other));
}

// There are no optional reads, so a single missing or null key is enough to reject the crew
// record.
Decoded<CrewRow> CrewRow::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "CrewRow"_key);
    CrewRow row;
    row.crewId = reader.requiredString("crewId"_key);
    row.project = reader.requiredString("project"_key);
    row.managerPaneId = reader.requiredString("managerPaneId"_key);
    row.lifecycle = reader.requiredString("lifecycle"_key);
    row.createdBy = reader.requiredString("createdBy"_key);
    row.createdAt = reader.requiredDouble("createdAt"_key);
    return reader.finish(std::move(row));
}

// With no optional members, the object has the same six keys for every row.
QJsonObject CrewRow::toJson() const
{
    QJsonObject object;
    object.insert("crewId"_key, crewId);
    object.insert("project"_key, project);
    object.insert("managerPaneId"_key, managerPaneId);
    object.insert("lifecycle"_key, lifecycle);
    object.insert("createdBy"_key, createdBy);
    object.insert("createdAt"_key, createdAt);
    return object;
}

bool CrewRow::operator==(const CrewRow &other) const
{
    return sameFields(fieldsOf(*this), fieldsOf(other));
}

// Only the pane id is required, so a row without a single label is valid. In a `PaneEntry` that is
// a different value from having no `paneLabel` at all.
Decoded<PaneLabelRow> PaneLabelRow::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "PaneLabelRow"_key);
    PaneLabelRow row;
    row.paneId = reader.requiredString("paneId"_key);
    row.role = reader.optionalString("role"_key);
    row.customName = reader.optionalString("customName"_key);
    row.topicTag = reader.optionalString("topicTag"_key);
    return reader.finish(std::move(row));
}

QJsonObject PaneLabelRow::toJson() const
{
    QJsonObject object;
    object.insert("paneId"_key, paneId);
    putOptional(object, "role"_key, role);
    putOptional(object, "customName"_key, customName);
    putOptional(object, "topicTag"_key, topicTag);
    return object;
}

bool PaneLabelRow::operator==(const PaneLabelRow &other) const
{
    return sameFields(fieldsOf(*this), fieldsOf(other));
}

// Thirteen fields are required, the last of them `paneWidth`; everything read after it is
// optional. The reads follow the order of the members in the struct, which makes a forgotten field
// easier to spot.
Decoded<PaneEntry> PaneEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "PaneEntry"_key);
    PaneEntry e;
    // Never fails the record; on a reader that already failed the object is empty.
    e.memberStatus = DesktopIsolationCore::MemberStatusField::readFrom(reader.object());
    e.paneId = reader.requiredString("paneId"_key);
    e.label = reader.requiredString("label"_key);
    e.registeredAt = reader.requiredDouble("registeredAt"_key);
    e.sessionName = reader.requiredString("sessionName"_key);
    e.windowIndex = reader.requiredInt64("windowIndex"_key);
    e.windowId = reader.requiredString("windowId"_key);
    e.windowName = reader.requiredString("windowName"_key);
    e.windowKind = reader.optionalString("windowKind"_key);
    // An optional flag has three states: true, false and not reported. Callers must not take
    // absence for false without deciding to.
    e.soloWindow = reader.optionalBool("soloWindow"_key);
    e.groupCreatedAt = reader.optionalDouble("groupCreatedAt"_key);
    e.paneIndex = reader.requiredInt64("paneIndex"_key);
    e.paneTitle = reader.requiredString("paneTitle"_key);
    e.cwdBasename = reader.requiredString("cwdBasename"_key);
    e.cmd = reader.requiredString("cmd"_key);
    e.topicPreview = reader.requiredString("topicPreview"_key);
    e.paneWidth = reader.requiredInt64("paneWidth"_key);
    e.crewTagId = reader.optionalString("crewTagId"_key);
    e.crewTagRole = reader.optionalString("crewTagRole"_key);
    e.crewTagManagerPaneId = reader.optionalString("crewTagManagerPaneId"_key);
    e.crewTagPresent = reader.optionalBool("crewTagPresent"_key);
    // This role, `crewTagRole` and the role inside `paneLabel` come from separate keys and are
    // kept as received. Nothing here reconciles them, and the same goes for `crewId`, `crewTagId`
    // and the crew ids in the nested records.
    e.role = reader.optionalString("role"_key);
    e.crewId = reader.optionalString("crewId"_key);
    e.crewDisplayName = reader.optionalString("crewDisplayName"_key);
    e.teamSummary = reader.optional<BrivaneCore::TeamSummary>("teamSummary"_key);
    e.crewProject = reader.optionalString("crewProject"_key);
    e.managerModel = reader.optionalString("managerModel"_key);
    e.crewCreatedAt = reader.optionalDouble("crewCreatedAt"_key);
    e.contextPct = reader.optionalDouble("contextPct"_key);
    e.model = reader.optionalString("model"_key);
    e.modelLabel = reader.optionalString("modelLabel"_key);
    e.modelReason = reader.optionalString("modelReason"_key);
    e.modelObservation = reader.optionalString("modelObservation"_key);
    e.modelSource = reader.optionalString("modelSource"_key);
    e.task = reader.optionalString("task"_key);
    e.displayTitle = reader.optionalString("displayTitle"_key);
    e.displayState = reader.optionalString("displayState"_key);
    e.unavailableReason = reader.optionalString("unavailableReason"_key);
    // Nested records are read by type and have required keys of their own, checked apart from
    // those of the pane.
    e.healthAlert = reader.optional<PaneHealthAlert>("healthAlert"_key);
    e.load = reader.optionalString("load"_key);
    e.statusConfidence = reader.optionalString("statusConfidence"_key);
    e.crewAlert = reader.optionalString("crewAlert"_key);
    e.crewAlertSummary = reader.optionalString("crewAlertSummary"_key);
    e.fdaBlockedPath = reader.optionalString("fdaBlockedPath"_key);
    e.assignment = reader.optional<AssignmentRow>("assignment"_key);
    e.crew = reader.optional<CrewRow>("crew"_key);
    e.paneLabel = reader.optional<PaneLabelRow>("paneLabel"_key);
    e.takeoverHomeWindowId = reader.optionalString("takeoverHomeWindowId"_key);
    e.agentKind = reader.optionalString("agentKind"_key);
    e.agentStatus = reader.optionalString("agentStatus"_key);
    e.tmuxSocket = reader.optionalString("tmuxSocket"_key);
    e.tmuxServerGeneration = reader.optionalString("tmuxServerGeneration"_key);
    e.tmuxEpoch = reader.optionalString("tmuxEpoch"_key);
    e.paneDead = reader.optionalBool("paneDead"_key);
    // The entry is moved, not copied, into the result, so `e` must not be used after this call.
    return reader.finish(std::move(e));
}

// `QJsonObject` keeps its keys sorted, so the order of the inserts does not show in the output. It
// follows `fromJson` to let the two be compared line by line.
QJsonObject PaneEntry::toJson() const
{
    QJsonObject o;
    // The status field writes itself into the object instead of going through `putOptional`, just
    // as it reads itself from the whole object in `fromJson`.
    memberStatus.writeTo(o);
    o.insert("paneId"_key, paneId);
    o.insert("label"_key, label);
    o.insert("registeredAt"_key, registeredAt);
    o.insert("sessionName"_key, sessionName);
    o.insert("windowIndex"_key, windowIndex);
    o.insert("windowId"_key, windowId);
    o.insert("windowName"_key, windowName);
    putOptional(o, "windowKind"_key, windowKind);
    putOptional(o, "soloWindow"_key, soloWindow);
    putOptional(o, "groupCreatedAt"_key, groupCreatedAt);
    o.insert("paneIndex"_key, paneIndex);
    o.insert("paneTitle"_key, paneTitle);
    o.insert("cwdBasename"_key, cwdBasename);
    o.insert("cmd"_key, cmd);
    o.insert("topicPreview"_key, topicPreview);
    o.insert("paneWidth"_key, paneWidth);
    putOptional(o, "crewTagId"_key, crewTagId);
    putOptional(o, "crewTagRole"_key, crewTagRole);
    putOptional(o, "crewTagManagerPaneId"_key, crewTagManagerPaneId);
    putOptional(o, "crewTagPresent"_key, crewTagPresent);
    putOptional(o, "role"_key, role);
    putOptional(o, "crewId"_key, crewId);
    putOptional(o, "crewDisplayName"_key, crewDisplayName);
    putOptional(o, "teamSummary"_key, teamSummary);
    putOptional(o, "crewProject"_key, crewProject);
    putOptional(o, "managerModel"_key, managerModel);
    putOptional(o, "crewCreatedAt"_key, crewCreatedAt);
    putOptional(o, "contextPct"_key, contextPct);
    putOptional(o, "model"_key, model);
    putOptional(o, "modelLabel"_key, modelLabel);
    putOptional(o, "modelReason"_key, modelReason);
    putOptional(o, "modelObservation"_key, modelObservation);
    putOptional(o, "modelSource"_key, modelSource);
    putOptional(o, "task"_key, task);
    putOptional(o, "displayTitle"_key, displayTitle);
    putOptional(o, "displayState"_key, displayState);
    putOptional(o, "unavailableReason"_key, unavailableReason);
    putOptional(o, "healthAlert"_key, healthAlert);
    putOptional(o, "load"_key, load);
    putOptional(o, "statusConfidence"_key, statusConfidence);
    putOptional(o, "crewAlert"_key, crewAlert);
    putOptional(o, "crewAlertSummary"_key, crewAlertSummary);
    putOptional(o, "fdaBlockedPath"_key, fdaBlockedPath);
    putOptional(o, "assignment"_key, assignment);
    putOptional(o, "crew"_key, crew);
    putOptional(o, "paneLabel"_key, paneLabel);
    putOptional(o, "takeoverHomeWindowId"_key, takeoverHomeWindowId);
    putOptional(o, "agentKind"_key, agentKind);
    putOptional(o, "agentStatus"_key, agentStatus);
    putOptional(o, "tmuxSocket"_key, tmuxSocket);
    putOptional(o, "tmuxServerGeneration"_key, tmuxServerGeneration);
    putOptional(o, "tmuxEpoch"_key, tmuxEpoch);
    putOptional(o, "paneDead"_key, paneDead);
    return o;
}

// Also descends into the nested alert, assignment, crew and label records, so a changed `queuePos`
// inside `assignment` makes two panes unequal.
bool PaneEntry::operator==(const PaneEntry &other) const
{
    return sameFields(fieldsOf(*this), fieldsOf(other));
}

} // namespace ControlPlaneCore
