#pragma once

#include <QColor>

#include <optional>

/// How surfaces adapt to a wallpaper behind the window: opacity rules and contrast scrims.
namespace VaskelDesktop::WallpaperSurfaceTokens {

enum class DesktopCardRole { content, reading, solid };
enum class LightSurfaceRole { page, sidebarChrome, sidebarBand };

/// The role's opacity in the light appearance: the ceiling without a known luminance, else
/// floor + (ceiling − floor) × (1 − t) with t clamped to 0…1 (not finite counts as 1).
double fillOpacity(LightSurfaceRole role, double transparency, bool luminanceKnown);

struct ChromePageOpacity
{
    double opacity = 0;
    double base = 0;
    double amount = 0;
};
/// c + (1 − c) × x: c is 0.72 dark / 0.66 light when the luminance works against the scheme
/// (dark above 0.55, light below 0.25), else the chrome page token; x clamped to 0…1 (not finite
/// counts as 0).
ChromePageOpacity chromePageOpacity(bool dark, std::optional<double> luminance,
                                    double surfaceOpacity);

/// sRGB 13, 17, 28 in both appearances.
QColor darkGlassFill();
/// WCAG relative luminance of an sRGB colour in 0…255 units.
double relativeLuminance(double red, double green, double blue);
/// The weakest black overlay over the wallpaper model of `luminance` at which half-white text
/// reaches contrast 4.5; 1 when even full strength does not.
double contrastScrim(double luminance);
/// The weakest mix toward sRGB 10, 14, 20 over the darkened wallpaper model at which the colour
/// and its halfway-to-white blend reach contrast 4.5.
double darkGlassScrim(double luminance);

} // namespace VaskelDesktop::WallpaperSurfaceTokens
