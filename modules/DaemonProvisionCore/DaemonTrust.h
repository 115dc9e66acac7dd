#pragma once

#include <QString>

#include <functional>
#include <optional>

/// Whether a daemon file is the release build this console was made with, file digests, and which
/// of two builds is older. No function throws: a file that cannot be read, a tool that does not
/// start or an output that does not parse gives the negative answer. They block the calling
/// thread: call them off the main thread.
namespace DaemonProvisionCore::DaemonProvision {

/// Runs a daemon binary's version command: its standard output, or nothing.
using VersionRunner = std::function<std::optional<QString>(const QString &path)>;

/// The SHA-256 digest of the daemon executable this console was built with, as 64 lowercase
/// hexadecimal digits; empty when the build compiled none in, so that nothing is trusted.
QString compiledDaemonDigest();

/// True when the whole content of the file at `path` has the digest `expectedDigest` (64
/// lowercase hexadecimal digits; any other expected text trusts nothing).
bool hasTrustedReleaseSignature(const QString &path, const QString &expectedDigest);
/// The trust check against `compiledDaemonDigest()`.
bool hasTrustedReleaseSignature(const QString &path);

/// The lowercase hexadecimal SHA-256 of the file's whole content; nothing when it cannot be read.
std::optional<QString> sha256Hex(const QString &path);
/// The first 12 characters of `sha256Hex`.
std::optional<QString> shortDigestHex(const QString &path);

/// True when the installed file must be brought in line with the embedded one: it does not exist
/// (a final symbolic link is not followed), a size cannot be read or differs, a file cannot be
/// read, or the contents differ.
bool daemonNeedsRefresh(const QString &installedPath, const QString &embeddedPath);

/// True when both files have a modification time and the installed one is strictly later.
bool fileModificationIsNewer(const QString &installedPath, const QString &embeddedPath);

/// The standard output of `<path> --version` when the file exists, the command exits 0 within
/// its time limit and the output is valid UTF-8; otherwise nothing.
std::optional<QString> runVersionCommand(const QString &path);

/// True when the binary answers its version command.
bool binaryExecutes(const QString &path);
bool binaryExecutes(const QString &path, const VersionRunner &runVersion);

/// True when the embedded build is older than the installed one, by the "commits:", "sha:" and
/// "built:" lines of their version outputs: differing commit counts decide; equal counts make the
/// embedded build older unless both hashes are known and equal; without both counts, two build
/// dates decide, and without them it is not older.
bool embeddedBuildIsOlder(const QString &installedPath, const QString &embeddedPath,
                          const VersionRunner &runVersion);

/// The notice logged when an installed daemon that fails the trust check is replaced.
QString untrustedReplacementNotice(const QString &installedPath,
                                   const std::optional<QString> &installedDigest,
                                   const QString &embeddedPath,
                                   const std::optional<QString> &embeddedDigest);
/// The notice logged when an installed daemon that fails the trust check is kept for being newer.
QString newerUntrustedKeptNotice(const QString &installedPath,
                                 const std::optional<QString> &installedDigest,
                                 const QString &embeddedPath,
                                 const std::optional<QString> &embeddedDigest);
/// The notice logged when a kept newer daemon's helper file was left in place.
QString preservedHelperNotice(const QString &name, const QString &installedPath,
                              const QString &embeddedPath);

} // namespace DaemonProvisionCore::DaemonProvision
