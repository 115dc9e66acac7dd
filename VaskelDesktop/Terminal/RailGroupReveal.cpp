/*
 * Drives the widget's maximum height from 0 up to its size hint with one animation that the
 * constructor wires up and `reveal()` starts.
 */
#include "Terminal/RailGroupReveal.h"

#include "GlassChrome/GlassEnvironment.h"


namespace VaskelDesktop {

RailGroupReveal::RailGroupReveal(QWidget *parent) : QWidget(parent)
{
    m_animation.setDuration(kDurationMs);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setMaximumHeight(value.toInt()); });
    // Lifts the limit at the end, so the group can still grow when its content changes later.
    connect(&m_animation, &QVariantAnimation::finished, this,
            [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
}

void RailGroupReveal::reveal(int elapsedMs)
{
    using Key = GlassEnvironment::Key;
    if (GlassEnvironment::flag(this, Key::reduceMotion) ||
        GlassEnvironment::flag(this, Key::staticRender))
        return;
    setMaximumHeight(0);
    // The full height is known once the layout has the tabs.
    m_animation.setStartValue(0);
    m_animation.setEndValue(qMax(1, sizeHint().height()));
    m_animation.start();
    // Seeks after the start, which resets the time to 0: 90 of 180 ms resumes at half height.
    m_animation.setCurrentTime(qBound(0, elapsedMs, kDurationMs));
}

} // namespace VaskelDesktop

#include "moc_RailGroupReveal.cpp"
