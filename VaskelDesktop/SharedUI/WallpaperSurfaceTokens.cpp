/*
 * Computes the opacities and tints that keep text readable over a wallpaper of known luminance. A
 * luminance becomes a model colour, the contrast helpers compare text with that colour under a
 * scrim or tint, and weakestReaching() searches for the least strength that reaches 4.5 to 1. The
 * opacity functions that take an optional luminance fall back to a default when it is absent.
 */
#include "SharedUI/WallpaperSurfaceTokens.h"

#include <BrivaneUI/DesignTokens.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace VaskelDesktop::WallpaperSurfaceTokens {

namespace {

using Rgb = std::array<double, 3>;

// NaN and infinities get the caller's fallback; std::clamp would let NaN through.
double clamp01(double value, double nonFinite)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : nonFinite;
}

// A near-grey colour on the 0 to 255 scale: luminance 0 gives (1.54, 2.156, 3.08), and 1 adds
// 215.73 to each channel.
Rgb wallpaperModel(double luminance)
{
    const double y = clamp01(luminance, 0) * 255 * 0.846;
    return {1.54 + y, 2.156 + y, 3.08 + y};
}

// The WCAG ratio, independent of argument order: 1 for equal luminances, 21 for black against
// white.
double contrastRatio(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double luminanceOf(const Rgb &c)
{
    return relativeLuminance(c[0], c[1], c[2]);
}

Rgb halfWhite(const Rgb &c)
{
    return {c[0] * 0.5 + 127.5, c[1] * 0.5 + 127.5, c[2] * 0.5 + 127.5};
}

double scrimContrast(double strength, const Rgb &colour)
{
    // A black scrim of this strength darkens the colour, and the text is white at half opacity
    // over the result.
    const Rgb background{colour[0] * (1 - strength), colour[1] * (1 - strength),
                         colour[2] * (1 - strength)};
    return contrastRatio(luminanceOf(background), luminanceOf(halfWhite(background)));
}

// Bisection, which needs a condition that stays true once it becomes true as the strength grows.
// hi has always passed the test, so the result does too; if even 1 fails, 1 is returned.
template<typename Reaches>
double weakestReaching(Reaches reaches)
{
    if (!reaches(1.0))
        return 1;
    double hi = 1;
    double lo = 0;
    for (int step = 0; step < 40; ++step) {
        const double mid = (hi + lo) / 2;
        (reaches(mid) ? hi : lo) = mid;
    }
    return hi;
}

const Rgb kBaseTint{10, 14, 20};

Rgb scrimmed(double luminance, double tintMix)
{
    // The same shift as in scrimOpacity() with a base of 0.55: luminance 1 gives exactly 0.55.
    const double c = std::clamp(contrastScrim(luminance) + 0.55 - contrastScrim(1), 0.0, 1.0);
    const Rgb model = wallpaperModel(luminance);
    Rgb mixed;
    // The darkened wallpaper is blended with the base tint; a mix of 1 leaves the tint alone.
    for (int i = 0; i < 3; ++i)
        mixed[i] = model[i] * (1 - c) * (1 - tintMix) + kBaseTint[i] * tintMix;
    return mixed;
}

} // namespace

QColor steamFill()
{
    static const QColor fill = BrivaneUI::DesignTokens::Palette::bgSunken.dark;
    return fill;
}

double relativeLuminance(double red, double green, double blue)
{
    const auto linear = [](double c) {
        const double v = c / 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double scrimContrast(double strength, double red, double green, double blue)
{
    return scrimContrast(strength, Rgb{red, green, blue});
}

double contrastScrim(double luminance)
{
    const Rgb model = wallpaperModel(luminance);
    return weakestReaching([&](double strength) { return scrimContrast(strength, model) >= 4.5; });
}

double scrimOpacity(std::optional<double> luminance, double base, double surfaceOpacity)
{
    if (!luminance)
        return base;
    // The base is meant for luminance 1, where h equals it; other luminances shift it by the
    // difference in the scrim they need.
    const double h = std::clamp(contrastScrim(*luminance) + base - contrastScrim(1), 0.0, 1.0);
    const double t = clamp01(surfaceOpacity, 1);
    // Runs from base at surface opacity 0 to h at 1: base 0.6, h 0.4 and t 0.5 give 0.5. The max()
    // below keeps the result from falling under h.
    const double o = (base - h) * (1 - t) + h;
    return std::min(std::max(h, o), 1.0);
}

ChromePageOpacity chromePageOpacity(bool dark, std::optional<double> luminance,
                                    double surfaceOpacity)
{
    // True when the wallpaper works against the appearance, bright under dark or dark under light.
    // Exactly 0.55 or 0.25 does not count.
    const bool against = luminance && ((dark && *luminance > 0.55) || (!dark && *luminance < 0.25));
    const double base = against ? (dark ? 0.72 : 0.66)
                                : BrivaneUI::DesignTokens::DesktopGlass::chromePage.resolved(dark);
    const double x = clamp01(surfaceOpacity, 0);
    // Surface opacity closes the remaining gap to 1: base 0.72 with x 0.5 gives 0.86.
    return {base + (1 - base) * x, base, x};
}

double pageOpacity(bool isDark, std::optional<double> wallpaperLuminance, double surfaceOpacity)
{
    return chromePageOpacity(isDark, wallpaperLuminance, surfaceOpacity).opacity;
}

QColor scrimmedWallpaperColor(double luminance, double tintMix)
{
    const Rgb mixed = scrimmed(luminance, tintMix);
    return QColor::fromRgbF(float(mixed[0] / 255), float(mixed[1] / 255), float(mixed[2] / 255));
}

double readableTintMix(double luminance)
{
    const auto reaches = [&](double mix) {
        const Rgb colour = scrimmed(luminance, mix);
        return contrastRatio(luminanceOf(colour), luminanceOf(halfWhite(colour))) >= 4.5;
    };
    return weakestReaching(reaches);
}

double lightSurfaceOpacity(LightSurfaceRole role, std::optional<double> wallpaperLuminance,
                           double transparency)
{
    double lowest = 0.3;
    double highest = 0.3;
    switch (role) {
    case LightSurfaceRole::page:
        break;
    case LightSurfaceRole::sidebarChrome:
        lowest = 0.565;
        highest = 0.72;
        break;
    case LightSurfaceRole::sidebarBand:
        lowest = 0.565;
        highest = 0.79;
        break;
    }
    // Only the presence of a luminance matters here, not its value.
    if (!wallpaperLuminance)
        return highest;
    const double t = clamp01(transparency, 1);
    // Transparency 0 gives highest and 1 gives lowest; sidebarChrome at 0.5 gives 0.6425.
    return std::min(std::max(lowest, (highest - lowest) * (1 - t) + lowest), 1.0);
}

double whiteTextContrast(double strength, double luminance)
{
    // The wallpaper is taken as a neutral grey showing through the base tint: strength 0.5 over
    // luminance 1 makes red 5 + 127.5 = 132.5.
    const double grey = 255 * clamp01(luminance, 0) * (1 - strength);
    return contrastRatio(1.0, luminanceOf({kBaseTint[0] * strength + grey,
                                           kBaseTint[1] * strength + grey,
                                           kBaseTint[2] * strength + grey}));
}

// Measured for fully opaque white text, unlike contrastScrim(), which assumes half-opaque white.
double whiteTextScrim(double luminance)
{
    return weakestReaching(
        [&](double strength) { return whiteTextContrast(strength, luminance) >= 4.5; });
}

} // namespace VaskelDesktop::WallpaperSurfaceTokens
