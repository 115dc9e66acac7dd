/*
 * Finds a text colour that stands out from an assumed card background. `readable` walks from the
 * tint toward the primary ink and measures each mix by its WCAG luminance and contrast.
 */
#include "CardInkContrast.h"

#include <algorithm>
#include <cmath>

namespace BrivaneUI::CardInkContrast {

namespace {

constexpr int kSteps = 40;

double linear(double component)
{
    return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}

double clamped(double component)
{
    // NaN is tested first because `std::clamp` would let it through.
    return std::isnan(component) ? 0.0 : std::clamp(component, 0.0, 1.0);
}

Components componentsOf(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return {clamped(rgb.redF()), clamped(rgb.greenF()), clamped(rgb.blueF())};
}

} // namespace

double luminance(const Components &components)
{
    return (0.2126 * linear(components[0]) + 0.7152 * linear(components[1]))
           + 0.0722 * linear(components[2]);
}

double contrast(double first, double second)
{
    const auto [smaller, larger] = std::minmax(first, second);
    return (larger + 0.05) / (smaller + 0.05);
}

double worstSurfaceLuminance(bool dark)
{
    return dark ? 0.1 : 1.0;
}

QColor readable(const QColor &ink, const QColor &primaryInk, bool dark)
{
    const double surface = worstSurfaceLuminance(dark);
    const Components from = componentsOf(ink);
    const Components to = componentsOf(primaryInk);
    Components mix = from;
    // Step 0 tests the ink itself, so a strong enough tint comes back unmixed. On the light
    // surface a mix passes at a luminance of about 0.141 or less (1.05 / 5.5 − 0.05), on the dark
    // one at 0.775 or more (0.15 × 5.5 − 0.05).
    for (int step = 0; step <= kSteps; ++step) {
        const double t = double(step) / kSteps;
        for (std::size_t i = 0; i < mix.size(); ++i)
            mix[i] = from[i] + (to[i] - from[i]) * t;
        if (contrast(luminance(mix), surface) >= kReadableTarget)
            break;
    }
    return QColor::fromRgbF(float(mix[0]), float(mix[1]), float(mix[2]), 1.0f);
}

} // namespace BrivaneUI::CardInkContrast
