#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

/// System symbol names drawn from the small SVG set in the resources, tinted with one colour.
namespace VaskelDesktop::SharedIcon {

/// Whether the set holds a drawing for `systemName`.
bool contains(const QString &systemName);
/// Draws the symbol into `bounds` (aspect kept, centred) in `tint`; draws nothing for a name the
/// set lacks and returns false.
bool paint(QPainter &painter, const QRectF &bounds, const QString &systemName, const QColor &tint);

} // namespace VaskelDesktop::SharedIcon
