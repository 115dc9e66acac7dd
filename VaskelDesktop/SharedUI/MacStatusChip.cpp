/*
 * Turns a tone and the place where a chip sits into a complete style for the shared chip. The
 * static functions depend only on their arguments, and chipStyle builds on tint and solidSurface.
 * The constructor hands the base class a first style, and prepareStyle later replaces it with one
 * computed from the live environment and preferences. The tone, compressibility and minimum width
 * are kept as members because that second pass needs them again.
 */
#include "SharedUI/MacStatusChip.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"

#include <BrivaneUI/DesignTokens.h>

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace ChromeOpacity = BrivaneUI::DesignTokens::ChromeOpacity;
using Env = GlassEnvironment::Key;

constexpr qreal kInset = 6;
constexpr qreal kHeight = 16;
const BrivaneUI::DesktopReadingFont kChipFont{10, QFont::Normal,
                                             BrivaneUI::DesktopReadingFont::Design::Default};

} // namespace

QColor MacStatusChip::tint(Tone tone, bool dark)
{
    switch (tone) {
    case Tone::ok: return Palette::statusOk.resolved(dark);
    case Tone::warn: return Palette::statusWarn.resolved(dark);
    case Tone::info: return Palette::statusInfo.resolved(dark);
    case Tone::error: return Palette::statusErr.resolved(dark);
    // Neutral has no status colour; it leaves the switch and takes the secondary foreground colour
    // below.
    case Tone::neutral: break;
    }
    return Palette::fgSecondary.resolved(dark);
}

bool MacStatusChip::solidSurface(const Surroundings &surroundings)
{
    // Reduced transparency wins over everything else. With it off, a wallpaper alone is enough for
    // the glass look: glass off and wallpaper on gives false, both off gives true.
    return surroundings.reduceTransparency
           || (!surroundings.glassEnabled && !surroundings.wallpaperActive);
}

BrivaneUI::StatusChipStyle MacStatusChip::chipStyle(Tone tone, const Surroundings &surroundings,
                                                    bool compressible,
                                                    std::optional<qreal> minWidth)
{
    const bool dark = surroundings.dark;
    BrivaneUI::StatusChipStyle style;
    style.tint = tint(tone, dark);
    // Only the neutral tone looks at the surface. The coloured tones derive fill and border from
    // their own tint at two opacities, so among the surroundings only dark changes them.
    if (tone == Tone::neutral) {
        if (solidSurface(surroundings)) {
            style.fill = Palette::bgSunken.resolved(dark);
            style.border = Palette::borderSoft.resolved(dark);
        } else {
            style.fill = GlassControlPalette::glassFill().resolved(dark);
            style.border = GlassControlPalette::glassRim().resolved(dark);
        }
    } else {
        style.fill = GlassControlPalette::withOpacity(style.tint, ChromeOpacity::statusTint);
        style.border = GlassControlPalette::withOpacity(style.tint, ChromeOpacity::statusPillBorder);
    }
    style.inset = kInset;
    style.verticalInset = 0;
    style.height = kHeight;
    style.minWidth = minWidth;
    style.compressible = compressible;
    style.fixedVerticalSize = false;
    style.truncation = Qt::ElideMiddle;
    return style;
}

// The surroundings are read through the widget, which does not exist yet while the base is being
// built. The base therefore gets the defaults: light, no wallpaper, no glass, hence the solid
// look.
MacStatusChip::MacStatusChip(const QString &label, Tone tone, bool compressible,
                             const std::optional<QString> &helpText,
                             std::optional<qreal> minWidth, QWidget *parent)
    : BrivaneUI::StatusChip(label, chipStyle(tone, {}, compressible, minWidth), parent)
    , m_tone(tone)
    , m_compressible(compressible)
    , m_minWidth(minWidth)
{
    setToolTip(helpText.value_or(label));
    // Stays the label even when a help text replaces the tooltip.
    setAccessibleName(label);
    new BrivaneUI::DesktopReadingFontModifier(this, kChipFont);
    GlassObservation::follow(this);
}

MacStatusChip::Surroundings MacStatusChip::surroundings() const
{
    return {GlassEnvironment::flag(this, Env::dark), GlassEnvironment::flag(this, Env::wallpaperActive),
            GlassEnvironment::flag(this, Env::reduceTransparency),
            DesignPreferences::shared().glassEnabled()};
}

void MacStatusChip::prepareStyle()
{
    mutableStyle() = chipStyle(m_tone, surroundings(), m_compressible, m_minWidth);
}

} // namespace VaskelDesktop

#include "moc_MacStatusChip.cpp"
