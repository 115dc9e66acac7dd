// Whether the coordinator's page is in front of the user, and what it does when the application
// goes to the background, the main window is hidden and shown again, or the machine wakes.

#include "Terminal/MacRealTerminalCoordinator.h"

#include "MainWindow/MainWindowForegroundTracker.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/RelayTerminalTransport.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageCalls.h"
#include "Terminal/TerminalPageWebView.h"

#include <BrivaneCore/TerminalProtocol.h>
#include <HostPlatform/SystemWake.h>

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

bool applicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

// ---- owner view ------------------------------------------------------------------------------

QString MacRealTerminalCoordinator::ownerViewId() const
{
    // The object's address in hex differs between live coordinators of one process and stays fixed
    // for each, so bind, report and unbind can each compute the same id and nothing has to be
    // stored.
    return u"mac-"_s + QString::number(quintptr(this), 16);
}

// The strict test, which decides whether this view counts as the owner's active one: the
// application is active, the window is the active one, and its native handle exists and is
// exposed. A window whose handle is not created yet fails it.
bool MacRealTerminalCoordinator::ownerViewActive() const
{
    if (!m_webView || !m_isActive || !applicationActive())
        return false;
    const QWidget *window = m_webView->window();
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    return handle && window->isActiveWindow() && window->isVisible() && !window->isMinimized() &&
           handle->isExposed();
}

// The looser test, used for the stream. It ignores which application or window has the keyboard,
// and lets a missing native handle pass. With the window visible beside another application that
// is being typed in, ownerViewActive() gives false and this gives true.
bool MacRealTerminalCoordinator::ownerViewShown() const
{
    if (!m_webView || !m_isActive)
        return false;
    const QWidget *window = m_webView->window();
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    return window && window->isVisible() && !window->isMinimized() &&
           (!handle || handle->isExposed());
}

void MacRealTerminalCoordinator::tellViewVisible(bool visible)
{
    // Only a change is sent. Without a client the remembered value is left alone too, so it never
    // records something that no client was told.
    if (!m_client || m_toldViewVisible == visible)
        return;
    m_toldViewVisible = visible;
    m_client->setViewVisible(visible);
}

void MacRealTerminalCoordinator::bindOwnerInput()
{
    // The bridge keeps the callback beyond this call, so the callback holds a guarded pointer
    // rather than a bare this.
    const QPointer<MacRealTerminalCoordinator> self(this);
    OwnerInputActivityBridge::registerView(
        ownerViewId(), m_paneId,
        [self](const QString &kind, qint64 revision, std::optional<qint64> clearsRevision) {
            // The call is aimed at the application object, so it runs at once when already on the
            // main thread and is queued there otherwise. The guarded pointer is tested inside it,
            // on the thread where the coordinator is used, because the object may be gone by the
            // time a queued call runs.
            QMetaObject::invokeMethod(
                qApp,
                [self, kind, revision, clearsRevision] {
                    if (self)
                        self->sendOwnerInputActivity(kind, revision, clearsRevision);
                },
                Qt::AutoConnection);
        });
    installOwnerViewObservers();
    // Observers only see later changes, so the present state is reported once here. This has to
    // follow registerView, which introduces the id to the bridge.
    reportOwnerViewActivity();
}

// Takes the view out of the bridge. It is marked inactive first and the observers are removed
// next, so no window event can mark it active again during the rest. With keepSlot the bridge is
// told only that the transport was lost; without it the registration ends.
void MacRealTerminalCoordinator::unbindOwnerInput(bool keepSlot)
{
    const QString viewId = ownerViewId();
    OwnerInputActivityBridge::setViewActive(false, viewId);
    removeOwnerViewObservers();
    if (keepSlot)
        OwnerInputActivityBridge::transportLost(viewId);
    else
        OwnerInputActivityBridge::unregisterView(viewId);
}

