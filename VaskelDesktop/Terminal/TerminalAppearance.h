#pragma once

#include "Terminal/TerminalColorPalette.h"

#include <QColor>
#include <QMap>
#include <QString>

#include <utility>

namespace VaskelDesktop {

/// WCAG relative luminance of "#RRGGBB" (either case); 0 for any other text.
double relativeLuminance(const QString &hex);
/// The design's primary text colour (dark variant on a dark background, light on a light one)
/// when it reads on `background` with a contrast of at least 3, else white or black.
QString readableForeground(const QString &background);
/// `foreground` made readable on `background`; when no foreground reads, the background gives
/// way instead. Returns (foreground, background).
std::pair<QString, QString> ensureContrast(const QString &foreground, const QString &background);
/// "#RRGGBB" of `colour` in sRGB, components rounded half away from zero.
QString hexStringOf(const QColor &colour);

/// The page's scrim: 1 minus the transparency, the transparency first scaled by what the
/// wallpaper lets through when one is shown; six decimal places.
double terminalScrimOpacity(bool wallpaperActive, double transparency, double wallpaperOpacity);
/// The shortest text that reads back to `value`, with ".0" for whole numbers.
QString shortestDecimalText(double value);

/// The object handed to the page: the palette's ANSI colours over fixed dark glass colours and
/// the scrim. Light palettes give terminalDark's object; a file palette without "fg", "bg" and
/// "muted" in `table` does too.
QMap<QString, QString> transparentWebAppearance(TerminalColorPalette palette,
                                                bool wallpaperActive, double transparency,
                                                double wallpaperOpacity,
                                                const TerminalPaletteTable &table =
                                                    terminalPaletteFile());

/// "window.__termSetAppearance && window.__termSetAppearance(<object>);", the object as compact
/// JSON with its keys sorted.
QString terminalAppearanceScript(TerminalColorPalette palette, bool wallpaperActive,
                                 double transparency, double wallpaperOpacity);
/// The same script; the system's light or dark scheme does not enter it.
inline QString terminalAppearanceScript(bool, TerminalColorPalette palette, bool wallpaperActive,
                                        double transparency, double wallpaperOpacity)
{
    return terminalAppearanceScript(palette, wallpaperActive, transparency, wallpaperOpacity);
}

} // namespace VaskelDesktop
