/*
 * Carries the main window from a root widget to a presented window and keeps its position stored.
 * `configure` supplies the content and `showMainWindow` presents it; whichever is called first,
 * the show completes only once both have happened. The first real show builds the window, restores
 * or centres its frame, then each show settles the layout, fits the frame to the screens, raises
 * the window and informs the gate and policy. Move, resize and close events of the nested window
 * class come back to the controller, which saves the frame.
 */
#include "MainWindow/MainWindowController.h"

#include "App/MenuBarOpeningWindow.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"
#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "MainWindow/MainWindowRouter.h"
#include "Terminal/FullScreenCapabilityEnforcer.h"
#include "Terminal/TerminalDiagLog.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QCloseEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr QSize kInitialContentSize(1040, 660);

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// Rounds each value to a whole number for the log, so 10.6 is written as 11.
QString frameText(const QRectF &frame)
{
    return u"x=%1 y=%2 w=%3 h=%4"_s.arg(qRound(frame.x()))
        .arg(qRound(frame.y()))
        .arg(qRound(frame.width()))
        .arg(qRound(frame.height()));
}

} // namespace

/// The main window; closing it tells the controller first, then only hides it.
class MainWindowController::Window : public MenuBarOpeningWindow
{
public:
    explicit Window(MainWindowController *controller) : m_controller(controller) {}

protected:
    // The controller must be told before the base handler runs: `savePlacement` skips a window
    // that is no longer visible, so the last frame would not be stored at this point.
    void closeEvent(QCloseEvent *event) override
    {
        m_controller->windowWillClose();
        MenuBarOpeningWindow::closeEvent(event);
    }
    void moveEvent(QMoveEvent *event) override
    {
        MenuBarOpeningWindow::moveEvent(event);
        m_controller->savePlacement();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        MenuBarOpeningWindow::resizeEvent(event);
        m_controller->savePlacement();
    }

private:
    MainWindowController *m_controller;
};

MainWindowController::MainWindowController(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                           WindowActivationPolicy *policy,
                                           StartupPresentationGate *gate, QObject *parent)
    : QObject(parent), m_policy(policy ? policy : &WindowActivationPolicy::shared()),
      m_gate(gate ? gate : &StartupPresentationGate::shared())
{
    // Without defaults `m_placement` stays empty, which makes `restorePlacement` return false and
    // `savePlacement` do nothing.
    if (defaults)
        m_placement.emplace(DesktopWindowPlacement::Role::Main, std::move(defaults));
}

MainWindowController::~MainWindowController()
{
    // A root that never reached a window has no parent to delete it.
    if (m_rootView && !m_rootView->parent())
        delete m_rootView;
}

MainWindowController &MainWindowController::shared()
{
    // Never destroyed: its window must not be deleted after the application object is gone.
    static MainWindowController *controller =
        new MainWindowController(DesktopIsolationCore::DesktopIsolation::defaults());
    return *controller;
}

QString MainWindowController::windowTitle()
{
    return QString(BrivaneCore::BrandKit::displayName) + u" — Live Terminal"_s;
}

QMainWindow *MainWindowController::window() const
{
    return m_window.get();
}

// Passing the current root again leaves the content alone but still carries out a parked show.
// Before a window exists the old root has no other owner here, so it is deleted directly.
void MainWindowController::configure(QWidget *rootView)
{
    terminalDiagLog(u"MAIN-WINDOW configure entered pending="_s + flag(m_pendingShow) +
                    u" hasWindow="_s + flag(bool(m_window)));
    if (rootView != m_rootView) {
        if (m_window) {
            m_window->setCentralWidget(rootView); // deletes the previous root
        } else if (m_rootView) {
            delete m_rootView;
        }
        m_rootView = rootView;
    }
    if (m_pendingShow) {
        // The flag and the stored completion are both cleared before the show, so a completion
        // that calls `configure` again cannot run a second time.
        m_pendingShow = false;
        showMainWindow(std::exchange(m_pendingShowCompletion, {}));
    }
}

