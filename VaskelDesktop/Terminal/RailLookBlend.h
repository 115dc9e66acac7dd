#pragma once

#include <QColor>

/// Easing between two looks of the sidebar's rail cells.
namespace VaskelDesktop::RailLookBlend {

/// The colour a share `t` (0…1) of the way from `from` to `to`, mixed with premultiplied alpha
/// so a clear end does not darken the other one's hue.
QColor blend(const QColor &from, const QColor &to, double t);

} // namespace VaskelDesktop::RailLookBlend
