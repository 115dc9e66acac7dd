/*
 * Lets Escape and the first Tab act on a focus record while the window holds one. event() puts a
 * filter on the native window, eventFilter() sees presses there before the widgets do, and
 * handleKey() decides whether a key hands the focus back, moves it inside, passes through or drops
 * the record. Once the record is empty, or while a modal child window is open, the filter leaves
 * events alone.
 */
#include "App/MenuBarOpeningWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QWindow>

namespace VaskelDesktop {

namespace {

constexpr Qt::KeyboardModifiers kFocusModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

/// A press of a modifier alone carries no characters and is not a key of its own.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

} // namespace

MenuBarOpeningWindow::MenuBarOpeningWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{}

void MenuBarOpeningWindow::setMenuBarFocus(std::optional<MenuBarWindowFocus> focus)
{
    m_menuBarFocus = std::move(focus);
}

bool MenuBarOpeningWindow::event(QEvent *event)
{
    // Key and mouse events reach the native window before any widget: watch them there.
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
        // The native window can be recreated, so the filter moves to the new handle; comparing
        // handles keeps a repeated show from installing it again.
        QWindow *handle = windowHandle();
        if (handle && handle != m_filteredWindow) {
            if (m_filteredWindow)
                m_filteredWindow->removeEventFilter(this);
            handle->installEventFilter(this);
            m_filteredWindow = handle;
        }
    }
    return QMainWindow::event(event);
}

bool MenuBarOpeningWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_filteredWindow || !m_menuBarFocus || hasSheet())
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_menuBarFocus.reset();
        break;
    case QEvent::KeyPress:
        if (handleKey(*static_cast<QKeyEvent *>(event)))
            return true;
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MenuBarOpeningWindow::handleKey(const QKeyEvent &event)
{
    if (isModifierKey(event.key()))
        return false;
    const bool plain = !(event.modifiers() & kFocusModifiers);
    // Shift+Tab arrives as Backtab and is left to Qt with the record kept; a plain Tab is consumed
    // only when a widget took the focus.
    if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab)
        return plain && event.key() == Qt::Key_Tab && focusFirstTabStop();
    if (event.key() == Qt::Key_Escape && plain) {
        handFocusBack();
        return true;
    }
    // Other keys, Escape with a modifier included, end the record and still reach the widgets.
    m_menuBarFocus.reset();
    return false;
}

bool MenuBarOpeningWindow::hasSheet() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [this](const QWidget *window) {
        return window != this && window->isVisible() && window->windowModality() != Qt::NonModal &&
               window->parentWidget() && window->parentWidget()->window() == this;
    });
}

void MenuBarOpeningWindow::handFocusBack()
{
    // The record is used once.
    const MenuBarWindowFocus focus = *std::exchange(m_menuBarFocus, std::nullopt);
    if (!focus.wasVisible)
        close();
    if (focus.previousWindow && focus.previousWindow->isVisible()) {
        if (focus.previousWindow == this && focus.restoreSurface)
            focus.restoreSurface();
        focus.previousWindow->raise();
        focus.previousWindow->activateWindow();
        if (focus.previousResponder)
            focus.previousResponder->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Reached when the previous window is hidden or was destroyed, in which case its QPointer is
    // null.
    if (focus.activatePreviousApplication)
        focus.activatePreviousApplication();
}

bool MenuBarOpeningWindow::focusFirstTabStop()
{
    if (!m_menuBarFocus->firstTab)
        return false;
    // Cleared before the walk, so a walk that finds nothing also uses up the first Tab.
    m_menuBarFocus->firstTab = false;

    // The focus chain is a ring; the visited set also ends the walk should it loop without coming
    // back to this window.
    QSet<QWidget *> visited;
    for (QWidget *widget = nextInFocusChain();
         widget && widget != this && !visited.contains(widget);
         widget = widget->nextInFocusChain()) {
        visited.insert(widget);
        if (!isAncestorOf(widget) || !widget->isVisibleTo(this) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        widget->setFocus(Qt::TabFocusReason);
        // setFocus may be passed on to a focus proxy, so the walk stops only at a widget that
        // itself holds the focus.
        if (focusWidget() == widget)
            return true;
    }
    return false;
}

} // namespace VaskelDesktop

#include "moc_MenuBarOpeningWindow.cpp"
