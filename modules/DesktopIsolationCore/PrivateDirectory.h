#pragma once

#include <QString>

#include <optional>

namespace DesktopIsolationCore {

/// Creates `path` and its missing parents with mode 0700; failures are left to the caller's
/// later use of the folder.
void makePrivateDirectories(const QString &path);

/// Creates `path` with mode 0700 when missing, then checks that it is a real directory (not a
/// link) owned by this user with mode 0700. Returns why it is refused, or nothing when it is fit.
std::optional<QString> ensurePrivateDirectory(const QString &path);

/// The private folder for short socket paths and links to long ones: `runtimeDirectory` +
/// "/vaskel-sock" when `runtimeDirectory` (`XDG_RUNTIME_DIR`) is set and short enough for a
/// socket address to fit below it, else "/tmp/vaskel-sock-<uid>". Created 0700 when missing; empty when it is not a real folder owned
/// by this user with mode 0700, since a foreign one could redirect what is placed in it.
QString trustedSocketFolder(const QString &runtimeDirectory);

} // namespace DesktopIsolationCore
