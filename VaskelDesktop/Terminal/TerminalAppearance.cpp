/*
 * Builds the colour settings of a see-through terminal page and the script line that hands them
 * over. A palette first becomes a map of ANSI colours, from the palette table or the built-in dark
 * set; fixed glass colours then overwrite part of that map, and the scrim opacity is added as
 * text. The script function turns the finished map into JSON inside a guarded call. The luminance
 * and contrast helpers serve the cursor colours and work on "#RRGGBB" text. Apart from the palette
 * table, results depend only on the arguments.
 */
#include "Terminal/TerminalAppearance.h"

#include <BrivaneUI/DesignTokens.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr double kDefaultTransparency = 0.7;
constexpr double kDefaultWallpaperOpacity = 0.476;
constexpr double kReadableContrast = 3.0;

// The order of the arguments does not matter, as the lighter colour goes on top. White against
// black gives 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(const QString &a, const QString &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool readable(const QString &foreground, const QString &background)
{
    return contrast(foreground, background) >= kReadableContrast;
}

// Undoes the sRGB curve for one channel of 0 to 255. Channel 10 (0.0392) is the last on the
// straight part; from 11 (0.0431) the power applies.
double linearised(int channel)
{
    const double s = channel / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Clamps after rounding, so components outside 0 to 1 still fit two hexadecimal digits. 0.5 gives
// 127.5, which becomes 128, or "80".
int component255(double value)
{
    return int(std::clamp(std::round(value * 255.0), 0.0, 255.0));
}

bool hasCompleteFileEntry(TerminalColorPalette palette, const TerminalPaletteTable &table)
{
    const std::optional<TerminalPaletteEntry> entry = paletteFileEntry(palette, table);
    return entry && entry->contains(u"fg"_s) && entry->contains(u"bg"_s) &&
           entry->contains(u"muted"_s);
}

QMap<QString, QString> baseWebAppearance(TerminalColorPalette palette,
                                         const TerminalPaletteTable &table)
{
    // Only these three palettes are looked up in the table. Any other value takes the built-in
    // dark colours below, even if the table has an entry for it.
    const bool filePalette = palette == TerminalColorPalette::Graphite ||
                             palette == TerminalColorPalette::Ocean ||
                             palette == TerminalColorPalette::Pine;
    if (filePalette && hasCompleteFileEntry(palette, table)) {
        QMap<QString, QString> base = paletteFileAnsiTheme(palette, table);
        base.insert(u"renderFilter"_s, u"none"_s);
        return base;
    }
    const TerminalAnsiPalette builtIn = TerminalAnsiPalette::builtIn(TerminalColorPalette::TerminalDark);
    QMap<QString, QString> base = builtIn.themeColors();
    base.insert(u"selectionBackground"_s, hexString(builtIn.selection));
    base.insert(u"renderFilter"_s, u"none"_s);
    return base;
}

} // namespace

double relativeLuminance(const QString &hex)
{
    // Malformed text counts as black here, so contrast() treats it as a very dark colour and
    // reports no error.
    if (hex.size() != 7 || !hex.startsWith(u'#'))
        return 0;
    bool ok = false;
    const uint rgb = QStringView(hex).mid(1).toUInt(&ok, 16);
    // toUInt accepts a sign or spaces; only six hexadecimal digits count.
    const bool digitsOnly = std::all_of(hex.begin() + 1, hex.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
    });
    if (!ok || !digitsOnly)
        return 0;
    // Green weighs most: "#FF0000" gives 0.2126 and "#00FF00" gives 0.7152. The weights add up to
    // 1, so white gives 1.
    return 0.2126 * linearised(int((rgb >> 16) & 0xFF)) +
           0.7152 * linearised(int((rgb >> 8) & 0xFF)) + 0.0722 * linearised(int(rgb & 0xFF));
}

QString readableForeground(const QString &background)
{
    const bool darkBackground = relativeLuminance(background) < 0.5;
    const QString first = hexStringOf(BrivaneUI::DesignTokens::Palette::fgPrimary.resolved(darkBackground));
    const QString last = darkBackground ? u"#FFFFFF"_s : u"#000000"_s;
    // The fallback is returned untested. On "#AAAAAA" (luminance about 0.40) white reaches only
    // 1.05 / 0.45, about 2.3, which is why ensureContrast checks again.
    return readable(first, background) ? first : last;
}

