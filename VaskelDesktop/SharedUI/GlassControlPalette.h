#pragma once

#include <BrivaneUI/DesignTokens.h>

/// The appearance-adaptive fills, rims and inks of the glass controls and surfaces, light / dark.
namespace VaskelDesktop::GlassControlPalette {

using BrivaneUI::DesignTokens::TokenColor;

const TokenColor &neutralFill();
const TokenColor &glassFill();
const TokenColor &glassHoverFill();
const TokenColor &glassRim();
const TokenColor &softBorder();
const TokenColor &strongBorder();
const TokenColor &sunkenFill();
const TokenColor &raisedFill();
const TokenColor &primaryInk();
const TokenColor &mutedInk();
const TokenColor &dangerInk();
const TokenColor &dangerFill();
const TokenColor &invertedInk();
const TokenColor &scrimShadow();

/// Light: the light elevated background; dark: the dark inverse ink.
const TokenColor &designElevatedInverse();
/// The palette's accent pairs.
const TokenColor &designAccent();
const TokenColor &designAccentStrong();
const TokenColor &designAccentSoft();

/// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

} // namespace VaskelDesktop::GlassControlPalette
