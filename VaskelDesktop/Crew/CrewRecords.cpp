/*
 * Converts roster, registry, pane status, router and acknowledgement records from JSON, writes
 * roster records back, and derives titles, worker counts and add limits from a roster entry. The
 * object decoders share one pattern: wrap the value in a JsonReader, fill a record key by key, and
 * let finish decide between record and error. For a startup snapshot, encoded turns the crews and
 * the save time into bytes, and recentSnapshotCrews takes those bytes back through the snapshot,
 * crew and member decoders, giving crews only while they are recent enough. A field added to a
 * roster record needs a line in both its fromJson and its toJson, or it is lost between the two.
 */
#include "CrewRecords.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;
using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::putOptional;

namespace VaskelDesktop {

namespace {

// Counted in UTF-16 code units, as QString::left does, so a character outside the Basic
// Multilingual Plane uses up two.
constexpr qsizetype kCeoNameLength = 40;
// Compared with the size of the member list, so each entry in it counts, whatever its role.
constexpr int kMemberLimit = 11;
constexpr int kCeoMemberLimit = 3;

/// 2001-01-01 00:00:00 UTC, the epoch of the snapshot's date.
QDateTime referenceDate()
{
    // Both encoding and decoding of the snapshot measure from this instant; changing it would
    // shift the age of the snapshots already stored.
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Keeps two cases apart: a missing tag is no error and gives an absent value, while a tag that
// tagKeyFromRaw does not know is reported as a failure on the reader.
std::optional<BrivaneCore::TagKey> readTag(JsonReader &reader)
{
    const std::optional<QString> raw = reader.optionalString("tag"_L1);
    if (!raw)
        return std::nullopt;
    const auto tag = BrivaneCore::tagKeyFromRaw(*raw);
    // Without this report an unknown tag would look just like a missing one, since both return an
    // absent value.
    if (!tag)
        reader.fail(u"tag: unknown work tag "_s + *raw);
    return tag;
}

} // namespace

// The reads are not checked one by one; a failure stays with the reader until finish turns it into
// the result, so the half-filled member never reaches the caller.
Decoded<CrewMember> CrewMember::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "CrewMember"_L1);
    CrewMember m;
    m.paneId = r.requiredString("paneId"_L1);
    m.role = r.requiredString("role"_L1);
    m.memberId = r.optionalString("memberId"_L1);
    m.specialization = r.optionalString("specialization"_L1);
    m.takeoverHomeWindowId = r.optionalString("takeoverHomeWindowId"_L1);
    m.model = r.optionalString("model"_L1);
    m.state = r.optionalString("state"_L1);
    m.contextPct = r.optionalDouble("contextPct"_L1);
    m.statusReason = r.optionalString("statusReason"_L1);
    m.task = r.optionalString("task"_L1);
    m.tag = readTag(r);
    m.branch = r.optionalString("branch"_L1);
    m.worktreePath = r.optionalString("worktreePath"_L1);
    m.worktreeSlug = r.optionalString("worktreeSlug"_L1);
    m.agentKind = r.optionalString("agentKind"_L1);
    m.processName = r.optionalString("processName"_L1);
    m.name = r.optionalString("name"_L1);
    m.healthAlertSummary = r.optionalString("healthAlertSummary"_L1);
    m.unavailableReason = r.optionalString("unavailableReason"_L1);
    return r.finish(std::move(m));
}

// The two keys that fromJson requires are written unconditionally, even when their strings are
// empty; the others appear only when they hold a value.
QJsonObject CrewMember::toJson() const
{
    QJsonObject o{{"paneId"_L1, paneId}, {"role"_L1, role}};
    putOptional(o, "memberId"_L1, memberId);
    putOptional(o, "specialization"_L1, specialization);
    putOptional(o, "takeoverHomeWindowId"_L1, takeoverHomeWindowId);
    putOptional(o, "model"_L1, model);
    putOptional(o, "state"_L1, state);
    putOptional(o, "contextPct"_L1, contextPct);
    putOptional(o, "statusReason"_L1, statusReason);
    putOptional(o, "task"_L1, task);
    // Written in its raw form, the one readTag turns back into a key.
    if (tag)
        o.insert("tag"_L1, BrivaneCore::rawValue(*tag));
    putOptional(o, "branch"_L1, branch);
    putOptional(o, "worktreePath"_L1, worktreePath);
    putOptional(o, "worktreeSlug"_L1, worktreeSlug);
    putOptional(o, "agentKind"_L1, agentKind);
    putOptional(o, "processName"_L1, processName);
    putOptional(o, "name"_L1, name);
    putOptional(o, "healthAlertSummary"_L1, healthAlertSummary);
    putOptional(o, "unavailableReason"_L1, unavailableReason);
    return o;
}