// The client's dynamic type picks the route. With no client both casts give null and the event is
// dropped.
void MacRealTerminalCoordinator::sendOwnerInputActivity(const QString &kind, qint64 revision,
                                                        std::optional<qint64> clearsRevision)
{
    if (auto *relay = dynamic_cast<RelayTerminalTransport *>(m_client.get())) {
        relay->sendOwnerInputActivity(kind, revision, m_paneId, clearsRevision);
        return;
    }
    // The local stream takes the event as a frame of its own.
    auto *local = dynamic_cast<LocalTerminalMirrorClient *>(m_client.get());
    // A local client that is closed or escalated gets no more frames; the event is dropped and not
    // queued.
    if (!local || local->isClosed() || local->isEscalated())
        return;
    local->writeFrame(BrivaneCore::TerminalProtocol::encodeOwnerInputActivity(
        kind, revision, m_paneId, clearsRevision));
}

// Recomputes both answers from the current window state instead of trusting what an event implied.
// It can therefore be called repeatedly and after events in any order.
void MacRealTerminalCoordinator::reportOwnerViewActivity()
{
    if (m_torndown)
        return;
    OwnerInputActivityBridge::setViewActive(ownerViewActive(), ownerViewId());
    // The stream follows whether the view can be seen, also while another application has
    // the keyboard.
    tellViewVisible(ownerViewShown());
}

// Does nothing when the observers are already in place, so filters and the connection are not
// doubled. To follow another window, removeOwnerViewObservers() has to run first.
void MacRealTerminalCoordinator::installOwnerViewObservers()
{
    if (m_ownerViewObserved || !m_webView)
        return;
    m_ownerViewObserved = true;
    m_observedWindow = m_webView->window();
    // A window that was never shown may have no native handle yet. The Show case in eventFilter()
    // picks the handle up later.
    m_observedHandle = m_observedWindow ? m_observedWindow->windowHandle() : nullptr;
    if (m_observedWindow)
        m_observedWindow->installEventFilter(this);
    if (m_observedHandle)
        m_observedHandle->installEventFilter(this);
    m_ownerViewConnection = connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                handleOwnerViewEvent(OwnerViewEvent::ApplicationActive);
                break;
            case Qt::ApplicationInactive:
                // Inactive means that another application has the keyboard while this window may
                // still be in view, so it is kept apart from hidden and suspended, which also stop
                // the stream's visibility.
                handleOwnerViewEvent(OwnerViewEvent::ApplicationResigned);
                break;
            case Qt::ApplicationHidden:
            case Qt::ApplicationSuspended:
                handleOwnerViewEvent(OwnerViewEvent::ApplicationHidden);
                break;
            }
        });
    const QPointer<MacRealTerminalCoordinator> self(this);
    // Activation and exposure may not have settled while the view is being installed, so the state
    // is read again on the next pass of the event loop.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->reportOwnerViewActivity();
    });
}

void MacRealTerminalCoordinator::removeOwnerViewObservers()
{
    if (!m_ownerViewObserved)
        return;
    m_ownerViewObserved = false;
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    if (m_observedHandle)
        m_observedHandle->removeEventFilter(this);
    m_observedWindow = nullptr;
    m_observedHandle = nullptr;
    // The slot is a lambda and can't be named for disconnecting, which is why the connection was
    // stored.
    disconnect(m_ownerViewConnection);
}

// Events that take the view away are answered directly, the others by reading the window state
// again. Those that may bring the view back can also schedule a repaint of the page.
void MacRealTerminalCoordinator::handleOwnerViewEvent(OwnerViewEvent event)
{
    if (m_torndown)
        return;
    switch (event) {
    case OwnerViewEvent::ApplicationResigned:
        // Losing the application focus ends only the active state. The stream is still told the
        // view is visible, since the window may be in plain sight.
        OwnerInputActivityBridge::setViewActive(false, ownerViewId());
        return;
    case OwnerViewEvent::ApplicationHidden:
    case OwnerViewEvent::WindowClosing:
        // False is passed outright instead of being computed, because a close event arrives while
        // the window still reports itself visible.
        OwnerInputActivityBridge::setViewActive(false, ownerViewId());
        tellViewVisible(false);
        return;
    default:
        reportOwnerViewActivity();
        break;
    }
    const bool activating = event == OwnerViewEvent::ApplicationActive ||
                            event == OwnerViewEvent::WindowKey ||
                            event == OwnerViewEvent::WindowExposure ||
                            event == OwnerViewEvent::WindowRestored;
    // Events such as minimizing or losing the key window end here: the report above is all they
    // need.
    if (!activating || !m_webView)
        return;
    const QWidget *window = m_webView->window();
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    // One return to the front produces several events, and the early ones may come before the
    // window is both active and exposed. Those are passed over, and the event after which all
    // conditions hold starts the refresh.
    if (applicationActive() && handle && window->isActiveWindow() && window->isVisible() &&
        !window->isMinimized() && handle->isExposed())
        scheduleActivationRefresh();
}

