/*
 * Draws glass at a remembered size instead of the widget's live one. Resize events and outside
 * callers feed measure, which accepts or rejects a size and requests a repaint; paintEvent then
 * hands the accepted rectangle to the subclass's paintGlass. The two subclasses differ only in the
 * layers they paint, and read theme and environment at paint time, so a repaint is enough to show
 * a change in them.
 */
#include "GlassChrome/StableSteamGlass.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "GlassChrome/GlassSurfaceRules.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/WallpaperSurfaceTokens.h"

#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QPainter>
#include <QResizeEvent>

namespace VaskelDesktop {

StableGlassFrame::StableGlassFrame(double cornerRadius, QWidget *parent)
    : QWidget(parent), m_radius(cornerRadius)
{
    GlassObservation::follow(this);
}

void StableGlassFrame::measure(QSizeF measured)
{
    // Unusable sizes come back as the current one, so the comparison below covers rejection too.
    // From 200 by 40, a measured 200.4 by 40 changes nothing, while 200.6 by 40 is accepted as 201
    // by 40 and counted.
    const QSize next = GlassSurfaceRules::stabilizedGlassSize(m_glassSize, measured, 1);
    if (next == m_glassSize)
        return;
    m_glassSize = next;
    ++m_resizes;
    update();
}

void StableGlassFrame::resizeEvent(QResizeEvent *event)
{
    // A widget shrunk to zero in either side is rejected by measure, so the glass keeps its last
    // size.
    measure(QSizeF(event->size()));
    QWidget::resizeEvent(event);
}

void StableGlassFrame::paintEvent(QPaintEvent *)
{
    if (m_glassSize.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlass(painter, QRectF(QPointF(0, 0), QSizeF(m_glassSize)));
}

StableSteamGlass::StableSteamGlass(QColor tint, double tintOpacity, double cornerRadius,
                                   QWidget *parent)
    : StableGlassFrame(cornerRadius, parent), m_tint(tint), m_tintOpacity(tintOpacity)
{}

void StableSteamGlass::paintGlass(QPainter &painter, const QRectF &rect)
{
    GlassPainting::paintSteamGlassBackground(
        painter, rect, m_radius, m_tint, m_tintOpacity, DesignPreferences::shared().glassEnabled(),
        GlassObservation::isDark(this),
        GlassEnvironment::flag(this, GlassEnvironment::Key::staticRender));
}

StableSteamGlassOnWallpaper::StableSteamGlassOnWallpaper(double cornerRadius, double transparency,
                                                         QWidget *parent)
    : StableGlassFrame(cornerRadius, parent), m_transparency(transparency)
{}

void StableSteamGlassOnWallpaper::paintGlass(QPainter &painter, const QRectF &rect)
{
    const bool dark = GlassObservation::isDark(this);
    const QPainterPath shape = GlassPainting::roundedPath(rect, m_radius);
    // The light theme needs a single flat fill, with no material or sheen.
    if (!dark) {
        painter.fillPath(shape, GlassControlPalette::withOpacity(
                                    BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window,
                                                              false),
                                    0.55));
        return;
    }
    painter.save();
    // The material and the fill follow the shape by themselves, but paintSheen fills the whole
    // rectangle and needs the clip to keep the corners round.
    painter.setClipPath(shape);
    GlassPainting::paintMaterial(painter, shape, GlassPainting::materialFor(std::nullopt, true),
                                 true, 1);
    // Goes over the material and under the sheen. With luminance 1 and transparency 0.5 the
    // opacity is 0.585; at transparency 1 it falls to the floor of 0.55.
    painter.fillPath(shape, GlassControlPalette::withOpacity(
                                WallpaperSurfaceTokens::steamFill(),
                                GlassSurfaceRules::darkWallpaperFillOpacity(
                                    GlassEnvironment::number(this,
                                                             GlassEnvironment::Key::wallpaperLuminance),
                                    m_transparency)));
    GlassPainting::paintSheen(painter, rect, true);
    painter.restore();
}

} // namespace VaskelDesktop

