#include "SharedUI/WallpaperSurfaceTokens.h"

#include <BrivaneUI/DesignTokens.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace VaskelDesktop::WallpaperSurfaceTokens {

namespace {

using Rgb = std::array<double, 3>;

double clamp01(double value, double nonFinite)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : nonFinite;
}

Rgb wallpaperModel(double luminance)
{
    const double y = clamp01(luminance, 0) * 255 * 0.846;
    return {1.54 + y, 2.156 + y, 3.08 + y};
}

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
    const Rgb background{colour[0] * (1 - strength), colour[1] * (1 - strength),
                         colour[2] * (1 - strength)};
    return contrastRatio(luminanceOf(background), luminanceOf(halfWhite(background)));
}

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

} // namespace

double fillOpacity(LightSurfaceRole role, double transparency, bool luminanceKnown)
{
    double floor = 0.3;
    double ceiling = 0.3;
    switch (role) {
    case LightSurfaceRole::page:
        break;
    case LightSurfaceRole::sidebarChrome:
        floor = 0.565;
        ceiling = 0.72;
        break;
    case LightSurfaceRole::sidebarBand:
        floor = 0.565;
        ceiling = 0.79;
        break;
    }
    if (!luminanceKnown)
        return ceiling;
    const double t = clamp01(transparency, 1);
    return std::min(std::max(floor + (ceiling - floor) * (1 - t), floor), 1.0);
}

ChromePageOpacity chromePageOpacity(bool dark, std::optional<double> luminance,
                                    double surfaceOpacity)
{
    const bool against = luminance && ((dark && *luminance > 0.55) || (!dark && *luminance < 0.25));
    const double base = against ? (dark ? 0.72 : 0.66)
                                : BrivaneUI::DesignTokens::DesktopGlass::chromePage.resolved(dark);
    const double x = clamp01(surfaceOpacity, 0);
    return {base + (1 - base) * x, base, x};
}

QColor darkGlassFill()
{
    return BrivaneUI::DesignTokens::Palette::bgSunken.dark;
}

double relativeLuminance(double red, double green, double blue)
{
    const auto linear = [](double c) {
        const double v = c / 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double contrastScrim(double luminance)
{
    const Rgb model = wallpaperModel(luminance);
    return weakestReaching([&](double strength) { return scrimContrast(strength, model) >= 4.5; });
}

double darkGlassScrim(double luminance)
{
    const double l = clamp01(luminance, 0);
    const double s = std::clamp(contrastScrim(l) + 0.55 - contrastScrim(1), 0.0, 1.0);
    Rgb base = wallpaperModel(l);
    for (double &c : base)
        c *= 1 - s;
    const Rgb target{10, 14, 20};
    const auto reaches = [&](double mix) {
        Rgb mixed;
        for (int i = 0; i < 3; ++i)
            mixed[i] = base[i] + (target[i] - base[i]) * mix;
        return contrastRatio(luminanceOf(mixed), luminanceOf(halfWhite(mixed))) >= 4.5;
    };
    return weakestReaching(reaches);
}

} // namespace VaskelDesktop::WallpaperSurfaceTokens
