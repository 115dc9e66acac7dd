#pragma once

#include <QColor>

#include <optional>

namespace AnsiCore {

/// The two system appearances a colour can adapt to.
enum class Appearance { Light, Dark };

/// `dark` when the appearance's best match is the dark one; `light` otherwise, also when there
/// is no appearance at all.
QColor resolvedColor(std::optional<Appearance> appearance, const QColor &dark, const QColor &light);

/// A colour with a dark-appearance and a light-appearance variant, resolved when it is drawn. A
/// fixed colour has the same value in both.
struct AnsiColor
{
    QColor dark;
    QColor light;

    static AnsiColor fixed(const QColor &color) { return {color, color}; }
    static AnsiColor adaptive(const QColor &dark, const QColor &light) { return {dark, light}; }

    bool followsAppearance() const { return dark != light; }
    QColor resolved(std::optional<Appearance> appearance) const
    {
        return resolvedColor(appearance, dark, light);
    }

    friend bool operator==(const AnsiColor &, const AnsiColor &) = default;
};

} // namespace AnsiCore
