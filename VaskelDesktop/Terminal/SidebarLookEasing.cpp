/*
 * Runs one reusable animation from 0 to 1 and hands each eased value to a callback, with a
 * separate check of whether a widget should ease at all.
 */
#include "Terminal/SidebarLookEasing.h"

#include "GlassChrome/GlassEnvironment.h"

#include <QWidget>

namespace VaskelDesktop {

SidebarLookEasing::SidebarLookEasing(std::function<void(double)> step)
{
    m_animation.setDuration(kDurationMs);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, &m_animation,
                     [step](const QVariant &value) { step(value.toDouble()); });
    // A run that reaches its end reports 1.0 once more; stop() before the end does not bring this
    // call.
    QObject::connect(&m_animation, &QVariantAnimation::finished, &m_animation,
                     [step] { step(1.0); });
}

bool SidebarLookEasing::eases(const QWidget *widget)
{
    using Key = GlassEnvironment::Key;
    return !GlassEnvironment::flag(widget, Key::reduceMotion) &&
           !GlassEnvironment::flag(widget, Key::staticRender) && widget->isVisible();
}

} // namespace VaskelDesktop
