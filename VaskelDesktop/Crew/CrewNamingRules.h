#pragma once

#include <BrivaneCore/CrewDirectoryError.h>

#include <QString>

#include <optional>

/// The checks a team, group or project name and a worktree branch pass before any command is
/// sent, and the texts of the daemon's worktree and project-folder refusals. Pure functions.
namespace VaskelDesktop::CrewNamingRules {

inline constexpr qsizetype kMaxWindowNameLength = 40;
inline constexpr qsizetype kMaxBranchSlugLength = 64;

/// The localization key of what is wrong with `name` as typed; absent when it is acceptable.
/// The length (in characters as the user sees them, after trimming) is tested before the
/// characters (of the name as typed).
std::optional<QString> validateWindowName(const QString &name);
/// The branch slug of what the user typed ("crew/" once removed); absent when not acceptable.
std::optional<QString> normalizedBranchSlug(const QString &typed);
/// The localization key of a failed worktree request's text; absent when the text is not one
/// of the daemon's three worktree refusals.
std::optional<QString> worktreeErrorKey(const QString &failure);
/// The localized text of a refused project folder.
QString directoryErrorMessage(const BrivaneCore::CrewDirectoryError &error);
/// The number of characters `text` shows (grapheme clusters).
qsizetype characterCount(const QString &text);
/// The first `count` characters `text` shows; a cluster is never cut.
QString leftCharacters(const QString &text, qsizetype count);

} // namespace VaskelDesktop::CrewNamingRules
