/*
 * Draws cards and glass containers, and holds the rail chrome shared with the widgets of
 * ChromeSurfaces. placementOf() gathers preferences and inherited flags, GlassSurfaceRules turns
 * them into a backing, and paintEvent() draws that backing. Both widgets mark themselves as glass
 * containers, which the surfaces inside them read in turn. The backing is worked out again on each
 * call, so no state has to be kept in step when a preference changes.
 */
#include "GlassChrome/DesktopCardSurface.h"

#include "GlassChrome/ChromeSurfaces.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

namespace {

using Env = GlassEnvironment::Key;
using BrivaneUI::DesktopSurfaceRole;
namespace Palette = BrivaneUI::DesignTokens::Palette;

// Room kept around the card body for its shadow. The widest shadow rim reaches 3 points past the
// sides and 7 below the body, within these 6 and 10. A larger shadow needs larger values, or the
// widget's edge cuts it off.
constexpr int kShadowSide = 6;
constexpr int kShadowTop = 2;
constexpr int kShadowBottom = 10;

/// Reads the placement above `widget`: its own "inside a glass container" mark is for its
/// children, not for itself.
GlassSurfaceRules::Placement placementOf(const QWidget *widget)
{
    // A widget without a parent has nothing above it to ask, so the flag lambda then takes the
    // value the environment gives for no widget.
    const QWidget *above = widget->parentWidget();
    const auto flag = [&](Env key) {
        return above ? GlassEnvironment::flag(above, key)
                     : GlassEnvironment::value(nullptr, key).toBool();
    };
    // The values are matched to the fields of Placement by position. Several neighbours are
    // Booleans, so a swapped pair would still compile.
    return {DesignPreferences::shared().glassEnabled(),
            GlassEnvironment::flag(widget, Env::reduceTransparency),
            GlassEnvironment::flag(widget, Env::dark),
            DesignPreferences::shared().surfaceOpacity(),
            flag(Env::glassContainer),
            flag(Env::controlledBackdrop),
            GlassEnvironment::flag(widget, Env::staticRender)};
}

void paintShadow(QPainter &painter, const QRectF &body, double radius)
{
    // A soft 12 % black shadow 4 points down, built from widening translucent rims.
    painter.save();
    QPainterPath outside;
    outside.addRect(body.adjusted(-20, -20, 20, 20));
    // Cuts the body out of the shadow; otherwise the black would show through a translucent card.
    // The outer rectangle, 20 points larger on each side, leaves room for all the rims.
    painter.setClipPath(outside.subtracted(GlassPainting::roundedPath(body, radius)));
    painter.setPen(Qt::NoPen);
    // Six rims of 2 % black lie over each other. Where all overlap they add up to about 11.4 % (1
    // − 0.98⁶), and at the outer edge just one is left, which makes the soft fall-off.
    for (int ring = 6; ring >= 1; --ring) {
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.12 / 6));
        const double grow = ring;
        // For ring 6 this moves the body down 4 points, then widens it by 3 at the sides and
        // bottom and by 2 at the top, so the rim starts 2 points below the body's top edge.
        painter.drawPath(GlassPainting::roundedPath(
            body.translated(0, 4).adjusted(-grow / 2, -grow / 2 + 1, grow / 2, grow / 2),
            radius + grow / 2));
    }
    painter.restore();
}

} // namespace

DesktopCardSurface::DesktopCardSurface(Role role, QWidget *parent) : QWidget(parent), m_role(role)
{
    GlassEnvironment::set(this, Env::glassContainer, true);
    GlassObservation::follow(this);
    // The inherited flag may already ask for a shadow, so the margins must be right before the
    // first layout.
    updateMargins();
}

void DesktopCardSurface::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void DesktopCardSurface::setRole(Role role)
{
    m_role = role;
    update();
}

