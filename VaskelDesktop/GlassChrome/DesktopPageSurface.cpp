/*
 * Paints the backgrounds of pages and windows from the stored design preferences and from values
 * read out of the widget environment. The window root writes the wallpaper's state, picture and
 * luminance into that environment, at construction and again whenever the preferences or wallpaper
 * settings change. Painting then reads them back: the underlay draws the picture, and a page
 * background or an adaptive tint goes over it. Both widgets also set their own text ink while
 * painting, so it follows the current appearance.
 */
#include "GlassChrome/DesktopPageSurface.h"

#include "GlassChrome/ChromeSurfaces.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "GlassChrome/SurfaceCompositionLog.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QLinearGradient>
#include <QPainter>

namespace VaskelDesktop {

namespace {

using Env = GlassEnvironment::Key;
using P = DesignPreferences;

// Called from paintEvent, where setPalette would request another paint; returning when the ink is
// already set ends that cycle. Child widgets without a colour of their own inherit these roles
// through Qt's palette propagation.
void setInk(QWidget *widget, const QColor &ink)
{
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == ink)
        return;
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    widget->setPalette(palette);
}

} // namespace

void paintWallpaperUnderlay(QPainter &painter, const QRectF &rect, const QWidget *widget)
{
    const QImage picture = GlassEnvironment::image(widget);
    // Logged before the null check, so a wallpaper marked active but lacking a picture still
    // leaves a record.
    logWallpaperSurface(QStringLiteral("backdrop-underlay"),
                        GlassEnvironment::flag(widget, Env::wallpaperActive), !picture.isNull());
    if (picture.isNull())
        return;
    auto &preferences = P::shared();
    MacTerminalWallpaperBackdrop backdrop;
    // The device pixel ratio differs between screens, so it is read at each paint and not kept.
    backdrop.displayScale = widget->devicePixelRatioF();
    backdrop.image = picture;
    backdrop.luminance = GlassEnvironment::number(widget, Env::wallpaperLuminance);
    backdrop.blurRadius = GlassSurfaceRules::underlayBlurRadius(
        preferences.storedNumber(P::kBlurRadiusKey, P::kDefaultBlurRadius));
    // The same stored transparency also feeds pageBackgroundInputs, so one setting affects both
    // this dimming and the page background painted above it.
    backdrop.dimAmount = readabilityScrimStrength(
        preferences.storedNumber(P::kBackdropTransparencyKey, P::kDefaultBackdropTransparency));
    backdrop.paint(painter, rect);
}

// Gathers the live inputs for GlassSurfaceRules::pageBackground. The result is filled by position,
// and transparency and blur radius are neighbouring numbers, so swapping them would still compile;
// keep the order of the struct's fields.
GlassSurfaceRules::PageBackgroundInputs pageBackgroundInputs(const QWidget *widget,
                                                             bool wallpaperActive)
{
    auto &preferences = P::shared();
    return {wallpaperActive,
            preferences.glassEnabled(),
            preferences.storedNumber(P::kBackdropTransparencyKey, P::kDefaultBackdropTransparency),
            preferences.storedNumber(P::kBlurRadiusKey, P::kDefaultBlurRadius),
            GlassEnvironment::number(widget, Env::wallpaperLuminance),
            GlassEnvironment::flag(widget, Env::dark),
            GlassEnvironment::flag(widget, Env::reduceTransparency)};
}

// Draws a background already decided by the rules and makes no choice of its own beyond the kind.
// The opaque kind ignores fillOpacity; the other kinds apply it to their fill.
void paintPageBackground(QPainter &painter, const QRectF &rect,
                         const GlassSurfaceRules::PageBackground &background, bool dark)
{
    using Kind = GlassSurfaceRules::PageBackground::Kind;
    switch (background.kind) {
    case Kind::opaque:
        painter.fillRect(rect, background.fill);
        return;
    case Kind::tinted:
        painter.fillRect(rect, GlassControlPalette::withOpacity(background.fill, background.fillOpacity));
        return;
    case Kind::gradient: {
        // Runs straight down, from fill at the top to fillEnd at the bottom. Both stops share one
        // opacity, so only the colour changes along the way.
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, GlassControlPalette::withOpacity(background.fill, background.fillOpacity));
        gradient.setColorAt(1, GlassControlPalette::withOpacity(background.fillEnd, background.fillOpacity));
        painter.fillRect(rect, gradient);
        return;
    }
    case Kind::frost:
        // The order matters: the material lies at the back, the tint covers it, and the hairline
        // comes last so the tint does not dull it. Without the material the tint is still painted.
        if (background.usesMaterial)
            GlassPainting::paintMaterial(painter, GlassPainting::roundedPath(rect, 0),
                                         GlassPainting::Material::hudWindow, dark,
                                         background.materialOpacity);
        painter.fillRect(rect, GlassControlPalette::withOpacity(background.fill, background.fillOpacity));
        if (background.topEdgeHighlight)
            GlassPainting::paintTopHairline(painter, rect, dark);
        return;
    }
}

