#include "Terminal/MacRealTerminalCoordinator.h"

#include "Terminal/MacTerminalGeometryCache.h"
#include "Terminal/MacTerminalOpenTrace.h"
#include "Terminal/MacTerminalPagePool.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/RelayTerminalTransport.h"
#include "Terminal/TerminalAppearance.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageCalls.h"
#include "Terminal/TerminalPageWebView.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <HostPlatform/InputMethodSource.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QWebEnginePage>

#include <cmath>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcRealTerminal, "com.bremaldoun.vaskel.RealTerminal")

namespace Protocol = BrivaneCore::TerminalProtocol;
namespace Calls = TerminalPageCalls;
using Listener = BrivaneCore::TerminalMirrorListener;

namespace {

double uptimeSeconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

bool isPaneId(const QString &paneId)
{
    static const QRegularExpression pattern(u"^%[0-9]+$"_s);
    return pattern.match(paneId).hasMatch();
}

bool fastFirstWriteEnabled()
{
    static const bool enabled = qgetenv("VASKEL_TERMINAL_FAST_FIRST_WRITE") != "0";
    return enabled;
}

bool instantSwitchEnabled()
{
    if (!qEnvironmentVariableIsSet("VASKEL_INSTANT_SWITCH_OPT"))
        return true;
    const QString value = qEnvironmentVariable("VASKEL_INSTANT_SWITCH_OPT").trimmed().toLower();
    return value != u"0"_s && value != u"false"_s && value != u"off"_s && value != u"no"_s;
}

std::optional<bool> boolField(const QVariantMap &body, const QString &key)
{
    const QVariant value = body.value(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> stringField(const QVariantMap &body, const QString &key)
{
    const QVariant value = body.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

/// An integral number; absent for anything else.
std::optional<qint64> integerField(const QVariantMap &body, const QString &key)
{
    const QVariant value = body.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::trunc(number))
            return qint64(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

Protocol::ExitPayload viewerTaken(const std::optional<Protocol::ViewerIdentity> &viewer)
{
    Protocol::ExitPayload exit;
    exit.reason = u"viewer_taken"_s;
    exit.viewer = viewer;
    return exit;
}

} // namespace

// ---- the listener of one transport ----------------------------------------------------------

/// Forwards a transport's events to the coordinator while the attach that made it is current;
/// events of an older attach or transport are dropped (and traced when tracing is armed).
class MacRealTerminalCoordinator::GuardedListener : public Listener
{
public:
    GuardedListener(MacRealTerminalCoordinator *target, qint64 generation, QUuid token)
        : m_target(target), m_generation(generation), m_token(token)
    {}

    void onReady(const Protocol::ReadyPayload &payload) override
    {
        deliver(u"READY"_s, 0, [=](auto *c) { c->initializePage(payload, m_generation); });
    }
    void onNotice(const Protocol::NoticePayload &payload) override
    {
        onNotice(payload, [] { return true; });
    }
    void onNotice(const Protocol::NoticePayload &payload, std::function<bool()> isCurrent) override
    {
        deliver({}, 0, [=](auto *c) {
            if (isCurrent())
                c->handleNotice(payload, m_generation, isCurrent);
        });
    }
    void onOutput(const QByteArray &bytes) override
    {
        deliver(u"OUTPUT"_s, bytes.size(), [=](auto *c) { c->enqueueOutput(bytes, m_generation); });
    }
    void onExit(const Protocol::ExitPayload &payload) override
    {
        deliver(u"EXIT"_s, 0, [=](auto *c) { c->endSession(payload); });
    }
    void onError(const QString &message) override
    {
        deliver(u"ERROR"_s, 0, [=](auto *c) { c->handleStreamError(message); });
    }
    void onGeometry(qint64 cols, qint64 rows) override
    {
        deliver(u"GEOMETRY"_s, 0, [=](auto *c) { c->resizePage(cols, rows); });
    }
    void onHistory(const QByteArray &bytes) override
    {
        deliver(u"HISTORY"_s, bytes.size(), [=](auto *c) {
            c->enqueueAfterOutput(Calls::historyChunk(bytes, m_generation));
        });
    }
    void onHistoryEnd() override
    {
        deliver(u"HISTORY_END"_s, 0,
                [=](auto *c) { c->enqueueAfterOutput(Calls::historyEnd(m_generation)); });
    }
    void onHistoryOlder(const QByteArray &bytes) override
    {
        deliver(u"HISTORY_OLDER"_s, bytes.size(),
                [=](auto *c) { c->enqueueAfterOutput(Calls::olderChunk(bytes)); });
    }
    void onHistoryOlderEnd(bool atTop, qint64 lines) override
    {
        deliver(u"HISTORY_OLDER_END"_s, 0,
                [=](auto *c) { c->enqueueAfterOutput(Calls::olderEnd(atTop, lines)); });
    }
    void onReconnecting(int attempt, qint64) override
    {
        deliver({}, 0, [=](auto *c) { c->handleReconnecting(attempt); });
    }
    void onPongMode(const QString &mode) override
    {
        deliver({}, 0, [=](auto *c) {
            c->m_lastConfirmedMode = mode;
            c->enqueueJavaScript(Calls::reconcileMode(mode));
            if (mode == u"takeover"_s || mode == u"owned"_s) {
                QTimer::singleShot(0, c, [c, mode] {
                    if (!c->m_viewerCanvasFrozen && c->m_takeoverBridge &&
                        c->m_takeoverBridge->onAuthoritativeMode)
                        c->m_takeoverBridge->onAuthoritativeMode(mode);
                });
            }
        });
    }
    void onMouseMode(bool enabled) override
    {
        deliver({}, 0, [=](auto *c) {
            c->enqueueJavaScript(Calls::setMouseMode(enabled), m_generation);
        });
    }
    void onDesktopWheelMode(const Protocol::MouseModePayload &payload) override
    {
        deliver({}, 0, [=](auto *c) {
            if (const std::optional<QString> script = Calls::setDesktopWheelMode(payload))
                c->enqueueJavaScript(*script, m_generation);
        });
    }

private:
    bool isCurrent(const MacRealTerminalCoordinator *c) const
    {
        return c->m_attachGeneration == m_generation && !c->m_torndown &&
               c->m_attachmentTransportToken == m_token;
    }

    /// Runs `handle` on the coordinator's thread when the attach is still current; a stale
    /// frame with a name is traced.
    template <typename Handle> void deliver(const QString &frame, qint64 bytes, Handle handle)
    {
        const QPointer<MacRealTerminalCoordinator> target = m_target;
        if (!target)
            return;
        auto run = [target, frame, bytes, handle, generation = m_generation, token = m_token] {
            MacRealTerminalCoordinator *c = target.data();
            if (!c)
                return;
            if (c->m_attachGeneration != generation || c->m_torndown ||
                c->m_attachmentTransportToken != token) {
                if (!frame.isEmpty())
                    c->traceSupersededFrame(frame, generation, bytes);
                return;
            }
            handle(c);
        };
        if (QThread::currentThread() == target->thread())
            run();
        else
            QMetaObject::invokeMethod(target.data(), run, Qt::QueuedConnection);
    }

    QPointer<MacRealTerminalCoordinator> m_target;
    const qint64 m_generation;
    const QUuid m_token;
};

// ---- construction and the view host ---------------------------------------------------------

MacRealTerminalCoordinator::MacRealTerminalCoordinator(const MacRealTerminalWebView &view,
                                                       QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_paneId(view.paneId)
    , m_daemonId(view.daemonId)
    , m_inboxManagerBinding(view.inboxManagerBinding)
    , m_pageInstanceId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_fontSize(view.fontSize)
    , m_fixedFontSize(view.fixedFontSize)
    , m_historyLimit(view.historyLimit)
    , m_scrollSensitivity(view.scrollSensitivity)
    , m_isActive(view.isActive)
    , m_keyboardInputEnabled(view.keyboardInputEnabled)
    , m_expandWidth(view.expandWidth)
    , m_rawExpandIntent(view.expandWidth)
    , m_terminalMode(view.terminalMode)
    , m_terminalModeLast(view.terminalMode)
    , m_tmuxEpoch(view.expectedTmuxEpoch)
    , m_pendingDeliberateReclaim(view.takesOverOnMount)
    , m_paintDeadline(this)
    , m_reattachRevealDeadline(this)
    , m_atomicRevealDeadline(this)
{
    m_appearanceDesired = terminalAppearanceScript(true, TerminalColorPalette::Automatic, false,
                                                   0.7, 0.476);
    m_scheduleJavaScriptEnqueue = [this](std::function<void()> work) {
        QTimer::singleShot(0, this, std::move(work));
    };
    m_transportFactory = localTransportFactory(ControlPlaneCore::ControlPlaneClient(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
        qEnvironmentVariableIsSet("CONTROL_TOKEN")
            ? std::optional<QString>(qEnvironmentVariable("CONTROL_TOKEN"))
            : std::nullopt,
        std::chrono::seconds(10)));
    makeKeystrokePipeline();
    m_viewportResizeTimer.setSingleShot(true);
    m_viewportResizeTimer.setInterval(kRefitDelay);
    connect(&m_viewportResizeTimer, &QTimer::timeout, this, &MacRealTerminalCoordinator::refitPage);
}

bool MacRealTerminalCoordinator::idleReturnRecoveryEnabled()
{
    if (qEnvironmentVariableIsSet("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY")) {
        const QString value =
            qEnvironmentVariable("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY").trimmed().toLower();
        return value != u"0"_s && value != u"false"_s && value != u"off"_s;
    }
    const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    return !defaults ||
           defaults->boolValue(u"plimsor.macTerminalIdleReturnRecoveryEnabled"_s).value_or(true);
}

MacRealTerminalCoordinator::~MacRealTerminalCoordinator()
{
    if (!m_torndown)
        dismantleView();
}

MacRealTerminalCoordinator::TransportFactory
MacRealTerminalCoordinator::localTransportFactory(ControlPlaneCore::ControlPlaneClient control)
{
    return [control](const AttachSpec &spec) -> std::shared_ptr<BrivaneCore::TerminalTransportClient> {
        if (spec.daemonId || spec.ownMachineRelay)
            return nullptr; // the relay's transport
        LocalTerminalMirrorClient::Options options;
        options.paneId = spec.paneId;
        options.mode = spec.mode;
        options.force = spec.force;
        options.historyLimit = spec.historyLimit;
        options.cols = spec.cols;
        options.rows = spec.rows;
        options.initialOpen = spec.isOpen;
        options.listener = spec.listener;
        options.onUnavailable = spec.onUnavailable;
        options.tmuxEpoch = spec.tmuxEpoch;
        options.inboxManagerBinding = spec.inboxManagerBinding;
        options.initialPriorAttachmentEpoch = spec.priorAttachmentEpoch;
        if (!spec.openTrace.isEmpty()) {
            std::map<QString, QString> trace;
            for (const auto &[key, value] : spec.openTrace)
                trace.emplace(key, value);
            options.openLatency = std::move(trace);
        }
        return LocalTerminalMirrorClient::make(std::move(options), control);
    };
}

MacRealTerminalCoordinator::TransportFactory MacRealTerminalCoordinator::relayTransportFactory(
    std::shared_ptr<RelayClientCore::RelayClient> relay, TransportFactory local)
{
    return [relay, local](const AttachSpec &spec)
               -> std::shared_ptr<BrivaneCore::TerminalTransportClient> {
        if (!spec.daemonId && !spec.ownMachineRelay)
            return local ? local(spec) : nullptr;
        if (!relay)
            return nullptr;
        RelayClientCore::RelayClient::TerminalAttach attach;
        attach.paneId = spec.paneId;
        attach.daemonId = spec.daemonId;
        attach.cols = spec.cols;
        attach.rows = spec.rows;
        attach.mode = spec.mode;
        attach.force = spec.force;
        if (spec.historyLimit > 0)
            attach.historyLimit = spec.historyLimit;
        attach.open = spec.isOpen;
        attach.inboxManagerBinding = spec.inboxManagerBinding;
        attach.openLatency = spec.openTrace;
        attach.priorAttachmentEpoch = spec.priorAttachmentEpoch;
        return RelayTerminalTransport::make(relay, std::move(attach), spec.listener);
    };
}

void MacRealTerminalCoordinator::setInputMethodSource(HostPlatform::InputMethodSource *source)
{
    m_inputMethods = source;
    if (m_webView)
        m_webView->setInputMethodSource(source);
}

RawTerminalCaptureWebView *MacRealTerminalCoordinator::webView() const
{
    return m_webView.data();
}

std::unique_ptr<RawTerminalCaptureWebView>
MacRealTerminalCoordinator::makeView(const MacRealTerminalWebView &view)
{
    updateAppearance(view);
    setAppearancePaneId(view.paneId);
    m_takeoverBridge = view.takeoverBridge;
    if (m_takeoverBridge) {
        const QPointer<MacRealTerminalCoordinator> self(this);
        m_takeoverBridge->requestTakeover = [self] {
            if (self)
                self->requestTakeover();
        };
    }

    MacTerminalPagePool::Prepared prepared = MacTerminalPagePool::shared().take();
    std::unique_ptr<RawTerminalCaptureWebView> webView(captureViewOf(prepared));
    if (webView)
        (void)prepared.webView.release();
    else
        webView = std::make_unique<RawTerminalCaptureWebView>(); // no page factory: an empty view
    webView->setSuppressesCursor(!m_isActive);
    webView->setKeyboardInputEnabled(view.keyboardInputEnabled);
    m_webView = webView.get();
    m_bridge = bridgeOf(prepared);
    {
        const QPointer<MacRealTerminalCoordinator> self(this);
        webView->onImeArmedChange = [self](bool armed) {
            // The page moves the keyboard focus to its composing input (or back) on the next turn.
            if (self && !self->m_torndown)
                QTimer::singleShot(0, self.data(), [self, armed] {
                    if (self && !self->m_torndown && self->m_webView)
                        self->m_webView->page()->runJavaScript(
                            u"window.__setImeArmed && window.__setImeArmed("_s +
                            (armed ? u"true"_s : u"false"_s) + u");"_s);
                });
        };
        if (!m_inputMethods) {
            static HostPlatform::DBusInputMethodSource *const session = [] {
                auto *source = new HostPlatform::DBusInputMethodSource(qApp);
                source->refresh();
                return source;
            }();
            m_inputMethods = session;
        }
        wireKeyInput(webView.get());
        webView->setInputMethodSource(m_inputMethods);
    }
    terminalDiagLog(u"WEBVIEW_CREATE pane="_s + m_paneId + u' ' +
                    webViewGeometryDescription(webView.get()));
    webView->installEventFilter(this);
    armIdleReturn();
    connect(webView->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                pageProcessTerminated(int(status), exitCode);
            });

    if (m_bridge) {
        const QPointer<MacRealTerminalCoordinator> self(this);
        m_bridge->setReceiver([self](const QVariantMap &body) {
            if (self)
                self->handleScriptMessage(body);
        });
        if (const std::optional<QVariantMap> loaded = m_bridge->takePageLoaded()) {
            if (instantSwitchEnabled())
                handleScriptMessage(*loaded);
            else
                QTimer::singleShot(0, this, [self, body = *loaded] {
                    if (self)
                        self->handleScriptMessage(body);
                });
        }
    }
    if (!prepared.assetsAvailable) {
        const QPointer<MacRealTerminalCoordinator> self(this);
        QTimer::singleShot(0, this, [self, onState = view.onState] {
            if (self && onState)
                onState(MacRealTermState::failed(kAssetsMissing));
        });
    }
    return webView;
}

void MacRealTerminalCoordinator::updateView(const MacRealTerminalWebView &view)
{
    const auto keptCallbacks = m_view;
    m_view = view;
    // Taken at creation only.
    m_view.onState = keptCallbacks.onState;
    m_view.onCopyModeEvent = keptCallbacks.onCopyModeEvent;
    m_view.onInputRefusedChange = keptCallbacks.onInputRefusedChange;
    m_view.onLocalPaste = keptCallbacks.onLocalPaste;
    m_view.onAtomicRevealChange = keptCallbacks.onAtomicRevealChange;
    m_view.takeoverBridge = keptCallbacks.takeoverBridge;
    updateAppearance(view);
    setAppearancePaneId(view.paneId);
    m_historyLimit = view.historyLimit;
    m_scrollSensitivity = view.scrollSensitivity;
    setKeyboardInputEnabled(view.keyboardInputEnabled);
    setFont(view.fontSize, view.fixedFontSize);
    setExpandWidth(view.expandWidth, view.terminalMode, view.isActive);
    if (m_webView)
        m_webView->setSuppressesCursor(!view.isActive);
    setActive(view.isActive, view.permitsHiddenMirror);
    setAppForeground(view.appForeground);
}

void MacRealTerminalCoordinator::dismantleView()
{
    if (m_torndown)
        return;
    terminalDiagLog(u"WEBVIEW_DISMANTLE pane="_s + m_paneId + u' ' +
                    webViewGeometryDescription(m_webView.data()));
    unbindOwnerInput(false);
    disarmIdleReturn();
    m_viewportResizeTimer.stop();
    if (m_webView)
        m_webView->removeEventFilter(this);
    m_torndown = true;
    m_spinnerGate.stop();
    m_outputBatcher.reset();
    m_jsCoalescer = JSWriteCoalescer{};
    m_reattachRevealDeadline.cancel();
    m_atomicRevealDeadline.cancel();
    m_paintDeadline.cancel();
    m_appearanceApplied.reset();
    m_attached = false;
    m_attachmentInputReady = false;
    ++m_attachGeneration;
    dropClient();
    resetComposition();
    if (m_webView) {
        m_webView->onKeyEvent = {};
        m_webView->compositionInFlight = {};
        m_webView->onImeArmedChange = {};
        m_webView->setInputMethodSource(nullptr);
    }
    blankTerminalPage(m_webView.data(), m_bridge.data());
}

// ---- view inputs ---------------------------------------------------------------------------

void MacRealTerminalCoordinator::updateAppearance(const MacRealTerminalWebView &view)
{
    const TerminalColorPalette palette =
        terminalColorPaletteFromName(view.terminalColorPaletteRaw)
            .value_or(TerminalColorPalette::Automatic);
    static const bool lightPage = qgetenv("VASKEL_TERMINAL_LIGHT_PAGE") == "1";
    const QString inputs = u"%1|%2|%3|%4|%5|%6"_s.arg(view.darkScheme)
                               .arg(int(palette))
                               .arg(view.terminalTransparency)
                               .arg(view.wallpaperActive)
                               .arg(view.terminalWallpaperOpacity)
                               .arg(lightPage);
    if (m_appearanceInputs == inputs)
        return;
    m_appearanceInputs = inputs;
    m_appearanceDesired =
        terminalAppearanceScript(view.darkScheme, palette, view.wallpaperActive,
                                 view.terminalTransparency, view.terminalWallpaperOpacity);
    if (m_pageLoaded && !m_torndown && m_appearanceApplied != m_appearanceDesired) {
        m_appearanceApplied = m_appearanceDesired;
        evaluateAppearance();
    }
}

void MacRealTerminalCoordinator::evaluateAppearance()
{
    ++m_appearanceEvaluations;
    enqueueJavaScript(m_appearanceDesired);
}

void MacRealTerminalCoordinator::setAppearancePaneId(const QString &paneId)
{
    if (m_appearancePaneId == paneId)
        return;
    m_appearancePaneId = paneId;
    m_appearanceApplied = m_appearanceDesired;
    if (m_pageLoaded && !m_torndown)
        evaluateAppearance();
}

void MacRealTerminalCoordinator::setKeyboardInputEnabled(bool enabled)
{
    const bool old = m_keyboardInputEnabled;
    m_keyboardInputEnabled = enabled;
    if (m_webView)
        m_webView->setKeyboardInputEnabled(enabled);
    if (!old && enabled && m_isActive && m_attached && !m_viewerExited && !m_torndown) {
        const QPointer<MacRealTerminalCoordinator> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->focusTerminalIfInteractive();
        });
    }
}

void MacRealTerminalCoordinator::setFont(double size, bool fixed)
{
    m_fontSize = size;
    m_fixedFontSize = fixed;
    if (m_attached && m_lastAttachFontSignature && m_client &&
        (!(m_lastAttachFontSignature->first == size) || m_lastAttachFontSignature->second != fixed))
        m_client->reattach();
}

void MacRealTerminalCoordinator::setExpandWidth(bool expand, bool terminalMode, bool isActive)
{
    m_terminalMode = terminalMode;
    if (terminalMode && !m_terminalModeLast)
        m_terminalModeEnterPending = true;
    m_terminalModeLast = terminalMode;
    m_rawExpandIntent = expand;
    // Displaced, the view watches read-only until the user takes the pane back.
    if (m_displacedMirror)
        expand = false;
    const bool changed = m_expandWidth != expand;
    m_expandWidth = expand;
    if (isActive && m_attached && (changed || m_terminalModeEnterPending))
        openSession();
}

void MacRealTerminalCoordinator::setActive(bool active, bool permitsHiddenMirror)
{
    m_permitsHiddenMirror = permitsHiddenMirror;
    if (active && !m_isActive && !m_attached)
        m_surfaceReselectPending = true;
    m_isActive = active;
    if (active && m_pageProcessEnded && !m_torndown && idleReturnRecoveryEnabled()) {
        reloadPage(PageReload::PageProcessEnded);
        return;
    }
    if (!m_pageLoaded || m_torndown)
        return;
    setPageVisible(active);
    if (active) {
        if (m_attached)
            return;
        if (m_expandWidth && (!m_webView || m_webView->size().isEmpty()))
            return;
        m_attached = true;
        openSession();
        m_appearanceApplied = m_appearanceDesired;
        evaluateAppearance();
        return;
    }
    resetComposition();
    if (!m_attached)
        return;
    if (permitsHiddenMirror && m_attachmentInputReady && m_lastRequestedAttachMode == u"mirror"_s &&
        m_lastConfirmedMode != u"owned"_s && !m_rawExpandIntent)
        return; // a hidden mirror stays attached
    m_attached = false;
    m_attachmentInputReady = false;
    rotateAttachmentInputToken();
    ++m_attachGeneration;
    m_reattachReveal.reset();
    m_reattachRevealDeadline.cancel();
    m_atomicRevealDeadline.cancel();
    m_atomicReveal.reset();
    setAtomicRevealVeiled(false);
    if (!m_viewerExited)
        setWebViewOpacity(0);
    unbindOwnerInput(true);
    dropClient();
}

void MacRealTerminalCoordinator::setAppForeground(bool foreground)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self, foreground] {
        if (self && !self->m_torndown)
            self->setBackgrounded(foreground);
    });
}

