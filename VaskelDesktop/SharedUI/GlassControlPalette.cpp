/*
 * Supplies light and dark colour pairs for controls drawn on glass. Some functions hand back a
 * shared design token unchanged; others assemble a pair in a function-local static, so the
 * returned reference stays usable after the call. In the assembled pairs the light colour comes
 * first and the dark one second.
 */
#include "SharedUI/GlassControlPalette.h"

#include <algorithm>

namespace VaskelDesktop::GlassControlPalette {

namespace P = BrivaneUI::DesignTokens::Palette;

namespace {

QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, alpha);
}

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, alpha);
}

} // namespace

const TokenColor &neutralFill()
{
    // Black at 4.5% darkens a light surface slightly; white at 8% lightens a dark one.
    static const TokenColor color{black(0.045), white(0.08)};
    return color;
}

const TokenColor &glassFill()
{
    static const TokenColor color{white(0.32), white(0.08)};
    return color;
}

const TokenColor &glassHoverFill()
{
    // White as in glassFill, but stronger on both sides: 0.5 against 0.32 and 0.13 against 0.08.
    static const TokenColor color{white(0.5), white(0.13)};
    return color;
}

const TokenColor &glassRim()
{
    static const TokenColor color{black(0.14), white(0.16)};
    return color;
}

const TokenColor &softBorder()
{
    return P::borderSoft;
}

const TokenColor &strongBorder()
{
    return P::borderStrong;
}

const TokenColor &sunkenFill()
{
    return P::bgSunken;
}

const TokenColor &raisedFill()
{
    static const TokenColor color{P::bgElevated.light, P::bgSunken.dark};
    return color;
}

const TokenColor &primaryInk()
{
    return P::fgPrimary;
}

const TokenColor &mutedInk()
{
    static const TokenColor color{BrivaneUI::DesignTokens::DesktopContentInk::secondaryLight,
                                  P::fgSecondary.dark};
    return color;
}

const TokenColor &dangerInk()
{
    return BrivaneUI::DesignTokens::StatusInk::err;
}

const TokenColor &dangerFill()
{
    return P::statusErr;
}

const TokenColor &invertedInk()
{
    // Taken crosswise: a dark token value serves the light appearance and a light one the dark.
    static const TokenColor color{P::fgInverse.dark, P::bgElevated.light};
    return color;
}

const TokenColor &scrimShadow()
{
    return P::bgScrim;
}

const TokenColor &designElevatedInverse()
{
    // The two colours of invertedInk with their sides swapped.
    static const TokenColor color{P::bgElevated.light, P::fgInverse.dark};
    return color;
}

const TokenColor &designAccent()
{
    return P::accent;
}

const TokenColor &designAccentStrong()
{
    return P::accentStrong;
}

const TokenColor &designAccentSoft()
{
    return P::accentSoft;
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha already there: 0.5 at an opacity of 0.4 gives 0.2. The clamp holds the
    // result within 0 to 1 for opacities outside that range.
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}

} // namespace VaskelDesktop::GlassControlPalette
