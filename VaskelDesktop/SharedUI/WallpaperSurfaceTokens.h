#pragma once

#include <QColor>

#include <optional>

/// How surfaces adapt to a wallpaper behind the window: the weakest darkening that keeps text
/// readable (WCAG contrast 4.5, found by a fixed 40-step bisection, so "none needed" is 2^-40),
/// overlay strengths and surface opacities. Pure; any thread.
namespace VaskelDesktop::WallpaperSurfaceTokens {

enum class DesktopCardRole { content, reading, solid };
enum class LightSurfaceRole { page, sidebarChrome, sidebarBand };

/// The dark sunken background, the fill of the steam glass over a wallpaper.
QColor steamFill();

/// WCAG relative luminance of an sRGB colour in 0…255 units.
double relativeLuminance(double red, double green, double blue);
/// Contrast of half-white text over the colour darkened by a black overlay of `strength`.
double scrimContrast(double strength, double red, double green, double blue);
/// The weakest black overlay over the wallpaper of `luminance` at which half-white text reaches
/// contrast 4.5; 1 when even full strength does not.
double contrastScrim(double luminance);
/// The overlay to draw: `base` without a luminance; else between the readable minimum
/// (transparency 1) and at least `base` (transparency 0), at most 1.
double scrimOpacity(std::optional<double> luminance, double base, double surfaceOpacity);
/// A page's glass: c + (1 − c) × weight, c 0.72 dark / 0.66 light when the wallpaper works
/// against the scheme (dark above 0.55, light below 0.25), else the chrome page token; a weight
/// that is not a finite positive number counts as 0, above 1 as 1.
double pageOpacity(bool isDark, std::optional<double> wallpaperLuminance, double surfaceOpacity);
/// The scrimmed wallpaper mixed toward sRGB 10, 14, 20 by `tintMix`.
QColor scrimmedWallpaperColor(double luminance, double tintMix);
/// The weakest tint mix over the scrimmed wallpaper at which half-white text reaches 4.5.
double readableTintMix(double luminance);
/// A light-appearance surface's opacity: its highest without a luminance, else from highest
/// (transparency 0) to lowest (transparency 1; not finite counts as 1).
double lightSurfaceOpacity(LightSurfaceRole role, std::optional<double> wallpaperLuminance,
                           double transparency);
/// Contrast of white text over a grey of the wallpaper's luminance tinted at `strength`.
double whiteTextContrast(double strength, double luminance);
/// The weakest tint strength at which white text reaches 4.5.
double whiteTextScrim(double luminance);

struct ChromePageOpacity
{
    double opacity = 0;
    double base = 0;
    double amount = 0;
};
/// `pageOpacity` with the base and weight it used.
ChromePageOpacity chromePageOpacity(bool dark, std::optional<double> luminance,
                                    double surfaceOpacity);

} // namespace VaskelDesktop::WallpaperSurfaceTokens
