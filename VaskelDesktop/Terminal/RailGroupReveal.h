#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace VaskelDesktop {

/// The tabs of an opened rail group. `reveal()` grows it from nothing to its full height over
/// 0.18 s, eased, clipping what is not shown yet; at once when motion is reduced. Main thread.
class RailGroupReveal : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDurationMs = 180;

    explicit RailGroupReveal(QWidget *parent = nullptr);

    /// Starts the growth, `elapsedMs` already gone (a rebuilt group picks up where it was).
    void reveal(int elapsedMs = 0);
    bool isRevealing() const { return m_animation.state() == QVariantAnimation::Running; }

private:
    QVariantAnimation m_animation;
};

} // namespace VaskelDesktop
