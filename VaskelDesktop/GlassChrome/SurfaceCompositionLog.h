#pragma once

#include <QLoggingCategory>
#include <QString>

namespace VaskelDesktop {

Q_DECLARE_LOGGING_CATEGORY(lcWallpaperCompose)

/// Writes one info line per distinct (surface, tint, photo) for the life of the process.
/// Any thread. Returns whether this call wrote the line.
bool logWallpaperSurface(const QString &surface, bool tint, bool photo);

} // namespace VaskelDesktop
