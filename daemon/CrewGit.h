#pragma once

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace Daemon {

/// What one git command gave back.
struct GitResult
{
    /// git's exit code; -1 when it did not start, crashed or ran out of time.
    int exitCode = -1;
    QString output;
    QString errorOutput;

    bool ok() const { return exitCode == 0; }
    /// git's message (standard error, else standard output, trimmed), or why git did not run.
    QString errorText() const;
};

/// Runs git for the crew commands: one process per call with an argument vector, never a shell,
/// in `folder` (`git -C`), with the daemon's environment and a time limit.
namespace CrewGit {

inline constexpr std::chrono::seconds kTimeout{30};

QCoro::Task<GitResult> run(QProcessEnvironment environment, QString folder, QStringList arguments);

/// The branch slug of what was typed: trimmed, one leading "crew/" dropped, 1 to 64 of
/// `[A-Za-z0-9._-]`, starting with a letter or digit, not ending in "." or ".lock", no "..".
/// Absent when it is not acceptable.
std::optional<QString> normalizedBranchSlug(const QString &typed);

/// The prefix of every branch a member's worktree is made on.
inline constexpr auto kBranchPrefix = "crew/";

} // namespace CrewGit

} // namespace Daemon
