#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class QPainter;

/// The glass layers as painting steps. There is no behind-window blur: a material is a
/// translucent tint over what we drew ourselves below it.
namespace VaskelDesktop::GlassPainting {

enum class Material { hudWindow, headerView, ultraThin };

/// `hudWindow` in the dark, `headerView` in the light, when no material is given.
Material materialFor(std::optional<Material> given, bool dark);
/// The tint a material lays down.
QColor materialTint(Material material, bool dark);

/// A rounded rectangle with continuous-looking corners.
QPainterPath roundedPath(const QRectF &rect, double radius);

void paintMaterial(QPainter &painter, const QPainterPath &shape, Material material, bool dark,
                   double opacity);
/// Dark: white 6 %, clear, black 5 % top to bottom; light: white 50 % to clear at the centre.
void paintSheen(QPainter &painter, const QRectF &rect, bool dark);
/// A one-point hairline along the top edge.
void paintTopHairline(QPainter &painter, const QRectF &rect, bool dark);

/// Glass off: the opaque window colour; on: material, tint at `tintOpacity`, sheen.
void paintSteamGlassBackground(QPainter &painter, const QRectF &rect, double radius,
                               const QColor &tint, double tintOpacity, bool glassEnabled,
                               bool dark, bool staticRender);

/// The stroke of `shape`'s outline inset by half of `width`.
void strokeInside(QPainter &painter, const QRectF &rect, double radius, const QColor &color,
                  double width = 1);

} // namespace VaskelDesktop::GlassPainting
