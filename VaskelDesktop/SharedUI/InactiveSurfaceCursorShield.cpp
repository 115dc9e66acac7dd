/*
 * Keeps an arrow cursor over an area without taking its input. An event filter on the whole
 * application passes pointer positions to follow, which tests them against the shield's rectangle
 * on screen; setShielding then pushes or pops one entry on Qt's override cursor stack.
 */
#include "SharedUI/InactiveSurfaceCursorShield.h"

#include "SharedUI/AccessibilityHiding.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

namespace VaskelDesktop {

InactiveSurfaceCursorShield::InactiveSurfaceCursorShield(QWidget *parent)
    : QWidget(parent)
{
    // Never the target of a click: events reach the widgets beneath. The pointer is followed
    // on the application instead, and the arrow put over whatever they set.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hideFromAccessibility(this);
    qApp->installEventFilter(this);
}

InactiveSurfaceCursorShield::~InactiveSurfaceCursorShield()
{
    // An override left on the stack would outlast the widget and hold the arrow over the whole
    // application.
    setShielding(false);
}

bool InactiveSurfaceCursorShield::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // The filter also sees mouse events sent to QWindow objects; only those sent to widgets
        // are followed.
        if (watched->isWidgetType())
            follow(static_cast<QMouseEvent *>(event)->globalPosition());
        break;
    case QEvent::Enter:
        if (watched->isWidgetType())
            follow(static_cast<QEnterEvent *>(event)->globalPosition());
        break;
    case QEvent::Leave:
        // Leave also comes when the pointer crosses from one child widget to another; only leaving
        // the shield's own window ends the shielding.
        if (watched == window())
            setShielding(false);
        break;
    default:
        break;
    }
    return false;
}

void InactiveSurfaceCursorShield::follow(const QPointF &globalPosition)
{
    const QRect covered(mapToGlobal(QPoint(0, 0)), size());
    setShielding(isVisible() && covered.contains(globalPosition.toPoint()));
}

void InactiveSurfaceCursorShield::setShielding(bool shielding)
{
    // Each override needs exactly one restore, so repeated moves inside the area must not push a
    // second entry.
    if (shielding == m_shielding)
        return;
    m_shielding = shielding;
    if (shielding)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void InactiveSurfaceCursorShield::hideEvent(QHideEvent *event)
{
    setShielding(false);
    QWidget::hideEvent(event);
}

} // namespace VaskelDesktop

#include "moc_InactiveSurfaceCursorShield.cpp"
