#pragma once

#include "App/WindowPlacement.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QWidget;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class StartupPresentationGate;
class WindowActivationPolicy;

/// Owns the application's single main window. The window is created on the first show that has
/// a root view and is kept for the life of the process: closing only hides it. A show asked for
/// before any root view exists is parked and carried out by the next `configure`. Main thread.
class MainWindowController : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void()>;

    /// A controller whose window placement (role main) lives in `defaults` (none: nothing saved
    /// or restored, the window opens centred) and that reports to `policy` and `gate` (the
    /// shared ones when null). The application uses `shared()`; tests make their own.
    explicit MainWindowController(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                  WindowActivationPolicy *policy = nullptr,
                                  StartupPresentationGate *gate = nullptr,
                                  QObject *parent = nullptr);
    ~MainWindowController() override;

    /// The process-wide controller, created on first use with the isolation context's defaults.
    static MainWindowController &shared();

    /// The main window's title: the product name + " — Live Terminal".
    static QString windowTitle();

    /// Takes ownership of `rootView` and makes it the window's content (an existing window keeps
    /// its frame and gets the new content in place; the previous root is deleted). A parked show
    /// is carried out now, with its completion.
    void configure(QWidget *rootView);

    /// Puts the main window on screen and in front; false when no root view exists yet, in which
    /// case the request (with `completion`, replacing an earlier parked one) waits for
    /// `configure`. `completion` runs after a real show.
    bool showMainWindow(Completion completion = {});
    /// Records where the focus was (so Escape can hand it back and the page shown before can be
    /// restored), selects `surface` on the shared router and shows the window.
    bool showMainWindow(const QString &surface);

    /// Pulls the window back onto the current screens; false when there is no window or it
    /// already lies on one.
    bool reclampToVisibleScreens();
    /// Moves `window` inside the best of `visibleFrames` unless it already lies inside one (or
    /// is full screen); logs one "SCREEN-RECLAMP window" line with both frames when it moves.
    static bool reclamp(QWidget *window, const QList<QRectF> &visibleFrames);

    /// True once the window has been put on screen; never goes back.
    bool hasPresentedWindow() const { return m_hasPresentedWindow; }
    /// Whether a show waits for the root view.
    bool hasPendingShow() const { return m_pendingShow; }
    /// The main window; null before the first show.
    QMainWindow *window() const;
    /// The current root view; null before `configure`.
    QWidget *rootView() const { return m_rootView; }

signals:
    /// Emitted once, when the window is first created and before it is shown.
    void windowCreated(QMainWindow *window);

private:
    class Window;

    void createWindow();
    void windowWillClose();
    bool restorePlacement() const;
    void savePlacement() const;

    std::optional<DesktopWindowPlacement> m_placement;
    WindowActivationPolicy *m_policy;
    StartupPresentationGate *m_gate;
    QPointer<QWidget> m_rootView;
    std::unique_ptr<Window> m_window;
    bool m_hasPresentedWindow = false;
    bool m_pendingShow = false;
    Completion m_pendingShowCompletion;
};

} // namespace VaskelDesktop
