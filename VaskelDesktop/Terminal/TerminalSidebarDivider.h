#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The handle between the teams sidebar and the pane: an 8-wide strip with the left-right
/// resize cursor and a 0.5 line on its seam. A press and a move of 3 or more starts a drag whose
/// total translation since the press (window coordinates) it reports at each step and, at the
/// release, commits; a double click that did not drag toggles the width. Main thread.
class TerminalSidebarDivider : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 8;
    static constexpr double kDragThreshold = 3;

    struct Callbacks
    {
        std::function<void(bool)> onHover;
        /// The translation of the drag in progress; none once it ended.
        std::function<void(std::optional<double>)> onDrag;
        std::function<void(double)> onDragEnd;
        std::function<void()> onDoubleClick;
    };

    explicit TerminalSidebarDivider(Callbacks callbacks, QWidget *parent = nullptr);

    /// The line shows while the sidebar has a width.
    void setShowsLine(bool shows);
    bool isHovered() const { return m_hovered; }
    bool isDragging() const { return m_dragging; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    double windowX(QMouseEvent *event) const;

    Callbacks m_callbacks;
    bool m_showsLine = true;
    bool m_hovered = false;
    std::optional<double> m_mouseDownX;
    bool m_dragging = false;
    bool m_secondClick = false;
};

} // namespace VaskelDesktop
