/*
 * Shows either a live terminal stack or an exit card for one pane, and keeps the controls drawn
 * over it in step. The choice is made in render() from the exits recorded for the pane: a recorded
 * exit tears the stack down, and clearing it builds a new one. Reports come back from the page and
 * the coordinator through callbacks that update the state held here and then recompute the status,
 * the pills or the layout from it. Settings travel the other way as a fresh view value, handed to
 * the coordinator when a preference or the wallpaper changes. A separate timed watch follows the
 * first paint and can replace the connection status with a delay notice.
 */
#include "Terminal/LiveTerminalSurfaceView.h"

#include "GlassChrome/DesignPreferences.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/BootClockTimer.h"
#include "Terminal/LiveSurfaceScrollControls.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Terminal/MacTerminalTransportStatusOverlay.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalPageWebView.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QWebEnginePage>

#include <cmath>

using namespace Qt::StringLiterals;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace VaskelDesktop {

namespace {

// Reduces the terminal state to what the header tells apart: the two states of an attach in
// progress keep their own value, and the rest, ready and failed alike, become Dot.
TerminalHeaderConnection headerConnectionFor(const MacRealTermState &state)
{
    if (state.as<MacRealTermState::Connecting>())
        return TerminalHeaderConnection::Connecting;
    if (state.as<MacRealTermState::Reconnecting>())
        return TerminalHeaderConnection::Reconnecting;
    return TerminalHeaderConnection::Dot;
}

// Distance in pixels between a pill and the two edges of the surface it sits against.
constexpr int kPillMargin = 12;
constexpr int kScrollPillFadeMs = 180;

// Judges by the window background of the application palette: lightness runs from 0 to 255, so
// below 128 is the darker half.
bool darkAppearance()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

/// The stored surface opacity as the pills' scrim reads it: a value that is not finite is 1.
double pillSurfaceOpacity()
{
    const QVariant stored =
        DesignPreferences::shared().value(DesignPreferences::kSurfaceOpacityKey);
    bool numeric = false;
    const double value = stored.toDouble(&numeric);
    // Tested before the shared conversion, because text such as "nan" or "inf" converts
    // successfully and would carry a non-finite number into the scrim. A value that is no number
    // at all leaves numeric false and goes on to storedSurfaceOpacity.
    if (numeric && !std::isfinite(value))
        return 1;
    return BrivaneUI::storedSurfaceOpacity(stored);
}

} // namespace

// Builds from the back forward: timer, takeover state, bridge handlers, canvas, pills, takeover
// overlay, and last the terminal. The order matters because later steps and their callbacks use
// the earlier objects, several of them without a null check.
LiveTerminalSurfaceView::LiveTerminalSurfaceView(Inputs inputs, CoordinatorFactory factory,
                                                 QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_factory(std::move(factory)),
      m_state(MacRealTermState::connecting()),
      m_bridge(std::make_shared<MacTakeoverControlBridge>())
{
    setObjectName(u"liveTerminalSurface"_s);
    // A QWidget subclass needs this attribute to paint a style sheet background. The object name
    // in the selector keeps that background from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#liveTerminalSurface { background: #15171c; }"_s);
    // An empty factory is replaced here, so buildLiveStack can call m_factory without testing it.
    if (!m_factory)
        m_factory = [](const MacRealTerminalWebView &view) {
            return std::make_unique<MacRealTerminalCoordinator>(view);
        };
    m_firstFrameTimer = new BootClockTimer(this);
    connect(m_firstFrameTimer, &BootClockTimer::timeout, this,
            &LiveTerminalSurfaceView::firstFrameWaitRanOut);
    // The takeover state gets its clock, its delayed steps and its change notice from here. Using
    // this view as the timer's context drops a pending step when the view is destroyed.
    m_chrome = std::make_unique<MacTakeoverChromeState>(
        [] { return QDateTime::currentDateTimeUtc(); },
        [this](std::chrono::milliseconds delay, std::function<void()> step) {
            QTimer::singleShot(delay, this, std::move(step));
        },
        [this] { syncTakeoverChrome(); });
    installBridgeHandlers();
    m_canvas = new TerminalCanvasBackground(this);
    m_canvas->setWallpaperActive(m_inputs.wallpaperActive);
    m_canvas->setColorPalette(
        terminalColorPaletteFromName(viewValue().terminalColorPaletteRaw)
            .value_or(TerminalColorPalette::Automatic));
    m_canvas->lower();
    // The page follows the stored palette, transparency and wallpaper opacity as they change.
    connect(&DesignPreferences::shared(), &DesignPreferences::changed, this,
            [this](const QString &key) {
                if (key != u"plimsor.terminalColorPalette"_s &&
                    key != QLatin1String(DesignPreferences::kBackdropTransparencyKey) &&
                    key != u"plimsor.macTerminalWallpaperOpacity"_s)
                    return;
                const MacRealTerminalWebView value = viewValue();
                m_canvas->setColorPalette(
                    terminalColorPaletteFromName(value.terminalColorPaletteRaw)
                        .value_or(TerminalColorPalette::Automatic));
                // While the exit card is up there is no coordinator to update; the change is not
                // lost, because buildLiveStack reads the preferences again.
                if (m_coordinator)
                    m_coordinator->updateView(value);
            });
    buildControls();
    m_chromeOverlay = new MacTakeoverChromeOverlay(this);
    connect(m_chromeOverlay, &MacTakeoverChromeOverlay::takeOverRequested, this, [this] {
        // The closure holds its own shared reference, so the bridge outlives the call however long
        // the takeover state keeps the closure.
        const std::shared_ptr<MacTakeoverControlBridge> bridge = m_bridge;
        m_chrome->takeOver([bridge] {
            if (bridge->requestTakeover)
                bridge->requestTakeover();
        });
    });
    connect(m_chromeOverlay, &MacTakeoverChromeOverlay::keepWatchingRequested, this,
            [this] { m_chrome->keepWatching(); });
    // Must come last: scroll and copy mode reports from the new page reach refreshControls, which
    // uses the pills unchecked.
    render();
}

void LiveTerminalSurfaceView::syncTakeoverChrome()
{
    // The takeover state exists before the overlay does, so a change reported in between has
    // nothing to draw on yet.
    if (!m_chromeOverlay)
        return;
    m_chromeOverlay->setModel(m_chrome->model(), m_chrome->cooldownUntil());
    layoutChildren();
}

LiveTerminalSurfaceView::~LiveTerminalSurfaceView()
{
    // Runs while the members and child widgets still exist, since the teardown also refreshes the
    // pills. It also frees the web view before the QWidget destructor deletes the remaining
    // children, so the view is not deleted twice.
    tearDownLiveStack();
}

// The key under which exits, explicit takeovers and first frame waits are stored and compared. The
// third field is left empty.
MacTerminalSurfaceIdentity LiveTerminalSurfaceView::paneIdentity() const
{
    return {m_inputs.paneId, m_inputs.daemonId, std::nullopt};
}

RawTerminalCaptureWebView *LiveTerminalSurfaceView::webView() const
{
    return m_webView.get();
}

void LiveTerminalSurfaceView::buildControls()
{
    namespace Tokens = BrivaneUI::DesignTokens;
    // One scrim value serves both pills; setWallpaper computes it again for the two together.
    const double scrim = capsuleScrimOpacity(m_inputs.wallpaperLuminance, pillSurfaceOpacity());

    m_scrollBackPill = new SurfaceCapsulePill(SurfaceCapsulePill::Mark::UpArrow, 10, this);
    m_scrollBackPill->setObjectName(u"terminalScrollPositionIndicator"_s);
    m_scrollBackPill->setAccessibleName(u"terminalScrollPositionIndicator"_s);
    m_scrollBackPill->setToolTip(
        LanguageManager::localized("macos.mac_real_terminal_surface.scroll_back_to_latest_help"));
    m_scrollBackPill->setScrimOpacity(scrim);
    new BrivaneUI::DesktopReadingFontModifier(m_scrollBackPill,
                                              BrivaneUI::DesktopReadingFont::reading11Semibold());
    connect(m_scrollBackPill, &QAbstractButton::clicked, this, [this] {
        // The script tests for the function first, so a page that has not defined it yet does
        // nothing instead of raising an error.
        runPageCall(u"window.__snapToBottom && window.__snapToBottom();"_s);
    });

    m_copyExitPill = new SurfaceCapsulePill(SurfaceCapsulePill::Mark::Dot, 12, this);
    m_copyExitPill->setObjectName(u"macRealTerminalCopyExitButton"_s);
    m_copyExitPill->setAccessibleName(u"macRealTerminalCopyExitButton"_s);
    m_copyExitPill->setText(LanguageManager::localized("macos.mac_real_terminal_surface.live"));
    m_copyExitPill->setScrimOpacity(scrim);
    m_copyExitPill->setDotColor(Tokens::StatusInk::ok.resolved(darkAppearance()));
    QFont pillFont = QGuiApplication::font();
    pillFont.setPointSizeF(11);
    pillFont.setWeight(QFont::DemiBold);
    m_copyExitPill->setFont(pillFont);
    // The page ends copy mode and reports it; the surface follows that report.
    connect(m_copyExitPill, &QAbstractButton::clicked, this, [this] {
        runPageCall(u"window.__setCopyMode && window.__setCopyMode(false);"_s);
    });

    m_copyFrame = new SurfaceCopyModeFrame(this);
    m_copyFrame->setColor(Tokens::StatusInk::warn.resolved(darkAppearance()));
    // The frame stays shown all the time; setOn changes how strongly it is drawn, starting from 0.
    m_copyFrame->show();
}

void LiveTerminalSurfaceView::refreshControls()
{
    // The pill needs both conditions: away from the bottom and not on the alternate screen. With
    // atBottom false, alternate false and linesAbove 42 it appears with 42 in its text; with
    // alternate true it stays away.
    const bool scrolledBack = !m_scrollState.atBottom && !m_scrollState.alternate;
    // The text is left alone when the pill goes away, so it fades out over 180 ms with its last
    // count.
    if (scrolledBack) {
        m_scrollBackPill->setText(
            LanguageManager::localized("macos.mac_real_terminal_surface.scroll_back_to_latest")
                .arg(m_scrollState.linesAbove));
    }
    m_scrollBackPill->setPresent(scrolledBack, kScrollPillFadeMs);
    m_copyExitPill->setPresent(m_copyMode, 0);
    m_copyFrame->setOn(m_copyMode);
    // A new count can change the pill's size hint, and the pill is placed by its right edge, so
    // the layout has to follow the text.
    layoutChildren();
}

// Runs the script without waiting for a result. With no page up the call is dropped, not queued.
void LiveTerminalSurfaceView::runPageCall(const QString &script)
{
    if (m_webView && m_webView->page())
        m_webView->page()->runJavaScript(script);
}

void LiveTerminalSurfaceView::setJumpToLiveToken(qint64 token)
{
    // The first token is only remembered. Starting from none, 5 does nothing, a second 5 does
    // nothing, and then 6 snaps, as would 4: the test is for a difference, not an increase.
    const bool changed = m_jumpToLiveToken && *m_jumpToLiveToken != token;
    m_jumpToLiveToken = token;
    if (changed)
        runPageCall(u"window.__snapToBottom && window.__snapToBottom();"_s);
}

void LiveTerminalSurfaceView::setActive(bool active)
{
    // The flag is stored first because both calls below read it. Going inactive stops the watch
    // and hides a delay notice; coming back starts a watch with the full wait.
    m_inputs.isActive = active;
    updateFirstFrameWatch();
    refreshStatus();
}

void LiveTerminalSurfaceView::setAppForeground(bool foreground)
{
    m_inputs.appForeground = foreground;
    updateFirstFrameWatch();
    refreshStatus();
}

std::optional<LiveTerminalSurfaceView::FirstFrameWait>
LiveTerminalSurfaceView::activeFirstFrameWait() const
{
    // A wait counts only for an active pane in a foreground app with recovery switched on.
    // refreshStatus applies the same test, so a delay notice disappears while the pane is in the
    // background.
    if (!m_inputs.firstFrameRecoveryEnabled || !m_inputs.isActive || !m_inputs.appForeground)
        return std::nullopt;
    return FirstFrameWait{paneIdentity(), m_firstFrameRetry};
}

bool LiveTerminalSurfaceView::firstFrameWatching() const
{
    return m_firstFrameTimer->isActive();
}

void LiveTerminalSurfaceView::updateFirstFrameWatch()
{
    // Keyed on the wait while the live stack is up: a new key cancels the running watch.
    const std::optional<FirstFrameWait> wait =
        m_coordinator ? activeFirstFrameWait() : std::nullopt;
    // An unchanged key leaves the running timer alone, so repeated calls cannot stretch the wait.
    // A retry going from 0 to 1 changes the key and starts a full wait again.
    if (wait == m_watchedWait)
        return;
    m_watchedWait = wait;
    m_firstFrameTimer->stop();
    m_watchAttempt.reset();
    if (!wait)
        return;
    // begin may give no attempt for the target. The key stays recorded but no timer runs, and the
    // same key will not ask again.
    m_watchAttempt = m_firstFrame.begin(wait->target);
    if (m_watchAttempt)
        m_firstFrameTimer->start(m_inputs.firstFrameWait);
}

void LiveTerminalSurfaceView::firstFrameWaitRanOut()
{
    // The wait is worked out afresh and must match the watched one in target and retry; otherwise
    // the timeout belongs to a superseded wait and is ignored.
    const std::optional<FirstFrameWait> wait = activeFirstFrameWait();
    if (!m_watchAttempt || !m_watchedWait || !wait || !(wait->target == m_watchedWait->target) ||
        wait->retry != m_watchedWait->retry)
        return;
    m_firstFrame.expire(*m_watchAttempt);
    refreshStatus();
}

void LiveTerminalSurfaceView::firstPainted()
{
    // The watch key does not change here, so later calls to updateFirstFrameWatch do not start a
    // second wait for the same target and retry.
    m_firstFrame.markPainted(paneIdentity());
    refreshStatus();
}

// Serves the button of both notices, the delayed first frame and the failed attach. With recovery
// on, it does nothing while the pane is inactive or the app is in the background.
void LiveTerminalSurfaceView::retryFromStatus()
{
    if (m_inputs.firstFrameRecoveryEnabled && (!m_inputs.isActive || !m_inputs.appForeground))
        return;
    // Raising the counter is what makes the wait key differ, so the watch restarts. The attach
    // below is retried whether or not the first frame record accepted a retry.
    if (m_firstFrame.retry(paneIdentity())) {
        ++m_firstFrameRetry;
        updateFirstFrameWatch();
    }
    if (m_coordinator)
        m_coordinator->retryAttach();
    refreshStatus();
}

void LiveTerminalSurfaceView::refreshStatus()
{
    // States can arrive with no overlay up, as when reopen sets connecting before the stack is
    // built. m_state keeps the value and buildLiveStack shows it.
    if (!m_status)
        return;
    const bool delayed =
        activeFirstFrameWait() && m_firstFrame.delayedTarget() == paneIdentity();
    // The delay notice may replace only these three states; a state outside them, such as a
    // failure, keeps its own message.
    const bool connectionState = m_state.as<MacRealTermState::Ready>() ||
                                 m_state.as<MacRealTermState::Reconnecting>() ||
                                 m_state.as<MacRealTermState::Connecting>();
    const QPointer<LiveTerminalSurfaceView> self(this);
    const auto retry = [self] {
        if (self)
            self->retryFromStatus();
    };
    if (delayed && connectionState) {
        m_status->setRetry(
            LanguageManager::localized("macos.mac_real_terminal_surface.reconnect"), retry);
        // Only the overlay is given a failed state. m_state is untouched, so after a paint the
        // real connection state shows again, and the header is not told of a failure.
        m_status->setState(MacRealTermState::failed(
            LanguageManager::localized("macos.mac_real_terminal_surface.first_frame_delayed")));
        return;
    }
    m_status->setRetry(
        LanguageManager::localized("macos.mac_real_terminal_surface.retry_attach"), retry);
    m_status->setState(m_state);
}

void LiveTerminalSurfaceView::installBridgeHandlers()
{
    // The bridge is shared through the view value and can outlive this view, so its handlers hold
    // a weak pointer and do nothing once the view is gone.
    const QPointer<LiveTerminalSurfaceView> self(this);
    m_bridge->onViewerExit = [self](const Protocol::ExitPayload &exit,
                                    const MacTerminalSurfaceIdentity &identity) {
        if (self)
            self->viewerExited(exit, identity);
    };
    m_bridge->onAuthoritativeMode = [self](const QString &mode) {
        if (self)
            self->authoritativeMode(mode);
    };
    m_bridge->onDisplaced = [self](bool elsewhere, const std::optional<QDateTime> &cooldownUntil) {
        if (self)
            self->m_chrome->displaced(elsewhere, cooldownUntil);
    };
}

void LiveTerminalSurfaceView::viewerExited(const Protocol::ExitPayload &exit,
                                           const MacTerminalSurfaceIdentity &identity)
{
    // The takeover asked for has ended with this exit; a leftover request would make the next view
    // value take the pane over again.
    if (m_explicitTakeover == identity)
        m_explicitTakeover.reset();
    // Recorded before the identity check, so an exit for another identity is remembered too but
    // does not change what is shown here.
    m_displaced.record(identity, exit);
    if (!(identity == paneIdentity()))
        return;
    m_chrome->reset();
    // The coordinator reports from inside its own stream handling: it goes on the next turn.
    const QPointer<LiveTerminalSurfaceView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->render();
    });
}