void MacRealTerminalCoordinator::setBackgrounded(bool foreground)
{
    if (m_appForeground == foreground && m_jsCoalescer.isForeground == foreground)
        return;
    const QPointer<MacRealTerminalCoordinator> self(this);
    if (m_appForeground != foreground) {
        m_appForeground = foreground;
        if (!foreground) {
            m_viewportResizeTimer.stop();
            m_reattachRevealDeadline.cancel();
            if (m_pageLoaded && m_webView)
                m_webView->page()->runJavaScript(
                    u"window.__releaseWebglForBackground && window.__releaseWebglForBackground();"_s);
        } else {
            if (m_reattachReveal && !m_reattachReveal->timedOut) {
                const qint64 generation = m_reattachReveal->generation;
                m_reattachRevealDeadline.arm(kReattachRevealTimeout, [self, generation] {
                    if (self)
                        self->reattachRevealTimedOut(generation);
                });
            }
            if (m_pageLoaded && m_webView)
                m_webView->page()->runJavaScript(
                    u"window.__restoreWebglIfLost && window.__restoreWebglIfLost();"_s);
        }
    }
    // What the batcher holds goes into the queue first; in the background it waits there.
    drainOutputBatcher();
    const bool wasForeground = m_jsCoalescer.isForeground;
    m_jsCoalescer.isForeground = foreground;
    if (foreground && !wasForeground)
        flushCoalescer();
}