// Only watches: every path returns false, so the event still reaches its target. The branches tell
// the web view, the window's native handle and the window widget apart.
bool MacRealTerminalCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (m_torndown)
        return false;
    if (watched == m_webView.data()) {
        switch (event->type()) {
        case QEvent::Resize:
            viewportFrameChanged();
            break;
        case QEvent::ParentChange:
            // Another window now holds the view: follow that one.
            if (m_ownerViewObserved) {
                // The order is required: the install step returns early while the observed flag is
                // set, and removal has to reach the old window before the pointers are
                // overwritten.
                removeOwnerViewObservers();
                installOwnerViewObservers();
            }
            break;
        case QEvent::Show:
        case QEvent::Hide:
            if (m_ownerViewObserved)
                reportOwnerViewActivity();
            break;
        default:
            break;
        }
        return false;
    }
    if (watched == m_observedHandle.data()) {
        // Expose is sent both when the window becomes exposed and when it stops being so. The
        // handler reads isExposed() itself, so one event value serves both.
        if (event->type() == QEvent::Expose)
            handleOwnerViewEvent(OwnerViewEvent::WindowExposure);
        return false;
    }
    if (watched != m_observedWindow.data())
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        handleOwnerViewEvent(OwnerViewEvent::WindowKey);
        break;
    case QEvent::WindowDeactivate:
        handleOwnerViewEvent(OwnerViewEvent::WindowResignedKey);
        break;
    case QEvent::WindowStateChange:
        // This event also comes for maximizing and full screen. Any state that is not minimized is
        // handled as restored.
        handleOwnerViewEvent(m_observedWindow->isMinimized() ? OwnerViewEvent::WindowMinimized
                                                             : OwnerViewEvent::WindowRestored);
        break;
    case QEvent::Show:
        // The native handle can appear only when the window is first shown, so its filter is added
        // here if there was none at install time. Once it is held, later shows skip this.
        if (!m_observedHandle && m_observedWindow->windowHandle()) {
            m_observedHandle = m_observedWindow->windowHandle();
            m_observedHandle->installEventFilter(this);
        }
        handleOwnerViewEvent(OwnerViewEvent::WindowExposure);
        break;
    case QEvent::Hide:
    case QEvent::Close:
        handleOwnerViewEvent(OwnerViewEvent::WindowClosing);
        break;
    default:
        break;
    }
    return false;
}

// Called for each resize of the web view. It either continues an activation that is not attached
// yet or, for an attached page in the foreground, starts the delay for the resize.
void MacRealTerminalCoordinator::viewportFrameChanged()
{
    if (terminalDiagVerboseEnabled())
        terminalDiagLog(u"WEBVIEW_FRAME_CHANGE "_s + webViewGeometryDescription(m_webView.data()));
    if (m_isActive && !m_attached) {
        // An activation that waited for a sized view goes on.
        setActive(true, false);
        return;
    }
    if ((!m_isActive && !m_attached) || m_torndown)
        return;
    if (!m_isActive || !m_appForeground || m_viewerExited)
        return;
    // Starting a running timer begins its interval again, so dragging a window edge leads to one
    // action after the last step and not one for each step.
    m_viewportResizeTimer.start();
}

void MacRealTerminalCoordinator::refitPage()
{
    // All conditions are tested again at the moment of the call, since the pane may have been
    // detached or sent to the background meanwhile. The script tests for its function first, so a
    // page that has not defined it does nothing.
    if (m_attached && !m_torndown && m_isActive && m_appForeground && !m_viewerExited && m_webView)
        enqueueJavaScript(u"window.__refit && window.__refit();"_s);
}

