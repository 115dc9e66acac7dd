#include "AppearanceWatcher.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace VaskelDesktop {

AppearanceWatcher::AppearanceWatcher(QWidget *widget)
    : QObject(widget), m_widget(widget), m_appearance(current())
{
    if (widget)
        widget->installEventFilter(this);
    else if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

bool AppearanceWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Qt 6.4 has no colour-scheme hint: the palette carries the appearance, and both a
    // widget's own palette and the application's announce their changes by these events.
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange) {
        const Appearance appearance = current();
        if (appearance != m_appearance) {
            m_appearance = appearance;
            emit appearanceChanged(appearance);
        }
    }
    return QObject::eventFilter(watched, event);
}

Appearance AppearanceWatcher::current() const
{
    return appearanceOf(m_widget ? m_widget->palette() : QGuiApplication::palette());
}

} // namespace VaskelDesktop

#include "moc_AppearanceWatcher.cpp"
