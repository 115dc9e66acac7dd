#include "Terminal/MacTerminalWallpaperSettings.h"

namespace VaskelDesktop {

MacTerminalWallpaperSettings::MacTerminalWallpaperSettings(QObject *parent) : QObject(parent) {}

MacTerminalWallpaperSettings &MacTerminalWallpaperSettings::shared()
{
    static auto *const settings = new MacTerminalWallpaperSettings;
    return *settings;
}

} // namespace VaskelDesktop

#include "moc_MacTerminalWallpaperSettings.cpp"
