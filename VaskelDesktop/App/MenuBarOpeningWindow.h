#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWindow;

namespace VaskelDesktop {

/// Where the keyboard focus was before a window was opened from the tray item, so that Escape
/// can hand it back and the first Tab lands inside the window.
struct MenuBarWindowFocus
{
    QPointer<QWidget> previousWindow;    ///< the active window before
    QPointer<QWidget> previousResponder; ///< its focus widget at that time
    /// Brings the application that was in front before back; empty when it is unknown, which
    /// it always is on Linux, where no application can ask which other one is in front.
    std::function<void()> activatePreviousApplication;
    /// Puts back the main window's page shown before; used when the previous window was this
    /// very window.
    std::function<void()> restoreSurface;
    bool wasVisible = false; ///< the window was already visible before it was opened
    bool firstTab = true;    ///< cleared by the first Tab
};

/// A main window that may have been opened from the tray item. While it holds a focus record,
/// Escape hands the focus back (closing the window when it was hidden before) and the first Tab
/// focuses the first focusable widget inside it; a mouse press or any other key drops the
/// record. Main thread only.
class MenuBarOpeningWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MenuBarOpeningWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    const std::optional<MenuBarWindowFocus> &menuBarFocus() const { return m_menuBarFocus; }
    /// Set by the owner when it opens the window from the tray; cleared when the window closes.
    void setMenuBarFocus(std::optional<MenuBarWindowFocus> focus);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// True when the event was consumed.
    bool handleKey(const QKeyEvent &event);
    bool hasSheet() const;
    void handFocusBack();
    bool focusFirstTabStop();

    std::optional<MenuBarWindowFocus> m_menuBarFocus;
    QPointer<QWindow> m_filteredWindow;
};

} // namespace VaskelDesktop
