#pragma once

#include <QVariantAnimation>

#include <functional>

class QWidget;

namespace VaskelDesktop {

/// The 0.18 s ease of a sidebar cell's look between the one drawn and a new one: `step` gets
/// the eased share (0…1) of the way on every frame. Main thread.
class SidebarLookEasing
{
public:
    static constexpr int kDurationMs = 180;

    explicit SidebarLookEasing(std::function<void(double)> step);

    /// Whether a look change of `widget` eases now: motion is not reduced, the render is not a
    /// still one and the widget is shown.
    static bool eases(const QWidget *widget);

    void start() { m_animation.start(); }
    void stop() { m_animation.stop(); }
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }

private:
    QVariantAnimation m_animation;
};

} // namespace VaskelDesktop