void MacRealTerminalCoordinator::drainOutputBatcher()
{
    const QList<PageWrite> writes = pendingWrites(m_outputBatcher.flush(uptimeSeconds()));
    if (!writes.isEmpty())
        applyPageWrites(writes);
}

void MacRealTerminalCoordinator::activityUpdate()
{
    setActive(m_isActive, m_permitsHiddenMirror);
}

void MacRealTerminalCoordinator::setPageVisible(bool visible)
{
    if (m_reportedPageVisible == visible)
        return;
    m_reportedPageVisible = visible;
    enqueueJavaScript(Calls::setPageVisible(visible));
}

void MacRealTerminalCoordinator::setWebViewOpacity(double opacity)
{
    if (m_webViewOpacity == opacity || !m_webView)
        return;
    m_webViewOpacity = opacity;
    // A native child cannot be made translucent; the page fades its own document.
    m_webView->page()->runJavaScript(u"document.documentElement.style.opacity = '"_s +
                                     QString::number(opacity) + u"';"_s);
}

// ---- attach ----------------------------------------------------------------------------------

bool MacRealTerminalCoordinator::isInteractive() const
{
    return m_isActive && m_appForeground && m_attached && !m_torndown && !m_viewerExited;
}

bool MacRealTerminalCoordinator::inputGate() const
{
    return m_isActive && m_attached && !m_viewerExited && !m_torndown && m_keyboardInputEnabled &&
           !m_displacedMirror;
}

bool MacRealTerminalCoordinator::wheelGate() const
{
    return m_isActive && m_attached && !m_viewerExited && !m_torndown;
}

void MacRealTerminalCoordinator::dropClient()
{
    m_listenerProxy.reset();
    if (const auto client = std::exchange(m_client, {}))
        client->detach();
}

void MacRealTerminalCoordinator::openSession()
{
    if (m_viewerExited || m_torndown || !m_attached)
        return;
    if (!isPaneId(m_paneId)) {
        if (m_view.onState)
            m_view.onState(MacRealTermState::failed(kSelectSinglePane));
        return;
    }
    m_paintDeadline.cancel();
    const bool wasMirror = m_attachmentInputReady && m_lastRequestedAttachMode == u"mirror"_s;
    m_attachmentInputReady = false;
    terminalDiagLog(u"SESSION_OPEN pane="_s + m_paneId + u" gen="_s +
                    QString::number(m_attachGeneration));
    resetComposition();
    dropClient();
    OwnerInputActivityBridge::transportLost(ownerViewId());
    const qint64 gen = ++m_attachGeneration;
    m_outputBatcher.reset();

    const QSize bounds = m_webView ? m_webView->size() : QSize();
    const bool takeover = m_expandWidth || m_pendingDeliberateReclaim;
    AttachRequest request;
    request.mode = takeover ? u"takeover"_s : u"mirror"_s;
    request.force = takeover;

    // Connecting shows only when the attach takes longer than a moment.
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_spinnerGate.scheduleConnecting([self, gen] {
        if (self && self->m_attachGeneration == gen && !self->m_attachmentInputReady &&
            !self->m_viewerExited)
            self->publishState(MacRealTermState::connecting());
    });

    if ((m_surfaceReselectPending && m_hasAttachedOnce) || m_reattachReveal) {
        m_reattachReveal = ReattachReveal{gen, takeover, std::nullopt, std::nullopt, false};
        setWebViewOpacity(0);
        if (m_appForeground)
            m_reattachRevealDeadline.arm(kReattachRevealTimeout, [self, gen] {
                if (self)
                    self->reattachRevealTimedOut(gen);
            });
    }

    const bool isExplicit = m_surfaceReselectPending || m_terminalModeEnterPending ||
                            m_pendingDeliberateReclaim;
    m_pendingDeliberateReclaim = false;
    m_hasAttachedOnce = true;
    m_surfaceReselectPending = false;
    m_terminalModeEnterPending = false;

    const std::pair<qint64, qint64> last =
        m_lastKnownGeometry.value_or(std::pair{kFallbackCols, kFallbackRows});
    bool measure = isExplicit && takeover && m_webView && !bounds.isEmpty();
    std::optional<std::pair<qint64, qint64>> cached;
    if (measure && instantSwitchEnabled())
        cached = MacTerminalGeometryCache::shared().geometry(bounds.width(), bounds.height(),
                                                            m_fontSize);
    if (cached) {
        terminalDiagLog(
            u"GEOMETRY_POLL gen=%1 durationMs=0.0 measured=true source=cache"_s.arg(gen));
        measure = false;
    }
    const bool awaitingTarget = !takeover || measure;
    armAtomicReveal(gen, awaitingTarget);
    request.isOpen = isExplicit;
    if (cached) {
        request.cols = cached->first;
        request.rows = cached->second;
        if (m_atomicReveal && m_atomicReveal->generation == gen)
            m_atomicReveal->target = *cached;
        if (m_reattachReveal && m_reattachReveal->generation == gen &&
            m_reattachReveal->requiresFit)
            m_reattachReveal->target = *cached;
        decideAttachMode(gen, wasMirror, request);
        return;
    }
    if (measure) {
        measureThenAttach(gen, wasMirror, request, bounds,
                          uptimeSeconds() + kGeometryProbeDeadline.count() / 1000.0);
        return;
    }
    request.cols = last.first;
    request.rows = last.second;
    decideAttachMode(gen, wasMirror, request);
}

