#pragma once

#include "AnsiColor.h"
#include "AnsiPalette.h"
#include "AttributedText.h"

#include <QFont>
#include <QString>
#include <QUrl>

#include <optional>

/// Reads terminal text with ANSI escape sequences. Of SGR it shows foreground colours (palette
/// and true colour), bold and dim; every other recognised sequence is removed without effect.
/// Nothing here keeps state between calls or fails; any thread may call it, but the two
/// rendering calls need the Qt GUI application for their fonts.
namespace AnsiCore::AnsiParser {

/// Removes every escape sequence; line endings stay as they are.
QString stripAnsi(const QString &text);

/// Turns CR LF and lone CR into LF-only text, then removes every escape sequence.
QString plainText(const QString &text);

/// Styled text for the console's general text views: the system monospaced font in `fontSize`
/// points, bold or regular; colours from the dark palette on the dark canvas, else the adaptive
/// one. With `detectLinks`, web links are marked as by `applyLinks`.
AttributedText attributedString(const QString &text, double fontSize,
                                const AnsiColor &defaultForeground, bool detectLinks,
                                bool onDarkCanvas);

/// Styled text for the terminal canvas: the canvas font with the symbols fallback, medium for
/// bold, colours from `palette`. Never marks links.
AttributedText nsAttributedString(const QString &text, double fontSize,
                                  const AnsiColor &defaultForeground, const AnsiPalette &palette,
                                  bool onDarkCanvas);

/// The accent colour of links in `attributedString`.
AnsiColor linkAccentColor();

/// Marks the http and https addresses of `plain`, which holds exactly the characters of
/// `text`, as links: link, single underline and `accentColor`. Skips the detector when
/// `plain` has no "http" in any case.
void applyLinks(AttributedText &text, const QString &plain, const AnsiColor &accentColor);

/// The system monospaced font of `pointSize` and `weight`; with `iconFallback`, that family
/// follows it for glyphs the system font lacks.
QFont canvasFont(double pointSize, QFont::Weight weight,
                 const std::optional<QString> &iconFallback);

/// The symbols font file of this executable's install or build tree; absent when none.
std::optional<QUrl> resolveBundledNerdFontURL();

} // namespace AnsiCore::AnsiParser
