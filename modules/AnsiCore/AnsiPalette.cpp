#include "AnsiPalette.h"

#include <algorithm>
#include <cmath>

namespace AnsiCore {

namespace {

constexpr int kSearchSteps = 14;
constexpr double kDarkCanvasContrast = 3.0;
constexpr double kLightCanvasContrast = 4.5;

QColor grey(double white)
{
    return QColor::fromRgbF(white, white, white, 1.0);
}

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(red, green, blue, 1.0);
}

struct Rgb
{
    double red;
    double green;
    double blue;

    double luminance() const { return relativeLuminance(red, green, blue); }
    QColor color() const { return rgb(red, green, blue); }
};

Rgb clampedComponents(qint64 red, qint64 green, qint64 blue)
{
    const auto scale = [](qint64 c) { return double(std::clamp<qint64>(c, 0, 255)) / 255.0; };
    return {scale(red), scale(green), scale(blue)};
}

double linearised(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

AnsiPalette pairedPalette(const AnsiPalette &dark, const AnsiPalette &light)
{
    const auto pair = [](const AnsiColor &d, const AnsiColor &l) {
        return AnsiColor::adaptive(d.dark, l.light);
    };
    return {pair(dark.black, light.black),
            pair(dark.red, light.red),
            pair(dark.green, light.green),
            pair(dark.yellow, light.yellow),
            pair(dark.blue, light.blue),
            pair(dark.magenta, light.magenta),
            pair(dark.cyan, light.cyan),
            pair(dark.white, light.white),
            pair(dark.brightBlack, light.brightBlack),
            pair(dark.brightRed, light.brightRed),
            pair(dark.brightGreen, light.brightGreen),
            pair(dark.brightYellow, light.brightYellow),
            pair(dark.brightBlue, light.brightBlue),
            pair(dark.brightMagenta, light.brightMagenta),
            pair(dark.brightCyan, light.brightCyan),
            pair(dark.brightWhite, light.brightWhite),
            pair(dark.dim, light.dim)};
}

} // namespace

AnsiPalette AnsiPalette::dark()
{
    using F = AnsiColor;
    static const AnsiPalette palette{
        F::fixed(grey(0.7)),
        F::fixed(rgb(1, 0.5, 0.5)),
        F::fixed(rgb(0.45, 0.95, 0.45)),
        F::fixed(rgb(0.95, 0.85, 0.45)),
        F::fixed(rgb(0.6, 0.75, 1)),
        F::fixed(rgb(0.95, 0.6, 1)),
        F::fixed(rgb(0.45, 0.95, 1)),
        F::fixed(QColor(Qt::white)),
        F::fixed(grey(0.75)),
        F::fixed(rgb(1, 0.55, 0.55)),
        F::fixed(rgb(0.55, 1, 0.55)),
        F::fixed(rgb(1, 1, 0.55)),
        F::fixed(rgb(0.65, 0.8, 1)),
        F::fixed(rgb(1, 0.65, 1)),
        F::fixed(rgb(0.6, 1, 1)),
        F::fixed(QColor(Qt::white)),
        F::fixed(grey(0.55)),
    };
    return palette;
}

AnsiPalette AnsiPalette::light()
{
    using F = AnsiColor;
    static const AnsiPalette palette{
        F::fixed(grey(0.18)),
        F::fixed(rgb(0.72, 0.11, 0.11)),
        F::fixed(rgb(0.12, 0.5, 0.18)),
        F::fixed(rgb(0.6, 0.44, 0)),
        F::fixed(rgb(0.11, 0.37, 0.82)),
        F::fixed(rgb(0.66, 0.16, 0.6)),
        F::fixed(rgb(0.07, 0.5, 0.54)),
        F::fixed(grey(0.28)),
        F::fixed(grey(0.36)),
        F::fixed(rgb(0.8, 0.16, 0.16)),
        F::fixed(rgb(0.16, 0.46, 0.2)),
        F::fixed(rgb(0.66, 0.48, 0)),
        F::fixed(rgb(0.1, 0.42, 0.88)),
        F::fixed(rgb(0.7, 0.18, 0.64)),
        F::fixed(rgb(0.06, 0.45, 0.49)),
        F::fixed(grey(0.16)),
        F::fixed(grey(0.36)),
    };
    return palette;
}

AnsiPalette AnsiPalette::adaptive()
{
    static const AnsiPalette palette = pairedPalette(dark(), light());
    return palette;
}

std::optional<AnsiColor> AnsiPalette::colorForCode(qint64 code) const
{
    switch (code) {
    case 30:
        return black;
    case 31:
        return red;
    case 32:
        return green;
    case 33:
        return yellow;
    case 34:
        return blue;
    case 35:
        return magenta;
    case 36:
        return cyan;
    case 37:
        return white;
    case 90:
        return brightBlack;
    case 91:
        return brightRed;
    case 92:
        return brightGreen;
    case 93:
        return brightYellow;
    case 94:
        return brightBlue;
    case 95:
        return brightMagenta;
    case 96:
        return brightCyan;
    case 97:
        return brightWhite;
    default:
        return std::nullopt;
    }
}

double relativeLuminance(double red, double green, double blue)
{
    return 0.2126 * linearised(red) + 0.7152 * linearised(green) + 0.0722 * linearised(blue);
}

double darkCanvasLuminance()
{
    static const double value = relativeLuminance(0.11, 0.11, 0.118);
    return value;
}

double lightCanvasLuminance()
{
    static const double value = relativeLuminance(0.97, 0.97, 0.98);
    return value;
}

QColor darkCanvasTrueColor(qint64 red, qint64 green, qint64 blue)
{
    const Rgb color = clampedComponents(red, green, blue);
    const double floor = (darkCanvasLuminance() + 0.05) * kDarkCanvasContrast - 0.05;
    if (color.luminance() >= floor)
        return color.color();
    const auto blend = [&color](double t) {
        const auto towardWhite = [t](double c) { return c + (1.0 - c) * t; };
        return Rgb{towardWhite(color.red), towardWhite(color.green), towardWhite(color.blue)};
    };
    double lo = 0.0;
    double hi = 1.0;
    for (int step = 0; step < kSearchSteps; ++step) {
        const double mid = (lo + hi) / 2.0;
        if (blend(mid).luminance() < floor)
            lo = mid;
        else
            hi = mid;
    }
    return blend(hi).color();
}

AnsiColor adaptiveTrueColor(qint64 red, qint64 green, qint64 blue)
{
    const Rgb color = clampedComponents(red, green, blue);
    const double ceiling = (lightCanvasLuminance() + 0.05) / kLightCanvasContrast - 0.05;
    if (color.luminance() <= ceiling)
        return AnsiColor::fixed(color.color());
    const auto scaled = [&color](double f) {
        return Rgb{color.red * f, color.green * f, color.blue * f};
    };
    double lo = 0.0;
    double hi = 1.0;
    for (int step = 0; step < kSearchSteps; ++step) {
        const double mid = (lo + hi) / 2.0;
        if (scaled(mid).luminance() > ceiling)
            hi = mid;
        else
            lo = mid;
    }
    return AnsiColor::adaptive(color.color(), scaled(lo).color());
}

} // namespace AnsiCore