void MacRealTerminalCoordinator::measureThenAttach(qint64 generation, bool wasMirror,
                                                   AttachRequest request, QSize bounds,
                                                   double deadline)
{
    if (m_torndown || m_attachGeneration != generation || !m_webView)
        return;
    const QString script =
        u"(() => {\n  if (window.__metricsSettledFlag !== true) return { ready: false };\n"
        u"  return { ready: true, geometry: window.__measureAttachGeometry ?\n"
        u"    window.__measureAttachGeometry("_s +
        QString::number(double(bounds.width()), 'f', 1) + u", "_s +
        QString::number(double(bounds.height()), 'f', 1) + u", "_s +
        QString::number(m_fontSize, 'f', 1) + u") : null };\n})()"_s;
    const QPointer<MacRealTerminalCoordinator> self(this);
    auto finish = [self, generation, wasMirror, request](std::optional<std::pair<qint64, qint64>> size) {
        if (!self)
            return;
        AttachRequest sized = request;
        const std::pair<qint64, qint64> used = size.value_or(std::pair{kFallbackCols, kFallbackRows});
        sized.cols = used.first;
        sized.rows = used.second;
        if (self->m_reattachReveal && self->m_reattachReveal->generation == generation &&
            self->m_reattachReveal->requiresFit && size &&
            self->m_reattachReveal->target != used) {
            self->m_reattachReveal->target = used;
            self->m_reattachReveal->paintToken.reset();
        }
        if (self->m_atomicReveal && self->m_atomicReveal->generation == generation &&
            !self->m_atomicReveal->revealed) {
            self->m_atomicReveal->target = used;
            self->m_atomicReveal->awaitingTarget = false;
            self->m_atomicReveal->paintToken.reset();
        }
        self->decideAttachMode(generation, wasMirror, sized);
    };
    m_webView->page()->runJavaScript(script, [self, generation, wasMirror, request, bounds,
                                              deadline, finish](const QVariant &reply) {
        if (!self || self->m_torndown || self->m_attachGeneration != generation)
            return;
        const QSize now = self->m_webView ? self->m_webView->size() : QSize();
        const bool beforeDeadline = uptimeSeconds() < deadline;
        auto retry = [&](QSize with) {
            QTimer::singleShot(kGeometryProbeRetry, self.data(),
                               [self, generation, wasMirror, request, with, deadline] {
                                   if (self)
                                       self->measureThenAttach(generation, wasMirror, request,
                                                               with, deadline);
                               });
        };
        if (now != bounds || bounds.isEmpty()) {
            if (beforeDeadline && !now.isEmpty())
                retry(now);
            else
                finish(std::nullopt);
            return;
        }
        const QVariantMap map = reply.toMap();
        if (reply.typeId() != QMetaType::QVariantMap) {
            finish(std::nullopt);
            return;
        }
        if (map.value(u"ready"_s).typeId() == QMetaType::Bool && map.value(u"ready"_s).toBool()) {
            const QVariantMap geometry = map.value(u"geometry"_s).toMap();
            const std::optional<qint64> cols = integerField(geometry, u"cols"_s);
            const std::optional<qint64> rows = integerField(geometry, u"rows"_s);
            if (cols && rows && *cols >= 1 && *rows >= 1) {
                if (instantSwitchEnabled())
                    MacTerminalGeometryCache::shared().record(*cols, *rows, bounds.width(),
                                                              bounds.height(), self->m_fontSize);
                finish(std::pair{*cols, *rows});
            } else
                finish(std::nullopt);
            return;
        }
        if (beforeDeadline)
            retry(bounds);
        else
            finish(std::nullopt);
    });
}

void MacRealTerminalCoordinator::decideAttachMode(qint64 generation, bool wasMirror,
                                                  AttachRequest request)
{
    if (generation != m_attachGeneration)
        return;
    m_mirrorHandoffGeneration =
        wasMirror && request.mode == u"takeover"_s ? std::optional(generation) : std::nullopt;
    m_lastRequestedAttachMode = request.mode;
    terminalDiagLog(u"MODE_DECISION gen=%1 widthPt=%2 computedCols=%3 computedRows=%4 branch=%5 "
                    u"isOpen=%6"_s.arg(generation)
                        .arg(m_webView ? double(m_webView->width()) : 0.0, 0, 'f', 1)
                        .arg(request.cols ? QString::number(*request.cols) : u"nil"_s)
                        .arg(request.rows ? QString::number(*request.rows) : u"nil"_s)
                        .arg(request.mode)
                        .arg(request.isOpen ? u"true"_s : u"false"_s));
    m_localUnavailableReason.reset();
    m_ownMachineRelayFallback = false;
    attachLocally(generation, request, 0);
}

std::shared_ptr<MacRealTerminalCoordinator::GuardedListener>
MacRealTerminalCoordinator::makeGuardedListener(qint64 generation)
{
    m_attachmentInputReady = false;
    m_attachmentTransportToken = QUuid::createUuid();
    rotateAttachmentInputToken();
    return std::make_shared<GuardedListener>(this, generation, m_attachmentTransportToken);
}

void MacRealTerminalCoordinator::attachLocally(qint64 generation, AttachRequest request,
                                               int attempt)
{
    if (generation != m_attachGeneration)
        return;
    m_listenerProxy = makeGuardedListener(generation);
    const QUuid token = m_attachmentTransportToken;
    AttachSpec spec;
    spec.paneId = m_paneId;
    spec.daemonId = m_daemonId;
    spec.mode = request.mode;
    spec.force = request.force;
    spec.cols = request.cols;
    spec.rows = request.rows;
    spec.isOpen = request.isOpen;
    spec.historyLimit = m_historyLimit;
    spec.tmuxEpoch = m_tmuxEpoch;
    spec.inboxManagerBinding = m_inboxManagerBinding;
    spec.listener = m_listenerProxy;
    fillOpenTrace(spec);
    const QPointer<MacRealTerminalCoordinator> self(this);
    spec.onUnavailable = [self, generation, token, attempt,
                          request](const LocalAttachUnavailableReason &reason) {
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, token, attempt, request, reason] {
                if (self)
                    self->handleLocalAttachUnavailable(generation, token, attempt, request,
                                                       reason);
            },
            Qt::QueuedConnection);
    };
    m_client = m_transportFactory ? m_transportFactory(spec) : nullptr;
    if (!m_client) {
        terminalDiagLog(u"ATTACH-NO-TRANSPORT pane="_s + m_paneId + u" gen="_s +
                        QString::number(generation));
        return;
    }
    m_toldViewVisible.reset();
    bindOwnerInput();
    m_client->connect();
}

void MacRealTerminalCoordinator::handleLocalAttachUnavailable(
    qint64 generation, QUuid token, int attempt, AttachRequest request,
    const LocalAttachUnavailableReason &reason)
{
    terminalDiagLog(u"LOCAL-ATTACH-UNAVAILABLE gen="_s + QString::number(generation) +
                    u" selfHealAttemptsUsed="_s + QString::number(attempt) + u" reason="_s +
                    reason.description());
    if (m_torndown || generation != m_attachGeneration || token != m_attachmentTransportToken)
        return;
    // A transport that reached READY heals like a first attach when it fails later.
    if (m_readyTransportToken == token)
        attempt = 0;
    m_localUnavailableReason = reason;
    using Kind = LocalAttachUnavailableReason::Kind;
    if (attempt >= kLocalRetries) {
        qCInfo(lcRealTerminal) << "local terminal-attach unavailable — falling back to relay";
        attachThroughRelay(generation, token, request);
        return;
    }
    if (reason.kind == Kind::ChannelDisconnected ||
        reason.kind == Kind::StreamClosedWithoutTerminalEnd) {
        qCInfo(lcRealTerminal).noquote()
            << u"local terminal-attach unavailable (transport dropped, daemon already known "
               u"reachable) — retrying the local attach directly, no readiness probe (attempt "
               u"%1/%2)"_s.arg(attempt + 1).arg(kLocalRetries);
        dropClient();
        attachLocally(generation, request, attempt + 1);
        return;
    }
    if (m_view.ensureDaemonRunning) {
        qCInfo(lcRealTerminal).noquote()
            << u"local terminal-attach unavailable — attempting daemon self-heal before falling "
               u"back (attempt %1/%2)"_s.arg(attempt + 1).arg(kLocalRetries);
        (void)selfHealThroughDaemon(generation, token, attempt, request);
        return;
    }
    qCInfo(lcRealTerminal) << "local terminal-attach unavailable — falling back to relay";
    attachThroughRelay(generation, token, request);
}

void MacRealTerminalCoordinator::attachThroughRelay(qint64 generation, QUuid token,
                                                    AttachRequest request)
{
    if (m_torndown || generation != m_attachGeneration || token != m_attachmentTransportToken)
        return;
    m_ownMachineRelayFallback = true;
    dropClient();
    m_listenerProxy = makeGuardedListener(generation);
    AttachSpec spec;
    spec.paneId = m_paneId;
    spec.daemonId = m_daemonId;
    spec.ownMachineRelay = true;
    spec.mode = request.mode;
    spec.force = request.force;
    spec.cols = request.cols;
    spec.rows = request.rows;
    spec.isOpen = request.isOpen;
    spec.historyLimit = m_historyLimit;
    spec.tmuxEpoch = m_tmuxEpoch;
    spec.inboxManagerBinding = m_inboxManagerBinding;
    spec.listener = m_listenerProxy;
    fillOpenTrace(spec);
    m_client = m_transportFactory ? m_transportFactory(spec) : nullptr;
    terminalDiagLog(u"RELAY-FALLBACK pane="_s + m_paneId + u" gen="_s +
                    QString::number(generation) + (m_client ? u""_s : u" no-relay"_s));
    if (!m_client) {
        // No relay to fall back to: the local failure is shown with its retry.
        m_ownMachineRelayFallback = false;
        const LocalAttachUnavailableReason reason =
            m_localUnavailableReason.value_or(LocalAttachUnavailableReason{});
        handleStreamError(reason.detail.isEmpty() ? reason.description() : reason.detail);
        return;
    }
    m_toldViewVisible.reset();
    bindOwnerInput();
    m_client->connect();
}