// Margins change together with the shadow, as the body shrinks to make room. An empty value hands
// the choice back to the environment.
void DesktopCardSurface::setShadow(std::optional<bool> shadow)
{
    m_shadow = shadow;
    updateMargins();
    update();
}

void DesktopCardSurface::setTeamGlass(bool teamGlass)
{
    m_teamGlass = teamGlass;
    update();
}

void DesktopCardSurface::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

GlassSurfaceRules::Backing DesktopCardSurface::backing() const
{
    return GlassSurfaceRules::cardBacking(placementOf(this), m_role, m_teamGlass);
}

// An explicit setting wins, also an explicit false; without one the semanticSurfaces flag decides.
bool DesktopCardSurface::castsShadow() const
{
    return m_shadow.value_or(GlassEnvironment::flag(this, Env::semanticSurfaces));
}

// With a shadow, a 100 × 60 widget has its body at (6, 2), 88 wide and 48 high; without one the
// body is the whole widget.
QRectF DesktopCardSurface::bodyRect() const
{
    const QRectF all = rect();
    return castsShadow() ? all.adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom) : all;
}

bool DesktopCardSurface::event(QEvent *event)
{
    // A new parent can bring another semanticSurfaces value, and with it a shadow that comes or
    // goes.
    if (event->type() == QEvent::ParentChange)
        updateMargins();
    return QWidget::event(event);
}

// Must use the same insets as bodyRect(), so that the content laid out in the widget stays on the
// painted body.
void DesktopCardSurface::updateMargins()
{
    if (castsShadow())
        setContentsMargins(kShadowSide, kShadowTop, kShadowSide, kShadowBottom);
    else
        setContentsMargins(0, 0, 0, 0);
}

// Paints from back to front: shadow, material, card colour, selection tint, border, highlight.
// Each translucent layer relies on those before it.
void DesktopCardSurface::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    const GlassSurfaceRules::Backing at = backing();
    const QRectF body = bodyRect();
    const QPainterPath shape = GlassPainting::roundedPath(body, m_radius);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted before the clip is set, since the shadow lies outside the body.
    if (castsShadow())
        paintShadow(painter, body, m_radius);
    painter.save();
    painter.setClipPath(shape);
    if (at.material)
        GlassPainting::paintMaterial(painter, shape, GlassPainting::Material::hudWindow, dark, 0.35);
    painter.setOpacity(at.fillOpacity);
    painter.fillPath(shape, BrivaneUI::desktopSurface(DesktopSurfaceRole::card, dark));
    // The fill opacity is meant for the card colour alone; left in place it would also weaken the
    // 0.22 selection tint.
    painter.setOpacity(1);
    if (m_selected)
        painter.fillPath(shape, GlassControlPalette::withOpacity(Palette::accent.resolved(dark), 0.22));
    painter.restore();
    // The border follows the restore, so the body clip no longer applies to it. A selected card
    // gets a 2-point accent line in place of the 1-point soft one.
    if (m_selected)
        GlassPainting::strokeInside(painter, body, m_radius, Palette::accent.resolved(dark), 2);
    else
        GlassPainting::strokeInside(painter, body, m_radius,
                                    GlassControlPalette::softBorder().resolved(dark), 1);
    if (at.topHighlight) {
        // The sheen seen through a one-point rim: lit along the top, fading down the sides.
        QPainterPath rim = GlassPainting::roundedPath(body, m_radius);
        // Insetting by one point and lowering the radius by one keeps the rim evenly wide round
        // the corners: an outer radius of 12 meets an inner one of 11.
        rim = rim.subtracted(GlassPainting::roundedPath(body.adjusted(1, 1, -1, -1), m_radius - 1));
        painter.save();
        painter.setClipPath(rim);
        GlassPainting::paintSheen(painter, body, dark);
        painter.restore();
    }
}

DesktopContainerSurface::DesktopContainerSurface(double cornerRadius, bool panesSidebar,
                                                 QColor tint, QWidget *parent)
    : QWidget(parent), m_radius(cornerRadius), m_panesSidebar(panesSidebar), m_tint(tint)
{
    GlassEnvironment::set(this, Env::glassContainer, true);
    GlassObservation::follow(this);
}

