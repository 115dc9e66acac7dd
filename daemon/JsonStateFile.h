#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

/// Small JSON state files of the daemon (settings it keeps between runs), private to the user.
namespace Daemon::JsonStateFile {

/// The object stored at `path`; absent when the file is missing or holds no JSON object.
std::optional<QJsonObject> read(const QString &path);
/// Replaces the file at `path` with `object` atomically, mode 0600, creating its folder with
/// mode 0700; the error text when that failed (the old file is then kept).
std::optional<QString> write(const QString &path, const QJsonObject &object);

} // namespace Daemon::JsonStateFile
