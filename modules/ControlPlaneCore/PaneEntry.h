#pragma once

#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/TeamSummary.h>
#include <DesktopIsolationCore/MemberStatus.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace ControlPlaneCore {

// Rules shared by the pane roster records: JSON keys are the field names. A required field that
// is missing, null or of another JSON type fails the record; an optional field is absent when its
// key is missing or null and fails the record when it holds another JSON type; unknown keys are
// ignored. Writing leaves absent optionals out. Equality compares every field, strings by
// Unicode canonical equivalence (precomposed and decomposed forms are equal).

/// The health alert of one pane; every field is optional.
struct PaneHealthAlert
{
    /// Severity word.
    std::optional<QString> level;
    /// Reason code.
    std::optional<QString> reason;
    std::optional<QString> summary;
    std::optional<QString> message;
    /// When the condition began, in the daemon's unit.
    std::optional<double> since;

    /// The text to show: `summary` trimmed, else `message` trimmed; absent when both are absent
    /// or blank.
    std::optional<QString> displaySummary() const;

    static BrivaneCore::Decoded<PaneHealthAlert> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const PaneHealthAlert &other) const;
};

/// A task assigned to a pane.
struct AssignmentRow
{
    QString paneId;
    std::optional<QString> crewId;
    QString task;
    /// State word of the assignment.
    QString state;
    double assignedAt = 0;
    /// Position in the pane's queue.
    qint64 queuePos = 0;

    static BrivaneCore::Decoded<AssignmentRow> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const AssignmentRow &other) const;
};

/// The crew's own record; every field is required.
struct CrewRow
{
    QString crewId;
    QString project;
    QString managerPaneId;
    /// Lifecycle word of the crew.
    QString lifecycle;
    QString createdBy;
    double createdAt = 0;

    static BrivaneCore::Decoded<CrewRow> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const CrewRow &other) const;
};

/// Labels set for a pane.
struct PaneLabelRow
{
    QString paneId;
    std::optional<QString> role;
    std::optional<QString> customName;
    std::optional<QString> topicTag;

    static BrivaneCore::Decoded<PaneLabelRow> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const PaneLabelRow &other) const;
};

/// One tmux pane as the local daemon reports it: the rows of the pane roster ("panes" of the
/// list-panes reply and of every watch snapshot). Times are milliseconds since the Unix epoch
/// unless noted; free words (kinds, states, alerts) are the daemon's and are not checked.
struct PaneEntry
{
    /// Presence of the crew member in the pane. Lenient: no key gives no status, a key whose
    /// value does not read as a status (null included) gives `MemberStatus::unknown()`; it never
    /// fails the record.
    DesktopIsolationCore::MemberStatusField memberStatus;

    // Where the pane sits in tmux.
    /// tmux pane id ("%" and a number): the pane's identity everywhere.
    QString paneId;
    QString label;
    double registeredAt = 0;
    QString sessionName;
    qint64 windowIndex = 0;
    /// tmux window id ("@" and a number).
    QString windowId;
    QString windowName;
    /// The daemon's kind word for the window ("group", …).
    std::optional<QString> windowKind;
    std::optional<bool> soloWindow;
    /// Creation time of the pane's window group, in the daemon's unit.
    std::optional<double> groupCreatedAt;
    qint64 paneIndex = 0;
    QString paneTitle;
    /// Last path component of the working folder.
    QString cwdBasename;
    /// The command running in the pane.
    QString cmd;
    QString topicPreview;
    /// Width in character columns.
    qint64 paneWidth = 0;

    // Crew membership.
    std::optional<QString> crewTagId;
    std::optional<QString> crewTagRole;
    std::optional<QString> crewTagManagerPaneId;
    /// Whether the pane carries a crew tag at all.
    std::optional<bool> crewTagPresent;
    /// "manager" or "worker".
    std::optional<QString> role;
    std::optional<QString> crewId;
    std::optional<QString> crewDisplayName;
    std::optional<BrivaneCore::TeamSummary> teamSummary;
    std::optional<QString> crewProject;
    std::optional<QString> managerModel;
    std::optional<double> crewCreatedAt;

    // The agent in the pane.
    /// Share of the context window in use, in percent.
    std::optional<double> contextPct;
    std::optional<QString> model;
    std::optional<QString> modelLabel;
    std::optional<QString> modelReason;
    std::optional<QString> modelObservation;
    std::optional<QString> modelSource;
    std::optional<QString> task;
    std::optional<QString> displayTitle;
    /// Display state word ("idle", "working", "blocked", "unavailable", "unknown", "exited", …).
    std::optional<QString> displayState;
    std::optional<QString> unavailableReason;
    std::optional<PaneHealthAlert> healthAlert;
    /// Load word ("light", "heavy", "idle", …).
    std::optional<QString> load;
    /// How the status was obtained ("measured", …).
    std::optional<QString> statusConfidence;
    std::optional<QString> crewAlert;
    std::optional<QString> crewAlertSummary;
    /// A path the agent cannot reach without Full Disk Access.
    std::optional<QString> fdaBlockedPath;
    std::optional<AssignmentRow> assignment;
    std::optional<CrewRow> crew;
    std::optional<PaneLabelRow> paneLabel;
    /// The window the pane belongs to while it is taken over into another window.
    std::optional<QString> takeoverHomeWindowId;
    /// Lower-case agent kind ("claude", "codex", "shell", …).
    std::optional<QString> agentKind;
    std::optional<QString> agentStatus;

    // The tmux server that reported the pane.
    std::optional<QString> tmuxSocket;
    std::optional<QString> tmuxServerGeneration;
    std::optional<QString> tmuxEpoch;
    /// The pane's process has ended while the pane remains.
    std::optional<bool> paneDead;

    static BrivaneCore::Decoded<PaneEntry> fromJson(const QJsonValue &value);
    /// Never fails for a decoded record; an empty member status writes no key.
    QJsonObject toJson() const;

    bool operator==(const PaneEntry &other) const;
};

} // namespace ControlPlaneCore
