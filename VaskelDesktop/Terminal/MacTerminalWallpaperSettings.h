#pragma once

#include <QObject>

namespace VaskelDesktop {

/// The terminal wallpaper settings the menu-bar panel and the main window observe. It publishes
/// nothing yet. Main thread only.
class MacTerminalWallpaperSettings : public QObject
{
    Q_OBJECT

public:
    /// The process-wide settings, created on first use.
    static MacTerminalWallpaperSettings &shared();

private:
    explicit MacTerminalWallpaperSettings(QObject *parent = nullptr);
};

} // namespace VaskelDesktop
