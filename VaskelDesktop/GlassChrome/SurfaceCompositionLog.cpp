/*
 * Logs how a wallpaper surface was composed, remembering each written combination in a
 * process-wide set.
 */
#include "GlassChrome/SurfaceCompositionLog.h"

#include <QMutex>
#include <QSet>

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcWallpaperCompose, "com.bremaldoun.vaskel.wallpaper-compose", QtInfoMsg)

bool logWallpaperSurface(const QString &surface, bool tint, bool photo)
{
    static QMutex lock;
    static QSet<QString> logged;
    const QString key = surface + QLatin1String(tint ? "true" : "false")
                        + QLatin1String(photo ? "true" : "false");
    {
        // Check and insert share one lock, so two threads with the same key cannot both write; the
        // logging runs after it is released.
        QMutexLocker locker(&lock);
        if (logged.contains(key))
            return false;
        logged.insert(key);
    }
    qCInfo(lcWallpaperCompose, "surface=%s TINT=%d PHOTO=%d", qUtf8Printable(surface), tint ? 1 : 0,
           photo ? 1 : 0);
    return true;
}

} // namespace VaskelDesktop
