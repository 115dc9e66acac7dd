#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace Daemon {

/// One member of a new crew as the registry records it.
struct CrewMemberRow
{
    QString memberId;
    QString paneId;
    /// "manager" or "worker".
    QString role;
    QString model;
};

/// A new crew: its row of `crew_record_snapshot` and its rows of `crew_member`.
struct CrewRecordRow
{
    QString crewId;
    QString project;
    QString managerPaneId;
    QString managerModel;
    QString workerModel;
    QString lifecycle;
    /// The manager first.
    QList<CrewMemberRow> members;
    /// The folder the crew's agents start in and the manager's agent kind; kept with the crew.
    QString folder = {};
    QString managerKind = {};
};

/// A git worktree made for one member: kept in the crew's "memberWorktrees" by pane id, and
/// kept after the member is released until the worktree is removed.
struct CrewWorktreeRow
{
    QString crewId;
    QString paneId;
    /// "crew/<slug>".
    QString branch;
    QString path;
    QString slug;
    /// The team folder's work tree the worktree was added to.
    QString repository;

    bool operator==(const CrewWorktreeRow &) const = default;
};

/// Writes crews into the registry database `<data home>/crew/registry.db`. Each call opens its
/// own connection, so the daemon's main thread may call it between awaits; the schema must have
/// been ensured. Every change is one transaction: a crew is in the registry whole or not at all.
namespace CrewRegistryWriter {

/// Adds `crew` after the last ordinal. The error text names what failed.
std::expected<void, QString> insert(const QString &dataHome, const CrewRecordRow &crew);

/// Removes the crew `crewId` and its members; its worktree records are kept (the worktrees stay
/// on disk) until `dropWorktree`. No error when it is not there.
std::expected<void, QString> remove(const QString &dataHome, const QString &crewId);

/// Appends `members` to the crew `crewId` (a member without an id gets the next "worker-N")
/// and records `worktrees` beside them. False when the crew is not there.
std::expected<bool, QString> addMembers(const QString &dataHome, const QString &crewId,
                                        QList<CrewMemberRow> members,
                                        const QList<CrewWorktreeRow> &worktrees = {});
/// Takes the member on `paneId` out of the crew; its worktree record stays. False when the
/// crew or the member is not there.
std::expected<bool, QString> removeMember(const QString &dataHome, const QString &crewId,
                                          const QString &paneId);
/// Sets or (absent) clears a member's specialization. False when there is no such member.
std::expected<bool, QString> setSpecialization(const QString &dataHome, const QString &crewId,
                                               const QString &memberId,
                                               const std::optional<QString> &specialization);
/// Sets the crew's display name. False when the crew is not there.
std::expected<bool, QString> setDisplayName(const QString &dataHome, const QString &crewId,
                                            const QString &displayName);
/// Moves the manager's role from `oldPane` to `newPane`. False when the crew is not there.
std::expected<bool, QString> replaceManager(const QString &dataHome, const QString &crewId,
                                            const QString &oldPane, const QString &newPane);
/// What the crew keeps beside its columns ("folder", "managerKind", "displayName",
/// "memberWorktrees"); empty when the crew is not there.
std::expected<QJsonObject, QString> extra(const QString &dataHome, const QString &crewId);
/// Every worktree record of every crew, also of removed crews whose worktrees remain.
std::expected<QList<CrewWorktreeRow>, QString> worktrees(const QString &dataHome);
/// Forgets the worktree record of `paneId` in the crew `crewId`.
std::expected<void, QString> dropWorktree(const QString &dataHome, const QString &crewId,
                                          const QString &paneId);

} // namespace CrewRegistryWriter

} // namespace Daemon
