#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace VaskelDesktop {

/// The terminal's colour palettes, in the order the user is offered them; the raw value of each
/// is its name ("automatic", "terminalDark", …).
enum class TerminalColorPalette { Automatic, TerminalDark, TerminalLight, Paper, Warm, Mist,
                                  Graphite, Ocean, Pine };

enum class TerminalColorScheme { Light, Dark };

/// The nine palettes, `Automatic` first and `Pine` last.
const std::array<TerminalColorPalette, 9> &allTerminalColorPalettes();
/// The raw value of `palette`.
QString terminalColorPaletteName(TerminalColorPalette palette);
/// The palette whose raw value is exactly `name` (case-sensitive); absent for any other text.
std::optional<TerminalColorPalette> terminalColorPaletteFromName(const QString &name);
/// Light for terminalLight, paper, warm and mist; absent for automatic; dark for the others.
std::optional<TerminalColorScheme> intrinsicScheme(TerminalColorPalette palette);

/// One object of the palette file: key ("id", "fg", "bg", "muted", "red", …) to colour text.
using TerminalPaletteEntry = QHash<QString, QString>;
/// The palette file's objects by their "id".
using TerminalPaletteTable = QHash<QString, TerminalPaletteEntry>;

/// Reads a palette file: a JSON array of objects whose values are all texts. An object without
/// "id" is skipped and a later "id" replaces an earlier one; anything that is not such an array
/// gives an empty table.
TerminalPaletteTable parseTerminalPaletteFile(const QByteArray &bytes);
/// The palette file shipped as the resource ":/vaskel/terminal/TerminalColorPalettes.json",
/// read on first use and kept for the life of the process (empty when it cannot be read).
const TerminalPaletteTable &terminalPaletteFile();

/// The file object of `palette`; absent when the file has none.
std::optional<TerminalPaletteEntry> paletteFileEntry(TerminalColorPalette palette,
                                                     const TerminalPaletteTable &table);
/// The text of `key` in the file object of `palette`; absent when either is missing.
std::optional<QString> paletteFileColor(TerminalColorPalette palette, const QString &key,
                                        const TerminalPaletteTable &table);
/// The ANSI colours a file palette gives: black and brightBlack from "muted", white and
/// brightWhite from "fg", each chromatic colour and its bright twin from the entry. Empty when
/// the entry, "fg" or "muted" is missing; a chromatic colour the entry lacks is left out.
QMap<QString, QString> paletteFileAnsiTheme(TerminalColorPalette palette,
                                            const TerminalPaletteTable &table);

/// "black", "red", …, "white", "brightBlack", …, "brightWhite": the order of every ANSI array.
const QStringList &terminalAnsiColorNames();

/// "#RRGGBB" of 0xRRGGBB, upper-case digits.
QString hexString(std::uint32_t rgb);

/// A resolved ANSI palette, colours as 0xRRGGBB.
struct TerminalAnsiPalette
{
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    std::array<std::uint32_t, 16> ansi{};
    std::uint32_t cursor = 0;
    std::uint32_t selection = 0;
    std::uint32_t blockBackground = 0;
    double minimumContrastRatio = 1.0;
    bool isLight = false;

    bool operator==(const TerminalAnsiPalette &) const = default;

    /// The built-in dark palette; the same for every palette asked for.
    static TerminalAnsiPalette builtIn(TerminalColorPalette palette);
    /// Each of the sixteen ANSI names to `hexString` of its colour.
    QMap<QString, QString> themeColors() const;
};

} // namespace VaskelDesktop
