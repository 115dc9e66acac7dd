#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace BrivaneUI {

/// What an agent is doing.
enum class AgentActivityState { working, idle, blocked, unavailable, exited, unknown };

/// The opacity at which a state's status is drawn: 1 working, blocked and unavailable; 0.55 idle
/// and unknown; 0.28 exited.
double statusOpacity(AgentActivityState state);

/// A decorative ring for a working agent: the caller's moving arc, or a still circle when motion
/// is reduced; draws nothing for any other state. Takes no clicks and is hidden from
/// accessibility. Main thread.
class ProjectAgentActivityRing : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kArcFraction = 0.72;
    static constexpr double kStroke = 1.5;
    static constexpr double kPeriodSeconds = 1.2;

    /// Builds the caller's arc as a child sized to the ring.
    using ArcFactory = std::function<QWidget *(QWidget *parent)>;

    ProjectAgentActivityRing(AgentActivityState state, QColor tint, double diameter,
                             std::optional<bool> reduceMotionOverride, ArcFactory arc,
                             QWidget *parent = nullptr);

    /// The system's reduce-motion setting, followed when no override is given.
    void setSystemReduceMotion(bool reduce);
    /// Whether the still circle is drawn (working with motion reduced).
    bool showsStillCircle() const;
    /// The caller's arc while it is shown, else null.
    QWidget *arc() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    AgentActivityState m_state;
    QColor m_tint;
    double m_diameter;
    std::optional<bool> m_override;
    ArcFactory m_arcFactory;
    QWidget *m_arc = nullptr;
    bool m_systemReduceMotion = false;
};

} // namespace BrivaneUI
