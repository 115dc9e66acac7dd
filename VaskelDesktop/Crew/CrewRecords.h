#pragma once

#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/TeamSummary.h>
#include <BrivaneCore/WorkTag.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace VaskelDesktop {

// The roster records. JSON keys are the field names; an absent optional is a missing key (or
// null) on reading and is left out on writing; a required key missing, null or of another type
// fails the whole document; unknown keys are ignored.

/// One member of a roster entry; identified by `paneId`.
struct CrewMember
{
    QString paneId;
    /// "manager" marks the team's manager; "worker" by default; a window member's kind.
    QString role;
    std::optional<QString> memberId;
    std::optional<QString> specialization;
    std::optional<QString> takeoverHomeWindowId;
    std::optional<QString> model;
    std::optional<QString> state;
    std::optional<double> contextPct;
    std::optional<QString> statusReason;
    std::optional<QString> task;
    std::optional<BrivaneCore::TagKey> tag;
    std::optional<QString> branch;
    std::optional<QString> worktreePath;
    std::optional<QString> worktreeSlug;
    std::optional<QString> agentKind;
    std::optional<QString> processName;
    std::optional<QString> name;
    std::optional<QString> healthAlertSummary;
    std::optional<QString> unavailableReason;

    static BrivaneCore::Decoded<CrewMember> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const CrewMember &) const = default;
};

/// One roster entry: a team, an agent group or a loose window; identified by `crewId`.
struct CrewInfo
{
    QString crewId;
    QString project;
    std::optional<QString> displayName;
    QString managerPaneId;
    QString managerModel;
    QString lifecycle;
    QList<CrewMember> members;
    /// The entry has no manager.
    bool isAgentGroup = false;
    /// A tmux window of panes that belong to no team.
    bool isLooseWindow = false;
    std::optional<QString> windowId;
    std::optional<double> createdAt;
    std::optional<double> lastActivityAt;
    std::optional<QString> agentGroupKind;
    std::optional<QString> managerKind;
    std::optional<QString> managerState;
    std::optional<QString> managerProcessName;
    std::optional<QString> managerHealthAlertSummary;
    std::optional<QString> managerUnavailableReason;
    /// The daemon answered without the manager's pane.
    bool managerPaneGone = false;
    std::optional<BrivaneCore::TeamSummary> teamSummary;

    /// Whether `crewId` or `project` names the personal CEO's team.
    bool isCeoTeam() const;
    /// `displayName` when not empty; else `project` for a group, a loose window or any team
    /// but the CEO's; else `ceoName`, the personal CEO's name.
    QString displayTitle(const QString &ceoName) const;
    /// Members per specialization, over the workers that have one.
    std::map<QString, int> workerKindCounts() const;
    /// How many workers may be added at once: [1, 2], [1] or none.
    QList<int> addWorkerCountOptions() const;
    /// The short composition of a new team: "1 mgr + 3 workers" ("1 worker" for one); English
    /// in every language.
    static QString compositionLabel(qint64 workerCount);

    static BrivaneCore::Decoded<CrewInfo> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const CrewInfo &) const = default;
};

/// The personal CEO's name shown for its team: `stored` trimmed and cut to 40 characters,
/// "Ostra" when that leaves nothing or nothing is stored.
QString personalCEODisplayName(const std::optional<QString> &stored);

/// A member of the registry as the registry script prints it.
struct RegistryMember
{
    std::optional<QString> memberId;
    std::optional<QString> specialization;
    QString paneId;
    std::optional<QString> role;
    std::optional<QString> model;
    std::optional<QString> branch;
    std::optional<QString> worktreePath;
    std::optional<QString> worktreeSlug;

    static BrivaneCore::Decoded<RegistryMember> fromJson(const QJsonValue &value);

    bool operator==(const RegistryMember &) const = default;
};

/// A team of the registry.
struct RegistryCrew
{
    QString crewId;
    QString project;
    std::optional<QString> displayName;
    QString managerPaneId;
    std::optional<QString> managerModel;
    std::optional<QString> workerModel;
    std::optional<QString> lifecycle;
    QList<RegistryMember> members;

