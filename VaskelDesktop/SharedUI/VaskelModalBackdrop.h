#pragma once

#include <QColor>
#include <QSizeF>

class QWidget;

/// The layer every in-window modal is drawn in: the scrim's colour and strength, the room the
/// content is told it has, and the environment the content starts from. Main thread.
namespace VaskelDesktop::VaskelModalBackdrop {

/// Points kept free above and below the content's frame.
inline constexpr qreal kInnerInset = 32;

/// 0.62 over a wallpaper seen through light glass (glass on, wallpaper on, transparency not
/// reduced, light appearance); 1, the scrim token's own strength, otherwise.
double scrimOpacity(bool glassEnabled, bool wallpaperActive, bool reduceTransparency, bool dark);
/// The scrim for a backdrop where `backdrop` sits.
QColor scrimColor(const QWidget *backdrop);
/// What the content is told it has in a backdrop of `offered`: the width, and the height less
/// 32 points (0 when that is negative or not a number).
QSizeF hostSize(const QSizeF &offered);
/// Gives `backdrop`'s subtree its modal environment: not inside a glass container, no backdrop
/// of the host's, and `modalHostSize` for the backdrop's current size.
void applyEnvironment(QWidget *backdrop);
/// The room of the nearest backdrop at or above `widget`; zero by zero outside any.
QSizeF modalHostSize(const QWidget *widget);

} // namespace VaskelDesktop::VaskelModalBackdrop
