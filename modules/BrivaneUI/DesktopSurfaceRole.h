#pragma once

#include <QColor>

#include <optional>

namespace BrivaneUI {

/// The surfaces a desktop view stands on, each with an opaque colour per appearance.
enum class DesktopSurfaceRole { window, sidebar, card, elevated, terminalChrome };

/// The role's colour in the light and in the dark appearance; absent when a table lacks it.
std::optional<QColor> desktopSurfaceLight(DesktopSurfaceRole role);
std::optional<QColor> desktopSurfaceDark(DesktopSurfaceRole role);

} // namespace BrivaneUI
