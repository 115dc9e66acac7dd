#include "Terminal/TerminalColorPalette.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr std::pair<const char *, TerminalColorPalette> kNames[] = {
    {"automatic", TerminalColorPalette::Automatic},
    {"terminalDark", TerminalColorPalette::TerminalDark},
    {"terminalLight", TerminalColorPalette::TerminalLight},
    {"paper", TerminalColorPalette::Paper},
    {"warm", TerminalColorPalette::Warm},
    {"mist", TerminalColorPalette::Mist},
    {"graphite", TerminalColorPalette::Graphite},
    {"ocean", TerminalColorPalette::Ocean},
    {"pine", TerminalColorPalette::Pine},
};

} // namespace

const std::array<TerminalColorPalette, 9> &allTerminalColorPalettes()
{
    static const std::array<TerminalColorPalette, 9> all = [] {
        std::array<TerminalColorPalette, 9> palettes{};
        for (std::size_t i = 0; i < palettes.size(); ++i)
            palettes[i] = kNames[i].second;
        return palettes;
    }();
    return all;
}

QString terminalColorPaletteName(TerminalColorPalette palette)
{
    for (const auto &[name, value] : kNames) {
        if (value == palette)
            return QLatin1String(name);
    }
    return u"automatic"_s;
}

std::optional<TerminalColorPalette> terminalColorPaletteFromName(const QString &name)
{
    for (const auto &[text, palette] : kNames) {
        if (name == QLatin1String(text))
            return palette;
    }
    return std::nullopt;
}

std::optional<TerminalColorScheme> intrinsicScheme(TerminalColorPalette palette)
{
    switch (palette) {
    case TerminalColorPalette::Automatic:
        return std::nullopt;
    case TerminalColorPalette::TerminalLight:
    case TerminalColorPalette::Paper:
    case TerminalColorPalette::Warm:
    case TerminalColorPalette::Mist:
        return TerminalColorScheme::Light;
    case TerminalColorPalette::TerminalDark:
    case TerminalColorPalette::Graphite:
    case TerminalColorPalette::Ocean:
    case TerminalColorPalette::Pine:
        return TerminalColorScheme::Dark;
    }
    return std::nullopt;
}

TerminalPaletteTable parseTerminalPaletteFile(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return {};
    // The file is all or nothing: one value that is not a text spoils the whole of it.
    QList<TerminalPaletteEntry> entries;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            return {};
        TerminalPaletteEntry entry;
        const QJsonObject object = element.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it->isString())
                return {};
            entry.insert(it.key(), it->toString());
        }
        entries.append(entry);
    }
    TerminalPaletteTable table;
    for (const TerminalPaletteEntry &entry : std::as_const(entries)) {
        const auto id = entry.constFind(u"id"_s);
        if (id != entry.cend())
            table.insert(*id, entry);
    }
    return table;
}

const TerminalPaletteTable &terminalPaletteFile()
{
    static const TerminalPaletteTable table = [] {
        QFile file(u":/vaskel/terminal/TerminalColorPalettes.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return TerminalPaletteTable{};
        return parseTerminalPaletteFile(file.readAll());
    }();
    return table;
}

std::optional<TerminalPaletteEntry> paletteFileEntry(TerminalColorPalette palette,
                                                     const TerminalPaletteTable &table)
{
    const auto it = table.constFind(terminalColorPaletteName(palette));
    if (it == table.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> paletteFileColor(TerminalColorPalette palette, const QString &key,
                                        const TerminalPaletteTable &table)
{
    const std::optional<TerminalPaletteEntry> entry = paletteFileEntry(palette, table);
    if (!entry)
        return std::nullopt;
    const auto it = entry->constFind(key);
    if (it == entry->cend())
        return std::nullopt;
    return *it;
}

QMap<QString, QString> paletteFileAnsiTheme(TerminalColorPalette palette,
                                            const TerminalPaletteTable &table)
{
    const std::optional<TerminalPaletteEntry> entry = paletteFileEntry(palette, table);
    if (!entry || !entry->contains(u"fg"_s) || !entry->contains(u"muted"_s))
        return {};
    const QString fg = entry->value(u"fg"_s);
    const QString muted = entry->value(u"muted"_s);
    QMap<QString, QString> theme{{u"black"_s, muted},
                                 {u"white"_s, fg},
                                 {u"brightBlack"_s, muted},
                                 {u"brightWhite"_s, fg}};
    for (const QString name : {u"red"_s, u"green"_s, u"yellow"_s, u"blue"_s, u"magenta"_s,
                               u"cyan"_s}) {
        const auto it = entry->constFind(name);
        if (it == entry->cend())
            continue;
        theme.insert(name, *it);
        theme.insert(u"bright"_s + name.front().toUpper() + name.mid(1), *it);
    }
    return theme;
}

const QStringList &terminalAnsiColorNames()
{
    static const QStringList names{
        u"black"_s,       u"red"_s,         u"green"_s,        u"yellow"_s,
        u"blue"_s,        u"magenta"_s,     u"cyan"_s,         u"white"_s,
        u"brightBlack"_s, u"brightRed"_s,   u"brightGreen"_s,  u"brightYellow"_s,
        u"brightBlue"_s,  u"brightMagenta"_s, u"brightCyan"_s, u"brightWhite"_s,
    };
    return names;
}

QString hexString(std::uint32_t rgb)
{
    return QString::asprintf("#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

TerminalAnsiPalette TerminalAnsiPalette::builtIn(TerminalColorPalette)
{
    TerminalAnsiPalette palette;
    palette.foreground = 0xE6EDF3;
    palette.background = 0x000000;
    palette.ansi = {0x1B2230, 0xFF7B72, 0x7EE787, 0xE3B341, 0x79C0FF, 0xD2A8FF, 0x56D4DD, 0xC9D1D9,
                    0x7D8590, 0xFFA198, 0xA5F3A0, 0xE3B341, 0xA5D6FF, 0xE2C5FF, 0x7EE8F0, 0xFFFFFF};
    palette.cursor = palette.foreground;
    palette.selection = 0x264F78;
    palette.blockBackground = 0x1B2230;
    palette.minimumContrastRatio = 1.0;
    palette.isLight = false;
    return palette;
}

QMap<QString, QString> TerminalAnsiPalette::themeColors() const
{
    QMap<QString, QString> colors;
    const QStringList &names = terminalAnsiColorNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        colors.insert(names.at(i), hexString(ansi.at(std::size_t(i))));
    return colors;
}

} // namespace VaskelDesktop