// Either match is enough, and both are exact: "CEO" does not count. Groups and loose windows are
// not excluded here, so the callers in this class test those flags themselves.
bool CrewInfo::isCeoTeam() const
{
    return crewId == u"ceo"_s || project == u"ceo"_s;
}

QString CrewInfo::displayTitle(const QString &ceoName) const
{
    // An empty name is treated like a missing one, so the title falls through to the next choice.
    if (displayName && !displayName->isEmpty())
        return *displayName;
    // The two flags keep a group or loose window whose project happens to be "ceo" from taking the
    // CEO's name.
    if (isAgentGroup || isLooseWindow || !isCeoTeam())
        return project;
    return ceoName;
}

// The keys come out sorted, as std::map keeps them. Workers without a specialization are left out,
// so the counts may add up to less than the number of workers.
std::map<QString, int> CrewInfo::workerKindCounts() const
{
    std::map<QString, int> counts;
    for (const CrewMember &member : members) {
        if (member.role == u"worker"_s && member.specialization && !member.specialization->isEmpty())
            ++counts[*member.specialization];
    }
    return counts;
}

// Offers one or two at a time, as far as the limit leaves room. A CEO team with 2 members has 3 -
// 2 = 1 place and gets [1]; another team with 9 has 11 - 9 = 2 and gets [1, 2]; with 11 it gets
// nothing.
QList<int> CrewInfo::addWorkerCountOptions() const
{
    // Groups return before a limit is chosen, so their size does not matter.
    if (isAgentGroup)
        return {1, 2};
    const int limit = !isLooseWindow && isCeoTeam() ? kCeoMemberLimit : kMemberLimit;
    // Goes negative when the list is already over its limit; that case ends in the empty list
    // below, like a full team.
    const qsizetype room = limit - members.size();
    if (room >= 2)
        return {1, 2};
    if (room == 1)
        return {1};
    return {};
}

// Decodes the nested members and team summary along with the entry's own fields, so an error
// inside one member costs the whole entry.
Decoded<CrewInfo> CrewInfo::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "CrewInfo"_L1);
    CrewInfo c;
    c.crewId = r.requiredString("crewId"_L1);
    c.project = r.requiredString("project"_L1);
    c.displayName = r.optionalString("displayName"_L1);
    c.managerPaneId = r.requiredString("managerPaneId"_L1);
    c.managerModel = r.requiredString("managerModel"_L1);
    c.lifecycle = r.requiredString("lifecycle"_L1);
    c.members = r.requiredList<CrewMember>("members"_L1);
    c.isAgentGroup = r.requiredBool("isAgentGroup"_L1);
    c.isLooseWindow = r.requiredBool("isLooseWindow"_L1);
    c.windowId = r.optionalString("windowId"_L1);
    c.createdAt = r.optionalDouble("createdAt"_L1);
    c.lastActivityAt = r.optionalDouble("lastActivityAt"_L1);
    c.agentGroupKind = r.optionalString("agentGroupKind"_L1);
    c.managerKind = r.optionalString("managerKind"_L1);
    c.managerState = r.optionalString("managerState"_L1);
    c.managerProcessName = r.optionalString("managerProcessName"_L1);
    c.managerHealthAlertSummary = r.optionalString("managerHealthAlertSummary"_L1);
    c.managerUnavailableReason = r.optionalString("managerUnavailableReason"_L1);
    // A missing key means false, which matches toJson leaving the key out when the flag is false.
    c.managerPaneGone = r.optionalBool("managerPaneGone"_L1).value_or(false);
    c.teamSummary = r.optional<BrivaneCore::TeamSummary>("teamSummary"_L1);
    return r.finish(std::move(c));
}

QJsonObject CrewInfo::toJson() const
{
    QJsonObject o{{"crewId"_L1, crewId},
                  {"project"_L1, project},
                  {"managerPaneId"_L1, managerPaneId},
                  {"managerModel"_L1, managerModel},
                  {"lifecycle"_L1, lifecycle},
                  {"members"_L1, BrivaneCore::toJsonArray(members)},
                  {"isAgentGroup"_L1, isAgentGroup},
                  {"isLooseWindow"_L1, isLooseWindow}};
    putOptional(o, "displayName"_L1, displayName);
    putOptional(o, "windowId"_L1, windowId);
    putOptional(o, "createdAt"_L1, createdAt);
    putOptional(o, "lastActivityAt"_L1, lastActivityAt);
    putOptional(o, "agentGroupKind"_L1, agentGroupKind);
    putOptional(o, "managerKind"_L1, managerKind);
    putOptional(o, "managerState"_L1, managerState);
    putOptional(o, "managerProcessName"_L1, managerProcessName);
    putOptional(o, "managerHealthAlertSummary"_L1, managerHealthAlertSummary);
    putOptional(o, "managerUnavailableReason"_L1, managerUnavailableReason);
    // Written only when true; the reader restores false from the missing key, so the value
    // survives a round trip.
    if (managerPaneGone)
        o.insert("managerPaneGone"_L1, true);
    putOptional(o, "teamSummary"_L1, teamSummary);
    return o;
}

