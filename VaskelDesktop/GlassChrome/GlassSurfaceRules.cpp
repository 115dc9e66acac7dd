/*
 * Turns stored preferences, theme and placement into fill colours, opacities and material flags,
 * without painting or keeping state. The page, container, card and rail rules first ask useGlass
 * and otherwise return an opaque result with the struct's default opacity of 1. With glass on, the
 * placement or wallpaper picks a base value. Stored numbers are made finite and clamped before
 * use. The last two concerns, a stable glass size and a contrast floor for dark glass on the
 * wallpaper, stand apart from that path.
 */
#include "GlassChrome/GlassSurfaceRules.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop::GlassSurfaceRules {

namespace Glass = BrivaneUI::DesignTokens::DesktopGlass;
using BrivaneUI::DesktopSurfaceRole;
using WallpaperSurfaceTokens::DesktopCardRole;

double backdropTransparency(double stored)
{
    // The finite test has to come first, because std::clamp hands NaN back unchanged. Infinity
    // also gives 0.7 rather than the upper bound.
    return std::isfinite(stored) ? std::clamp(stored, 0.0, 1.0) : 0.7;
}

double pageMaterialOpacity(double storedBlurRadius)
{
    // The share saturates early: a stored radius of 4 gives 0.4, while the default of 24 already
    // gives 1.
    return std::isfinite(storedBlurRadius) ? std::clamp(storedBlurRadius, 0.0, 10.0) / 10 : 1;
}

double underlayBlurRadius(double storedBlurRadius)
{
    return std::isfinite(storedBlurRadius) ? std::clamp(storedBlurRadius, 0.0, 100.0) : 24;
}

PageBackground pageBackground(const PageBackgroundInputs &in)
{
    const double t = backdropTransparency(in.storedBackdropTransparency);
    const QColor window = BrivaneUI::desktopSurface(DesktopSurfaceRole::window, in.dark);
    PageBackground result;
    // Set before the early return, so the opaque result carries a colour as well.
    result.fill = window;
    if (!useGlass(in.glassEnabled, in.reduceTransparency))
        return result;
    // An active wallpaper wins over the theme, so the tinted and gradient kinds below occur only
    // without one. The opacity helpers take the complement of the transparency: a stored 0.7 is
    // passed on as 0.3.
    if (in.wallpaperActive) {
        result.kind = PageBackground::Kind::frost;
        result.fillOpacity =
            WallpaperSurfaceTokens::chromePageOpacity(in.dark, in.wallpaperLuminance, 1 - t).opacity;
        result.topEdgeHighlight = true;
        result.usesMaterial = true;
        result.materialOpacity = pageMaterialOpacity(in.storedBlurRadius);
        return result;
    }
    result.fillOpacity = BrivaneUI::glassOpacity(DesktopSurfaceRole::window, in.dark, 1 - t);
    if (in.dark) {
        result.kind = PageBackground::Kind::tinted;
        return result;
    }
    result.kind = PageBackground::Kind::gradient;
    result.fill = BrivaneUI::lightPalette().value(DesktopSurfaceRole::window).color();
    result.fillEnd = BrivaneUI::lightPalette().value(DesktopSurfaceRole::card).color();
    return result;
}

namespace {

double elsewhereBase(bool dark)
{
    return dark ? 0.72 : 0.66;
}

} // namespace

Backing containerBacking(const Placement &at)
{
    if (!useGlass(at.glassEnabled, at.reduceTransparency))
        return {};
    // The order of the tests matters: a nested container takes the nested value even when it also
    // sits on a controlled backdrop.
    const double base = at.nested               ? Glass::nestedContent.resolved(at.dark)
                        : at.controlledBackdrop ? Glass::container.resolved(at.dark)
                                                : elsewhereBase(at.dark);
    return {BrivaneUI::blendOpacity(1, base, at.surfaceOpacity),
            !(at.nested || at.controlledBackdrop || at.staticRender), false};
}

Backing cardBacking(const Placement &at, DesktopCardRole role, bool teamGlass)
{
    // A solid card stays opaque even while glass is enabled.
    const bool cardGlass = useGlass(at.glassEnabled, at.reduceTransparency)
                           && role != DesktopCardRole::solid;
    if (!cardGlass)
        return {};
    // Team glass cancels the reading role, so such a card takes the content values in both the
    // nested and the controlled case. Outside those two, the role makes no difference to the base.
    const bool reading = role == DesktopCardRole::reading && !teamGlass;
    const double base = at.nested ? (reading ? Glass::nestedReading : Glass::nestedContent)
                                        .resolved(at.dark)
                        : at.controlledBackdrop
                            ? (reading ? Glass::reading : Glass::content).resolved(at.dark)
                            : elsewhereBase(at.dark);
    return {BrivaneUI::blendOpacity(1, base, at.surfaceOpacity),
            !(at.nested || at.controlledBackdrop || at.staticRender), teamGlass};
}

QSize stabilizedGlassSize(QSize current, QSizeF measured, double tolerance)
{
    const double w = measured.width();
    const double h = measured.height();
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return current;
    const QSize rounded(int(std::round(w)), int(std::round(h)));
    // Checked again after rounding, since a positive side such as 0.4 rounds to 0.
    if (rounded.width() <= 0 || rounded.height() <= 0)
        return current;
    // The first usable size skips the tolerance. Otherwise a 6 by 6 measurement with a tolerance
    // of 10 would be taken for no change from 0 by 0.
    if (current.width() == 0 && current.height() == 0)
        return rounded;
    // Both sides must be within the tolerance to keep the old size. From 100 by 40 with tolerance
    // 1, 100.4 by 40 rounds back and is kept, while 100.6 by 40 becomes 101 by 40.
    if (std::abs(rounded.width() - current.width()) < tolerance
        && std::abs(rounded.height() - current.height()) < tolerance)
        return current;
    return rounded;
}

double darkWallpaperFillOpacity(std::optional<double> luminance, double transparency)
{
    const double l = luminance.value_or(1);
    // Subtracting the mix at luminance 1 anchors the floor at 0.55 there; other luminances shift
    // it by the difference between the two mixes.
    const double floor = std::clamp(WallpaperSurfaceTokens::readableTintMix(l) + 0.55
                                        - WallpaperSurfaceTokens::readableTintMix(1),
                                    0.0, 1.0);
    const double t = std::isfinite(transparency) ? std::clamp(transparency, 0.0, 1.0) : 1;
    // With floor 0.55 and transparency 0.5 this gives 0.585. A floor above 0.62 would make the
    // blend fall below it, so the max holds it: floor 0.7 at transparency 0 stays 0.7.
    return std::min(std::max(floor + (0.62 - floor) * (1 - t), floor), 1.0);
}

RailChrome railChrome(bool glassEnabled, bool reduceTransparency, bool wallpaperActive, bool dark,
                      bool continuousTerminalGlass, double surfaceOpacity)
{
    if (!useGlass(glassEnabled, reduceTransparency) || !wallpaperActive)
        return {};
    const double s = std::isfinite(surfaceOpacity) ? std::clamp(surfaceOpacity, 0.0, 1.0) : 0;
    // The dark case is decided first, so continuousTerminalGlass matters only in the light.
    if (dark)
        return {RailChrome::Kind::frost,
                BrivaneUI::blendOpacity(1, Glass::chromeBand.resolved(true), s)};
    if (continuousTerminalGlass)
        return {RailChrome::Kind::none, 0};
    return {RailChrome::Kind::lightSidebarGlass, Glass::page.light};
}

} // namespace VaskelDesktop::GlassSurfaceRules
