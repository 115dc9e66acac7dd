/*
 * Paints the wallpaper-adaptive surface, the rail chrome and the header band, choosing between
 * opaque fills, glass and nothing. The widgets keep no copy of the appearance or the luminance:
 * each paint asks GlassObservation and GlassEnvironment for the values that hold at the widget's
 * place. Rail chrome is decided and drawn by railChromeAt() and paintRailChrome(), which in turn
 * call back into paintWallpaperAdaptiveSurface() for the light sidebar glass. All painting must
 * therefore work with the painter and rectangle it is handed, and leave the painter's state as it
 * was.
 */
#include "GlassChrome/ChromeSurfaces.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

namespace {

using Env = GlassEnvironment::Key;
using Role = WallpaperSurfaceTokens::LightSurfaceRole;
namespace Tokens = BrivaneUI::DesignTokens;

QColor windowColor(bool dark)
{
    return BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
}

} // namespace

// The two appearances split the roles differently: in the light, page stands apart from the rest;
// in the dark, sidebarBand does. A page in the dark thus takes the tinted glass.
AdaptiveTreatment adaptiveTreatment(Role role, bool dark)
{
    if (!dark)
        return role == Role::page ? AdaptiveTreatment::lightPage
                                  : AdaptiveTreatment::lightSidebarGlass;
    return role == Role::sidebarBand ? AdaptiveTreatment::darkBandGlass
                                     : AdaptiveTreatment::darkTintedGlass;
}

// The corner radius counts in every treatment. The look's transparency and the luminance are read
// for the light page, and its tint, tint opacity and sheen for the dark tinted glass; the other
// two treatments take their colours from tokens.
void paintWallpaperAdaptiveSurface(QPainter &painter, const QRectF &rect,
                                   const WallpaperAdaptiveLook &look, bool dark,
                                   std::optional<double> wallpaperLuminance)
{
    const QPainterPath shape = GlassPainting::roundedPath(rect, look.cornerRadius);
    // setClipPath replaces the caller's clip instead of narrowing it, so the state is saved here
    // and restored after the switch.
    painter.save();
    painter.setClipPath(shape);
    switch (adaptiveTreatment(look.lightRole, dark)) {
    case AdaptiveTreatment::lightPage:
        painter.fillRect(rect, GlassControlPalette::withOpacity(
                                   windowColor(false),
                                   WallpaperSurfaceTokens::lightSurfaceOpacity(
                                       Role::page, wallpaperLuminance, look.transparency)));
        break;
    case AdaptiveTreatment::lightSidebarGlass:
        // The material goes down first and the translucent base colour over it; the other way
        // round, the material would cover the colour.
        GlassPainting::paintMaterial(painter, shape, GlassPainting::materialFor(std::nullopt, false),
                                     false, 1 - Tokens::Glass::chromeOpacity.light);
        painter.fillRect(rect, GlassControlPalette::withOpacity(Tokens::Palette::bgBase.light,
                                                                Tokens::DesktopGlass::page.light));
        break;
    case AdaptiveTreatment::darkBandGlass:
        GlassPainting::paintMaterial(painter, shape, GlassPainting::materialFor(std::nullopt, true),
                                     true, 1);
        painter.fillRect(rect, GlassControlPalette::withOpacity(Tokens::Palette::bgBase.dark,
                                                                Tokens::DesktopGlass::page.dark));
        break;
    case AdaptiveTreatment::darkTintedGlass:
        GlassPainting::paintMaterial(painter, shape, GlassPainting::materialFor(std::nullopt, true),
                                     true, 1);
        painter.fillRect(rect, GlassControlPalette::withOpacity(look.tint, look.tintOpacity));
        // The sheen comes last, so that the tint does not dull it.
        if (look.sheen)
            GlassPainting::paintSheen(painter, rect, true);
        break;
    }
    painter.restore();
}

WallpaperAdaptiveSurface::WallpaperAdaptiveSurface(const WallpaperAdaptiveLook &look,
                                                   QWidget *parent)
    : QWidget(parent), m_look(look)
{
    GlassObservation::follow(this);
}

// Uses the same function and inputs as the painting, so it reports what the next paint would draw.
AdaptiveTreatment WallpaperAdaptiveSurface::treatment() const
{
    return adaptiveTreatment(m_look.lightRole, GlassObservation::isDark(this));
}

void WallpaperAdaptiveSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintWallpaperAdaptiveSurface(painter, rect(), m_look, GlassObservation::isDark(this),
                                  GlassEnvironment::number(this, Env::wallpaperLuminance));
}

RailChromeSurface::RailChromeSurface(QWidget *parent) : QWidget(parent)
{
    GlassObservation::follow(this);
}

// Asks the same function that paintRailChrome() asks, so the answer matches what is drawn.
GlassSurfaceRules::RailChrome RailChromeSurface::chrome() const
{
    return railChromeAt(this);
}

void RailChromeSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRailChrome(painter, rect(), this);
}

// The comparison is exact and case-sensitive: "Chrome" gives none.
std::optional<SteamHeaderBandFill> steamHeaderBandFill(QStringView raw)
{
    if (raw == u"chrome")
        return SteamHeaderBandFill::chrome;
    if (raw == u"sidebar")
        return SteamHeaderBandFill::sidebar;
    return std::nullopt;
}

// A transparency of 1 gives 0.38, 0.5 gives 0.50 and 0 gives 0.62, so a less transparent wallpaper
// gets a stronger tint.
double headerBandTintOpacity(double wallpaperTransparency)
{
    // The finite check has to come before the clamp, because std::clamp hands NaN back unchanged.
    const double w = std::isfinite(wallpaperTransparency)
                         ? std::clamp(wallpaperTransparency, 0.0, 1.0) : 1;
    return std::clamp(0.38 + 0.24 * (1 - w), 0.38, 1.0);
}

SteamHeaderBand::SteamHeaderBand(bool onWallpaper, bool edgeHighlight, SteamHeaderBandFill fill,
                                 QWidget *parent)
    : QWidget(parent), m_onWallpaper(onWallpaper), m_edgeHighlight(edgeHighlight), m_fill(fill),
      m_wallpaperTransparency(1 - DesignPreferences::shared().surfaceOpacity())
{
    GlassObservation::follow(this);
}

// The order of the tests sets the priority. The sidebar fill ignores m_onWallpaper, and reduced
// transparency is tested before continuous terminal glass, so with both flags set a chrome band is
// opaque.
void SteamHeaderBand::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    if (m_fill == SteamHeaderBandFill::sidebar) {
        paintRailChrome(painter, rect(), this);
    } else if (!m_onWallpaper || GlassEnvironment::flag(this, Env::reduceTransparency)) {
        painter.fillRect(rect(), windowColor(dark));
    } else if (!GlassEnvironment::flag(this, Env::continuousTerminalGlass)) {
        paintWallpaperAdaptiveSurface(
            painter, rect(),
            {windowColor(dark), headerBandTintOpacity(m_wallpaperTransparency), 0, true,
             Role::sidebarBand, 1 - DesignPreferences::shared().surfaceOpacity()},
            dark, GlassEnvironment::number(this, Env::wallpaperLuminance));
    }
    // Drawn after the fill so that it stays visible, and also when the band itself painted nothing
    // over the terminal glass.
    if (m_edgeHighlight)
        GlassPainting::paintTopHairline(painter, rect(), dark);
}

} // namespace VaskelDesktop

#include "moc_ChromeSurfaces.cpp"
