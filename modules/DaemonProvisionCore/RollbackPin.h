#pragma once

#include <QString>

#include <expected>
#include <optional>

/// The rollback pin: a file in the data home, written by an operator and never by the console,
/// that names the installed daemon binary by its SHA-256 digest so that provisioning keeps it.
namespace DaemonProvisionCore::DaemonProvision {

/// The pin file, relative to the data home.
inline constexpr auto rollbackPinRelativePath = "daemon/rollback-pin.sha256";

/// The first 12 characters of the pinned digest when the pin is active: its text, trimmed of
/// spaces and line breaks, is 64 lowercase hexadecimal digits equal to the digest of the file at
/// `installedPath`. Otherwise nothing; an inactive pin file is left where it is.
std::optional<QString> activeRollbackPinDigest(const QString &vaskelHome,
                                               const QString &installedPath);

/// Removes the pin file; succeeds when there is none. The error is the system's description of a
/// failed removal.
std::expected<void, QString> clearRollbackPin(const QString &vaskelHome);

} // namespace DaemonProvisionCore::DaemonProvision
