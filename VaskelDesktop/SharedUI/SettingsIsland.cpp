/*
 * Wraps one content widget and, when a wallpaper is on and the surrounding page does not provide
 * its own surfaces, paints a dark rounded backing with a hairline border behind it. drawsBacking
 * decides for both the padding and the painting, so the two agree. It is evaluated afresh on each
 * call because the environment can change without going through setWallpaper.
 */
#include "SharedUI/SettingsIsland.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/WallpaperSurfaceTokens.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace VaskelDesktop {

namespace {

using Env = GlassEnvironment::Key;

} // namespace

SettingsIsland::SettingsIsland(QWidget *content, bool wallpaper, QWidget *parent)
    : QWidget(parent)
    , m_wallpaper(wallpaper)
{
    auto *box = new QVBoxLayout(this);
    box->setSpacing(0);
    // Adding the widget to the layout reparents it to the island. A null content leaves an empty
    // box.
    if (content)
        box->addWidget(content);
    applyPadding();
    GlassObservation::follow(this);
}

void SettingsIsland::setWallpaper(bool wallpaper)
{
    if (wallpaper == m_wallpaper)
        return;
    m_wallpaper = wallpaper;
    applyPadding();
    update();
}

bool SettingsIsland::drawsBacking() const
{
    return m_wallpaper && !GlassEnvironment::flag(this, Env::semanticSurfaces);
}

double SettingsIsland::backingOpacity() const
{
    // The base scrim is adjusted by the wallpaper's luminance and the user's surface opacity, both
    // read at call time.
    return WallpaperSurfaceTokens::scrimOpacity(
        GlassEnvironment::number(this, Env::wallpaperLuminance), kBaseScrim,
        DesignPreferences::shared().surfaceOpacity());
}

void SettingsIsland::applyPadding()
{
    // The semantic-surfaces value is read at paint time too, so a page that turns it on later
    // still gets bare content.
    const int padding = drawsBacking() ? kPadding : 0;
    layout()->setContentsMargins(padding, padding, padding, padding);
}

void SettingsIsland::paintEvent(QPaintEvent *)
{
    // Runs before the early return so that padding is also removed once the backing is gone. Qt
    // ignores margins equal to the current ones, so ordinary repaints do not trigger a new layout.
    applyPadding();
    if (!drawsBacking())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(backingOpacity())));
    // A stroke is centred on its path, so the path moves in by half the width, 0.75, and the
    // radius shrinks from 12 to 11.25. The outer edge of the border then meets the edge of the
    // fill.
    const QRectF inner = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2,
                                                 -kBorderWidth / 2, -kBorderWidth / 2);
    painter.setPen(QPen(BrivaneUI::DesignTokens::Palette::glassHairline.resolved(
                            GlassObservation::isDark(this)),
                        kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, kCornerRadius - kBorderWidth / 2, kCornerRadius - kBorderWidth / 2);
}

} // namespace VaskelDesktop

#include "moc_SettingsIsland.cpp"