std::pair<QString, QString> ensureContrast(const QString &foreground, const QString &background)
{
    QString fg = foreground;
    QString bg = background;
    if (!readable(fg, bg))
        fg = readableForeground(bg);
    // Reached with a failing pair only when the new foreground does not read either. For "#AAAAAA"
    // the foreground is now white, so the background is replaced by a dark colour chosen against
    // white.
    if (!readable(fg, bg))
        bg = readableForeground(fg);
    return {fg, bg};
}

QString hexStringOf(const QColor &colour)
{
    // Converts first because a QColor may hold HSV or CMYK components. Alpha is dropped.
    const QColor rgb = colour.toRgb();
    return QString::asprintf("#%02X%02X%02X", component255(rgb.redF()),
                             component255(rgb.greenF()), component255(rgb.blueF()));
}

double terminalScrimOpacity(bool wallpaperActive, double transparency, double wallpaperOpacity)
{
    // The finite check comes first because std::clamp would pass NaN through.
    double t = std::isfinite(transparency) ? std::clamp(transparency, 0.0, 1.0)
                                           : kDefaultTransparency;
    if (wallpaperActive) {
        const double w = std::isfinite(wallpaperOpacity) ? std::clamp(wallpaperOpacity, 0.4, 1.0)
                                                         : kDefaultWallpaperOpacity;
        // Dividing by the default transparency makes the wallpaper opacity itself the scrim at
        // that default: 0.7 × (1 − 0.476) / 0.7 = 0.524, so the scrim is 0.476. The largest
        // result, with transparency 1 and opacity 0.4, is 0.6 / 0.7 = 0.857, so the scrim stays
        // above 0.
        t = t * (1.0 - w) / kDefaultTransparency;
    }
    // std::round rounds half away from zero.
    return std::round((1.0 - t) * 1'000'000.0) / 1'000'000.0;
}

QString shortestDecimalText(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, ec == std::errc() ? end - buffer : 0);
    // 1 becomes "1.0" and 0.476 stays as it is. Text with an exponent, such as "1e-06", is left
    // alone because a suffix would make it unreadable as a number.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

QMap<QString, QString> transparentWebAppearance(TerminalColorPalette palette,
                                                bool wallpaperActive, double transparency,
                                                double wallpaperOpacity,
                                                const TerminalPaletteTable &table)
{
    const TerminalColorPalette effective =
        intrinsicScheme(palette) == TerminalColorScheme::Light ? TerminalColorPalette::TerminalDark
                                                               : palette;
    QMap<QString, QString> appearance = baseWebAppearance(effective, table);
    // These inserts must follow the base map, since QMap::insert replaces the palette's own value
    // under the same key.
    appearance.insert(u"background"_s, u"#000000"_s);
    appearance.insert(u"uiBackground"_s, u"#000000"_s);
    appearance.insert(u"foreground"_s, u"#E6EDF3"_s);
    appearance.insert(u"dimForeground"_s, u"#BDC7D5"_s);
    appearance.insert(u"uiForeground"_s, u"#E6EDF3"_s);
    appearance.insert(u"minimumContrastRatio"_s, u"4.5"_s);
    // With the fixed colours the pair passes unchanged: "#E6EDF3" on black has a contrast of about
    // 17.8. The check matters once either colour is edited.
    const auto [cursor, accent] = ensureContrast(appearance.value(u"foreground"_s), u"#000000"_s);
    appearance.insert(u"cursor"_s, cursor);
    appearance.insert(u"cursorAccent"_s, accent);
    appearance.insert(u"transparent"_s, u"true"_s);
    appearance.insert(u"scrimOpacity"_s,
                      shortestDecimalText(terminalScrimOpacity(wallpaperActive, transparency,
                                                               wallpaperOpacity)));
    return appearance;
}

QString terminalAppearanceScript(TerminalColorPalette palette, bool wallpaperActive,
                                 double transparency, double wallpaperOpacity)
{
    QJsonObject object;
    const QMap<QString, QString> appearance =
        transparentWebAppearance(palette, wallpaperActive, transparency, wallpaperOpacity);
    for (auto it = appearance.cbegin(); it != appearance.cend(); ++it)
        object.insert(it.key(), it.value());
    // QJsonObject keeps its keys sorted, so equal inputs give equal texts.
    return u"window.__termSetAppearance && window.__termSetAppearance("_s +
           QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u");"_s;
}

} // namespace VaskelDesktop
