/*
 * Turns window events, application state changes and system wakes into two flags about one tracked
 * window, and signals only when a flag flips. Triggers other than a close lead to refresh(), which
 * reads the live state again instead of trusting the event, so repeated triggers announce nothing
 * new. Both the widget and its native window are filtered, and watchHandle() moves the filter once
 * the native window appears or is replaced. Both are held weakly, so a destroyed window reads as
 * none.
 */
#include "MainWindow/MainWindowForegroundTracker.h"

#include <HostPlatform/SystemWake.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace VaskelDesktop {

MainWindowForegroundTracker::MainWindowForegroundTracker(HostPlatform::SystemWake *wake,
                                                         QObject *parent)
    : QObject(parent)
{
    // A process without a GUI (the daemon-facing models run in one) has no application state.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &MainWindowForegroundTracker::refresh);
    if (wake)
        connect(wake, &HostPlatform::SystemWake::woke, this, &MainWindowForegroundTracker::refresh);
}

MainWindowForegroundTracker &MainWindowForegroundTracker::shared()
{
    // The first call must come after the QGuiApplication exists: the constructor looks for it
    // once, and without it this tracker would miss application state changes for good.
    static auto *tracker = new MainWindowForegroundTracker(&HostPlatform::SystemWake::system());
    return *tracker;
}

void MainWindowForegroundTracker::setWindow(QWidget *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_handle)
        m_handle->removeEventFilter(this);
    // Needed when `window` is null: refresh() then returns before watchHandle(), so nothing else
    // would drop the old handle.
    m_handle.clear();
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        watchHandle();
    }
    refresh();
}

void MainWindowForegroundTracker::refresh()
{
    // Without a window only the key flag falls. The other keeps its last value, since a missing
    // window confirms nothing.
    if (!m_window) {
        setKeyAndVisible(false);
        return;
    }
    watchHandle();
    const bool visible = m_window->isVisible() && !m_window->isMinimized() && m_handle &&
                         m_handle->isExposed() &&
                         QGuiApplication::applicationState() != Qt::ApplicationHidden &&
                         QGuiApplication::applicationState() != Qt::ApplicationSuspended;
    // A window that is on screen behind another active one gives false here and true on the next
    // line.
    setKeyAndVisible(visible && m_window->isActiveWindow());
    setNotConfirmedHidden(visible);
}

bool MainWindowForegroundTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window || watched == m_handle) {
        switch (event->type()) {
        case QEvent::Close:
            // Closing hides at once: no later exposure change is waited for.
            setKeyAndVisible(false);
            setNotConfirmedHidden(false);
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
            refresh();
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the window still receives the event.
    return QObject::eventFilter(watched, event);
}

void MainWindowForegroundTracker::setKeyAndVisible(bool value)
{
    if (value == m_keyAndVisible)
        return;
    m_keyAndVisible = value;
    emit isKeyAndVisibleChanged(value);
}

void MainWindowForegroundTracker::setNotConfirmedHidden(bool value)
{
    if (value == m_notConfirmedHidden)
        return;
    m_notConfirmedHidden = value;
    emit isNotConfirmedHiddenChanged(value);
}

// The native window exists only once the widget has been shown; its exposure is what tells
// whether it is on screen at all.
void MainWindowForegroundTracker::watchHandle()
{
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    if (handle)
        handle->installEventFilter(this);
}

} // namespace VaskelDesktop

#include "moc_MainWindowForegroundTracker.cpp"
