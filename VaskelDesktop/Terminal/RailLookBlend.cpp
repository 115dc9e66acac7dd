/*
 * Mixes two colours channel by channel, weighting each by its alpha and dividing by the mixed
 * alpha.
 */
#include "Terminal/RailLookBlend.h"

#include <QtGlobal>

namespace VaskelDesktop::RailLookBlend {

QColor blend(const QColor &from, const QColor &to, double t)
{
    t = qBound(0.0, t, 1.0);
    const double a0 = from.alphaF();
    const double a1 = to.alphaF();
    const double alpha = a0 + (a1 - a0) * t;
    // Nothing to divide by here; the hue of `to` is kept.
    if (alpha <= 0)
        return QColor::fromRgbF(to.redF(), to.greenF(), to.blueF(), 0);
    const auto channel = [&](double c0, double c1) {
        // Opaque red to clear blue at 0.5: red (1 - 0.5) / 0.5 = 1, blue 0, alpha 0.5.
        return qBound(0.0, (c0 * a0 + (c1 * a1 - c0 * a0) * t) / alpha, 1.0);
    };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())),
                            float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(alpha));
}

} // namespace VaskelDesktop::RailLookBlend
