#pragma once

#include "SharedUI/WallpaperSurfaceTokens.h"

#include <QColor>
#include <QSize>
#include <QSizeF>

#include <optional>

/// The decisions of the glass surfaces as pure functions of their inputs: which fill, at which
/// opacity, with or without material. Views paint what these return.
namespace VaskelDesktop::GlassSurfaceRules {

/// Glass is drawn only when the preference is on and transparency is not reduced.
constexpr bool useGlass(bool glassEnabled, bool reduceTransparency)
{
    return glassEnabled && !reduceTransparency;
}

/// The stored backdrop transparency: not finite gives 0.7, else clamped to 0…1.
double backdropTransparency(double stored);
/// The share of 10 points of the stored blur radius, 0…1; not finite gives 1.
double pageMaterialOpacity(double storedBlurRadius);
/// The wallpaper's blur radius: clamped to 0…100 points; not finite gives 24.
double underlayBlurRadius(double storedBlurRadius);

struct PageBackgroundInputs
{
    bool wallpaperActive = false;
    bool glassEnabled = false;
    double storedBackdropTransparency = 0.7;
    double storedBlurRadius = 24;
    std::optional<double> wallpaperLuminance;
    bool dark = false;
    bool reduceTransparency = false;
};

struct PageBackground
{
    enum class Kind { opaque, frost, tinted, gradient };
    Kind kind = Kind::opaque;
    QColor fill;
    /// The gradient's bottom colour (gradient only).
    QColor fillEnd;
    double fillOpacity = 1;
    bool usesMaterial = false;
    double materialOpacity = 0;
    bool topEdgeHighlight = false;
};

/// A page's background: opaque without glass; a frost over the wallpaper; a tint of the window
/// colour in the dark, a window-to-card gradient in the light.
PageBackground pageBackground(const PageBackgroundInputs &in);

/// Where a container or card is drawn.
struct Placement
{
    bool glassEnabled = false;
    bool reduceTransparency = false;
    bool dark = false;
    double surfaceOpacity = 0;
    bool nested = false;
    bool controlledBackdrop = false;
    bool staticRender = false;
};

struct Backing
{
    double fillOpacity = 1;
    bool material = false;
    bool topHighlight = false;
};

Backing containerBacking(const Placement &at);
/// `teamGlass` draws the content rule whatever the role, and the top highlight.
Backing cardBacking(const Placement &at, WallpaperSurfaceTokens::DesktopCardRole role,
                    bool teamGlass);

/// The glass size for a measured content size: kept while the rounded size moved by less than
/// `tolerance` in both sides, or when a side is not finite or not positive.
QSize stabilizedGlassSize(QSize current, QSizeF measured, double tolerance = 1);

/// The dark fill opacity of glass on the wallpaper: from the contrast floor (0.55 at luminance 1
/// or unknown) toward 0.62 as the transparency falls.
double darkWallpaperFillOpacity(std::optional<double> luminance, double transparency);

/// The window glass: the page's tint, else 0.6.
inline double windowTintOpacity(std::optional<double> pageGlassTint)
{
    return pageGlassTint.value_or(0.6);
}

/// The rail chrome of a sidebar.
struct RailChrome
{
    enum class Kind { opaque, frost, none, lightSidebarGlass };
    Kind kind = Kind::opaque;
    double fillOpacity = 1;
};
RailChrome railChrome(bool glassEnabled, bool reduceTransparency, bool wallpaperActive, bool dark,
                      bool continuousTerminalGlass, double surfaceOpacity);

} // namespace VaskelDesktop::GlassSurfaceRules
