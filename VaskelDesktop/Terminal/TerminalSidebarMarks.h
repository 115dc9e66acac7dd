#pragma once

#include <QWidget>

namespace VaskelDesktop {

class ActivityArc;

/// The 9-point running mark of a group header: a faint full circle, and while a pane runs a 70 %
/// arc that turns once in 0.9 s at the stored spinner frame rate. It turns only while it is seen
/// in an active window and motion is allowed; otherwise the arc stands still and no timer runs.
/// Takes no clicks. Main thread.
class SidebarRunningSpinner : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kSide = 9;
    static constexpr double kStroke = 1.3;
    static constexpr double kFraction = 0.7;
    static constexpr double kPeriodSeconds = 0.9;

    explicit SidebarRunningSpinner(bool active, QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    /// Active, motion not reduced and not a static render.
    bool animates() const;
    /// The turning arc while it animates; null otherwise.
    ActivityArc *arc() const { return m_arc; }

    QSize sizeHint() const override { return {int(kSide), int(kSide)}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    bool m_active;
    ActivityArc *m_arc = nullptr;
};

} // namespace VaskelDesktop