void LiveTerminalSurfaceView::authoritativeMode(const QString &mode)
{
    m_chrome->authoritativeMode(mode);
    // Only these two modes settle a requested takeover. Until one arrives, view values keep
    // takesOverOnMount set; afterwards a rebuilt page mounts without taking over.
    if (mode != u"takeover"_s && mode != u"owned"_s)
        return;
    if (m_explicitTakeover == paneIdentity())
        m_explicitTakeover.reset();
}

// The exit record has to go first, or render would find it and show the card again. The takeover
// request has to be set before render, because the view value built there reads it.
void LiveTerminalSurfaceView::reopen()
{
    if (!m_displaced.clearForReopen(paneIdentity()))
        return;
    setState(MacRealTermState::connecting());
    m_explicitTakeover = paneIdentity();
    render();
}

// Safe to repeat: an existing card or live stack is kept, and only the side that does not match
// the exit record is swapped.
void LiveTerminalSurfaceView::render()
{
    const std::optional<Protocol::ExitPayload> exit = m_displaced.lookup(paneIdentity());
    if (exit) {
        tearDownLiveStack();
        if (!m_exitOverlay) {
            const QPointer<LiveTerminalSurfaceView> self(this);
            m_exitOverlay = new MacTerminalViewerExitOverlay(
                *exit,
                [self] {
                    // Rebuilding the stack deletes the card whose button is being clicked.
                    QTimer::singleShot(0, self.data(), [self] {
                        if (self)
                            self->reopen();
                    });
                },
                m_inputs.onCloseViewer, m_inputs.contextLabel, m_inputs.wallpaperActive, this);
            m_exitOverlay->show();
        }
        layoutChildren();
        return;
    }
    // The guarded pointer becomes null with the deletion, so a later exit creates a new card.
    if (m_exitOverlay)
        delete m_exitOverlay.data();
    if (!m_coordinator)
        buildLiveStack();
    layoutChildren();
}

