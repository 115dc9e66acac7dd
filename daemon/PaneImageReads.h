#pragma once

#include "CommandRegistry.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>

namespace Daemon {

class Tmux;

/// Image files of the panes' work read for the relay's "/api/image": only a PNG, JPEG, GIF or
/// WebP file (by its first bytes) that lies, once every link is resolved, inside the working
/// tree of one of this daemon's panes.
namespace PaneImageReads {

/// The largest image handed out.
inline constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

/// The tree a pane in `folder` works in: the nearest folder upwards holding ".git", else
/// `folder` itself; links resolved. Empty when the folder does not exist.
QString workingTree(const QString &folder);

/// The image at the absolute `path` as {"contentType", "base64"}, when it lies inside one of
/// `trees` (the file system root is no working tree); the refusal otherwise.
std::expected<QJsonObject, QString> read(const QString &path, const QStringList &trees);

/// "read-image" {"path"}: `read` against the working trees of the panes `tmux` lists now.
void registerCommand(CommandRegistry &registry, std::shared_ptr<Tmux> tmux);

} // namespace PaneImageReads

} // namespace Daemon
