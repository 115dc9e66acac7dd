#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace VaskelDesktop {

class AgentAskBadge;
class SidebarChipLabel;
class SidebarRunningSpinner;

/// The full-width header of a sidebar group: a chevron (right when collapsed, down when open),
/// the title, the running count "r / n" beside its spinner, and the count of open questions.
/// Clicking runs the toggle once. Stale groups are drawn at half opacity; the active group in
/// the primary ink. Hover, press and activity are drawn by the row itself. Takes new state
/// without being recreated. Main thread.
class GroupHeaderRow : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kHeight = 34;
    static constexpr double kStaleOpacity = 0.5;
    static constexpr int kAnimationMs = 180;

    struct State
    {
        QString id;
        QString title;
        int count = 0;
        int runningCount = 0;
        /// Carried, not shown.
        int awaitingCount = 0;
        int pendingAskCount = 0;
        bool isStale = false;
        bool isActive = false;
        bool isCollapsed = true;

        bool operator==(const State &) const = default;
    };

    GroupHeaderRow(const State &state, std::function<void()> onToggle,
                   QWidget *parent = nullptr);

    /// Redraws only what changed; the chevron turns over 0.18 s unless motion is reduced.
    void setState(const State &state);
    const State &state() const { return m_state; }
    void setOnToggle(std::function<void()> onToggle) { m_onToggle = std::move(onToggle); }

    /// "r / n".
    static QString countText(int runningCount, int count);
    /// The spoken label: the group's title and pane count.
    static QString accessibleLabel(const State &state);
    /// The spoken value: collapsed or expanded, then the count text.
    static QString accessibleValue(const State &state);

    bool isHovered() const { return m_hovered; }
    /// The chevron's turn in degrees: 0 collapsed, 90 open; between while it turns.
    double chevronAngle() const { return m_chevronAngle; }
    QLabel *countLabel() const { return m_count; }
    SidebarRunningSpinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void nextCheckState() override {}
    /// The rounded card, not its corners.
    bool hitButton(const QPoint &pos) const override;

private:
    void apply(const State &previous, bool first);
    void refreshInk();

    State m_state;
    std::function<void()> m_onToggle;
    bool m_hovered = false;
    double m_chevronAngle = 0;
    QWidget *m_chevron = nullptr;
    SidebarChipLabel *m_title = nullptr;
    QWidget *m_running = nullptr;
    SidebarRunningSpinner *m_spinner = nullptr;
    QLabel *m_count = nullptr;
    AgentAskBadge *m_badge = nullptr;
    QVariantAnimation *m_turn = nullptr;
};

} // namespace VaskelDesktop