void LiveTerminalSurfaceView::setWallpaper(bool active, std::optional<double> luminance)
{
    // An unchanged pair returns early, which spares the page an update.
    if (active == m_inputs.wallpaperActive && luminance == m_inputs.wallpaperLuminance)
        return;
    m_inputs.wallpaperActive = active;
    m_inputs.wallpaperLuminance = luminance;
    m_canvas->setWallpaperActive(active);
    const double scrim = capsuleScrimOpacity(luminance, pillSurfaceOpacity());
    m_scrollBackPill->setScrimOpacity(scrim);
    m_copyExitPill->setScrimOpacity(scrim);
    if (m_coordinator)
        m_coordinator->updateView(viewValue());
}

// Takes a fresh snapshot of inputs and preferences on each call. The page callbacks are not filled
// in here; buildLiveStack adds them.
MacRealTerminalWebView LiveTerminalSurfaceView::viewValue() const
{
    MacRealTerminalWebView view;
    const DesignPreferences &preferences = DesignPreferences::shared();
    const QVariant palette = preferences.value("plimsor.terminalColorPalette");
    // A stored palette that is missing or not a string counts as automatic.
    view.terminalColorPaletteRaw =
        palette.typeId() == QMetaType::QString ? palette.toString() : u"automatic"_s;
    view.terminalTransparency =
        preferences.storedNumber(DesignPreferences::kBackdropTransparencyKey,
                                 DesignPreferences::kDefaultBackdropTransparency);
    view.terminalWallpaperOpacity =
        preferences.storedNumber("plimsor.macTerminalWallpaperOpacity", 0.476);
    view.paneId = m_inputs.paneId;
    view.daemonId = m_inputs.daemonId;
    view.expectedTmuxEpoch = m_inputs.expectedTmuxEpoch;
    view.historyLimit = 500;
    view.expandWidth = m_inputs.expandWidth;
    view.keyboardInputEnabled = m_inputs.keyboardInputEnabled;
    view.wallpaperActive = m_inputs.wallpaperActive;
    view.takeoverBridge = m_bridge;
    // True from reopen until the takeover is confirmed by a mode report or ended by an exit.
    view.takesOverOnMount = m_explicitTakeover == paneIdentity();
    return view;
}

