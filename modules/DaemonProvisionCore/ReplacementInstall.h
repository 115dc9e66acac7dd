#pragma once

#include "InstallError.h"

#include <QString>

#include <functional>

/// Puts one executable in place without a half-written file under its final name. Temporary
/// files lie in the installed file's folder, so every rename stays on one file system.
namespace DaemonProvisionCore::DaemonProvision {

enum class FreshInstallOutcome {
    Installed,    ///< the file was put in place
    KeptExisting, ///< a file appeared at the destination meanwhile and was left as it was
};

/// The codes of `InstallError::Domain::Replacement`.
enum class ReplacementInstallError { VerificationFailed = 1, RollbackFailed = 2 };

/// "Daemon replacement verification failed at <path>".
InstallError verificationFailed(const QString &path);
/// "Daemon replacement rollback failed; previous inode retained at <previousPath>: <underlying>".
InstallError rollbackFailed(const QString &previousPath, const InstallError &underlying);

/// Answers whether the executable at a path is good.
using BinaryCheck = std::function<bool(const QString &path)>;

/// Copies `embeddedPath` to "<folder>/vaskel.install-<pid>-<UUID>", makes it 0755 and moves it
/// to `installedPath` without ever overwriting: a file that got there first is kept.
[[nodiscard]] InstallResult<FreshInstallOutcome> installFreshBinary(const QString &embeddedPath,
                                                                    const QString &installedPath);

/// Replaces `installedPath` with a verified copy of `embeddedPath`, keeping the previous inode
/// reachable as the hard link `previousPath`. The copy counts as good only when both checks
/// answer true, before and after it is renamed in; a copy failing after the rename is undone by
/// renaming `previousPath` back.
[[nodiscard]] InstallResult<void> installReplacementBinary(const QString &embeddedPath,
                                                           const QString &installedPath,
                                                           const QString &previousPath,
                                                           const BinaryCheck &verifySignature,
                                                           const BinaryCheck &verifyExecution);

/// Renames `previousPath` over `installedPath` in one rename.
[[nodiscard]] InstallResult<void> restorePreviousBinary(const QString &previousPath,
                                                        const QString &installedPath);

} // namespace DaemonProvisionCore::DaemonProvision
