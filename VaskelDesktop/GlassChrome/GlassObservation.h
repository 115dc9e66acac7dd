#pragma once

class QWidget;

namespace VaskelDesktop::GlassObservation {

/// Repaints `widget` whenever a design preference, the wallpaper, the appearance or the
/// reduce-motion wish changes, for as long as the widget lives.
void follow(QWidget *widget);

/// Whether `widget` draws glass: the preference on and transparency not reduced where it sits.
bool rendersGlass(const QWidget *widget);
/// The appearance where `widget` sits.
bool isDark(const QWidget *widget);

} // namespace VaskelDesktop::GlassObservation