// Creates the coordinator, its web view and the status overlay in that order, then starts the
// first frame watch. The callbacks are set before the factory call, so the coordinator has them
// from the start.
void LiveTerminalSurfaceView::buildLiveStack()
{
    MacRealTerminalWebView view = viewValue();
    const QPointer<LiveTerminalSurfaceView> self(this);
    view.onState = [self](const MacRealTermState &state) {
        if (self)
            self->setState(state);
    };
    view.onInputRefusedChange = m_inputs.onInputRefusedChange;
    view.onLocalPaste = m_inputs.onLocalPaste;
    view.onFirstPaint = [self] {
        if (self)
            self->firstPainted();
    };
    view.onScrollStateChange = [self](const TerminalScrollState &scroll) {
        if (!self)
            return;
        self->m_scrollState = scroll;
        self->refreshControls();
    };
    view.onCopyModeEvent = [self](bool active) {
        if (!self)
            return;
        self->m_copyMode = active;
        self->refreshControls();
    };
    m_coordinator = m_factory(view);
    m_webView = m_coordinator->makeView(view);
    // The parent places the widget, but m_webView still owns it. Reparenting leaves a widget
    // hidden, hence the explicit show below.
    m_webView->setParent(this);
    // A takeover measures the view before it attaches: it must have its size first.
    m_webView->setGeometry(rect());
    m_webView->show();
    m_status = new MacTerminalTransportStatusOverlay(this);
    refreshStatus();
    m_status->show();
    m_status->raise();
    m_coordinator->updateView(view);
    // Has to follow the creation of the coordinator, since no watch runs without one.
    updateFirstFrameWatch();
}

