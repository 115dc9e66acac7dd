#include "CrewNamingRules.h"

#include "SharedUI/LanguageManager.h"

#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::CrewNamingRules {

namespace {

// tmux format and shell characters, refused in names that become window names.
constexpr char32_t kRefusedInWindowNames[] = U"()[]{}<>:.;'\"`$\\|&*?!#%";

bool isRefusedInWindowName(char32_t scalar)
{
    if (QChar::category(scalar) == QChar::Other_Control)
        return true;
    for (const char32_t refused : std::u32string_view(kRefusedInWindowNames)) {
        if (scalar == refused)
            return true;
    }
    return false;
}

bool isSlugCharacter(char32_t scalar)
{
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') ||
           (scalar >= U'0' && scalar <= U'9') || scalar == U'.' || scalar == U'_' ||
           scalar == U'-';
}

} // namespace

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0 && finder.position() > 0)
        ++count;
    return count;
}

QString leftCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (clusters < count && finder.toNextBoundary() >= 0 && finder.position() > 0)
        ++clusters;
    return clusters < count ? text : text.left(finder.position());
}

std::optional<QString> validateWindowName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || characterCount(trimmed) > kMaxWindowNameLength)
        return u"window.name.length_error"_s;
    for (const char32_t scalar : name.toUcs4()) {
        if (isRefusedInWindowName(scalar))
            return u"window.name.characters_error"_s;
    }
    return std::nullopt;
}

std::optional<QString> normalizedBranchSlug(const QString &typed)
{
    QString slug = typed.trimmed();
    if (slug.startsWith(u"crew/"_s))
        slug.remove(0, 5);
    if (slug.isEmpty() || slug.size() > kMaxBranchSlugLength)
        return std::nullopt;
    for (const QChar c : std::as_const(slug)) {
        if (!isSlugCharacter(c.unicode()))
            return std::nullopt;
    }
    if (!slug.front().isLetterOrNumber())
        return std::nullopt;
    if (slug.endsWith(u'.') || slug.endsWith(u".lock"_s) || slug.contains(u".."_s))
        return std::nullopt;
    return slug;
}

std::optional<QString> worktreeErrorKey(const QString &failure)
{
    if (failure.contains(u"worktree-branch-in-use"_s))
        return u"macos.agents.branch_duplicate"_s;
    if (failure.contains(u"worktree-branch-exists"_s))
        return u"macos.agents.branch_exists"_s;
    if (failure.contains(u"worktree-invalid-branch"_s))
        return u"macos.agents.branch_invalid"_s;
    return std::nullopt;
}

QString directoryErrorMessage(const BrivaneCore::CrewDirectoryError &error)
{
    using Kind = BrivaneCore::CrewDirectoryError::Kind;
    switch (error.kind()) {
    case Kind::InvalidDirectoryPath:
        return LanguageManager::localized("crew.create.dir_error.invalid_path");
    case Kind::NotADirectory:
        return LanguageManager::localized("crew.create.dir_error.not_a_directory");
    case Kind::DirectoryNotFound:
        break;
    }
    return LanguageManager::localized("crew.create.dir_missing.body").arg(error.path());
}

} // namespace VaskelDesktop::CrewNamingRules
