/*
 * Supplies the desktop theme's colours, fonts and animation curve, and a switch for surface
 * animations. Many accessors build their token on first use and then return the same object. Such
 * a cached colour still follows the appearance, because it holds a rule that is applied to a
 * palette only when `resolved` is called. The animation switch lives in a dynamic property on each
 * object, is inherited through the parent chain, and is announced by one shared signal object.
 */
#include "SteamTheme.h"

#include <BrivaneUI/DesignTokens.h>

#include <QGuiApplication>
#include <QObject>
#include <QPalette>
#include <QVariant>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;

// Reader and setter must use this same key; otherwise a stored value would not be found and the
// default would apply.
constexpr auto kSurfaceAnimationsProperty = "surfaceAnimationsEnabled";

/// The adaptive colour of a design-system pair, built once.
template <const Tokens::TokenColor &token> const AdaptiveColor &paired()
{
    // The token is a template argument, so each token has its own static. As a function parameter,
    // all callers would share the colour built first.
    static const AdaptiveColor color(token.light, token.dark);
    return color;
}

QColor withAlpha(Qt::GlobalColor color, double alpha)
{
    QColor result(color);
    // Replaces the alpha and does not scale it; the cast matches the float that `setAlphaF` takes
    // in Qt 6.
    result.setAlphaF(float(alpha));
    return result;
}

} // namespace

Appearance appearanceOf(const QPalette &palette)
{
    // Judges by the window background, not by a system setting. Grey 127 has lightness 0.498 and
    // counts as dark, grey 128 has 0.502 and counts as light; exactly 0.5 is light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::Dark
                                                              : Appearance::Light;
}

QColor dynamicAppearanceColor(std::optional<Appearance> appearance, const QColor &dark,
                              const QColor &light)
{
    // An absent appearance compares unequal to Dark, so it yields the light colour.
    return appearance == Appearance::Dark ? dark : light;
}

AdaptiveColor::AdaptiveColor(Provider provider) : m_provider(std::move(provider)) {}

AdaptiveColor::AdaptiveColor(const QColor &light, const QColor &dark)
    : m_provider([light, dark](const QPalette &palette) {
          // The helper takes dark before light, the reverse of this constructor; swapping them
          // would invert the theme without a compile error. Both colours are captured by value, so
          // the token does not depend on the caller's objects.
          return dynamicAppearanceColor(appearanceOf(palette), dark, light);
      })
{}

QColor AdaptiveColor::resolved(const QPalette &palette) const
{
    // Evaluated anew on each call, so a colour obtained earlier does not change with the palette
    // and has to be resolved again.
    return m_provider(palette);
}

QColor AdaptiveColor::resolved(const QWidget *widget) const
{
    // A null widget falls back to the application palette, which may differ from a palette set on
    // a single widget.
    return resolved(widget ? widget->palette() : QGuiApplication::palette());
}

QFont SystemFontToken::font() const
{
    // Starts from the current application font on each call, so family and other traits follow it.
    // The size is in points, and without a token weight the application font's weight stays.
    QFont result = QGuiApplication::font();
    result.setPointSizeF(size);
    if (weight)
        result.setWeight(*weight);
    return result;
}