void MacRealTerminalCoordinator::scheduleActivationRefresh()
{
    if (m_torndown || m_activationRefreshScheduled || !m_webView)
        return;
    // Window activation, exposure and show tend to come in a row; the flag lets them share one
    // refresh.
    m_activationRefreshScheduled = true;
    const QPointer<MacRealTerminalCoordinator> self(this);
    const QPointer<RawTerminalCaptureWebView> view = m_webView;
    QTimer::singleShot(0, this, [self, view] {
        if (!self || !view || self->m_torndown)
            return;
        // Cleared before the refresh is sent, so an event that comes afterwards can schedule
        // another.
        self->m_activationRefreshScheduled = false;
        ++self->m_activationRefreshes;
        self->enqueueJavaScript(
            u"window.__termRefreshAfterActivation && window.__termRefreshAfterActivation();"_s);
        // Besides the page's own refresh, the widget and its window are asked to repaint, which
        // covers the surface around the page as well.
        view->update();
        if (QWidget *window = view->window())
            window->update();
    });
}

// ---- idle return -----------------------------------------------------------------------------

void MacRealTerminalCoordinator::setIdleReturnSources(MainWindowForegroundTracker *tracker,
                                                      HostPlatform::SystemWake *wake)
{
    // The flag is set even for null arguments, so a null source means "none" to armIdleReturn()
    // and is not replaced by the shared one. The connections are made while arming, so this has to
    // be called before it.
    m_idleReturnSourcesSet = true;
    m_tracker = tracker;
    m_wake = wake;
}

void MacRealTerminalCoordinator::armIdleReturn()
{
    if (m_idleReturnArmed)
        return;
    m_idleReturnArmed = true;
    if (!m_idleReturnSourcesSet) {
        m_tracker = &MainWindowForegroundTracker::shared();
        m_wake = &HostPlatform::SystemWake::system();
    }
    // Starts from the current state, so a first "shown" signal for a window that was visible all
    // along is not taken for a return. Without a tracker the window counts as visible.
    m_lastNotHiddenForIdleReturn = !m_tracker || m_tracker->isNotConfirmedHidden();
    if (m_tracker)
        m_idleReturnConnections.append(
            connect(m_tracker.data(), &MainWindowForegroundTracker::isNotConfirmedHiddenChanged,
                    this, &MacRealTerminalCoordinator::handleMainWindowVisibility));
    m_idleReturnConnections.append(
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) {
                        handleReactivation();
                    } else if (m_applicationWasActive) {
                        // Focus is recorded only on the step out of the active state. In a run of
                        // active, inactive, hidden it is recorded at inactive, and the later step
                        // leaves that record alone.
                        recordTerminalFocus();
                    }
                    m_applicationWasActive = state == Qt::ApplicationActive;
                }));
    m_applicationWasActive = applicationActive();
    if (m_wake)
        m_idleReturnConnections.append(connect(m_wake.data(), &HostPlatform::SystemWake::woke,
                                               this,
                                               &MacRealTerminalCoordinator::handleReactivation));
}

void MacRealTerminalCoordinator::disarmIdleReturn()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_idleReturnConnections))
        disconnect(connection);
    m_idleReturnConnections.clear();
    // With the list emptied and the flag down, a later armIdleReturn() connects afresh without
    // doubling a slot.
    m_idleReturnArmed = false;
}

bool MacRealTerminalCoordinator::isTerminalFocus(const QWidget *widget) const
{
    // Keyboard focus may sit on a widget inside the web view, so descendants count as the terminal
    // too.
    return widget && m_webView && (widget == m_webView.data() || m_webView->isAncestorOf(widget));
}

void MacRealTerminalCoordinator::recordTerminalFocus()
{
    const QWidget *window = m_webView ? m_webView->window() : nullptr;
    // The window's own focus widget is asked for because it is remembered while the window is
    // inactive, when the application as a whole may have no focus widget.
    m_terminalOwnedFocusBeforeBackground = window && isTerminalFocus(window->focusWidget());
}

