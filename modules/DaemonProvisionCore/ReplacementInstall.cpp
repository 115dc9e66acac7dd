/*
 * Puts an executable in place by copying it to a temporary file in the target's folder, making it
 * executable and renaming it, so the final name never shows a partial file. A fresh install
 * refuses to overwrite. A replacement keeps a hard link to the old inode, checks the copy before
 * and after the rename, and renames the link back when the second check fails.
 */
#include "ReplacementInstall.h"

#include "InstallFiles.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

/// Removes a temporary file when it goes out of scope, if anything is left of it.
class TemporaryFile
{
public:
    explicit TemporaryFile(QString path) : m_path(std::move(path)) {}
    // After a successful rename nothing is left under this name, which removeItem accepts; on the
    // other paths this drops the unused copy.
    ~TemporaryFile() { static_cast<void>(InstallFiles::removeItem(m_path)); }

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

QString temporaryBeside(const QString &installedPath, const QString &prefix)
{
    // The prefix already holds the name, so the infix is empty: "/opt/vaskel" with
    // "/vaskel.install-" gives "/opt/vaskel.install-42-<UUID>" in process 42.
    return InstallFiles::temporaryName(QFileInfo(installedPath).absolutePath() + prefix, {});
}

InstallResult<void> copyExecutable(const QString &from, const QString &to)
{
    if (InstallResult<void> copied = InstallFiles::copyFile(from, to); !copied)
        return copied;
    return InstallFiles::setMode(to, 0755);
}

} // namespace

InstallError verificationFailed(const QString &path)
{
    return {InstallError::Domain::Replacement, int(ReplacementInstallError::VerificationFailed),
            u"Daemon replacement verification failed at "_s + path, path, nullptr};
}

InstallError rollbackFailed(const QString &previousPath, const InstallError &underlying)
{
    return {InstallError::Domain::Replacement, int(ReplacementInstallError::RollbackFailed),
            u"Daemon replacement rollback failed; previous inode retained at "_s + previousPath +
                u": "_s + underlying.description,
            previousPath, std::make_shared<const InstallError>(underlying)};
}

InstallResult<FreshInstallOutcome> installFreshBinary(const QString &embeddedPath,
                                                      const QString &installedPath)
{
    const TemporaryFile temporary(temporaryBeside(installedPath, u"/vaskel.install-"_s));
    if (InstallResult<void> copied = copyExecutable(embeddedPath, temporary.path()); !copied)
        return std::unexpected(copied.error());
    const InstallResult<void> moved =
        InstallFiles::renameNoReplace(temporary.path(), installedPath);
    if (moved)
        return FreshInstallOutcome::Installed;
    // The destination decides, not the errno: if something is there after the failed rename, it
    // counts as kept; otherwise the rename's own error is returned.
    if (InstallFiles::entryExists(installedPath))
        return FreshInstallOutcome::KeptExisting;
    return std::unexpected(moved.error());
}

InstallResult<void> installReplacementBinary(const QString &embeddedPath,
                                             const QString &installedPath,
                                             const QString &previousPath,
                                             const BinaryCheck &verifySignature,
                                             const BinaryCheck &verifyExecution)
{
    // verifyExecution is not called for a file that verifySignature turned down.
    const auto good = [&](const QString &path) {
        return verifySignature(path) && verifyExecution(path);
    };
    const TemporaryFile temporary(temporaryBeside(installedPath, u"/vaskel.upgrade-"_s));
    if (InstallResult<void> copied = copyExecutable(embeddedPath, temporary.path()); !copied)
        return copied;
    if (!good(temporary.path()))
        return std::unexpected(verificationFailed(temporary.path()));
    // The link must come before the rename, which takes the installed name away from the old
    // inode. It fails if previousPath is taken, and the installed file is then still untouched.
    if (InstallResult<void> linked = InstallFiles::hardLink(installedPath, previousPath); !linked)
        return linked;
    if (InstallResult<void> renamed =
            InstallFiles::renameReplacing(temporary.path(), installedPath);
        !renamed) {
        // installedPath still names the old inode, so the extra link is not needed, and leaving it
        // would make the next attempt fail at hardLink.
        static_cast<void>(InstallFiles::removeItem(previousPath));
        return renamed;
    }
    if (good(installedPath))
        return {};
    // A successful restore uses up previousPath and still reports the failed verification. If the
    // restore fails, previousPath remains and the error names it.
    if (InstallResult<void> restored = InstallFiles::renameReplacing(previousPath, installedPath);
        !restored)
        return std::unexpected(rollbackFailed(previousPath, restored.error()));
    return std::unexpected(verificationFailed(installedPath));
}

InstallResult<void> restorePreviousBinary(const QString &previousPath, const QString &installedPath)
{
    // If both names already share one inode, rename succeeds without doing anything and
    // previousPath stays.
    return InstallFiles::renameReplacing(previousPath, installedPath);
}

} // namespace DaemonProvisionCore::DaemonProvision
