/*
 * Paints glass as a stack of translucent fills and gradients. paintSteamGlassBackground combines
 * most of the other steps: it clips to the path from roundedPath, then lays down material, tint
 * and sheen, each over the one before, so their order decides the final colour. Nothing is
 * remembered between calls. Steps that change the painter's clip, opacity, pen or brush save and
 * restore it, so callers can chain them.
 */
#include "GlassChrome/GlassPainting.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace VaskelDesktop::GlassPainting {

Material materialFor(std::optional<Material> given, bool dark)
{
    return given.value_or(dark ? Material::hudWindow : Material::headerView);
}

QColor materialTint(Material material, bool dark)
{
    switch (material) {
    case Material::hudWindow:
        return dark ? QColor(18, 22, 32, 110) : QColor(40, 46, 60, 46);
    case Material::headerView:
        return dark ? QColor(30, 36, 50, 90) : QColor(248, 250, 253, 120);
    case Material::ultraThin:
        return dark ? QColor(0, 0, 0, 40) : QColor(255, 255, 255, 60);
    }
    return {};
}

QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    // The radius is held to half the shorter side, so a 100 by 20 rectangle asked for radius 16
    // gets 10. A radius that ends at zero or below takes the plain rectangle branch.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0)
        path.addRect(rect);
    else
        path.addRoundedRect(rect, r, r);
    return path;
}

void paintMaterial(QPainter &painter, const QPainterPath &shape, Material material, bool dark,
                   double opacity)
{
    if (opacity <= 0)
        return;
    painter.save();
    // Multiplying keeps a fade the caller has already set: 0.5 on the painter and 0.4 here give
    // 0.2.
    painter.setOpacity(painter.opacity() * std::min(opacity, 1.0));
    painter.fillPath(shape, materialTint(material, dark));
    painter.restore();
}

void paintSheen(QPainter &painter, const QRectF &rect, bool dark)
{
    // In the light the gradient stops at the vertical centre. Qt pads a gradient with its last
    // stop, so the lower half stays clear.
    QLinearGradient sheen(rect.topLeft(), dark ? rect.bottomLeft() : QPointF(rect.left(), rect.center().y()));
    if (dark) {
        sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.06));
        sheen.setColorAt(0.5, Qt::transparent);
        sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.05));
    } else {
        sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.5));
        sheen.setColorAt(1, Qt::transparent);
    }
    painter.fillRect(rect, sheen);
}

void paintTopHairline(QPainter &painter, const QRectF &rect, bool dark)
{
    painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1),
                     BrivaneUI::DesignTokens::Palette::glassHairline.resolved(dark));
}

void paintSteamGlassBackground(QPainter &painter, const QRectF &rect, double radius,
                               const QColor &tint, double tintOpacity, bool glassEnabled,
                               bool dark, bool staticRender)
{
    const QPainterPath shape = roundedPath(rect, radius);
    painter.save();
    // The tint, the sheen and the opaque fill cover the whole rectangle; without this clip they
    // would paint square corners.
    painter.setClipPath(shape);
    if (!glassEnabled) {
        painter.fillRect(rect, BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark));
    } else {
        if (!staticRender)
            paintMaterial(painter, shape, materialFor(std::nullopt, dark), dark, 1);
        QColor fill = tint;
        // The tint's own alpha counts too: alpha 0.5 at tintOpacity 0.6 fills at 0.3. The clamp
        // keeps the product in the range setAlphaF accepts.
        fill.setAlphaF(std::clamp(fill.alphaF() * tintOpacity, 0.0, 1.0));
        painter.fillRect(rect, fill);
        paintSheen(painter, rect, dark);
    }
    painter.restore();
}

void strokeInside(QPainter &painter, const QRectF &rect, double radius, const QColor &color,
                  double width)
{
    if (color.alpha() == 0)
        return;
    // A pen straddles its path, so moving the path in by half the width puts the outer edge of the
    // stroke on the rectangle. The radius shrinks equally to keep the curves concentric: width 1
    // and radius 12 draw at 11.5.
    const double inset = width / 2;
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset)));
    painter.restore();
}

} // namespace VaskelDesktop::GlassPainting
