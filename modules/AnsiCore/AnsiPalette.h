#pragma once

#include "AnsiColor.h"

#include <QtGlobal>

#include <optional>

namespace AnsiCore {

/// The sixteen terminal colours and the colour of dim text. The shared palettes are built once,
/// on first use from any thread, and handed out by value.
struct AnsiPalette
{
    AnsiColor black;
    AnsiColor red;
    AnsiColor green;
    AnsiColor yellow;
    AnsiColor blue;
    AnsiColor magenta;
    AnsiColor cyan;
    AnsiColor white;
    AnsiColor brightBlack;
    AnsiColor brightRed;
    AnsiColor brightGreen;
    AnsiColor brightYellow;
    AnsiColor brightBlue;
    AnsiColor brightMagenta;
    AnsiColor brightCyan;
    AnsiColor brightWhite;
    AnsiColor dim;

    /// For text on the dark canvas; every colour is fixed.
    static AnsiPalette dark();
    /// For text on the light canvas; every colour is fixed.
    static AnsiPalette light();
    /// Each field is the `dark` field under the dark appearance and the `light` field otherwise.
    static AnsiPalette adaptive();

    /// The colour of an SGR foreground code 30–37 or 90–97; nothing for any other code.
    std::optional<AnsiColor> colorForCode(qint64 code) const;

    friend bool operator==(const AnsiPalette &, const AnsiPalette &) = default;
};

/// Relative luminance of an sRGB colour with components in 0…1 (WCAG).
double relativeLuminance(double red, double green, double blue);

/// Luminance of the dark canvas colour RGB 0.11, 0.11, 0.118.
double darkCanvasLuminance();
/// Luminance of the light canvas colour RGB 0.97, 0.97, 0.98.
double lightCanvasLuminance();

/// An SGR 38;2 colour lightened toward white just enough for 3:1 contrast on the dark canvas.
/// Components are clamped to 0…255. The result does not follow the appearance.
QColor darkCanvasTrueColor(qint64 red, qint64 green, qint64 blue);

/// An SGR 38;2 colour as given under the dark appearance, and darkened just enough for 4.5:1
/// contrast on the light canvas under the light one. Components are clamped to 0…255.
AnsiColor adaptiveTrueColor(qint64 red, qint64 green, qint64 blue);

} // namespace AnsiCore
