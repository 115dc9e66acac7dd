/*
 * Ties widgets to the shared settings and answers whether a widget draws glass and whether it is
 * dark. follow() only schedules repaints and passes no values, so a widget must ask again while
 * painting.
 */
#include "GlassChrome/GlassObservation.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassSurfaceRules.h"
#include "GlassChrome/ReduceMotionSetting.h"
#include "SharedUI/ThemeManager.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <QWidget>

namespace VaskelDesktop::GlassObservation {

void follow(QWidget *widget)
{
    const auto repaint = [widget] { widget->update(); };
    // The widget is also the connection's context object, so Qt drops the connection when it is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(&DesignPreferences::shared(), &DesignPreferences::changed, widget, repaint);
    QObject::connect(&MacTerminalWallpaperSettings::shared(), &MacTerminalWallpaperSettings::changed,
                     widget, repaint);
    QObject::connect(&ThemeManager::shared(), &ThemeManager::systemIsDarkChanged, widget, repaint);
    QObject::connect(&ReduceMotionSetting::shared(), &ReduceMotionSetting::reduceMotionChanged,
                     widget, repaint);
}

bool rendersGlass(const QWidget *widget)
{
    // The preference is global, while reduced transparency is looked up from the widget through
    // its ancestors.
    return GlassSurfaceRules::useGlass(
        DesignPreferences::shared().glassEnabled(),
        GlassEnvironment::flag(widget, GlassEnvironment::Key::reduceTransparency));
}

bool isDark(const QWidget *widget)
{
    return GlassEnvironment::flag(widget, GlassEnvironment::Key::dark);
}

} // namespace VaskelDesktop::GlassObservation
