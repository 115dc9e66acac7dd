#pragma once

#include <QColor>

#include <array>

/// Keeps tinted text readable on translucent cards: a tint is judged against the worst surface
/// the card can show and moved toward the primary ink until it is strong enough.
namespace BrivaneUI::CardInkContrast {

/// Red, green and blue sRGB fractions, 0 to 1.
using Components = std::array<double, 3>;

/// The minimum contrast of body text, for consumers; the readable-ink search aims higher.
inline constexpr double kTextContrastMinimum = 4.5;
/// What the readable-ink search aims for.
inline constexpr double kReadableTarget = 5.5;

/// The WCAG 2 relative luminance of an sRGB colour.
double luminance(const Components &components);
/// (larger + 0.05) / (smaller + 0.05), in either order.
double contrast(double first, double second);
/// 0.1 in the dark appearance, 1.0 in the light one.
double worstSurfaceLuminance(bool dark);

/// The first of 41 even mixes from `ink` (t = 0) to `primaryInk` (t = 1) that reaches the
/// target against the worst surface of the appearance; the primary ink itself when none does.
/// Always opaque.
QColor readable(const QColor &ink, const QColor &primaryInk, bool dark);

} // namespace BrivaneUI::CardInkContrast
