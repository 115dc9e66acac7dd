#pragma once

class QWidget;

namespace VaskelDesktop {

/// Takes `widget` and its subtree out of the accessibility tree until `showToAccessibility`
/// puts it back. Main thread.
void hideFromAccessibility(QWidget *widget);
void showToAccessibility(QWidget *widget);

} // namespace VaskelDesktop
