#pragma once

#include <QImage>
#include <QVariant>

#include <optional>

class QWidget;

/// Where a design-system view is drawn, carried down the widget tree: the nearest ancestor
/// (the widget itself included) that set a value wins, else the key's default. Setting a value
/// repaints that subtree. Main thread.
namespace VaskelDesktop::GlassEnvironment {

enum class Key {
    semanticSurfaces,   ///< inside a page surface; default false
    glassContainer,     ///< an enclosing container already draws glass; default false
    controlledBackdrop, ///< the page background or wallpaper is drawn behind; default false
    pageGlassTint,      ///< optional double: a page's tint for the window glass; default none
    wallpaperActive,    ///< default: the shared wallpaper settings' glass wallpaper is active
    wallpaperImage,     ///< optional QImage; default: the shared settings' image
    wallpaperLuminance, ///< optional double; default: the shared settings' luminance
    staticRender,       ///< render without live effects; default false
    dark,               ///< the dark appearance; default: the theme manager's
    reduceTransparency, ///< default false (Linux has no such setting)
    reduceMotion,       ///< default: the settings portal's animations switch
    continuousTerminalGlass, ///< default false
    crewMemberRowProbeEnabled, ///< the roster's layout probes publish; default false
    modalHostSize, ///< QSizeF: the room of the enclosing modal backdrop; default zero by zero
};

/// Sets `key` on `widget` to `value`; an invalid `value` sets it to "none" (optional keys).
void set(QWidget *widget, Key key, const QVariant &value);
/// Removes what `widget` itself set, so its ancestors decide again.
void clear(QWidget *widget, Key key);
/// The value for `widget`: its own or its nearest ancestor's, else the default. Optional keys
/// give an invalid QVariant for none.
QVariant value(const QWidget *widget, Key key);

bool flag(const QWidget *widget, Key key);
std::optional<double> number(const QWidget *widget, Key key);
QImage image(const QWidget *widget, Key key = Key::wallpaperImage);

} // namespace VaskelDesktop::GlassEnvironment