// Returns at once when nothing is up, so render and the destructor can both call it. The
// coordinator lets go of the view first, while the view still exists, and is itself destroyed
// after it.
void LiveTerminalSurfaceView::tearDownLiveStack()
{
    if (!m_coordinator)
        return;
    m_coordinator->dismantleView();
    delete m_status;
    m_status = nullptr;
    m_webView.reset();
    m_coordinator.reset();
    // With the coordinator gone the wait key becomes empty, which stops the timer; called any
    // earlier, it would leave the watch running.
    updateFirstFrameWatch();
    // A new page reports its own scroll and copy mode.
    m_scrollState = {};
    m_copyMode = false;
    refreshControls();
}

// The header receives the connection state itself, even while the overlay shows the delay notice
// instead.
void LiveTerminalSurfaceView::setState(const MacRealTermState &state)
{
    m_state = state;
    refreshStatus();
    if (m_inputs.onHeaderConnectionChange)
        m_inputs.onHeaderConnectionChange(paneIdentity(), headerConnectionFor(state));
}

void LiveTerminalSurfaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Sets every geometry and the stacking again on each call, skipping parts that do not exist, so it
// can run after any change.
void LiveTerminalSurfaceView::layoutChildren()
{
    if (m_canvas) {
        m_canvas->setGeometry(rect());
        m_canvas->lower();
    }
    if (m_webView)
        m_webView->setGeometry(rect());
    // The overlay covers at most the top 120 pixels: a 600 pixel surface gives 120, an 80 pixel
    // one gives 80.
    if (m_status)
        m_status->setGeometry(0, 0, width(), std::min(height(), 120));
    if (m_exitOverlay)
        m_exitOverlay->setGeometry(rect());
    // The frame is the last control buildControls creates, so once it exists both pills do too.
    if (!m_copyFrame)
        return;
    const QSize scrollPill = m_scrollBackPill->sizeHint();
    // Anchored to the bottom right corner: on an 800 by 600 surface a 200 by 28 pill lands at x
    // 588, y 560.
    m_scrollBackPill->setGeometry(width() - kPillMargin - scrollPill.width(),
                                  height() - kPillMargin - scrollPill.height(), scrollPill.width(),
                                  scrollPill.height());
    const QSize copyPill = m_copyExitPill->sizeHint();
    m_copyExitPill->setGeometry(kPillMargin, height() - kPillMargin - copyPill.height(),
                                copyPill.width(), copyPill.height());
    m_copyFrame->setGeometry(rect());
    // The web view, status overlay and exit card are created after the pills and would cover them.
    // The last widget raised ends on top, so the takeover overlay lies above the frame and the
    // pills.
    m_scrollBackPill->raise();
    m_copyExitPill->raise();
    m_copyFrame->raise();
    if (m_chromeOverlay) {
        m_chromeOverlay->setGeometry(rect());
        m_chromeOverlay->raise();
    }
}

} // namespace VaskelDesktop

#include "moc_LiveTerminalSurfaceView.cpp"
