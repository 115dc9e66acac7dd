#include "CrewWorktrees.h"

#include "CrewFiles.h"
#include "CrewGit.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Daemon::CrewWorktrees {

namespace {

CrewActionAck refusal(const char *word, const QString &detail, const QString &code)
{
    return CrewActionAck::refused(QString::fromLatin1(word) + u": "_s + detail, code);
}

/// Whether `path` lies inside `folder` once both are resolved.
bool isInside(const QString &path, const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && !resolved.isEmpty() && resolved.startsWith(root + u'/');
}

} // namespace

QString rootFolder(const QString &dataHome)
{
    return CrewFiles::crewFolder(dataHome) + u"/worktrees"_s;
}

QCoro::Task<std::expected<CrewWorktreeRow, CrewActionAck>> add(QProcessEnvironment environment,
                                                               QString dataHome, QString crewId,
                                                               QString teamFolder, QString typed,
                                                               QList<CrewWorktreeRow> recorded)
{
    const std::optional<QString> slug = CrewGit::normalizedBranchSlug(typed);
    if (!slug) {
        co_return std::unexpected(refusal(kInvalidBranch, u"not a branch name: "_s + typed,
                                          u"worktree_invalid_branch"_s));
    }
    const QString branch = QString::fromLatin1(CrewGit::kBranchPrefix) + *slug;
    // An empty folder would make git look at the daemon's own working folder.
    const bool folderKnown = !teamFolder.isEmpty() && QFileInfo(teamFolder).isDir();
    const QCoro::Task<GitResult> formatting =
        CrewGit::run(environment, folderKnown ? teamFolder : QDir::rootPath(),
                     {u"check-ref-format"_s, u"--branch"_s, branch});
    if (const GitResult format = co_await formatting; !format.ok()) {
        co_return std::unexpected(refusal(kInvalidBranch, u"git refuses the branch "_s + branch,
                                          u"worktree_invalid_branch"_s));
    }
    const QCoro::Task<GitResult> locating =
        CrewGit::run(environment, folderKnown ? teamFolder : QDir::rootPath(),
                     {u"rev-parse"_s, u"--show-toplevel"_s});
    const GitResult top = co_await locating;
    if (!folderKnown || !top.ok() || top.output.trimmed().isEmpty()) {
        co_return std::unexpected(
            CrewActionAck::refused(u"the team folder is not a git work tree: "_s + teamFolder,
                                   u"not_a_git_work_tree"_s, teamFolder));
    }
    const QString repository = top.output.trimmed();
    const QString path = rootFolder(dataHome) + u'/' + crewId + u'/' + *slug;
    for (const CrewWorktreeRow &row : std::as_const(recorded)) {
        if (row.crewId == crewId && row.slug == *slug) {
            co_return std::unexpected(refusal(
                kBranchInUse, u"a member already works on "_s + branch, u"worktree_in_use"_s));
        }
    }
    const QCoro::Task<GitResult> listing =
        CrewGit::run(environment, repository, {u"worktree"_s, u"list"_s, u"--porcelain"_s});
    const GitResult list = co_await listing;
    if (list.output.split(u'\n').contains(u"branch refs/heads/"_s + branch) ||
        QFileInfo::exists(path)) {
        co_return std::unexpected(refusal(
            kBranchInUse, branch + u" is checked out in another worktree"_s, u"worktree_in_use"_s));
    }
    const QCoro::Task<GitResult> looking =
        CrewGit::run(environment, repository,
                     {u"show-ref"_s, u"--verify"_s, u"--quiet"_s, u"refs/heads/"_s + branch});
    if (const GitResult existing = co_await looking; existing.ok()) {
        co_return std::unexpected(
            refusal(kBranchExists, branch + u" exists already"_s, u"worktree_exists"_s));
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        co_return std::unexpected(CrewActionAck::refused(u"cannot create the worktree folder "_s +
                                                             QFileInfo(path).absolutePath(),
                                                         u"worktree_failed"_s));
    }
    QFile::setPermissions(rootFolder(dataHome),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QCoro::Task<GitResult> adding = CrewGit::run(
        environment, repository, {u"worktree"_s, u"add"_s, u"-b"_s, branch, u"--"_s, path});
    if (const GitResult added = co_await adding; !added.ok()) {
        co_return std::unexpected(CrewActionAck::refused(
            u"git worktree add failed: "_s + added.errorText(), u"worktree_failed"_s));
    }
    co_return CrewWorktreeRow{crewId, {}, branch, path, *slug, repository};
}

QCoro::Task<std::expected<QString, QString>> remove(QProcessEnvironment environment,
                                                    QString dataHome, CrewWorktreeRow row)
{
    const bool present = QFileInfo::exists(row.path);
    if (present && !isInside(row.path, rootFolder(dataHome))) {
        co_return std::unexpected(u"worktree "_s + row.slug + u" is not under "_s +
                                  rootFolder(dataHome) + u"; it is left alone"_s);
    }
    if (present) {
        const QCoro::Task<GitResult> checking =
            CrewGit::run(environment, row.path, {u"status"_s, u"--porcelain"_s});
        const GitResult status = co_await checking;
        if (!status.ok())
            co_return std::unexpected(u"cannot read worktree "_s + row.slug + u": "_s +
                                      status.errorText());
        if (!status.output.trimmed().isEmpty()) {
            co_return std::unexpected(
                u"worktree "_s + row.slug +
                u" has uncommitted changes; commit or discard them first: "_s + row.path);
        }
        const QCoro::Task<GitResult> removing = CrewGit::run(
            environment, row.repository, {u"worktree"_s, u"remove"_s, u"--"_s, row.path});
        if (const GitResult removed = co_await removing; !removed.ok())
            co_return std::unexpected(u"git worktree remove failed: "_s + removed.errorText());
    } else {
        const QCoro::Task<GitResult> pruning =
            CrewGit::run(environment, row.repository, {u"worktree"_s, u"prune"_s});
        co_await pruning;
    }
    const QCoro::Task<GitResult> looking =
        CrewGit::run(environment, row.repository,
                     {u"show-ref"_s, u"--verify"_s, u"--quiet"_s, u"refs/heads/"_s + row.branch});
    if (const GitResult existing = co_await looking; !existing.ok())
        co_return u"Removed worktree "_s + row.slug + u"."_s;
    // "-d" deletes only a branch that is merged; an unmerged one is kept with its commits.
    const QCoro::Task<GitResult> deleting =
        CrewGit::run(environment, row.repository, {u"branch"_s, u"-d"_s, u"--"_s, row.branch});
    if (const GitResult deleted = co_await deleting; !deleted.ok()) {
        co_return u"Removed worktree "_s + row.slug + u".\nKEEPING BRANCH "_s + row.branch +
            u": it is not merged."_s;
    }
    co_return u"Removed worktree "_s + row.slug + u" and deleted the merged branch "_s +
        row.branch + u"."_s;
}

} // namespace Daemon::CrewWorktrees