    static BrivaneCore::Decoded<RegistryCrew> fromJson(const QJsonValue &value);

    bool operator==(const RegistryCrew &) const = default;
};

/// The output of "crew-registry.sh list": {"crews": […]}.
struct RegistryList
{
    QList<RegistryCrew> crews;

    static BrivaneCore::Decoded<RegistryList> fromJson(const QJsonValue &value);
};

/// The last status one pane reported in its status file.
struct PaneStatus
{
    QString paneId;
    std::optional<QString> role;
    std::optional<QString> model;
    std::optional<QString> state;
    std::optional<double> contextPct;
    std::optional<QString> task;

    static BrivaneCore::Decoded<PaneStatus> fromJson(const QJsonValue &value);

    bool operator==(const PaneStatus &) const = default;
};

/// A crew's router file: the task given to each pane and what each task matched.
struct RouterState
{
    struct Assignment
    {
        std::optional<QString> taskId;
        static BrivaneCore::Decoded<Assignment> fromJson(const QJsonValue &value);
    };
    struct TaskMeta
    {
        std::optional<QString> matchedTag;
        static BrivaneCore::Decoded<TaskMeta> fromJson(const QJsonValue &value);
    };

    std::optional<std::map<QString, Assignment>> assignments;
    std::optional<std::map<QString, TaskMeta>> taskMeta;

    static BrivaneCore::Decoded<RouterState> fromJson(const QJsonValue &value);
};

/// One role a member may be given, as the daemon lists them.
struct SpecializationOption
{
    QString id;
    QString label;

    static BrivaneCore::Decoded<SpecializationOption> fromJson(const QJsonValue &value);

    bool operator==(const SpecializationOption &) const = default;
};

/// The daemon's list of roles, in its order; one bad option fails the whole list.
struct SpecializationOptionList
{
    QList<SpecializationOption> options;

    static BrivaneCore::Decoded<SpecializationOptionList> fromJson(const QJsonValue &value);
};

/// The daemon's acknowledgement of a crew action.
struct CrewActionAck
{
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> errorCode;
    std::optional<QString> resolvedPath;
    std::optional<QString> crewId;
    std::optional<bool> partial;
    std::optional<QString> startupState;

    static BrivaneCore::Decoded<CrewActionAck> fromJson(const QJsonValue &value);
};

/// The daemon's reply to a single command: "ok" with an optional "error" (restoring a manager,
/// renaming a team), "ok" alone (renaming an agent group), or "killed" (closing a window).
struct Ack
{
    struct OkError
    {
        bool ok = false;
        std::optional<QString> error;

        static BrivaneCore::Decoded<OkError> fromJson(const QJsonValue &value);
    };
    struct Ok
    {
        bool ok = false;

        static BrivaneCore::Decoded<Ok> fromJson(const QJsonValue &value);
    };
    struct Killed
    {
        /// The closed window.
        QString killed;

        static BrivaneCore::Decoded<Killed> fromJson(const QJsonValue &value);
    };
};

/// The last roster of a scope, kept so that the next start shows it at once.
struct StartupRosterSnapshot
{
    /// The most bytes an encoded snapshot may have, written or read.
    static constexpr qsizetype kMaxBytes = 2'000'000;
    /// A snapshot this old or older is not shown.
    static constexpr qint64 kMaxAgeSeconds = 86'400;

    /// Encoded as seconds since 2001-01-01 00:00:00 UTC.
    QDateTime savedAt;
    QList<CrewInfo> crews;

    /// The compact JSON form; absent when it would exceed `kMaxBytes`.
    std::optional<QByteArray> encoded() const;
    static BrivaneCore::Decoded<StartupRosterSnapshot> fromJson(const QJsonValue &value);
};

/// The crews of `data` when it is a valid snapshot of at most `kMaxBytes` whose age at `now` is
/// not negative and below `kMaxAgeSeconds`; absent otherwise.
std::optional<QList<CrewInfo>> recentSnapshotCrews(const QByteArray &data, const QDateTime &now);

} // namespace VaskelDesktop
