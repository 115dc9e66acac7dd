/*
 * Decides how strongly a modal's scrim is drawn and how much room its content is told it has,
 * reading the appearance flags from GlassEnvironment and storing the room there for later lookup.
 */
#include "SharedUI/VaskelModalBackdrop.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"

#include <BrivaneUI/DesignTokens.h>

#include <QWidget>

#include <cmath>

namespace VaskelDesktop::VaskelModalBackdrop {

namespace {

using Env = GlassEnvironment::Key;
namespace Tokens = BrivaneUI::DesignTokens;

} // namespace

double scrimOpacity(bool glassEnabled, bool wallpaperActive, bool reduceTransparency, bool dark)
{
    if (glassEnabled && wallpaperActive && !reduceTransparency && !dark)
        return Tokens::ChromeOpacity::lightGlassModalScrim;
    return 1;
}

QColor scrimColor(const QWidget *backdrop)
{
    const bool dark = GlassEnvironment::flag(backdrop, Env::dark);
    QColor scrim = Tokens::Palette::bgScrim.resolved(dark);
    // The factor scales the token's own alpha instead of replacing it: a token alpha of 0.5 under
    // a factor of 0.62 would give 0.31.
    scrim.setAlphaF(float(scrim.alphaF()
                          * scrimOpacity(DesignPreferences::shared().glassEnabled(),
                                         GlassEnvironment::flag(backdrop, Env::wallpaperActive),
                                         GlassEnvironment::flag(backdrop, Env::reduceTransparency),
                                         dark)));
    return scrim;
}

QSizeF hostSize(const QSizeF &offered)
{
    // A height of 600 leaves 568, and 20 would leave -12 and so gives 0. An infinite height gives
    // 0 too.
    const qreal inner = offered.height() - kInnerInset;
    return {offered.width(), std::isfinite(inner) && inner > 0 ? inner : 0};
}

void applyEnvironment(QWidget *backdrop)
{
    GlassEnvironment::set(backdrop, Env::glassContainer, false);
    GlassEnvironment::set(backdrop, Env::controlledBackdrop, false);
    // The size is stored as it is now, so this has to be called again after each resize.
    GlassEnvironment::set(backdrop, Env::modalHostSize, hostSize(QSizeF(backdrop->size())));
}

QSizeF modalHostSize(const QWidget *widget)
{
    return GlassEnvironment::value(widget, Env::modalHostSize).toSizeF();
}

} // namespace VaskelDesktop::VaskelModalBackdrop
