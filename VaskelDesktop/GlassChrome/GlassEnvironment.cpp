/*
 * Stores view settings as dynamic properties on widgets and finds them again by walking up the
 * parent chain. A lookup through value() takes the first entry it meets and falls back to a
 * default worked out at that moment from the shared settings; flag, number and image only convert
 * its result. Writes that change something schedule a repaint of the subtree, since descendants
 * may inherit the value.
 */
#include "GlassChrome/GlassEnvironment.h"

#include "GlassChrome/ReduceMotionSetting.h"
#include "SharedUI/ThemeManager.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <QSizeF>
#include <QWidget>

namespace VaskelDesktop::GlassEnvironment {

namespace {

QByteArray propertyName(Key key)
{
    return "vaskelGlassEnvironment" + QByteArray::number(int(key));
}

QVariant defaultValue(Key key)
{
    auto &wallpaper = MacTerminalWallpaperSettings::shared();
    switch (key) {
    case Key::semanticSurfaces:
    case Key::glassContainer:
    case Key::controlledBackdrop:
    case Key::staticRender:
    case Key::reduceTransparency:
    case Key::continuousTerminalGlass:
    case Key::crewMemberRowProbeEnabled:
        return false;
    case Key::pageGlassTint:
        return {};
    case Key::wallpaperActive:
        return wallpaper.glassWallpaperActive();
    case Key::wallpaperImage:
        // A null image becomes an invalid variant, so the optional key reads as "none".
        return wallpaper.image().isNull() ? QVariant() : QVariant(wallpaper.image());
    case Key::wallpaperLuminance:
        return wallpaper.luminance() ? QVariant(*wallpaper.luminance()) : QVariant();
    case Key::dark:
        return ThemeManager::shared().isDark();
    case Key::reduceMotion:
        return ReduceMotionSetting::shared().reduceMotion();
    case Key::modalHostSize:
        return QSizeF(0, 0);
    }
    return {};
}

void repaint(QWidget *widget)
{
    widget->update();
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->update();
}

} // namespace

void set(QWidget *widget, Key key, const QVariant &value)
{
    // The one-element list tells an explicit "none" from "not set": setting pageGlassTint to an
    // invalid variant still stores a valid list, so the walk in value() stops here and unwraps it
    // instead of asking the ancestors.
    const QVariant stored = QVariantList{value};
    if (widget->property(propertyName(key)) == stored)
        return;
    widget->setProperty(propertyName(key), stored);
    repaint(widget);
}

void clear(QWidget *widget, Key key)
{
    if (!widget->property(propertyName(key)).isValid())
        return;
    // Qt removes a dynamic property when it is given an invalid variant.
    widget->setProperty(propertyName(key), QVariant());
    repaint(widget);
}

QVariant value(const QWidget *widget, Key key)
{
    const QByteArray name = propertyName(key);
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant own = w->property(name);
        if (own.isValid())
            return own.toList().value(0);
    }
    return defaultValue(key);
}

bool flag(const QWidget *widget, Key key)
{
    return value(widget, key).toBool();
}

std::optional<double> number(const QWidget *widget, Key key)
{
    const QVariant found = value(widget, key);
    if (!found.isValid())
        return std::nullopt;
    return found.toDouble();
}

QImage image(const QWidget *widget, Key key)
{
    return value(widget, key).value<QImage>();
}

} // namespace VaskelDesktop::GlassEnvironment