QString MacRealTerminalCoordinator::relayFallbackFailure(const QString &relayMessage) const
{
    using Kind = LocalAttachUnavailableReason::Kind;
    QString lead;
    if (!m_localUnavailableReason) {
        lead = u"This Mac's terminal couldn't attach through the local daemon (it may still be "
               u"starting up after a fresh install or restart, or need an update)"_s;
    } else if (m_localUnavailableReason->kind == Kind::StreamError) {
        lead = u"This Mac's terminal couldn't attach — the local daemon connection failed ("_s +
               m_localUnavailableReason->detail + u")"_s;
    } else if (m_localUnavailableReason->kind == Kind::ChannelDisconnected) {
        lead = u"This Mac's terminal disconnected while sending input ("_s +
               m_localUnavailableReason->detail + u")"_s;
    } else {
        lead = u"This Mac's terminal couldn't attach — the local daemon closed the connection "
               u"unexpectedly, without ending the session normally"_s;
    }
    return lead + u", and the relay fallback also failed ("_s + relayMessage +
           u"). Viewing this Mac's own terminals doesn't require pairing — give the daemon a "
           u"few seconds and try again; restart "_s +
           QString(BrivaneCore::BrandKit::displayName) +
           u" if it persists. Pairing is only needed to access this Mac from your phone."_s;
}

void MacRealTerminalCoordinator::rotateAttachmentInputToken()
{
    // The attachment-input registrar belongs to the composer; nothing is registered here yet.
}

// ---- stream events --------------------------------------------------------------------------

void MacRealTerminalCoordinator::initializePage(const Protocol::ReadyPayload &payload, qint64 gen)
{
    if (m_attachGeneration != gen || m_torndown)
        return;
    if (!m_tmuxEpoch)
        m_tmuxEpoch = payload.tmuxEpoch;
    if (m_viewerExited)
        return;
    if ((payload.viewerLeaseVersion == 1 && payload.role == u"follower"_s) ||
        payload.declinedTakeover(m_lastRequestedAttachMode)) {
        endSession(viewerTaken(payload.viewer));
        return;
    }
    setInputRefused(false, gen);
    m_viewerCanvasFrozen = false;
    m_attachmentInputReady = m_attached && payload.paneId == m_paneId;
    if (payload.mode == u"takeover"_s || payload.mode == u"owned"_s) {
        const QPointer<MacRealTerminalCoordinator> self(this);
        QTimer::singleShot(0, this, [self, gen, mode = payload.mode] {
            if (self && self->m_attachGeneration == gen && !self->m_viewerCanvasFrozen &&
                self->m_takeoverBridge && self->m_takeoverBridge->onAuthoritativeMode)
                self->m_takeoverBridge->onAuthoritativeMode(mode);
        });
    }
    m_lastKnownGeometry = std::pair{payload.cols, payload.rows};
    m_lastConfirmedMode = payload.mode;
    m_lastAttachFontSignature = std::pair{m_fontSize, m_fixedFontSize};
    const bool handoff = m_mirrorHandoffGeneration == gen;
    m_mirrorHandoffGeneration.reset();
    if (m_atomicReveal && m_atomicReveal->generation == gen && !m_atomicReveal->revealed &&
        m_atomicReveal->awaitingTarget && payload.cols > 0 && payload.rows > 0) {
        m_atomicReveal->target = {payload.cols, payload.rows};
        m_atomicReveal->awaitingTarget = false;
        m_atomicReveal->paintToken.reset();
    }

    Calls::InitArguments init;
    init.traceArmed = applyTapArmed();
    init.pageInstanceId = m_pageInstanceId;
    init.paneId = m_paneId;
    init.generation = gen;
    init.cols = payload.cols;
    init.rows = payload.rows;
    init.fontSize = m_fontSize;
    init.mode = payload.mode;
    init.fixedFontSize = m_fixedFontSize;
    init.historyLimit = m_historyLimit;
    init.accentHex = BrivaneUI::DesignTokens::Palette::accent.light.name();
    init.scrollSensitivity = m_scrollSensitivity;
    init.handoff = handoff;
    m_spinnerGate.markRendered();
    enqueueJavaScript(Calls::initialize(init), gen);
    armPaintAck(gen);
    enqueueJavaScript(QLatin1String(Calls::kArmFirstReadableFrame));
    if (!m_reattachReveal)
        publishState(MacRealTermState::ready(payload.cols, payload.rows, payload.mode));

    m_idleReopenGeneration.reset();
    m_readyTransportToken = m_attachmentTransportToken;
    m_banner.markConnected();
    OwnerInputActivityBridge::transportAttached(ownerViewId(), payload.attachmentEpoch);
    reportOwnerViewActivity();

    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (self)
            self->focusTerminalIfInteractive();
    });
}

void MacRealTerminalCoordinator::enqueueOutput(const QByteArray &bytes, qint64 gen)
{
    if (gen == m_attachGeneration && !bytes.isEmpty())
        m_banner.markConnected();
    if (gen == m_attachGeneration && !bytes.isEmpty() && m_lastKnownGeometry &&
        !m_attachmentInputReady) {
        // Output while the state still says connecting or reconnecting: the stream is live.
        m_spinnerGate.markRendered();
        publishState(MacRealTermState::ready(m_lastKnownGeometry->first,
                                             m_lastKnownGeometry->second, m_lastConfirmedMode));
    }
    MacTerminalOutputBatcher::Entry entry{bytes, gen, false, std::nullopt, std::nullopt,
                                          m_attachmentTransportToken};
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_scheduleJavaScriptEnqueue([self, entry] {
        if (self && !self->m_torndown)
            self->batchOutput(entry);
    });
}

void MacRealTerminalCoordinator::endSession(const Protocol::ExitPayload &payload)
{
    m_spinnerGate.stop();
    m_paintDeadline.cancel();
    m_reattachRevealDeadline.cancel();
    m_attachmentInputReady = false;
    const QString reason = payload.reason.value_or(u"session ended"_s);
    if (reason == u"superseded_by_reconnect"_s)
        return;
    const bool displaced = reason == Protocol::displacedInputIdleReason ||
                           reason == Protocol::displacedByOpenReason ||
                           reason == Protocol::displacedByOtherDeviceReason;
    if (displaced && m_takeoverBridge && m_takeoverBridge->onDisplaced) {
        watchDisplaced(payload);
        return;
    }
    m_banner.markOffline(reason);
    if (reason == u"viewer_taken"_s || reason == u"viewer_session_busy"_s ||
        reason == Protocol::displacedInputIdleReason || reason == Protocol::displacedByOpenReason ||
        reason == Protocol::displacedByOtherDeviceReason) {
        freezeViewer(payload);
        return;
    }
    if (reason == Protocol::paneDeletedReason || reason == Protocol::teamDeletedReason) {
        closeViewer(payload, reason);
        return;
    }
    if (reason == u"tmux_source_changed"_s || reason == u"pane_exited"_s ||
        reason == u"terminal_source_unavailable"_s) {
        m_viewerExited = true;
        publishState(MacRealTermState::ended(reason));
        return;
    }
    if (reason == u"terminal_stream_stalled"_s) {
        publishState(MacRealTermState::failed(kOutputStopped));
        return;
    }
    if (reason == Protocol::takeoverAvailableReason) {
        if (!m_viewerExited) {
            m_viewerExited = false;
            m_expandWidth = true;
            m_pendingDeliberateReclaim = false;
            if (m_attached)
                openSession();
        }
        return;
    }
    enqueueJavaScript(QLatin1String(Calls::kEndMirrorHandoff), m_attachGeneration);
    publishState(MacRealTermState::ended(reason));
}

void MacRealTerminalCoordinator::freezeViewer(const Protocol::ExitPayload &payload)
{
    if (m_viewerExited)
        return;
    m_viewerExited = true;
    m_viewerCanvasFrozen = true;
    ++m_attachGeneration;
    enqueueJavaScript(QLatin1String(Calls::kFreezeViewerCanvas));
    unbindOwnerInput(false);
    dropClient();
    reportViewerExit(payload);
}

void MacRealTerminalCoordinator::closeViewer(const Protocol::ExitPayload &payload,
                                             const QString &reason)
{
    if (m_viewerExited)
        return;
    m_viewerExited = true;
    ++m_attachGeneration;
    unbindOwnerInput(false);
    dropClient();
    reportViewerExit(payload);
    enqueueJavaScript(QLatin1String(Calls::kEndMirrorHandoff), m_attachGeneration);
    publishState(MacRealTermState::ended(reason));
}

void MacRealTerminalCoordinator::reportViewerExit(const Protocol::ExitPayload &payload)
{
    const qint64 generation = m_attachGeneration;
    const MacTerminalSurfaceIdentity identity{m_paneId, m_daemonId, std::nullopt};
    const QPointer<MacRealTerminalCoordinator> self(this);
    auto report = [self, generation, identity, payload] {
        if (self && !self->m_torndown && self->m_attachGeneration == generation &&
            self->m_takeoverBridge && self->m_takeoverBridge->onViewerExit)
            self->m_takeoverBridge->onViewerExit(payload, identity);
    };
    report();
}

void MacRealTerminalCoordinator::handleStreamError(const QString &message)
{
    m_banner.markOffline(message);
    m_spinnerGate.stop();
    m_reattachRevealDeadline.cancel();
    enqueueJavaScript(QLatin1String(Calls::kEndMirrorHandoff), m_attachGeneration);
    m_attachmentInputReady = false;
    publishState(MacRealTermState::failed(m_ownMachineRelayFallback ? relayFallbackFailure(message)
                                                                    : message));
}

