#pragma once

#include "CrewCreate.h"
#include "CrewRegistryWriter.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <expected>

/// The git worktrees of crew members: each on its own branch "crew/<slug>", in
/// `<data home>/crew/worktrees/<crew id>/<slug>`, added to the work tree of the team's folder.
namespace Daemon::CrewWorktrees {

/// The words a refusal of `add` starts with, for the console to tell the reasons apart.
inline constexpr auto kBranchInUse = "worktree-branch-in-use";
inline constexpr auto kBranchExists = "worktree-branch-exists";
inline constexpr auto kInvalidBranch = "worktree-invalid-branch";

/// `<data home>/crew/worktrees`.
QString rootFolder(const QString &dataHome);

/// Adds a worktree for the typed branch `typed` of the crew `crewId`, whose agents start in
/// `teamFolder`; `recorded` are the worktrees the registry knows. The new worktree's record, or
/// the refusal: the slug is rechecked and `git check-ref-format` must accept its branch; a slug
/// recorded or a branch checked out is "in use", a branch that exists "exists"; the team folder
/// must be a git work tree.
QCoro::Task<std::expected<CrewWorktreeRow, CrewActionAck>> add(QProcessEnvironment environment,
                                                               QString dataHome, QString crewId,
                                                               QString teamFolder, QString typed,
                                                               QList<CrewWorktreeRow> recorded);

/// Removes the worktree of `row`, which must lie under `rootFolder` and have no uncommitted
/// changes, then deletes its branch when git counts it merged. The report line ("KEEPING
/// BRANCH …" when the branch stays), or the refusal.
QCoro::Task<std::expected<QString, QString>> remove(QProcessEnvironment environment,
                                                    QString dataHome, CrewWorktreeRow row);

} // namespace Daemon::CrewWorktrees