QString personalCEODisplayName(const std::optional<QString> &stored)
{
    // Trimming comes before cutting, so leading spaces do not use up the 40 places. "  Ana "
    // becomes "Ana", and a name of spaces alone becomes empty and takes the default.
    const QString name = stored.value_or(QString()).trimmed().left(kCeoNameLength);
    return name.isEmpty() ? u"Ostra"_s : name;
}

// Only the pane id is required. The role may be missing here, whereas CrewMember insists on one.
Decoded<RegistryMember> RegistryMember::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RegistryMember"_L1);
    RegistryMember m;
    m.memberId = r.optionalString("memberId"_L1);
    m.specialization = r.optionalString("specialization"_L1);
    m.paneId = r.requiredString("paneId"_L1);
    m.role = r.optionalString("role"_L1);
    m.model = r.optionalString("model"_L1);
    m.branch = r.optionalString("branch"_L1);
    m.worktreePath = r.optionalString("worktreePath"_L1);
    m.worktreeSlug = r.optionalString("worktreeSlug"_L1);
    return r.finish(std::move(m));
}

// Looser than CrewInfo: the manager's model and the lifecycle may be missing, so code that builds
// a roster entry from this record has to supply them.
Decoded<RegistryCrew> RegistryCrew::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RegistryCrew"_L1);
    RegistryCrew c;
    c.crewId = r.requiredString("crewId"_L1);
    c.project = r.requiredString("project"_L1);
    c.displayName = r.optionalString("displayName"_L1);
    c.managerPaneId = r.requiredString("managerPaneId"_L1);
    c.managerModel = r.optionalString("managerModel"_L1);
    c.workerModel = r.optionalString("workerModel"_L1);
    c.lifecycle = r.optionalString("lifecycle"_L1);
    c.members = r.requiredList<RegistryMember>("members"_L1);
    return r.finish(std::move(c));
}

// The crews sit under a key, not in a bare array. An empty array is a valid, empty registry, but a
// missing key is an error.
Decoded<RegistryList> RegistryList::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RegistryList"_L1);
    RegistryList list;
    list.crews = r.requiredList<RegistryCrew>("crews"_L1);
    return r.finish(std::move(list));
}

// A status with nothing but a pane id still decodes; the other fields then stay absent instead of
// taking defaults.
Decoded<PaneStatus> PaneStatus::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "PaneStatus"_L1);
    PaneStatus s;
    s.paneId = r.requiredString("paneId"_L1);
    s.role = r.optionalString("role"_L1);
    s.model = r.optionalString("model"_L1);
    s.state = r.optionalString("state"_L1);
    s.contextPct = r.optionalDouble("contextPct"_L1);
    s.task = r.optionalString("task"_L1);
    return r.finish(std::move(s));
}

// An empty object is valid and gives an assignment without a task.
Decoded<RouterState::Assignment> RouterState::Assignment::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RouterState.Assignment"_L1);
    Assignment a;
    a.taskId = r.optionalString("taskId"_L1);
    return r.finish(std::move(a));
}

Decoded<RouterState::TaskMeta> RouterState::TaskMeta::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RouterState.TaskMeta"_L1);
    TaskMeta t;
    t.matchedTag = r.optionalString("matchedTag"_L1);
    return r.finish(std::move(t));
}

// A missing map stays absent and so can be told from one that is present but empty. Callers must
// test each map before using it.
Decoded<RouterState> RouterState::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "RouterState"_L1);
    RouterState s;
    s.assignments = r.optionalMap<Assignment>("assignments"_L1);
    s.taskMeta = r.optionalMap<TaskMeta>("taskMeta"_L1);
    return r.finish(std::move(s));
}

Decoded<SpecializationOption> SpecializationOption::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "SpecializationOption"_L1);
    SpecializationOption o;
    o.id = r.requiredString("id"_L1);
    o.label = r.requiredString("label"_L1);
    return r.finish(std::move(o));
}