void MacRealTerminalCoordinator::resizePage(qint64 cols, qint64 rows)
{
    enqueueJavaScript(Calls::resize(cols, rows));
    m_lastKnownGeometry = std::pair{cols, rows};
    if (!m_reattachReveal) {
        publishState(MacRealTermState::ready(cols, rows, m_lastConfirmedMode));
    } else if (m_reattachReveal->requiresFit) {
        if (m_reattachReveal->target == std::pair{cols, rows})
            armPaintAck(m_attachGeneration);
        else
            m_reattachReveal->paintToken.reset();
    }
    if (m_atomicReveal && !m_atomicReveal->revealed &&
        m_atomicReveal->generation == m_attachGeneration) {
        if (!m_atomicReveal->awaitingTarget && m_atomicReveal->target == std::pair{cols, rows} &&
            cols > 0 && rows > 0)
            armPaintAck(m_atomicReveal->generation);
        else
            m_atomicReveal->paintToken.reset();
    }
}

void MacRealTerminalCoordinator::handleNotice(const Protocol::NoticePayload &notice, qint64 gen,
                                              const std::function<bool()> &isCurrent)
{
    if (notice.kind == u"daemon_restarting"_s) {
        enqueueJavaScript(QLatin1String(Calls::kShowDaemonRestarting), gen);
    } else if (notice.kind == u"viewer-role"_s || notice.kind == u"viewer-queued"_s) {
        if (notice.reason == u"follower"_s && isCurrent())
            endSession(viewerTaken(notice.viewer));
    } else if (notice.kind == u"resize-refused"_s) {
        enqueueJavaScript(QLatin1String(Calls::kEndMirrorHandoff), gen);
    } else if (notice.kind == u"input-refused"_s) {
        setInputRefused(true, gen);
    } else if (notice.kind == u"input-written"_s) {
        setInputRefused(false, gen);
    }
}

void MacRealTerminalCoordinator::setInputRefused(bool refused, qint64 gen)
{
    const qint64 ticket = ++m_inputRefusedTicket;
    if (!refused) {
        if (m_view.onInputRefusedChange)
            m_view.onInputRefusedChange(false);
        return;
    }
    const QUuid token = m_attachmentTransportToken;
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(kInputRefusedDelay, this, [self, ticket, gen, token] {
        if (self && !self->m_torndown && self->m_inputRefusedTicket == ticket &&
            self->m_attachGeneration == gen && self->m_attachmentTransportToken == token &&
            self->m_view.onInputRefusedChange)
            self->m_view.onInputRefusedChange(true);
    });
}

void MacRealTerminalCoordinator::handleReconnecting(int attempt)
{
    m_spinnerGate.markReconnecting(attempt);
    m_attachmentInputReady = false;
    OwnerInputActivityBridge::transportLost(ownerViewId());
    OwnerInputActivityBridge::transportNotReady(ownerViewId());
    rotateAttachmentInputToken();
    // A first attempt shows only once the outage outlasts the grace period.
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_banner.noteReconnecting(attempt, [self](int shown) {
        if (!self || self->m_torndown)
            return;
        self->m_spinnerGate.markReconnecting(shown);
        self->publishState(MacRealTermState::reconnecting(shown));
    });
}

void MacRealTerminalCoordinator::watchDisplaced(const Protocol::ExitPayload &payload)
{
    // Another device has the pane: keep streaming it read-only under the takeover chrome.
    const bool elsewhere = payload.reason != Protocol::displacedByOpenReason;
    terminalDiagLog(u"DISPLACED pane=%1 reason=%2"_s.arg(m_paneId,
                                                         payload.reason.value_or(QString())));
    m_displacedMirror = true;
    m_expandWidth = false;
    m_pendingDeliberateReclaim = false;
    const std::optional<QDateTime> cooldownUntil =
        QDateTime::currentDateTimeUtc().addMSecs(kDisplacementCooldown.count());
    m_takeoverBridge->onDisplaced(elsewhere, cooldownUntil);
    if (m_attached)
        openSession();
}

void MacRealTerminalCoordinator::requestTakeover()
{
    if (m_torndown)
        return;
    m_displacedMirror = false;
    m_viewerExited = false;
    m_viewerCanvasFrozen = false;
    m_expandWidth = true;
    m_pendingDeliberateReclaim = true;
    if (m_attached)
        openSession();
}

void MacRealTerminalCoordinator::fillOpenTrace(AttachSpec &spec)
{
    const std::optional<BrivaneCore::TerminalOpenSample> current =
        BrivaneCore::TerminalOpenSample::forPane(m_paneId);
    if (current && (!m_openSample || m_openSample->openId != current->openId))
        m_openSample = current;
    if (m_openSample)
        spec.openTrace = MacTerminalOpenTrace::orderedOpenTraceFields(
            *m_openSample,
            m_attachRequests > 0 ? std::optional<QString>(u"reattach"_s) : std::nullopt);
    ++m_attachRequests;
    spec.priorAttachmentEpoch = OwnerInputActivityBridge::slotValue(ownerViewId());
}

void MacRealTerminalCoordinator::reportFirstReadable()
{
    if (!m_openSample || m_openSample->reported)
        return;
    m_openSample->reported = true;
    BrivaneCore::TerminalOpenSample::markReported(m_openSample->openId);
    if (m_client)
        m_client->sendOpenLatency(MacTerminalOpenTrace::firstReadableFrameReport(*m_openSample));
}

void MacRealTerminalCoordinator::traceSupersededFrame(const QString &name, qint64 frameGeneration,
                                                      qint64 bytes)
{
    if (!applyTapArmed())
        return;
    enqueueJavaScript(Calls::traceSupersededFrame(name, frameGeneration, m_attachGeneration, bytes));
}

// ---- page call queue ------------------------------------------------------------------------

void MacRealTerminalCoordinator::enqueueJavaScript(const QString &script,
                                                   std::optional<qint64> generation)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_scheduleJavaScriptEnqueue([self, script, generation] {
        if (self)
            self->applyPageWrites({PageWrite{script, generation, {}}});
    });
}

void MacRealTerminalCoordinator::enqueueAfterOutput(const QString &script)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_scheduleJavaScriptEnqueue([self, script] {
        if (!self)
            return;
        QList<PageWrite> writes = self->pendingWrites(self->m_outputBatcher.flush(uptimeSeconds()));
        writes.append(PageWrite{script, std::nullopt, {}});
        self->applyPageWrites(writes);
    });
}

QList<MacRealTerminalCoordinator::PageWrite>
MacRealTerminalCoordinator::pendingWrites(QList<MacTerminalOutputBatcher::Entry> entries)
{
    QList<PageWrite> writes;
    for (const MacTerminalOutputBatcher::Entry &entry :
         MacTerminalOutputBatcher::coalesce(std::move(entries))) {
        PageWrite write{Calls::write(entry.data, entry.sourceGeneration, entry.nativeSuperseded,
                                     entry.inputSequence, entry.perfSequence),
                        entry.sourceGeneration,
                        {},
                        entry.data.size()};
        if (!entry.nativeSuperseded) {
            const QPointer<MacRealTerminalCoordinator> self(this);
            write.completion = [self, token = entry.transportToken,
                                generation = entry.sourceGeneration] {
                if (self && !self->m_torndown && self->m_attachmentTransportToken == token &&
                    self->m_attachGeneration == generation && self->m_view.onInputRefusedChange)
                    self->m_view.onInputRefusedChange(false);
            };
        }
        writes.append(std::move(write));
    }
    return writes;
}

void MacRealTerminalCoordinator::applyPageWrites(const QList<PageWrite> &writes)
{
    if (m_torndown || writes.isEmpty())
        return;
    const qsizetype before = m_jsCoalescer.pending.size();
    bool kept = false;
    for (const PageWrite &write : writes) {
        if (write.generation && *write.generation != m_attachGeneration)
            continue;
        if (write.completion)
            write.completion();
        if (write.outputBytes > 0) {
            if (m_pageOutputGeneration != m_attachGeneration) {
                m_pageOutputGeneration = m_attachGeneration;
                m_pageOutputInFlight = 0;
            }
            m_pageOutputInFlight += write.outputBytes;
        }
        m_jsCoalescer.enqueue(write.script, write.generation, m_attachGeneration);
        kept = true;
    }
    if (!kept)
        return;
    if (before == 0 && m_jsCoalescer.isForeground && !m_coalesceFlushScheduled &&
        fastFirstWriteEnabled())
        flushCoalescer();
    scheduleCoalescerFlush();
    if (!m_jsWatchdogArmed && !m_jsCoalescer.pending.isEmpty()) {
        m_jsWatchdogArmed = true;
        armJavaScriptWatchdog();
    }
}

void MacRealTerminalCoordinator::flushCoalescer()
{
    m_coalesceFlushScheduled = false;
    if (m_torndown)
        return;
    const JSWriteCoalescer::Flush flush = m_jsCoalescer.takeFlush(m_attachGeneration);
    if (std::holds_alternative<JSWriteCoalescer::Lost>(flush)) {
        if (m_client)
            m_client->reattach();
    } else if (const auto *scripts = std::get_if<JSWriteCoalescer::Scripts>(&flush)) {
        evaluateScripts(scripts->scripts);
    }
}

void MacRealTerminalCoordinator::scheduleCoalescerFlush()
{
    if (!m_jsCoalescer.isForeground || m_coalesceFlushScheduled)
        return;
    m_coalesceFlushScheduled = true;
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->flushCoalescer();
    });
}

void MacRealTerminalCoordinator::armJavaScriptWatchdog()
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(kWatchdogInterval, this, [self] {
        if (!self || self->m_torndown)
            return;
        self->m_jsWatchdogArmed = false;
        if (self->m_jsCoalescer.pending.isEmpty())
            return;
        self->flushCoalescer();
        if (!self->m_jsCoalescer.pending.isEmpty() && !self->m_jsWatchdogArmed) {
            self->m_jsWatchdogArmed = true;
            self->armJavaScriptWatchdog();
        }
    });
}

void MacRealTerminalCoordinator::evaluateScripts(const QStringList &scripts)
{
    if (m_torndown || !m_webView || scripts.isEmpty())
        return;
    std::optional<QString> paintArm;
    if (m_paintArmInFlight && scripts.contains(Calls::armPaintAck(*m_paintArmInFlight)))
        paintArm = m_paintArmInFlight;
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_webView->page()->runJavaScript(scripts.join(u'\n'), [self, paintArm](const QVariant &) {
        if (!self || self->m_torndown)
            return;
        self->m_lastPageProgress = uptimeSeconds();
        if (paintArm)
            self->paintArmEvaluated(*paintArm);
    });
}