// Acts only on the change from hidden to shown. A hide records the focus and stores false; the
// next show finds false and goes on; a second show in a row finds true and returns.
void MacRealTerminalCoordinator::handleMainWindowVisibility(bool notHidden)
{
    if (!idleReturnRecoveryEnabled())
        return;
    bool previous = true;
    if (notHidden) {
        previous = m_lastNotHiddenForIdleReturn;
    } else {
        recordTerminalFocus();
    }
    m_lastNotHiddenForIdleReturn = notHidden;
    if (!notHidden || previous || !m_isActive || !m_attached || !m_pageLoaded)
        return;
    // An attachment is resumed when a reattach is being revealed, or when its input is ready and
    // the requested takeover was confirmed as "takeover" or "owned". If takeover was requested but
    // another mode was confirmed, the session is opened again.
    bool resume = false;
    if (m_reattachReveal)
        resume = true;
    else if (m_attachmentInputReady && m_lastRequestedAttachMode == u"takeover"_s)
        resume = m_lastConfirmedMode == u"takeover"_s || m_lastConfirmedMode == u"owned"_s;
    if (!idleReturnRecoveryEnabled() || m_torndown)
        return;
    terminalDiagLog(u"IDLE_RETURN window shown action="_s + (resume ? u"resume"_s : u"reopen"_s));
    if (resume)
        resumeAfterIdle();
    else
        reopenAfterIdle();
}

// Runs when the application becomes active or the machine wakes. It resumes but never opens a new
// session, and with the main window hidden it leaves the work to handleMainWindowVisibility().
void MacRealTerminalCoordinator::handleReactivation()
{
    if (!idleReturnRecoveryEnabled())
        return;
    const bool notHidden = !m_tracker || m_tracker->isNotConfirmedHidden();
    if (idleReturnRecoveryEnabled() && !m_torndown && m_isActive && m_attached && m_pageLoaded &&
        notHidden)
        resumeAfterIdle();
}

void MacRealTerminalCoordinator::resumeAfterIdle()
{
    // The order counts: the output batcher is drained first, and the coalescer is marked as
    // foreground before it is flushed.
    drainOutputBatcher();
    m_jsCoalescer.isForeground = true;
    flushCoalescer();
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->m_torndown)
            self->evaluateScripts({u"void 0;"_s});
    });
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->restoreTerminalFocus();
    });
}

void MacRealTerminalCoordinator::reopenAfterIdle()
{
    if (!m_isActive || !m_pageLoaded)
        return;
    const bool wasForeground = m_jsCoalescer.isForeground;
    m_jsCoalescer.isForeground = true;
    // Only a coalescer that was in the background has held calls to discard, so one already in the
    // foreground is left as it is.
    if (!wasForeground)
        (void)m_jsCoalescer.takeFlush(m_attachGeneration); // held calls are dropped
    // A window that flickers while it comes back reports its return more than once: an attach
    // this opened that is not ready yet is as fresh as another.
    if (m_idleReopenGeneration != m_attachGeneration || !m_attached) {
        m_attached = true;
        openSession();
        // Read after openSession(), so it names the attach just opened. If that attach is
        // generation 8, a second return still at 8 opens nothing, while an attach made elsewhere
        // since then has another number and lets the next return open again.
        m_idleReopenGeneration = m_attachGeneration;
    }
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->restoreTerminalFocus();
    });
}

// Gives the focus back only if the terminal had it before the background. It runs from a zero
// timer, so a focus change made during the return has already taken effect and is respected.
void MacRealTerminalCoordinator::restoreTerminalFocus()
{
    if (m_torndown || !m_webView)
        return;
    QWidget *window = m_webView->window();
    const QWidget *focus = window ? window->focusWidget() : nullptr;
    if (isTerminalFocus(focus))
        return;
    // The window itself as focus widget counts as no particular choice; a different widget means
    // the focus was placed on purpose.
    if (focus && focus != window)
        return; // the user moved the focus elsewhere meanwhile
    if (!m_terminalOwnedFocusBeforeBackground)
        return;
    m_webView->setFocus(Qt::OtherFocusReason);
}

void MacRealTerminalCoordinator::focusTerminalIfInteractive()
{
    // Unlike restoreTerminalFocus(), this takes the focus whatever widget holds it, but only for a
    // live pane that accepts keyboard input.
    if (m_isActive && m_attached && !m_viewerExited && !m_torndown && m_keyboardInputEnabled &&
        m_webView)
        m_webView->setFocus(Qt::OtherFocusReason);
}

} // namespace VaskelDesktop