// Decoding succeeds for a refusal too: {"ok": false} gives a valid record, so callers must check
// both the decoding result and the flag.
Decoded<CrewActionAck> CrewActionAck::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "CrewActionAck"_L1);
    CrewActionAck a;
    a.ok = r.requiredBool("ok"_L1);
    a.error = r.optionalString("error"_L1);
    a.errorCode = r.optionalString("errorCode"_L1);
    a.resolvedPath = r.optionalString("resolvedPath"_L1);
    a.crewId = r.optionalString("crewId"_L1);
    // Kept optional, so a reply that does not mention it differs from one that says false.
    a.partial = r.optionalBool("partial"_L1);
    a.startupState = r.optionalString("startupState"_L1);
    return r.finish(std::move(a));
}

Decoded<SpecializationOptionList> SpecializationOptionList::fromJson(const QJsonValue &value)
{
    // The top level is an array, so the check is made by hand. Without it toArray would give an
    // empty array for another type, and a wrong reply would pass as an empty list of roles.
    if (!value.isArray())
        return std::unexpected(BrivaneCore::DecodeError{u"SpecializationOptionList is not a JSON array"_s});
    SpecializationOptionList list;
    const QJsonArray options = value.toArray();
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto option = SpecializationOption::fromJson(options.at(i));
        // The index in the message counts from 0, so "option 2" is the third entry. Passing both
        // texts in one arg call keeps a "%1" inside the description from being replaced.
        if (!option)
            return std::unexpected(
                BrivaneCore::DecodeError{u"option %1: %2"_s.arg(QString::number(i), option.error().description)});
        list.options.append(std::move(*option));
    }
    return list;
}

// The three reply shapes have separate decoders and nothing here picks between them; the caller
// must know which one its command returns.
Decoded<Ack::OkError> Ack::OkError::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "Ack"_L1);
    OkError a;
    a.ok = r.requiredBool("ok"_L1);
    a.error = r.optionalString("error"_L1);
    return r.finish(std::move(a));
}

Decoded<Ack::Ok> Ack::Ok::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "Ack"_L1);
    Ok a;
    a.ok = r.requiredBool("ok"_L1);
    return r.finish(std::move(a));
}

// There is no flag in this shape: a reply without a "killed" string fails to decode.
Decoded<Ack::Killed> Ack::Killed::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "Ack"_L1);
    Killed a;
    a.killed = r.requiredString("killed"_L1);
    return r.finish(std::move(a));
}

QString CrewInfo::compositionLabel(qint64 workerCount)
{
    // Only exactly 1 drops the "s", so zero gives "1 mgr + 0 workers".
    return u"1 mgr + %1 worker%2"_s.arg(QString::number(workerCount),
                                        workerCount == 1 ? QString() : u"s"_s);
}

std::optional<QByteArray> StartupRosterSnapshot::encoded() const
{
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms after the epoch is written
    // as 1.5.
    const double seconds = double(referenceDate().msecsTo(savedAt)) / 1000.0;
    const QJsonObject object{{"savedAt"_L1, seconds},
                             {"crews"_L1, BrivaneCore::toJsonArray(crews)}};
    QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The size is known only after encoding. Exactly 2,000,000 bytes still pass, the same bound
    // recentSnapshotCrews applies on reading.
    if (data.size() > kMaxBytes)
        return std::nullopt;
    return data;
}

Decoded<StartupRosterSnapshot> StartupRosterSnapshot::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "StartupRosterSnapshot"_L1);
    StartupRosterSnapshot s;
    const double seconds = r.requiredDouble("savedAt"_L1);
    s.crews = r.requiredList<CrewInfo>("crews"_L1);
    // Reverses the division in encoded: 1.5 becomes 1500 ms, and anything finer than a millisecond
    // is dropped by the cast.
    s.savedAt = referenceDate().addMSecs(qint64(seconds * 1000.0));
    return r.finish(std::move(s));
}

std::optional<QList<CrewInfo>> recentSnapshotCrews(const QByteArray &data, const QDateTime &now)
{
    // Tested before parsing, so oversized data costs no parsing work.
    if (data.size() > StartupRosterSnapshot::kMaxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Empty data ends here as well, since it is not valid JSON.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    auto snapshot = StartupRosterSnapshot::fromJson(document.object());
    // For a document that holds an array, object() gives an empty object, so the type is tested on
    // the document itself too.
    if (!snapshot || !document.isObject())
        return std::nullopt;
    // Positive when the snapshot was saved before now. A negative age, as after the clock was set
    // back, is refused. 86,399,999 ms is still accepted; 86,400,000 ms, a full day, is not.
    const qint64 ageMs = snapshot->savedAt.msecsTo(now);
    if (ageMs < 0 || ageMs >= StartupRosterSnapshot::kMaxAgeSeconds * 1000)
        return std::nullopt;
    return std::move(snapshot->crews);
}

} // namespace VaskelDesktop