namespace SteamTheme {

namespace {

QColor faded(QColor color, double alpha)
{
    // `color` is a by-value copy, so the design token passed in keeps its own alpha.
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

AdaptiveColor progressAccent()
{
    return AdaptiveColor(Tokens::Palette::accent.light, Tokens::Palette::accent.dark);
}

AdaptiveColor progressAccentStrong()
{
    return AdaptiveColor(Tokens::Palette::accentStrong.light, Tokens::Palette::accentStrong.dark);
}

AdaptiveColor accentForeground()
{
    // The halves come from two different tokens: a background colour for light and an inverse ink
    // for dark. `contrastInk` uses the same two colours the other way round.
    return AdaptiveColor(Tokens::Palette::bgElevated.light, Tokens::Palette::fgInverse.dark);
}

const AdaptiveColor &contrastInk()
{
    static const AdaptiveColor color(Tokens::Palette::fgInverse.dark,
                                     Tokens::Palette::bgElevated.light);
    return color;
}

const AdaptiveColor &contrastInkSecondary()
{
    // The two colours of `contrastInk` in the same order, each at alpha 0.74; a change to one
    // function's colours needs the same change in the other.
    static const AdaptiveColor color(faded(Tokens::Palette::fgInverse.dark, 0.74),
                                     faded(Tokens::Palette::bgElevated.light, 0.74));
    return color;
}

const AdaptiveColor &adaptiveHairline()
{
    // Uses the same template instance as `glassHairline`, so both functions return the very same
    // object.
    return paired<Tokens::Palette::glassHairline>();
}

const QColor &brightInk()
{
    // A plain colour, not an adaptive one: the light half of the token is used in both
    // appearances.
    static const QColor color = Tokens::Palette::bgElevated.light;
    return color;
}

const QColor &brightInkSecondary()
{
    static const QColor color = faded(Tokens::Palette::bgElevated.light, 0.82);
    return color;
}

const QColor &brightInkTertiary()
{
    static const QColor color = faded(Tokens::Palette::bgElevated.light, 0.66);
    return color;
}

QColor colorFromHex(const QString &text)
{
    // One leading "#" is optional. "#AAB7CC" gives 170, 183 and 204, that is about 0.667, 0.718
    // and 0.8.
    const QString digits = text.startsWith(u'#') ? text.mid(1) : text;
    const auto channel = [&digits](int index) {
        bool ok = false;
        // `mid` past the end gives an empty string, whose conversion fails, so a missing or
        // non-hex pair becomes 0. Short text is not expanded: "FFF" reads as 255, 15 and 0, and
        // digits after the sixth are ignored.
        const int value = digits.mid(index * 2, 2).toInt(&ok, 16);
        return ok ? value : 0;
    };
    return QColor::fromRgbF(float(channel(0) / 255.0), float(channel(1) / 255.0),
                            float(channel(2) / 255.0), 1);
}

const AdaptiveColor &black()
{
    // Both halves are equal, so this stays black in either appearance while still fitting where an
    // adaptive colour is expected.
    static const AdaptiveColor token(QColor(Qt::black), QColor(Qt::black));
    return token;
}

AdaptiveColor desktopSurface(BrivaneUI::DesktopSurfaceRole role)
{
    // Opaque black stands in for a half the role does not define. Each half falls back by itself,
    // so one may be black while the other is the role's colour.
    const QColor none = colorFromHex(u"#000000"_s);
    return AdaptiveColor(BrivaneUI::desktopSurfaceLight(role).value_or(none),
                         BrivaneUI::desktopSurfaceDark(role).value_or(none));
}

const AdaptiveColor &windowSurface()
{
    static const AdaptiveColor token = desktopSurface(BrivaneUI::DesktopSurfaceRole::window);
    return token;
}

const AdaptiveColor &windowSurfaceCool()
{
    // Only the light half is special to this surface; the dark half is the same as that of
    // `windowSurface`, with the same black fallback.
    static const AdaptiveColor token(
        colorFromHex(u"#AAB7CC"_s),
        BrivaneUI::desktopSurfaceDark(BrivaneUI::DesktopSurfaceRole::window)
            .value_or(colorFromHex(u"#000000"_s)));
    return token;
}

const AdaptiveColor &cardSurface()
{
    static const AdaptiveColor token = desktopSurface(BrivaneUI::DesktopSurfaceRole::card);
    return token;
}

const AdaptiveColor &elevatedSurface()
{
    static const AdaptiveColor token = desktopSurface(BrivaneUI::DesktopSurfaceRole::elevated);
    return token;
}

const AdaptiveColor &running()
{
    // The system green of the dark appearance.
    static const AdaptiveColor token(Tokens::Palette::running.light, QColor(48, 209, 88));
    return token;
}

const AdaptiveColor &fgMuted()
{
    return paired<Tokens::Palette::fgMuted>();
}

const AdaptiveColor &statusWarn()
{
    return paired<Tokens::Palette::statusWarn>();
}

const AdaptiveColor &statusErr()
{
    return paired<Tokens::Palette::statusErr>();
}

const AdaptiveColor &inkOk()
{
    return paired<Tokens::StatusInk::ok>();
}

const AdaptiveColor &inkWarn()
{
    return paired<Tokens::StatusInk::warn>();
}

const AdaptiveColor &inkErr()
{
    return paired<Tokens::StatusInk::err>();
}

const AdaptiveColor &inkInfo()
{
    return paired<Tokens::StatusInk::info>();
}

const AdaptiveColor &fgPrimary()
{
    return paired<Tokens::Palette::fgPrimary>();
}

const AdaptiveColor &sunken()
{
    return paired<Tokens::Palette::bgSunken>();
}

const AdaptiveColor &scrim()
{
    return paired<Tokens::Palette::bgScrim>();
}

const AdaptiveColor &borderSoft()
{
    return paired<Tokens::Palette::borderSoft>();
}

const AdaptiveColor &borderStrong()
{
    return paired<Tokens::Palette::borderStrong>();
}

const AdaptiveColor &glassHairline()
{
    return paired<Tokens::Palette::glassHairline>();
}

const AdaptiveColor &fgSecondary()
{
    // Not a plain token pair: the light half comes from the desktop content ink, so `paired`
    // cannot build it.
    static const AdaptiveColor token(Tokens::DesktopContentInk::secondaryLight,
                                     Tokens::Palette::fgSecondary.dark);
    return token;
}

const AdaptiveColor &invertedFill()
{
    // Light appearance gets the primary ink and dark gets the light background, so the fill
    // contrasts with its surroundings in both.
    static const AdaptiveColor token(Tokens::Palette::fgPrimary.light,
                                     Tokens::Palette::bgElevated.light);
    return token;
}

const AdaptiveColor &elevatedOrSunken()
{
    static const AdaptiveColor token(Tokens::Palette::bgElevated.light,
                                     Tokens::Palette::bgSunken.dark);
    return token;
}

const AdaptiveColor &secondaryLabel()
{
    // Uses the provider form: the colour is read straight from the palette's placeholder role,
    // with no light or dark decision made here.
    static const AdaptiveColor token(
        [](const QPalette &palette) { return palette.color(QPalette::PlaceholderText); });
    return token;
}

const AdaptiveColor &wash1()
{
    // Washes lay black over light surfaces and white over dark ones. For instance, the 0.12 black
    // of `wash2` turns white 255 into about 224.
    static const AdaptiveColor token(withAlpha(Qt::black, 0.045), withAlpha(Qt::white, 0.08));
    return token;
}

const AdaptiveColor &wash2()
{
    static const AdaptiveColor token(withAlpha(Qt::black, 0.12), withAlpha(Qt::white, 0.18));
    return token;
}

const AdaptiveColor &wash3()
{
    static const AdaptiveColor token(withAlpha(Qt::black, 0.14), withAlpha(Qt::white, 0.16));
    return token;
}

const AdaptiveColor &sheen1()
{
    // Sheens are white in both appearances and only the strength differs, unlike the washes.
    static const AdaptiveColor token(withAlpha(Qt::white, 0.32), withAlpha(Qt::white, 0.08));
    return token;
}

const AdaptiveColor &sheen2()
{
    static const AdaptiveColor token(withAlpha(Qt::white, 0.5), withAlpha(Qt::white, 0.13));
    return token;
}

const AnimationToken &ease()
{
    // Built in a lambda because the Bézier segment has to be added before the curve goes into the
    // token. The last point, (1, 1), is the segment's end, where the animation reaches its full
    // value.
    static const AnimationToken token = [] {
        // The standard ease-in-out: a cubic Bézier through (0.42, 0) and (0.58, 1).
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return AnimationToken{curve, 180ms};
    }();
    return token;
}

// clang-format off
const SystemFontToken &display36() { static const SystemFontToken t{36, {}}; return t; }
// The empty weight of the display tokens keeps the application font's weight, so `display20` and
// `title20` differ in weight and not in size.
const SystemFontToken &display26() { static const SystemFontToken t{26, {}}; return t; }
const SystemFontToken &display20() { static const SystemFontToken t{20, {}}; return t; }
const SystemFontToken &title20() { static const SystemFontToken t{20, QFont::DemiBold}; return t; }
const SystemFontToken &title15() { static const SystemFontToken t{15, QFont::DemiBold}; return t; }
const SystemFontToken &title14() { static const SystemFontToken t{14, QFont::DemiBold}; return t; }
const SystemFontToken &label12() { static const SystemFontToken t{12, QFont::Medium}; return t; }
// clang-format on

using BrivaneUI::DesktopReadingFont;

const DesktopReadingFont &reading13()
{
    static const DesktopReadingFont font{13, QFont::Normal, DesktopReadingFont::Design::Default};
    return font;
}

const DesktopReadingFont &reading13Medium()
{
    static const DesktopReadingFont font{13, QFont::Medium, DesktopReadingFont::Design::Default};
    return font;
}

const DesktopReadingFont &reading12()
{
    static const DesktopReadingFont font{12, QFont::Normal, DesktopReadingFont::Design::Default};
    return font;
}

const DesktopReadingFont &reading11()
{
    // Passed through from `DesktopReadingFont`, as are the other two that call it, so their size
    // and weight are changed there and not here.
    return DesktopReadingFont::reading11();
}

const DesktopReadingFont &reading11Semibold()
{
    return DesktopReadingFont::reading11Semibold();
}

const DesktopReadingFont &reading10()
{
    static const DesktopReadingFont font{10, QFont::Normal, DesktopReadingFont::Design::Default};
    return font;
}

const DesktopReadingFont &reading9Bold()
{
    return DesktopReadingFont::reading9Bold();
}

const DesktopReadingFont &readingMono11()
{
    // The one font built here with the monospaced design.
    static const DesktopReadingFont font{11, QFont::Normal, DesktopReadingFont::Design::Monospaced};
    return font;
}

} // namespace SteamTheme

bool surfaceAnimationsEnabled(const QObject *object)
{
    // The nearest object with a value decides. With false on a window and true on a panel inside
    // it, the panel's children get true and the rest of the window false. A null object, or a
    // chain with no value, gives true.
    for (; object; object = object->parent()) {
        const QVariant value = object->property(kSurfaceAnimationsProperty);
        // Tests whether a value was set, not whether it is true, so an explicit false ends the
        // search too.
        if (value.isValid())
            return value.toBool();
    }
    return true;
}

void setSurfaceAnimationsEnabled(QObject *object, bool enabled)
{
    // Read before the write, as the old value is gone afterwards. `object` must not be null.
    const QVariant before = object->property(kSurfaceAnimationsProperty);
    object->setProperty(kSurfaceAnimationsProperty, enabled);
    // Compares with the object's own value, not the inherited one, so a first setting is announced
    // even if the effective state stays the same. The signal carries the object that was set;
    // descendants inheriting from it get no signal of their own.
    if (!before.isValid() || before.toBool() != enabled)
        emit SurfaceAnimations::shared().changed(object);
}

SurfaceAnimations &SurfaceAnimations::shared()
{
    // Created on first use and never deleted, so it remains usable while other static objects are
    // destroyed at exit.
    static SurfaceAnimations *announcer = new SurfaceAnimations;
    return *announcer;
}

} // namespace VaskelDesktop

#include "moc_SteamTheme.cpp"
