#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

namespace BrivaneUI {

/// The surfaces a desktop view stands on, each with an opaque colour per appearance.
enum class DesktopSurfaceRole { window, sidebar, card, elevated, terminalChrome };

/// The case name ("window", "terminalChrome"…).
QString rawValue(DesktopSurfaceRole role);
/// The role a case name names; absent for any other text.
std::optional<DesktopSurfaceRole> desktopSurfaceRole(const QString &rawValue);

/// One palette entry: three components, 0…255 for valid entries.
struct DesktopSRGB
{
    int r = 0;
    int g = 0;
    int b = 0;

    /// "#RRGGBB" or "RRGGBB"; a missing or unparsable pair gives 0 for that component, and
    /// characters after the sixth are ignored. Never fails.
    static DesktopSRGB fromHex(QStringView hex);
    /// "#AAB7CC": the light colour of the full-window backdrop.
    static const DesktopSRGB &backdropLight();

    QColor color() const { return QColor(r, g, b); }

    bool operator==(const DesktopSRGB &) const = default;
};

using DesktopPalette = QHash<DesktopSurfaceRole, DesktopSRGB>;
/// The two tables, parsed once on first use from any thread.
const DesktopPalette &lightPalette();
const DesktopPalette &darkPalette();

/// The role's colour in the appearance; "#000000" when a table lacks the role.
QColor desktopSurface(DesktopSurfaceRole role, bool dark);
/// Light "#AAB7CC", dark the dark window entry.
QColor desktopBackdrop(bool dark);

/// The role's colour in the light and in the dark appearance; absent when a table lacks it.
std::optional<QColor> desktopSurfaceLight(DesktopSurfaceRole role);
std::optional<QColor> desktopSurfaceDark(DesktopSurfaceRole role);

/// The preference that holds the user's surface opacity (0 as transparent as designed, 1 opaque).
inline constexpr auto kSurfaceOpacityKey = "plimsor.macSurfaceOpacity";
/// A stored surface opacity: 0 when missing or not finite, else clamped to 0…1. Numbers read
/// back from an INI file as text count as numbers.
double storedSurfaceOpacity(const QVariant &stored);

/// The opacity of the role's fill on glass: base 0.55 for the terminal chrome, else 0.72 dark and
/// 0.66 light, lifted toward 1 by the surface opacity (negative or not finite counts as 0).
double glassOpacity(DesktopSurfaceRole role, bool dark, double surfaceOpacity);
/// floor + (target − floor) × amount with the floor and amount clamped to 0…1 (a non-finite
/// amount counts as 0), never below the floor, capped at 1.
double blendOpacity(double toward, double from, double amount);

} // namespace BrivaneUI
