#pragma once

#include <QColor>

/// Colours and numbers of the design system. A token holds a light and a dark variant; a view
/// picks one by the effective appearance.
namespace BrivaneUI::DesignTokens {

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

namespace Palette {
inline const TokenColor accent{QColor(0x5B6CCC), QColor(0x8FA3F0)};
inline const TokenColor accentStrong{QColor(0x3D4A9C), QColor(0xB8C5F4)};
inline const TokenColor accentSoft{QColor(0xE5E8F8), QColor(0x2A3263)};
inline const TokenColor bgBase{QColor(0xF4F6FB), QColor(0x131824)};
inline const TokenColor bgElevated{QColor(0xFFFFFF), QColor(0x1E2534)};
inline const TokenColor bgSunken{QColor(0xE9EDF6), QColor(0x0D111C)};
inline const TokenColor bgScrim{QColor::fromRgbF(0x13 / 255.0, 0x18 / 255.0, 0x24 / 255.0, 0.45),
                                QColor::fromRgbF(0, 0, 0, 0.55)};
inline const TokenColor fgPrimary{QColor(0x1F2433), QColor(0xEDF1F8)};
inline const TokenColor fgSecondary{QColor(0x4A5468), QColor(0x9BA6BC)};
inline const TokenColor fgMuted{QColor(95, 104, 124), QColor(108, 120, 144)};
inline const TokenColor fgInverse{QColor(0xF4F6FB), QColor(0x131824)};
inline const TokenColor borderSoft{QColor(0xE3E7F1), QColor(0x2B3345)};
inline const TokenColor borderStrong{QColor(0xC6CDDD), QColor(0x485570)};
inline const TokenColor running{QColor(46, 139, 87), QColor(48, 209, 88)};
inline const TokenColor statusErr{QColor(0xC93A3A), QColor(0xF2726B)};
inline const TokenColor statusWarn{QColor(0x9E7A26), QColor(0xE6BA73)};
inline const TokenColor glassHairline{QColor::fromRgbF(0, 0, 0, 0.08),
                                      QColor::fromRgbF(1, 1, 1, 0.08)};
} // namespace Palette

namespace DesktopContentInk {
/// Secondary text in the light appearance.
inline const QColor secondaryLight{0x29, 0x35, 0x48};
} // namespace DesktopContentInk

namespace StatusInk {
inline const TokenColor ok{QColor(24, 81, 45), QColor(161, 242, 187)};
inline const TokenColor warn{QColor(115, 71, 0), QColor(255, 225, 155)};
inline const TokenColor err{QColor(153, 45, 53), QColor(255, 192, 184)};
inline const TokenColor info{QColor(36, 87, 136), QColor(192, 222, 255)};
} // namespace StatusInk

/// Opacities of the glass surfaces, light / dark.
namespace DesktopGlass {
inline constexpr TokenNumber page{0.64, 0.78};
inline constexpr TokenNumber chromePage{0.2, 0.24};
inline constexpr TokenNumber chromeBand{1.0, 0.46};
inline constexpr TokenNumber container{0.05, 0.05};
inline constexpr TokenNumber content{0.28, 0.16};
inline constexpr TokenNumber reading{0.28, 0.38};
inline constexpr TokenNumber nestedContent{0.12, 0.12};
inline constexpr TokenNumber nestedReading{0.12, 0.25};
} // namespace DesktopGlass

namespace Glass {
inline constexpr TokenNumber chromeOpacity{0.82, 0.78};
} // namespace Glass

/// Secondary content text: the palette's secondary ink when dark, `secondaryLight` when light.
inline QColor secondaryContentInk(bool darkAppearance)
{
    return darkAppearance ? Palette::fgSecondary.dark : DesktopContentInk::secondaryLight;
}

} // namespace BrivaneUI::DesignTokens
