/*
 * Holds the colours, sizes, opacities and durations that views draw with, grouped by use. Values
 * that differ by appearance are light and dark pairs read through `resolved`; the others are
 * single constants. Nothing here follows a change of appearance, so a caller has to resolve its
 * tokens again after a switch.
 */
#pragma once

#include <QColor>

/// Colours and numbers of the design system. A token holds a light and a dark variant; a view
/// picks one by the effective appearance.
namespace BrivaneUI::DesignTokens {

// Fill in both variants: a `QColor` left out of the braces is invalid and does not fall back to
// the other one.
struct TokenColor
{
    QColor light;
    QColor dark;

    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
};

struct TokenNumber
{
    double light = 0;
    double dark = 0;

    constexpr double resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
};

namespace Spacing {
// Steps grow by 4 up to `lg`, then by 8, 8, 16 and 16, so each value is a multiple of 4.
inline constexpr qreal xs = 4;
inline constexpr qreal sm = 8;
inline constexpr qreal md = 12;
inline constexpr qreal lg = 16;
inline constexpr qreal xl = 24;
inline constexpr qreal xxl = 32;
inline constexpr qreal xxxl = 48;
inline constexpr qreal huge = 64;
} // namespace Spacing

namespace Radius {
// The same numbers as the spacings of these names, but not tied to them: changing one scale leaves
// the other as it is.
inline constexpr qreal sm = 8;
inline constexpr qreal md = 12;
inline constexpr qreal lg = 16;
inline constexpr qreal xl = 24;
} // namespace Radius

namespace Typography {
// `DesktopType` reuses several of these names with smaller sizes, for example `title` 17 here and
// 15 there, so qualify the namespace at the point of use.
inline constexpr qreal title = 17;
inline constexpr qreal section = 15;
inline constexpr qreal body = 13;
inline constexpr qreal caption = 12;
inline constexpr qreal footnote = 11;
inline constexpr qreal iconHero = 36;
inline constexpr qreal iconHeader = 26;
inline constexpr qreal iconStatus = 20;
} // namespace Typography

namespace Layout {
inline constexpr qreal pageMaxWidth = 860;
inline constexpr qreal pageInset = 24;
// A control of `controlHeight` 28 centred in such a row leaves 8 above and below.
inline constexpr qreal rowMinHeight = 44;
inline constexpr qreal rowGap = 6;
inline constexpr qreal controlHeight = 28;
} // namespace Layout

namespace Palette {
// `statusInfo` and `agentClaude` repeat these numbers instead of referring to them, and
// `accentHexLight` spells out the light one (91, 108, 204 is 5B, 6C, CC). Change them together if
// they are to stay equal.
inline const TokenColor accent{QColor(91, 108, 204), QColor(143, 163, 240)};
// Further from the page than `accent` in both appearances: darker in light, lighter in dark.
inline const TokenColor accentStrong{QColor(61, 74, 156), QColor(184, 197, 244)};
inline const TokenColor accentSoft{QColor(229, 232, 248), QColor(42, 50, 99)};
inline const TokenColor inboxTeal{QColor(69, 214, 198), QColor(93, 232, 216)};
// In both appearances `bgElevated` is lighter than this base and `bgSunken` darker; keep that
// order when changing one of them.
inline const TokenColor bgBase{QColor(244, 246, 251), QColor(19, 24, 36)};
inline const TokenColor bgElevated{QColor(255, 255, 255), QColor(30, 37, 52)};
inline const TokenColor bgSunken{QColor(233, 237, 246), QColor(13, 17, 28)};
// Dark in both appearances, so text on it cannot use the light variant of `fgPrimary`.
inline const TokenColor bgTerminal{QColor(31, 27, 23), QColor(10, 9, 7)};
// `fromRgbF` takes fractions, hence the division by 255. The light variant is the dark `bgBase` at
// 45 percent, so the scrim darkens in both appearances.
inline const TokenColor bgScrim{QColor::fromRgbF(19 / 255.0, 24 / 255.0, 36 / 255.0, 0.45),
                                QColor::fromRgbF(0, 0, 0, 0.55)};
inline const TokenColor fgPrimary{QColor(31, 36, 51), QColor(237, 241, 248)};
inline const TokenColor fgSecondary{QColor(74, 84, 104), QColor(155, 166, 188)};
inline const TokenColor fgMuted{QColor(95, 104, 124), QColor(108, 120, 144)};
// Matches `fgMuted` in light but the brighter `fgSecondary` in dark.
inline const TokenColor fgPlaceholder{QColor(95, 104, 124), QColor(155, 166, 188)};
// Same pair as `bgBase`, so it is pale in light and dark in dark, the reverse of `fgPrimary`.
inline const TokenColor fgInverse{QColor(244, 246, 251), QColor(19, 24, 36)};
inline const TokenColor borderSoft{QColor(227, 231, 241), QColor(43, 51, 69)};
inline const TokenColor borderStrong{QColor(198, 205, 221), QColor(72, 85, 112)};
inline const TokenColor running{QColor(46, 139, 87), QColor(48, 209, 88)};
inline const TokenColor statusOk{QColor(90, 153, 112), QColor(143, 201, 162)};
inline const TokenColor statusWarn{QColor(158, 122, 38), QColor(230, 186, 115)};
// Uses the dark amber of `statusWarn` in both appearances.
inline const TokenColor statusWarnFill{QColor(230, 186, 115), QColor(230, 186, 115)};
inline const TokenColor statusErr{QColor(201, 58, 58), QColor(242, 114, 107)};
inline const TokenColor statusInfo{QColor(91, 108, 204), QColor(143, 163, 240)};
inline const TokenColor agentClaude{QColor(91, 108, 204), QColor(143, 163, 240)};
inline const TokenColor agentCodex{QColor(46, 139, 122), QColor(83, 184, 164)};
inline const TokenColor agentCursor{QColor(184, 106, 30), QColor(224, 165, 76)};
inline const TokenColor agentAgy{QColor(194, 62, 92), QColor(232, 125, 151)};
inline const TokenColor agentCodebuddy{QColor(46, 139, 62), QColor(108, 194, 122)};
inline const TokenColor agentOpencode{QColor(62, 107, 184), QColor(127, 168, 232)};
inline const TokenColor agentDshtui{QColor(7, 102, 137), QColor(83, 198, 238)};
inline const TokenColor agentGemini{QColor(122, 82, 196), QColor(180, 143, 240)};
// The `bgBase` colours with the alphas of `Glass::chromeOpacity` already built in. Painting this
// at that opacity again would thin it to 0.82 × 0.82, about 0.67, in light.
inline const TokenColor glassFill{QColor::fromRgbF(244 / 255.0, 246 / 255.0, 251 / 255.0, 0.82),
                                  QColor::fromRgbF(19 / 255.0, 24 / 255.0, 36 / 255.0, 0.78)};
inline const TokenColor glassHairline{QColor::fromRgbF(0, 0, 0, 0.08),
                                      QColor::fromRgbF(1, 1, 1, 0.08)};
inline const TokenColor wallpaperScrim{QColor::fromRgbF(1, 1, 1, 0.18),
                                       QColor::fromRgbF(0, 0, 0, 0.4)};
// Takes the light variant from `accentStrong` and the dark one from `accent`; the inactive tab
// equals `fgSecondary` in both.
inline const TokenColor glassTabActive{QColor(61, 74, 156), QColor(143, 163, 240)};
inline const TokenColor glassTabInactive{QColor(74, 84, 104), QColor(155, 166, 188)};
/// The light accent as "#RRGGBB".
inline constexpr auto accentHexLight = "#5B6CCC";
} // namespace Palette

/// Accents of earlier versions: one colour each, no dark variant.
namespace LegacyAccent {
// Each colour is written twice, as numbers and as hex (201, 100, 66 is C9, 64, 42), and both have
// to change together.
inline const QColor coral{201, 100, 66};
inline constexpr auto coralHex = "#C96442";
inline const QColor sage{125, 181, 142};
inline constexpr auto sageHex = "#7DB58E";
inline const QColor indigo{123, 79, 232};
inline constexpr auto indigoHex = "#7B4FE8";
} // namespace LegacyAccent

namespace DesktopContentInk {
/// Secondary text in the light appearance.
inline const QColor secondaryLight{41, 53, 72};
} // namespace DesktopContentInk

namespace ChromeOpacity {
inline constexpr double lightGlassModalScrim = 0.62;
inline constexpr double statusRow = 0.2;
inline constexpr double statusIndicator = 0.8;
inline constexpr double chipSecondary = 0.74;
inline constexpr double sidebarMuted = 0.82;
inline constexpr double wallpaperSecondaryLight = 0.86;
inline constexpr double wallpaperMuted = 0.74;
inline constexpr double islandMuted = 0.66;
inline constexpr double terminalCanvasMax = 0.85;
inline constexpr double terminalCanvasMin = 0.4;
inline constexpr double terminalEndedDim = 0.55;
inline constexpr double accentSoft = 0.16;
inline constexpr double statusBanner = 0.1;
inline constexpr double statusWarningBanner = 0.14;
inline constexpr double statusWarningBannerBorder = 0.4;
inline constexpr double selectedFill = 0.22;
inline constexpr double selectedBorder = 0.45;
inline constexpr double glassSheenBottomDark = 0.05;
inline constexpr double glassSheenTopDark = 0.06;
inline constexpr double statusTint = 0.12;
inline constexpr double statusPillBorder = 0.35;
inline constexpr double statusGlow = 0.45;
} // namespace ChromeOpacity

namespace StatusInk {
// Compared with the `Palette` status colours, these are darker in light and lighter in dark, which
// gives text more contrast.
inline const TokenColor ok{QColor(24, 81, 45), QColor(161, 242, 187)};
inline const TokenColor warn{QColor(115, 71, 0), QColor(255, 225, 155)};
inline const TokenColor err{QColor(153, 45, 53), QColor(255, 192, 184)};
inline const TokenColor info{QColor(36, 87, 136), QColor(192, 222, 255)};
} // namespace StatusInk

namespace StatusFill {
inline const TokenColor warnBadge{QColor(141, 107, 32), QColor(230, 186, 115)};
} // namespace StatusFill

/// Opacities of the glass surfaces, light / dark.
namespace DesktopGlass {
inline constexpr TokenNumber page{0.64, 0.78};
inline constexpr TokenNumber chromePage{0.2, 0.24};
// Opaque in light, so nothing behind the band shows through there.
inline constexpr TokenNumber chromeBand{1.0, 0.46};
inline constexpr TokenNumber container{0.05, 0.05};
inline constexpr TokenNumber content{0.28, 0.16};
inline constexpr TokenNumber reading{0.28, 0.38};
// Opacities of stacked layers compound: 0.12 laid over 0.28 covers 1 − 0.88 × 0.72, about 0.37,
// not 0.40.
inline constexpr TokenNumber nestedContent{0.12, 0.12};
inline constexpr TokenNumber nestedReading{0.12, 0.25};
inline constexpr TokenNumber standalone{0.4, 0.9};
} // namespace DesktopGlass

namespace Glass {
inline constexpr TokenNumber chromeOpacity{0.82, 0.78};
inline constexpr TokenNumber cardOpacity{0.8, 0.7};
inline constexpr TokenNumber blur{24, 24};
inline constexpr double scrimForestDark = 0.45;
} // namespace Glass

namespace ChromeMetric {
inline constexpr qreal dropStrokeWidth = 2;
// `QPen` counts dashes in pen widths, so with a stroke of 2 this length becomes 4 and the gap of 5
// becomes 2.5 in a dash pattern.
inline constexpr qreal dropDashLength = 8;
inline constexpr qreal dropDashGap = 5;
inline constexpr qreal dropInset = 12;
inline constexpr qreal paneListRowHeight = 58;
inline constexpr qreal sidebarSeparatorVisualWidth = 0.5;
// Wider than the drawn line so that it can be grabbed: centred on 0.5, it reaches 3.75 to each
// side.
inline constexpr qreal sidebarSeparatorHitWidth = 8;
inline constexpr qreal cardTerminalButtonSize = 22;
inline constexpr qreal issueReleaseMinHeight = 64;
inline constexpr qreal issueStripWidth = 320;
inline constexpr qreal issueDetailWidth = 620;
inline constexpr qreal issueDetailHeight = 650;
inline constexpr qreal issueReportWidth = 540;
inline constexpr qreal issueEditorMinHeight = 128;
inline constexpr qreal issueThumbnailHeight = 80;
inline constexpr qreal revokeDialogWidth = 430;
inline constexpr qreal skillRowVerticalInset = 3;
inline constexpr qreal emptyStateOverlayWidth = 420;
inline constexpr qreal emptyStateOverlayHeight = 280;
} // namespace ChromeMetric

/// Seconds.
namespace ChromeMotion {
// Qt animations take whole milliseconds, so multiply by 1000 first (0.18 becomes 180); passed as
// it is, the value would be cut to 0.
inline constexpr double hoverDuration = 0.18;
inline constexpr double pulseDuration = 1.1;
} // namespace ChromeMotion

namespace DesktopType {
// Roles of equal size are independent: changing `body` leaves `subtitle`, `bodyRegular` and
// `paragraph` at 12.
inline constexpr qreal pageTitle = 20;
inline constexpr qreal title = 15;
inline constexpr qreal sectionTitle = 14;
inline constexpr qreal subtitle = 12;
inline constexpr qreal titleStatus = 13;
inline constexpr qreal body = 12;
inline constexpr qreal bodyRegular = 12;
inline constexpr qreal paragraph = 12;
inline constexpr qreal caption = 11;
inline constexpr qreal captionSemibold = 11;
inline constexpr qreal footnote = 10;
inline constexpr qreal micro = 9;
inline constexpr qreal mono = 11;
inline constexpr qreal menuHeader = 14;
inline constexpr qreal menuRow = 13;
inline constexpr qreal menuRowEmphasis = 13;
inline constexpr qreal badge = 10;
inline constexpr qreal metric = 10;
inline constexpr qreal pairingCode = 36;
inline constexpr qreal iconHero = 36;
inline constexpr qreal iconHeader = 26;
inline constexpr qreal iconStatus = 20;
} // namespace DesktopType

namespace DesktopSurface {
inline constexpr qreal cardMaximumOpacity = 0.95;
inline constexpr qreal readingContrastFloor = 0.86;
inline constexpr qreal borderWidth = 1;
inline constexpr qreal shadowOpacity = 0.12;
inline constexpr qreal shadowRadius = 12;
inline constexpr qreal shadowY = 4;
inline constexpr qreal unreadFillOpacity = 0.08;
inline constexpr qreal paneRowHeight = 48;
inline constexpr qreal badgeHeight = 16;
inline constexpr qreal badgeInset = 6;
inline constexpr qreal sidebarNavigationHeight = 32;
inline constexpr qreal dragPlaceholderHeight = 46;
} // namespace DesktopSurface

/// Secondary content text: the palette's secondary ink when dark, `secondaryLight` when light.
inline QColor secondaryContentInk(bool darkAppearance)
{
    // The light result (41, 53, 72) is darker than `fgSecondary.light` (74, 84, 104), so
    // `fgSecondary.resolved` is no substitute.
    return darkAppearance ? Palette::fgSecondary.dark : DesktopContentInk::secondaryLight;
}

} // namespace BrivaneUI::DesignTokens
