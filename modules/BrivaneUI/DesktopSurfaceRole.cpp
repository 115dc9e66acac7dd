/*
 * Turns a surface role and a light or dark appearance into a colour, and works out how opaque a
 * surface is drawn. Hex strings pass through fromHex into two constant tables that the colour
 * lookups share; each table is built on its first use and only read after that. The opacity
 * functions are plain arithmetic on their arguments, so a stored preference can go through
 * storedSurfaceOpacity and on into glassOpacity.
 */
#include "DesktopSurfaceRole.h"

#include <algorithm>
#include <cmath>

namespace BrivaneUI {

namespace {

int hexComponent(QStringView slice)
{
    bool ok = false;
    const int value = slice.toInt(&ok, 16);
    return ok ? value : 0;
}

DesktopPalette parsedPalette(std::initializer_list<std::pair<DesktopSurfaceRole, const char16_t *>>
                                 entries)
{
    DesktopPalette palette;
    for (const auto &[role, hex] : entries)
        palette.insert(role, DesktopSRGB::fromHex(QStringView(hex)));
    return palette;
}

double clampedAmount(double amount)
{
    // The finite test comes first because std::clamp hands NaN back unchanged. Infinity counts as
    // 0 here too, not as 1.
    return std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.0;
}

} // namespace

QString rawValue(DesktopSurfaceRole role)
{
    switch (role) {
    case DesktopSurfaceRole::window:
        return QStringLiteral("window");
    case DesktopSurfaceRole::sidebar:
        return QStringLiteral("sidebar");
    case DesktopSurfaceRole::card:
        return QStringLiteral("card");
    case DesktopSurfaceRole::elevated:
        return QStringLiteral("elevated");
    case DesktopSurfaceRole::terminalChrome:
        return QStringLiteral("terminalChrome");
    }
    return {};
}

std::optional<DesktopSurfaceRole> desktopSurfaceRole(const QString &raw)
{
    // Going through rawValue keeps both directions in step, but a new role must also join this
    // list or its name is not recognised.
    for (auto role : {DesktopSurfaceRole::window, DesktopSurfaceRole::sidebar,
                      DesktopSurfaceRole::card, DesktopSurfaceRole::elevated,
                      DesktopSurfaceRole::terminalChrome}) {
        if (rawValue(role) == raw)
            return role;
    }
    return std::nullopt;
}

DesktopSRGB DesktopSRGB::fromHex(QStringView hex)
{
    if (hex.startsWith(u'#'))
        hex = hex.mid(1);
    // mid cuts short or comes back empty past the end: "F0F" gives "F0", "F" and nothing, so 240,
    // 15 and 0.
    return {hexComponent(hex.mid(0, 2)), hexComponent(hex.mid(2, 2)),
            hexComponent(hex.mid(4, 2))};
}

const DesktopSRGB &DesktopSRGB::backdropLight()
{
    static const DesktopSRGB entry = fromHex(u"#AAB7CC");
    return entry;
}

const DesktopPalette &lightPalette()
{
    static const DesktopPalette palette = parsedPalette({
        {DesktopSurfaceRole::window, u"#F0F3FA"},
        {DesktopSurfaceRole::sidebar, u"#C7D2E3"},
        {DesktopSurfaceRole::card, u"#F5F8FC"},
        {DesktopSurfaceRole::elevated, u"#F9FBFF"},
        {DesktopSurfaceRole::terminalChrome, u"#1F1B17"}, // the terminal chrome stays dark
    });
    return palette;
}

const DesktopPalette &darkPalette()
{
    static const DesktopPalette palette = parsedPalette({
        {DesktopSurfaceRole::window, u"#161C29"},
        {DesktopSurfaceRole::sidebar, u"#1B2230"},
        {DesktopSurfaceRole::card, u"#222A3A"},
        {DesktopSurfaceRole::elevated, u"#2A3346"},
        {DesktopSurfaceRole::terminalChrome, u"#12161F"},
    });
    return palette;
}

QColor desktopSurface(DesktopSurfaceRole role, bool dark)
{
    const DesktopPalette &palette = dark ? darkPalette() : lightPalette();
    return palette.value(role, DesktopSRGB{}).color();
}

QColor desktopBackdrop(bool dark)
{
    // The light backdrop has its own colour outside the table, so changing the light window entry
    // leaves it alone, whereas the dark one follows its window entry.
    return dark ? desktopSurface(DesktopSurfaceRole::window, true)
                : DesktopSRGB::backdropLight().color();
}

std::optional<QColor> desktopSurfaceLight(DesktopSurfaceRole role)
{
    const auto found = lightPalette().constFind(role);
    return found == lightPalette().cend() ? std::nullopt : std::optional(found->color());
}

std::optional<QColor> desktopSurfaceDark(DesktopSurfaceRole role)
{
    const auto found = darkPalette().constFind(role);
    return found == darkPalette().cend() ? std::nullopt : std::optional(found->color());
}

double storedSurfaceOpacity(const QVariant &stored)
{
    if (!stored.isValid())
        return 0;
    bool isNumber = false;
    const double value = stored.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

double glassOpacity(DesktopSurfaceRole role, bool dark, double surfaceOpacity)
{
    const double base = role == DesktopSurfaceRole::terminalChrome ? 0.55 : (dark ? 0.72 : 0.66);
    // Covers the given share of the gap between base and 1: a dark card at 0.5 gives 0.72 + 0.28 ×
    // 0.5 = 0.86, the terminal chrome 0.55 + 0.45 × 0.5 = 0.775.
    return std::min(base + (1 - base) * clampedAmount(surfaceOpacity), 1.0);
}

double blendOpacity(double toward, double from, double amount)
{
    const double floor = std::clamp(from, 0.0, 1.0);
    const double result = floor + (toward - floor) * clampedAmount(amount);
    // A target under the floor would pull the result down, so the floor wins: toward 0.2 from 0.5
    // at amount 0.5 computes 0.35 and returns 0.5.
    return std::min(std::max(result, floor), 1.0);
}

} // namespace BrivaneUI