DesktopPageSurface::DesktopPageSurface(bool wallpaperActive, QWidget *parent)
    : QWidget(parent), m_wallpaperActive(wallpaperActive)
{
    // Set on the page itself, so that lookups by the widgets inside it can find these marks. The
    // container flag is written as false explicitly, which gives cards directly on the page an
    // answer of their own.
    GlassEnvironment::set(this, Env::semanticSurfaces, true);
    GlassEnvironment::set(this, Env::controlledBackdrop, true);
    GlassEnvironment::set(this, Env::glassContainer, false);
    GlassObservation::follow(this);
}

// The page keeps its own flag and does not take it from the environment, so the owner must pass on
// each change for the background to follow.
void DesktopPageSurface::setWallpaperActive(bool active)
{
    if (active == m_wallpaperActive)
        return;
    m_wallpaperActive = active;
    update();
}

// Worked out afresh on each call, so changed preferences take effect at the next paint without any
// cached state to reset.
GlassSurfaceRules::PageBackground DesktopPageSurface::background() const
{
    return GlassSurfaceRules::pageBackground(pageBackgroundInputs(this, m_wallpaperActive));
}

void DesktopPageSurface::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    setInk(this, GlassControlPalette::primaryInk().resolved(dark));
    QPainter painter(this);
    // The underlay has to come first: the page background is laid over it and would otherwise be
    // hidden by the picture.
    paintWallpaperUnderlay(painter, rect(), this);
    paintPageBackground(painter, rect(), background(), dark);
}

GlassWindowRoot::GlassWindowRoot(const QString &surface, std::optional<bool> explicitActive,
                                 QWidget *parent)
    : QWidget(parent), m_surface(surface), m_explicitActive(explicitActive)
{
    // Publishes once before connecting, because the change signals report only later changes and
    // the first paint already needs the values.
    injectWallpaper();
    connect(&P::shared(), &P::changed, this, &GlassWindowRoot::injectWallpaper);
    connect(&MacTerminalWallpaperSettings::shared(), &MacTerminalWallpaperSettings::changed, this,
            &GlassWindowRoot::injectWallpaper);
    GlassObservation::follow(this);
}

// Writes all three values together so they describe the same wallpaper. An invalid QVariant stands
// for no picture or no luminance, which also replaces what an earlier wallpaper left behind once
// glass is turned off.
void GlassWindowRoot::injectWallpaper()
{
    const auto &wallpaper = MacTerminalWallpaperSettings::shared();
    const bool glass = P::shared().glassEnabled();
    GlassEnvironment::set(this, Env::wallpaperActive, glass && wallpaper.glassWallpaperActive());
    GlassEnvironment::set(this, Env::wallpaperImage,
                          glass && !wallpaper.image().isNull() ? QVariant(wallpaper.image())
                                                               : QVariant());
    GlassEnvironment::set(this, Env::wallpaperLuminance,
                          glass && wallpaper.luminance() ? QVariant(*wallpaper.luminance())
                                                         : QVariant());
}

bool GlassWindowRoot::active() const
{
    // An explicit choice wins in both directions: explicit false gives the plain window background
    // even while a wallpaper is active, and explicit true selects the wallpaper treatment even
    // without a picture.
    return m_explicitActive.value_or(GlassEnvironment::flag(this, Env::wallpaperActive));
}

QColor GlassWindowRoot::contentInk() const
{
    const bool dark = GlassObservation::isDark(this);
    // Inverted ink is used only when both hold; a dark window without the wallpaper treatment, or
    // a light one with it, takes the primary ink.
    if (active() && dark)
        return GlassControlPalette::invertedInk().resolved(true);
    return GlassControlPalette::primaryInk().resolved(dark);
}

void GlassWindowRoot::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    const bool isActive = active();
    logWallpaperSurface(m_surface, isActive, !GlassEnvironment::image(this).isNull());
    setInk(this, contentInk());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor window = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
    // The inactive window starts with a backdrop fill over its whole rectangle, so the glass layer
    // has something beneath it. No wallpaper is drawn on this path, even if a picture is present.
    if (!isActive) {
        painter.fillRect(rect(), BrivaneUI::desktopBackdrop(dark));
        GlassPainting::paintSteamGlassBackground(
            painter, rect(), 0, window, 0.82, P::shared().glassEnabled(), dark,
            GlassEnvironment::flag(this, Env::staticRender));
        return;
    }
    paintWallpaperUnderlay(painter, rect(), this);
    // If the treatment was forced on without a picture, the underlay drew nothing and this tint is
    // the only layer. The last field is the complement of the surface opacity: 0.7 gives 0.3.
    paintWallpaperAdaptiveSurface(
        painter, rect(),
        {window, GlassSurfaceRules::windowTintOpacity(GlassEnvironment::number(this, Env::pageGlassTint)),
         0, true, WallpaperSurfaceTokens::LightSurfaceRole::page,
         1 - P::shared().surfaceOpacity()},
        dark, GlassEnvironment::number(this, Env::wallpaperLuminance));
}

} // namespace VaskelDesktop

#include "moc_DesktopPageSurface.cpp"