void MacRealTerminalCoordinator::batchOutput(MacTerminalOutputBatcher::Entry entry)
{
    const MacTerminalOutputBatcher::Decision decision =
        m_outputBatcher.enqueue(std::move(entry), uptimeSeconds());
    if (std::holds_alternative<MacTerminalOutputBatcher::FlushNow>(decision)) {
        releaseHeldOutput();
        return;
    }
    const auto &wait = std::get<MacTerminalOutputBatcher::Wait>(decision);
    if (wait.schedule)
        scheduleDelayedFlush(wait.delay);
}

void MacRealTerminalCoordinator::scheduleDelayedFlush(double delay)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(std::max(1, int(std::ceil(delay * 1000))), Qt::PreciseTimer, this,
                       [self] {
                           if (!self || self->m_torndown)
                               return;
                           // Past the window, the page's next report writes what is held.
                           if (self->pageOutputRoom() <
                               self->m_outputBatcher.bufferedBytes()) {
                               self->releaseHeldOutput();
                               return;
                           }
                           MacTerminalOutputBatcher::DueFlush due =
                               self->m_outputBatcher.flushIfDue(uptimeSeconds());
                           if (!due.flushed) {
                               self->scheduleDelayedFlush(due.delay);
                               return;
                           }
                           const QList<PageWrite> writes =
                               self->pendingWrites(std::move(due.entries));
                           if (!writes.isEmpty())
                               self->applyPageWrites(writes);
                       });
}

qint64 MacRealTerminalCoordinator::pageOutputInFlight() const
{
    return m_pageOutputGeneration == m_attachGeneration ? m_pageOutputInFlight : 0;
}

qint64 MacRealTerminalCoordinator::pageOutputRoom() const
{
    return std::max<qint64>(0, kPageOutputWindow - pageOutputInFlight());
}

void MacRealTerminalCoordinator::releaseHeldOutput()
{
    const qint64 room = pageOutputRoom();
    if (room == 0 || m_outputBatcher.bufferedBytes() == 0)
        return;
    const QList<PageWrite> writes =
        pendingWrites(m_outputBatcher.flushAtMost(room, uptimeSeconds()));
    if (!writes.isEmpty())
        applyPageWrites(writes);
}

void MacRealTerminalCoordinator::handleOutputConsumed(qint64 generation, qint64 bytes)
{
    // A report is an answer: the page is running.
    m_lastPageProgress = uptimeSeconds();
    if (generation != m_pageOutputGeneration || generation != m_attachGeneration || bytes <= 0)
        return;
    m_pageOutputInFlight = std::max<qint64>(0, m_pageOutputInFlight - bytes);
    releaseHeldOutput();
}

// ---- paint, reveal and state ------------------------------------------------------------------

void MacRealTerminalCoordinator::armPaintAck(qint64 generation)
{
    const QUuid transport = m_attachmentTransportToken;
    const QString token = m_paintDeadline.arm(kPaintTimeout, {});
    m_paintDeadline.restart(token, kPaintTimeout, paintTimeoutHandler(generation, transport, token));
    m_paintArmInFlight = token;
    if (m_lastKnownGeometry) {
        if (m_atomicReveal && !m_atomicReveal->revealed && m_atomicReveal->generation == generation) {
            m_atomicReveal->paintToken =
                !m_atomicReveal->awaitingTarget && m_atomicReveal->target == *m_lastKnownGeometry
                    ? std::optional(token)
                    : std::nullopt;
        }
        if (m_reattachReveal && m_reattachReveal->generation == generation) {
            m_reattachReveal->paintToken =
                !m_reattachReveal->requiresFit || m_reattachReveal->target == m_lastKnownGeometry
                    ? std::optional(token)
                    : std::nullopt;
        }
    }
    enqueueJavaScript(Calls::armPaintAck(token), generation);
}

std::function<void()> MacRealTerminalCoordinator::paintTimeoutHandler(qint64 generation,
                                                                      QUuid transport,
                                                                      const QString &token)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    return [self, generation, transport, token] {
        if (self)
            self->paintTimedOut(generation, transport, token);
    };
}

void MacRealTerminalCoordinator::paintArmEvaluated(const QString &token)
{
    if (m_paintArmInFlight != token)
        return;
    m_paintArmInFlight.reset();
    // The page has the request now: its paint is due within the time-out from here.
    m_paintDeadline.restart(token, kPaintTimeout,
                            paintTimeoutHandler(m_attachGeneration, m_attachmentTransportToken,
                                                token));
}

void MacRealTerminalCoordinator::paintTimedOut(qint64 generation, QUuid transport,
                                               const QString &token)
{
    if (m_torndown || !m_attached || !m_isActive || !m_appForeground ||
        m_attachGeneration != generation || m_attachmentTransportToken != transport)
        return;
    if (m_paintArmInFlight == token) {
        // The request still waits behind earlier page calls. A page that keeps answering them
        // is busy, not stuck: the wait counts from its last answer.
        const double idle = uptimeSeconds() - m_lastPageProgress;
        const double timeout = double(kPaintTimeout.count()) / 1000.0;
        if (idle < timeout) {
            const auto remaining = std::chrono::milliseconds(
                std::max<qint64>(1, qint64(std::ceil((timeout - idle) * 1000))));
            terminalDiagLog(u"PAINT_ACK_WAIT_EXTENDED gen="_s + QString::number(generation) +
                            u" pageIdleMs="_s + QString::number(qint64(idle * 1000)));
            m_paintDeadline.restart(token, remaining,
                                    paintTimeoutHandler(generation, transport, token));
            return;
        }
    }
    m_paintArmInFlight.reset();
    if (m_paintRecoveryAttempted) {
        qCWarning(lcRealTerminal) << "terminal page did not paint again — giving up";
        ++m_attachGeneration;
        dropClient();
        m_attachmentInputReady = false;
        publishState(MacRealTermState::failed(kDidNotRender));
        return;
    }
    m_paintRecoveryAttempted = true;
    reloadPage(PageReload::PaintMissed);
    publishState(MacRealTermState::failed(kDidNotRenderReloading));
}

void MacRealTerminalCoordinator::handlePaintAck(const QString &token)
{
    if (!m_paintDeadline.acknowledge(token))
        return;
    m_paintRecoveryAttempted = false;
    if (m_atomicReveal && !m_atomicReveal->revealed &&
        m_atomicReveal->generation == m_attachGeneration) {
        if (!m_lastKnownGeometry)
            return;
        if (!m_atomicReveal->paintToken || *m_atomicReveal->paintToken != token ||
            m_atomicReveal->awaitingTarget || m_atomicReveal->target != *m_lastKnownGeometry)
            return;
        m_atomicReveal->revealed = true;
        finishAtomicReveal(false);
        publishState(MacRealTermState::ready(m_lastKnownGeometry->first,
                                             m_lastKnownGeometry->second, m_lastConfirmedMode));
    }
    if (m_view.onFirstPaint)
        m_view.onFirstPaint();
    if (m_reattachReveal && m_lastKnownGeometry &&
        m_reattachReveal->generation == m_attachGeneration && m_reattachReveal->paintToken) {
        if (*m_reattachReveal->paintToken != token)
            return;
        if (m_reattachReveal->requiresFit && m_reattachReveal->target != m_lastKnownGeometry)
            return;
        completeReattachReveal();
        publishState(MacRealTermState::ready(m_lastKnownGeometry->first,
                                             m_lastKnownGeometry->second, m_lastConfirmedMode));
    } else if (!m_reattachReveal) {
        setWebViewOpacity(1);
    }
}

void MacRealTerminalCoordinator::armAtomicReveal(qint64 generation, bool awaitingTarget)
{
    if (m_reattachReveal)
        return;
    std::pair<qint64, qint64> target{0, 0};
    if (!awaitingTarget) {
        target = m_lastKnownGeometry.value_or(std::pair{kFallbackCols, kFallbackRows});
        if (target.first < 1 || target.second < 1)
            return;
    }
    AtomicReveal reveal{generation, target, awaitingTarget, std::nullopt, false};
    if (!awaitingTarget && m_lastKnownGeometry && *m_lastKnownGeometry == target)
        reveal.revealed = true;
    m_atomicReveal = reveal;
    setAtomicRevealVeiled(!reveal.revealed);
    if (reveal.revealed) {
        m_atomicRevealDeadline.cancel();
        return;
    }
    const QPointer<MacRealTerminalCoordinator> self(this);
    m_atomicRevealDeadline.arm(kAtomicRevealTimeout, [self, generation] {
        if (!self || self->m_torndown || !self->m_atomicReveal ||
            self->m_atomicReveal->generation != generation ||
            self->m_attachGeneration != generation)
            return;
        self->m_atomicReveal->revealed = true;
        self->finishAtomicReveal(true);
    });
}

void MacRealTerminalCoordinator::finishAtomicReveal(bool notifyFirstPaint)
{
    m_atomicRevealDeadline.cancel();
    if (!m_atomicReveal)
        return;
    if (applyTapArmed())
        terminalDiagLog(u"atomic-reveal gen="_s + QString::number(m_atomicReveal->generation));
    m_atomicReveal.reset();
    setAtomicRevealVeiled(false);
    if (notifyFirstPaint && m_lastKnownGeometry && m_view.onFirstPaint)
        m_view.onFirstPaint();
}

void MacRealTerminalCoordinator::setAtomicRevealVeiled(bool veiled)
{
    if (m_atomicRevealVeiled == veiled)
        return;
    m_atomicRevealVeiled = veiled;
    if (m_view.onAtomicRevealChange)
        m_view.onAtomicRevealChange(veiled);
}

