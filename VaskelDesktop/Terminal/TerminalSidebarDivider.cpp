/*
 * Turns the mouse events of a narrow strip into hover, drag and double-click callbacks, and paints
 * its line. A left press stores the pointer's window x, moves measure against it, and the release
 * clears it and decides what the gesture was. The strip resizes nothing itself: it only reports
 * translations, so whoever supplies the callbacks applies them. Hover and drag also choose the
 * line's colour, so each change of either asks for a repaint.
 */
#include "Terminal/TerminalSidebarDivider.h"

#include "SharedUI/LanguageManager.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

TerminalSidebarDivider::TerminalSidebarDivider(Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks))
{
    setObjectName(u"sidebar-resize-handle"_s);
    setCursor(Qt::SplitHCursor);
    setFixedWidth(kWidth);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(LanguageManager::localized("macos.terminal_viewer_window.resize_sidebar"));
}

void TerminalSidebarDivider::setShowsLine(bool shows)
{
    if (m_showsLine == shows)
        return;
    m_showsLine = shows;
    update();
}

void TerminalSidebarDivider::paintEvent(QPaintEvent *)
{
    QColor line = Qt::transparent;
    if (m_hovered || m_dragging)
        line = palette().color(QPalette::Highlight);
    else if (m_showsLine)
        line = palette().color(QPalette::Mid);
    if (line.alpha() == 0)
        return;
    // Half a pixel wide and centred: with a width of 8 the line runs from 3.75 to 4.25.
    QPainter painter(this);
    painter.fillRect(QRectF(kWidth / 2.0 - 0.25, 0, 0.5, height()), line);
}

void TerminalSidebarDivider::enterEvent(QEnterEvent *event)
{
    // Only a key window's handle answers the pointer.
    if (window() && window()->isActiveWindow()) {
        m_hovered = true;
        update();
        if (m_callbacks.onHover)
            m_callbacks.onHover(true);
    }
    QWidget::enterEvent(event);
}

void TerminalSidebarDivider::leaveEvent(QEvent *event)
{
    // An enter in an inactive window was never reported, so its leave isn't either; onHover(true)
    // and onHover(false) stay paired.
    if (m_hovered) {
        m_hovered = false;
        update();
        if (m_callbacks.onHover)
            m_callbacks.onHover(false);
    }
    QWidget::leaveEvent(event);
}

// Measured in the window because the strip may move along with the drag, which would shift a local
// x under a resting pointer.
double TerminalSidebarDivider::windowX(QMouseEvent *event) const
{
    return mapTo(window(), event->position()).x();
}

void TerminalSidebarDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_mouseDownX = windowX(event);
    m_secondClick = false;
    event->accept();
}

void TerminalSidebarDivider::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt reports the second press of a double click here; its release decides.
    if (event->button() != Qt::LeftButton)
        return;
    m_mouseDownX = windowX(event);
    m_secondClick = true;
    event->accept();
}

void TerminalSidebarDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking delivers moves without a button too; only those after an accepted left press
    // count.
    if (!m_mouseDownX || !(event->buttons() & Qt::LeftButton))
        return;
    const double dx = windowX(event) - *m_mouseDownX;
    // The threshold guards only the start. After a press at 200, a move to 202 is ignored and 203
    // starts the drag; going back to 201 then still reports 1.
    if (!m_dragging && std::abs(dx) < kDragThreshold)
        return;
    m_dragging = true;
    update();
    if (m_callbacks.onDrag)
        m_callbacks.onDrag(dx);
}

void TerminalSidebarDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mouseDownX || event->button() != Qt::LeftButton)
        return;
    const double downX = *m_mouseDownX;
    m_mouseDownX.reset();
    const bool second = std::exchange(m_secondClick, false);
    if (m_dragging) {
        m_dragging = false;
        update();
        // The final translation is taken from the release position and handed over before
        // onDrag(none) ends the live one.
        if (m_callbacks.onDragEnd)
            m_callbacks.onDragEnd(windowX(event) - downX);
        if (m_callbacks.onDrag)
            m_callbacks.onDrag(std::nullopt);
        return;
    }
    // Reached only without a drag, so a second press that turned into a drag doesn't count as a
    // double click.
    if (second && m_callbacks.onDoubleClick)
        m_callbacks.onDoubleClick();
}

} // namespace VaskelDesktop

#include "moc_TerminalSidebarDivider.cpp"