bool MainWindowController::showMainWindow(Completion completion)
{
    terminalDiagLog(u"MAIN-WINDOW show entered hasRoot="_s + flag(bool(m_rootView)) +
                    u" pending="_s + flag(m_pendingShow) + u" hasWindow="_s + flag(bool(m_window)));
    if (!m_rootView) {
        terminalDiagLog(u"MAIN-WINDOW show branch=pending-no-root"_s);
        m_pendingShow = true;
        m_pendingShowCompletion = std::move(completion);
        return false;
    }
    terminalDiagLog(u"MAIN-WINDOW show branch=present"_s);
    if (!m_window)
        createWindow();

    // Activating the layout before the window appears does the geometry work up front, inside the
    // measured "surface-render" span.
    const quint64 renderStart = startupUptimeNanoseconds();
    if (QLayout *layout = m_window->layout())
        layout->activate();
    markStartupPhaseDuration(u"surface-render"_s, renderStart);
    markStartupPhase(u"first-frame-prepared"_s);

    reclampToVisibleScreens();
    // `show()` alone would leave a minimized window minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    markStartupPhase(u"window-ordered"_s);
    // Set before the gate, the policy and the completion run, so that code called from them
    // already sees the window as presented.
    m_hasPresentedWindow = true;
    m_gate->armCommitObserver();
    m_policy->apply(true);
    if (completion)
        completion();
    return true;
}

bool MainWindowController::showMainWindow(const QString &surface)
{
    MainWindowRouter &router = MainWindowRouter::shared();
    const QString previous = router.selectedSurface();
    MenuBarWindowFocus focus;
    // The focus must be read before the router selection and the show, since both can move it. The
    // earlier surface is captured by value for the same reason.
    focus.previousWindow = QApplication::activeWindow();
    focus.previousResponder = QApplication::focusWidget();
    focus.wasVisible = m_window && m_window->isVisible();
    focus.restoreSurface = [previous] { MainWindowRouter::shared().select(previous); };
    router.select(surface);
    const bool shown = showMainWindow();
    // True guarantees that `m_window` exists. When the show is parked the focus record is dropped,
    // but the selected surface stays selected for the later show.
    if (shown)
        m_window->setMenuBarFocus(std::move(focus));
    return shown;
}

bool MainWindowController::reclampToVisibleScreens()
{
    if (!m_window)
        return false;
    QList<QRectF> frames;
    for (const QScreen *screen : QGuiApplication::screens())
        frames << QRectF(screen->availableGeometry());
    return reclamp(m_window.get(), frames);
}

// Returns true only if the window was moved. Both the read and the write use `geometry`, which
// excludes the window frame, so repeated calls do not drift by the title bar's height.
bool MainWindowController::reclamp(QWidget *window, const QList<QRectF> &visibleFrames)
{
    if (!window || window->isFullScreen())
        return false;
    const QRectF current = window->geometry();
    const std::optional<QRectF> frame =
        DesktopWindowPlacement::bestVisibleFrame(current, visibleFrames);
    if (!frame)
        return false;
    const QRectF target = DesktopWindowPlacement::fit(current, *frame);
    if (target == current)
        return false;
    window->setGeometry(target.toRect());
    terminalDiagLog(u"SCREEN-RECLAMP window "_s + frameText(current) + u" -> "_s +
                    frameText(target));
    return true;
}

// Runs only while `m_window` is null, so the screen signals are connected once. Resizing comes
// before the restore because the centring fallback uses the current size: at 1040 x 660 on a free
// area of 1920 x 1080 starting at 0,0, the window lands at 440,210.
void MainWindowController::createWindow()
{
    m_window = std::make_unique<Window>(this);
    m_window->setWindowTitle(windowTitle());
    m_window->setCentralWidget(m_rootView);
    m_window->resize(kInitialContentSize);
    if (!restorePlacement()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            m_window->setGeometry(QStyle::alignedRect(
                Qt::LeftToRight, Qt::AlignCenter, m_window->size(), screen->availableGeometry()));
        }
    }
    connect(qApp, &QGuiApplication::screenAdded, this,
            [this] { reclampToVisibleScreens(); });
    connect(qApp, &QGuiApplication::screenRemoved, this,
            [this] { reclampToVisibleScreens(); });
    FullScreenCapabilityEnforcer::shared().setWindow(m_window.get());
    MainWindowForegroundTracker::shared().setWindow(m_window.get());
    emit windowCreated(m_window.get());
}

// Dropping the parked show keeps a later `configure` from reopening a window the user has just
// closed.
void MainWindowController::windowWillClose()
{
    savePlacement();
    m_pendingShow = false;
    m_pendingShowCompletion = {};
    m_policy->windowClosed();
}

bool MainWindowController::restorePlacement() const
{
    return m_placement && m_placement->restoreFrame(m_window.get());
}

void MainWindowController::savePlacement() const
{
    // A window not yet on screen has not been placed: its frame would overwrite the saved one.
    if (m_placement && m_window && m_window->isVisible())
        m_placement->saveFrame(m_window.get());
}

} // namespace VaskelDesktop

#include "moc_MainWindowController.cpp"