void MacRealTerminalCoordinator::reattachRevealTimedOut(qint64 generation)
{
    if (!m_reattachReveal || m_reattachReveal->generation != generation ||
        m_attachGeneration != generation || !m_isActive || m_torndown)
        return;
    m_reattachReveal->timedOut = true;
    publishState(MacRealTermState::failed(kDidNotRender));
}

void MacRealTerminalCoordinator::completeReattachReveal()
{
    if (!m_reattachReveal)
        return;
    m_reattachReveal.reset();
    m_reattachRevealDeadline.cancel();
    setWebViewOpacity(1);
}

void MacRealTerminalCoordinator::reloadPage(PageReload cause)
{
    const std::optional<QUrl> url = terminalPageURL();
    if (!m_webView || !url)
        return;
    switch (cause) {
    case PageReload::PaintMissed:
        qCWarning(lcRealTerminal).noquote()
            << u"terminal page did not paint within %1 ms of its paint request — reloading "
               u"terminal.html and reattaching"_s.arg(kPaintTimeout.count());
        break;
    case PageReload::PageProcessEnded:
        qCCritical(lcRealTerminal) << "WebContent process terminated — reloading terminal.html "
                                      "and reattaching";
        break;
    case PageReload::Retry:
        qCInfo(lcRealTerminal) << "terminal page not loaded at retry — reloading terminal.html "
                                  "and reattaching";
        break;
    }
    m_pageLoaded = false;
    m_pageProcessEnded = false;
    m_paintArmInFlight.reset();
    m_appearanceApplied.reset();
    if (m_reattachReveal && m_reattachReveal->requiresFit)
        m_surfaceReselectPending = true;
    if (m_attached) {
        m_attached = false;
        m_attachmentInputReady = false;
        rotateAttachmentInputToken();
        ++m_attachGeneration;
        unbindOwnerInput(true);
        dropClient();
        resetComposition();
    }
    m_webView->load(*url);
}

void MacRealTerminalCoordinator::pageProcessTerminated(int status, int exitCode)
{
    if (m_torndown)
        return;
    terminalDiagLog(u"WEB_CONTENT_TERMINATED status=%1 exitCode=%2 "_s.arg(status).arg(exitCode) +
                    webViewGeometryDescription(m_webView.data()));
    if (idleReturnRecoveryEnabled() && m_isActive) {
        reloadPage(PageReload::PageProcessEnded);
        return;
    }
    qCCritical(lcRealTerminal) << "WebContent process terminated — the page loads again when the "
                                  "terminal is shown or retried";
    // Nothing is attached to a dead page: the next activation or retry loads it first.
    m_pageLoaded = false;
    m_pageProcessEnded = true;
    if (m_attached) {
        m_attached = false;
        m_attachmentInputReady = false;
        ++m_attachGeneration;
        dropClient();
        resetComposition();
    }
}

void MacRealTerminalCoordinator::publishState(const MacRealTermState &state)
{
    const qint64 generation = m_attachGeneration;
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self, state, generation] {
        if (self && !self->m_torndown && self->m_attachGeneration == generation &&
            self->m_view.onState)
            self->m_view.onState(state);
    });
}

void MacRealTerminalCoordinator::retryAttach()
{
    if (m_torndown)
        return;
    m_paintRecoveryAttempted = false;
    if (!m_pageLoaded) {
        reloadPage(PageReload::Retry);
        return;
    }
    if (m_attached) {
        if (m_reattachReveal && m_reattachReveal->requiresFit)
            m_surfaceReselectPending = true;
        openSession();
        return;
    }
    activityUpdate();
}

// ---- page messages ----------------------------------------------------------------------------

void MacRealTerminalCoordinator::handleScriptMessage(const QVariantMap &body)
{
    if (m_torndown || body.isEmpty())
        return;
    const std::optional<QString> kind = stringField(body, u"e"_s);
    if (!kind)
        return;
    const QString &e = *kind;
    const QPointer<MacRealTerminalCoordinator> self(this);
    auto later = [this, self](auto work) {
        QTimer::singleShot(0, this, [self, work] {
            if (self && !self->m_torndown)
                work();
        });
    };

    if (e == u"input"_s || e == u"inputBytes"_s) {
        const std::optional<QString> data = stringField(body, u"data"_s);
        if (!data)
            return;
        QByteArray bytes;
        if (e == u"input"_s) {
            bytes = data->toUtf8();
        } else {
            auto decoded = QByteArray::fromBase64Encoding(data->toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return;
            bytes = *decoded;
        }
        sendInputBytes(bytes, boolField(body, u"wheel"_s).value_or(false));
    } else if (e == u"wheel"_s) {
        const std::optional<QString> data = stringField(body, u"data"_s);
        if (data && wheelGate() && m_client)
            m_client->sendWheel(data->toUtf8());
    } else if (e == u"scrollState"_s) {
        if (m_view.onScrollStateChange) {
            m_view.onScrollStateChange(TerminalScrollState{
                boolField(body, u"atBottom"_s).value_or(true),
                std::max<qint64>(0, integerField(body, u"linesAbove"_s).value_or(0)),
                boolField(body, u"alternate"_s).value_or(false),
                boolField(body, u"mouseReporting"_s).value_or(false)});
        }
    } else if (e == u"pageLoaded"_s) {
        handlePageLoaded(stringField(body, u"context"_s).value_or(u"unknown"_s));
    } else if (e == u"terminalPaintAck"_s) {
        if (const std::optional<QString> token = stringField(body, u"token"_s))
            handlePaintAck(*token);
    } else if (e == u"outputConsumed"_s) {
        const std::optional<qint64> generation = integerField(body, u"generation"_s);
        const std::optional<qint64> bytes = integerField(body, u"bytes"_s);
        if (generation && bytes)
            handleOutputConsumed(*generation, *bytes);
    } else if (e == u"firstReadableFrame"_s) {
        reportFirstReadable();
        MacTerminalPagePool::shared().scheduleRefill();
    } else if (e == u"openUrl"_s) {
        if (const std::optional<QUrl> link = externalLinkFromPage(body.value(u"url"_s)))
            openExternalURL(*link);
    } else if (e == u"copyMode"_s) {
        const bool active = boolField(body, u"active"_s).value_or(false);
        later([this, active] {
            if (m_view.onCopyModeEvent)
                m_view.onCopyModeEvent(active);
        });
    } else if (e == u"widthGrow"_s) {
        later([this] {
            if (m_isActive && m_appForeground && !m_viewerExited && m_client)
                m_client->reattach();
        });
    } else if (e == u"requestOlderHistory"_s) {
        later([this] {
            if (m_client)
                m_client->sendHistoryMore();
        });
    } else if (e == u"viewportResize"_s) {
        const std::optional<qint64> cols = integerField(body, u"cols"_s);
        const std::optional<qint64> rows = integerField(body, u"rows"_s);
        if (cols && rows)
            handleViewportResize(*cols, *rows);
    } else if (e == u"cursorKeyMode"_s) {
        const bool active = boolField(body, u"active"_s).value_or(false);
        later([this, active] { m_applicationCursorKeys = active; });
    } else if (e == u"bracketedPasteMode"_s) {
        const bool active = boolField(body, u"active"_s).value_or(false);
        later([this, active] { m_bracketedPasteMode = active; });
    } else if (e == u"applyTap"_s) {
        if (const std::optional<QString> line = stringField(body, u"line"_s))
            appendApplyTapLine(*line);
    } else if (e == u"contentParity"_s) {
        if (const std::optional<QString> payload = stringField(body, u"payload"_s); payload && m_client)
            m_client->sendContentParity(*payload);
    } else if (e == u"compositionBoundary"_s || e == u"imeCommit"_s) {
        handleCompositionMessage(e, body);
    } else if (e == u"ownerInputActivity"_s) {
        if (stringField(body, u"kind"_s) == u"html_input"_s && inputGate())
            OwnerInputActivityBridge::report(ownerViewId(), u"html_input"_s);
    } else if (e == u"imeDiag"_s) {
        if (!terminalDiagVerboseEnabled())
            return;
        if (const std::optional<QString> line = stringField(body, u"line"_s))
            fenceDiagLog(*line);
    }
    // "terminalPerf", "ready", "surfaceRepaint", "renderAnomaly" (relay only) and
    // "copySelection" have no effect here yet.
}

void MacRealTerminalCoordinator::sendInputBytes(const QByteArray &bytes, bool wheel)
{
    if (!(wheel ? wheelGate() : inputGate()))
        return;
    m_outputBatcher.setAwaitingKeystrokeEcho();
    if (m_client)
        m_client->sendInput(bytes);
}

void MacRealTerminalCoordinator::handlePageLoaded(const QString &context)
{
    terminalDiagLog(u"DOCUMENT_CONTEXT context="_s + context + u" accepted="_s +
                    (m_pageLoaded ? u"false"_s : u"true"_s));
    if (m_pageLoaded)
        return;
    m_pageLoaded = true;
    m_appearanceApplied = m_appearanceDesired;
    evaluateAppearance();
    m_reportedPageVisible = true;
    activityUpdate();
}

void MacRealTerminalCoordinator::handleViewportResize(qint64 cols, qint64 rows)
{
    const qint64 generation = m_attachGeneration;
    // The page measured its own fit: the next open at these bounds can start at it.
    if (instantSwitchEnabled() && m_webView)
        MacTerminalGeometryCache::shared().record(cols, rows, m_webView->width(),
                                                  m_webView->height(), m_fontSize);
    if (isInteractive() && m_attachmentInputReady && m_reattachReveal &&
        m_reattachReveal->requiresFit &&
        m_reattachReveal->target != std::pair{cols, rows}) {
        m_reattachReveal->target = std::pair{cols, rows};
        m_reattachReveal->paintToken.reset();
    }
    const QPointer<MacRealTerminalCoordinator> self(this);
    QTimer::singleShot(0, this, [self, generation, cols, rows] {
        if (self && self->isInteractive() && self->m_attachGeneration == generation &&
            self->m_client)
            self->m_client->sendResize(cols, rows);
    });
}

} // namespace VaskelDesktop

#include "moc_MacRealTerminalCoordinator.cpp"