GlassSurfaceRules::Backing DesktopContainerSurface::backing() const
{
    return GlassSurfaceRules::containerBacking(placementOf(this));
}

GlassSurfaceRules::RailChrome DesktopContainerSurface::railChrome() const
{
    return railChromeAt(this);
}

// The arguments are positional and five of them are Booleans, so check their order against
// GlassSurfaceRules when changing either side.
GlassSurfaceRules::RailChrome railChromeAt(const QWidget *widget)
{
    return GlassSurfaceRules::railChrome(
        DesignPreferences::shared().glassEnabled(),
        GlassEnvironment::flag(widget, Env::reduceTransparency),
        GlassEnvironment::flag(widget, Env::wallpaperActive),
        GlassObservation::isDark(widget),
        GlassEnvironment::flag(widget, Env::continuousTerminalGlass),
        DesignPreferences::shared().surfaceOpacity());
}

// Decides the chrome afresh for the place of `widget` but paints into the given painter and
// rectangle, which lets several widgets share it.
void paintRailChrome(QPainter &painter, const QRectF &rect, const QWidget *widget)
{
    const bool dark = GlassObservation::isDark(widget);
    const auto chrome = railChromeAt(widget);
    const QColor window = BrivaneUI::desktopSurface(DesktopSurfaceRole::window, dark);
    const QPainterPath shape = GlassPainting::roundedPath(rect, 0);
    switch (chrome.kind) {
    case GlassSurfaceRules::RailChrome::Kind::opaque:
        painter.fillRect(rect, window);
        break;
    case GlassSurfaceRules::RailChrome::Kind::frost:
        // The frost lies under the translucent window colour; fillOpacity sets how much of it
        // stays visible.
        GlassPainting::paintMaterial(painter, shape, GlassPainting::Material::hudWindow, dark, 1);
        painter.fillRect(rect, GlassControlPalette::withOpacity(window, chrome.fillOpacity));
        break;
    // Leaves the pixels alone, so whatever lies beneath shows through.
    case GlassSurfaceRules::RailChrome::Kind::none:
        break;
    case GlassSurfaceRules::RailChrome::Kind::lightSidebarGlass: {
        const double opacity = DesignPreferences::shared().surfaceOpacity();
        // A value that is not finite counts as 0 here, since std::clamp would let NaN through.
        const double s = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0;
        paintWallpaperAdaptiveSurface(
            painter, rect,
            {window, 0.38 + 0.24 * s, 0, true, WallpaperSurfaceTokens::LightSurfaceRole::sidebarBand,
             1 - opacity},
            dark, GlassEnvironment::number(widget, Env::wallpaperLuminance));
        break;
    }
    }
}

void DesktopContainerSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A panes sidebar is drawn wholly as rail chrome and returns early: its radius, its tint and
    // the soft border are not used.
    if (m_panesSidebar) {
        paintRailChrome(painter, rect(), this);
        return;
    }
    const bool dark = GlassObservation::isDark(this);
    const GlassSurfaceRules::Backing at = backing();
    const QPainterPath shape = GlassPainting::roundedPath(rect(), m_radius);
    painter.save();
    painter.setClipPath(shape);
    if (at.material)
        GlassPainting::paintMaterial(painter, shape, GlassPainting::Material::hudWindow, dark, 0.35);
    painter.fillPath(shape, GlassControlPalette::withOpacity(m_tint, at.fillOpacity));
    painter.restore();
    // Stroked after the restore, outside the clip and on top of the tint, so the fill cannot cover
    // the border.
    GlassPainting::strokeInside(painter, rect(), m_radius,
                                GlassControlPalette::softBorder().resolved(dark), 1);
}

} // namespace VaskelDesktop

#include "moc_DesktopCardSurface.cpp"
