#pragma once

#include "Terminal/JSWriteCoalescer.h"
#include "Terminal/LocalTerminalMirrorClient.h"
#include "Terminal/MacRealTerminalWebView.h"
#include "Terminal/MacTerminalOutputBatcher.h"
#include "Terminal/MacTerminalConnectionBanner.h"
#include "Terminal/MacTerminalSpinnerTimingGate.h"
#include "Terminal/TerminalPaintDeadline.h"
#include "Terminal/TerminalKeystrokePipeline.h"

#include <BrivaneCore/TerminalOpenSample.h>
#include <BrivaneCore/TerminalTransport.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWindow>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace HostPlatform {
class InputMethodSource;
class SystemWake;
}

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

class MainWindowForegroundTracker;
class PreparedTerminalPageBridge;
class RawTerminalCaptureWebView;

/// The hub of one live terminal view: it owns the page it shows, the transport of the pane's
/// stream, the attach generation and every piece of live-terminal state. The host drives it
/// through `makeView`, `updateView` (after every change of the view value) and `dismantleView`.
/// Every attach gets a new generation and every transport a new token; stream events, page
/// calls and deferred steps of an older attach do nothing. Main thread only: transport events
/// are brought here before they touch the coordinator.
class MacRealTerminalCoordinator : public QObject
{
    Q_OBJECT

public:
    /// What a new transport is built from.
    struct AttachSpec
    {
        QString paneId;
        std::optional<qint64> daemonId;
        /// This machine's pane through the relay, after the local attach failed.
        bool ownMachineRelay = false;
        QString mode;
        bool force = false;
        std::optional<qint64> cols;
        std::optional<qint64> rows;
        bool isOpen = false;
        qint64 historyLimit = 0;
        std::optional<QString> tmuxEpoch;
        std::optional<QString> inboxManagerBinding;
        /// The open-trace fields of this attach, in order; empty without an open sample.
        QList<std::pair<QString, QString>> openTrace;
        /// The attachment epoch of the view's previous stream.
        std::optional<QString> priorAttachmentEpoch;
        std::weak_ptr<BrivaneCore::TerminalMirrorListener> listener;
        std::function<void(const LocalAttachUnavailableReason &reason)> onUnavailable;
    };
    /// Builds the transport of an attach; null when none can be made (a remote pane without a
    /// relay transport).
    using TransportFactory =
        std::function<std::shared_ptr<BrivaneCore::TerminalTransportClient>(const AttachSpec &spec)>;

    static constexpr std::chrono::milliseconds kPaintTimeout{3000};
    static constexpr std::chrono::milliseconds kReattachRevealTimeout{3000};
    static constexpr std::chrono::milliseconds kAtomicRevealTimeout{300};
    static constexpr std::chrono::milliseconds kWatchdogInterval{1000};
    static constexpr std::chrono::milliseconds kInputRefusedDelay{2000};
    static constexpr std::chrono::milliseconds kRefitDelay{300};
    static constexpr std::chrono::milliseconds kGeometryProbeDeadline{3000};
    static constexpr std::chrono::milliseconds kGeometryProbeRetry{10};
    /// Output bytes of the current attach the page may hold unparsed (one held chunk more at
    /// most); the batcher keeps the rest until the page reports what it parsed.
    static constexpr qint64 kPageOutputWindow = 4 << 20;
    /// How long after a displacement this device may take the pane back.
    static constexpr std::chrono::milliseconds kDisplacementCooldown{5000};
    static constexpr qint64 kFallbackCols = 80;
    static constexpr qint64 kFallbackRows = 24;
    /// Local retries after the first local attach before the relay takes over.
    static constexpr int kLocalRetries = 2;

    inline static const QString kAssetsMissing =
        QStringLiteral("Terminal assets missing from the app bundle.");
    inline static const QString kSelectSinglePane =
        QStringLiteral("Select a single terminal pane.");
    inline static const QString kDidNotRender = QStringLiteral("Terminal did not render.");
    inline static const QString kDidNotRenderReloading =
        QStringLiteral("Terminal did not render. Reloading\u2026");
    inline static const QString kOutputStopped =
        QStringLiteral("Terminal output stopped. Retry the terminal connection.");

    /// Why the page is loaded again.
    enum class PageReload { PaintMissed, PageProcessEnded, Retry };

    /// Whether a dead page, a return from hiding, reactivation and wake recover the terminal:
    /// off when VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY is "0", "false" or "off", on for any
    /// other value; unset, the Boolean "plimsor.macTerminalIdleReturnRecoveryEnabled", on when
    /// absent. Read at each use.
    static bool idleReturnRecoveryEnabled();

    /// Takes the inputs of `view` that a coordinator keeps for its life.
    explicit MacRealTerminalCoordinator(const MacRealTerminalWebView &view,
                                        QObject *parent = nullptr);
    ~MacRealTerminalCoordinator() override;

    /// Replaces how transports are made (tests; the relay). The default attaches through the
    /// local daemon's control socket.
    void setTransportFactory(TransportFactory factory) { m_transportFactory = std::move(factory); }
    /// Where the web view learns whether an input method is armed (tests; by default the
    /// session's IBus or Fcitx5 through `sharedInputMethodSource`).
    void setInputMethodSource(HostPlatform::InputMethodSource *source);
    /// Where the idle return learns whether the main window is hidden and when the machine
    /// woke (tests); by default the application's tracker and the login manager. Before
    /// `makeView`; null for none.
    void setIdleReturnSources(MainWindowForegroundTracker *tracker, HostPlatform::SystemWake *wake);
    /// Builds a local transport on `control`.
    static TransportFactory localTransportFactory(ControlPlaneCore::ControlPlaneClient control);
    /// Attaches another machine's pane (one with a daemon id), and this machine's pane once its
    /// local attach failed, through `relay`'s terminal socket; this machine's panes otherwise
    /// through `local`.
    static TransportFactory relayTransportFactory(
        std::shared_ptr<RelayClientCore::RelayClient> relay, TransportFactory local);

    /// Takes a page from the pool and adopts it; the caller owns the returned view. Once.
    std::unique_ptr<RawTerminalCaptureWebView> makeView(const MacRealTerminalWebView &view);
    void updateView(const MacRealTerminalWebView &view);
    /// Ends everything for good and blanks the page.
    void dismantleView();

    /// A page message (main thread), from the adopted page's bridge.
    void handleScriptMessage(const QVariantMap &body);
    /// The surface's retry action.
    void retryAttach();

    // Read-only state, for the surface and for tests.
    qint64 attachGeneration() const { return m_attachGeneration; }
    bool isAttached() const { return m_attached; }
    bool pageLoaded() const { return m_pageLoaded; }
    /// The appearance script last handed to the page; absent while none has been.
    const std::optional<QString> &appliedAppearance() const { return m_appearanceApplied; }
    /// How often the appearance script was handed to the page.
    int appearanceEvaluations() const { return m_appearanceEvaluations; }
    bool viewerExited() const { return m_viewerExited; }
    bool attachmentInputReady() const { return m_attachmentInputReady; }
    /// This machine's pane is served through the relay.
    bool ownMachineRelayFallback() const { return m_ownMachineRelayFallback; }
    bool isTornDown() const { return m_torndown; }
    QString lastConfirmedMode() const { return m_lastConfirmedMode; }
    const MacTerminalConnectionBanner &connectionBanner() const { return m_banner; }
    /// Another device holds the pane: the view streams it read-only until a take-over.
    bool displacedMirror() const { return m_displacedMirror; }
    /// Attach requests built so far (each reattach counts).
    qint64 attachRequests() const { return m_attachRequests; }
    /// The pane is back for this device: the next attach takes it over.
    void requestTakeover();
    std::optional<std::pair<qint64, qint64>> lastKnownGeometry() const { return m_lastKnownGeometry; }
    std::optional<QString> tmuxEpoch() const { return m_tmuxEpoch; }
    /// The key of this view's slot in the owner-input bridge.
    QString ownerViewId() const;
    /// The view is the one the user looks at: active, in the application's active, visible,
    /// exposed and not minimized window.
    bool ownerViewActive() const;
    qint64 activationRefreshes() const { return m_activationRefreshes; }
    /// A paint request is out and neither answered nor timed out.
    bool paintAckPending() const { return m_paintDeadline.isArmed(); }
    /// Output bytes of the current attach written to the page and not yet parsed there.
    qint64 pageOutputInFlight() const;
    /// Output bytes the batcher holds for the page.
    qint64 heldOutputBytes() const { return m_outputBatcher.bufferedBytes(); }
    bool applicationCursorKeys() const { return m_applicationCursorKeys; }
    RawTerminalCaptureWebView *webView() const;
    const JSWriteCoalescer &jsCoalescer() const { return m_jsCoalescer; }
    /// Replaces how page calls are handed to the queue (default: the next event-loop turn).
    void setScheduleJavaScriptEnqueue(std::function<void(std::function<void()>)> schedule)
    {
        m_scheduleJavaScriptEnqueue = std::move(schedule);
    }

    /// Queues a page call; with `generation`, it is dropped unless that generation is current
    /// when it enters and when it is flushed.
    void enqueueJavaScript(const QString &script, std::optional<qint64> generation = std::nullopt);
    /// Queues a page call behind all output the batcher holds now.
    void enqueueAfterOutput(const QString &script);

    /// Typed input: a key press routed to the encoder; its bytes, written or not.
    std::optional<QByteArray> handleKeyDown(QKeyEvent *event);
    const TerminalKeystrokePipeline &keystrokes() const { return *m_keystrokes; }
    /// Copies the page's selection to the clipboard (Ctrl+Shift+C).
    void copySelection();
    /// Pastes the clipboard (Ctrl+Shift+V): a copied image as the path of its private file,
    /// else the text; false when there is nothing to paste or the surface takes no input.
    bool pasteFromClipboard();
    /// Writes `text` to the pane as pasted input, past the composition fence.
    void paste(const QString &text);
    bool bracketedPasteMode() const { return m_bracketedPasteMode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class GuardedListener;
    friend class GuardedListener;

    struct PageWrite
    {
        QString script;
        std::optional<qint64> generation;
        std::function<void()> completion;
        /// Output bytes the call writes, counted against the page's window.
        qint64 outputBytes = 0;
    };
    struct AtomicReveal
    {
        qint64 generation = 0;
        std::pair<qint64, qint64> target{0, 0};
        bool awaitingTarget = false;
        std::optional<QString> paintToken;
        bool revealed = false;
    };
    struct ReattachReveal
    {
        qint64 generation = 0;
        bool requiresFit = false;
        std::optional<std::pair<qint64, qint64>> target;
        std::optional<QString> paintToken;
        bool timedOut = false;
    };
    struct AttachRequest
    {
        std::optional<qint64> cols;
        std::optional<qint64> rows;
        QString mode;
        bool force = false;
        bool isOpen = false;
    };

    // view inputs
    void updateAppearance(const MacRealTerminalWebView &view);
    void setAppearancePaneId(const QString &paneId);
    void evaluateAppearance();
    void setKeyboardInputEnabled(bool enabled);
    void setFont(double size, bool fixed);
    void setExpandWidth(bool expand, bool terminalMode, bool isActive);
    void setActive(bool active, bool permitsHiddenMirror);
    void setAppForeground(bool foreground);
    void setBackgrounded(bool foreground);
    void activityUpdate();
    void setPageVisible(bool visible);
    void setWebViewOpacity(double opacity);

    // attach
    void openSession();
    void measureThenAttach(qint64 generation, bool wasMirror, AttachRequest request,
                           QSize bounds, double deadline);
    void decideAttachMode(qint64 generation, bool wasMirror, AttachRequest request);
    void attachLocally(qint64 generation, AttachRequest request, int attempt);
    std::shared_ptr<GuardedListener> makeGuardedListener(qint64 generation);
    void handleLocalAttachUnavailable(qint64 generation, QUuid token, int attempt,
                                      AttachRequest request,
                                      const LocalAttachUnavailableReason &reason);
    void attachThroughRelay(qint64 generation, QUuid token, AttachRequest request);
    QString relayFallbackFailure(const QString &relayMessage) const;
    void dropClient();
    bool isInteractive() const;
    bool inputGate() const;
    bool wheelGate() const;

    // stream events (after the guard)
    void initializePage(const BrivaneCore::TerminalProtocol::ReadyPayload &payload, qint64 gen);
    void enqueueOutput(const QByteArray &bytes, qint64 gen);
    void endSession(const BrivaneCore::TerminalProtocol::ExitPayload &payload);
    void handleStreamError(const QString &message);
    void resizePage(qint64 cols, qint64 rows);
    void handleNotice(const BrivaneCore::TerminalProtocol::NoticePayload &notice, qint64 gen,
                      const std::function<bool()> &isCurrent);
    void setInputRefused(bool refused, qint64 gen);
    void handleReconnecting(int attempt);
    void traceSupersededFrame(const QString &name, qint64 frameGeneration, qint64 bytes);
    void reportViewerExit(const BrivaneCore::TerminalProtocol::ExitPayload &payload);
    void watchDisplaced(const BrivaneCore::TerminalProtocol::ExitPayload &payload);
    void fillOpenTrace(AttachSpec &spec);
    void reportFirstReadable();
    void freezeViewer(const BrivaneCore::TerminalProtocol::ExitPayload &payload);
    void closeViewer(const BrivaneCore::TerminalProtocol::ExitPayload &payload,
                     const QString &reason);

    // page call queue
    void applyPageWrites(const QList<PageWrite> &writes);
    void flushCoalescer();
    void scheduleCoalescerFlush();
    void armJavaScriptWatchdog();
    void evaluateScripts(const QStringList &scripts);
    void batchOutput(MacTerminalOutputBatcher::Entry entry);
    void scheduleDelayedFlush(double delay);
    /// Room left in the page's output window.
    qint64 pageOutputRoom() const;
    /// Writes held output the page has room for.
    void releaseHeldOutput();
    void handleOutputConsumed(qint64 generation, qint64 bytes);
    QList<PageWrite> pendingWrites(QList<MacTerminalOutputBatcher::Entry> entries);

    // paint, reveal, state
    void armPaintAck(qint64 generation);
    std::function<void()> paintTimeoutHandler(qint64 generation, QUuid transport,
                                              const QString &token);
    void paintTimedOut(qint64 generation, QUuid transport, const QString &token);
    void paintArmEvaluated(const QString &token);
    void pageProcessTerminated(int status, int exitCode);
    void handlePaintAck(const QString &token);
    void armAtomicReveal(qint64 generation, bool awaitingTarget);
    void finishAtomicReveal(bool notifyFirstPaint);
    void setAtomicRevealVeiled(bool veiled);
    void reattachRevealTimedOut(qint64 generation);
    void completeReattachReveal();
    void reloadPage(PageReload cause);
    void publishState(const MacRealTermState &state);
    void rotateAttachmentInputToken();

    // owner view and idle return (MacRealTerminalCoordinatorLifecycle.cpp)
    enum class OwnerViewEvent {
        ApplicationActive,
        ApplicationResigned,
        ApplicationHidden,
        WindowKey,
        WindowResignedKey,
        WindowExposure,
        WindowMinimized,
        WindowRestored,
        WindowClosing,
    };
    bool ownerViewShown() const;
    void tellViewVisible(bool visible);
    void bindOwnerInput();
    void unbindOwnerInput(bool keepSlot);
    void sendOwnerInputActivity(const QString &kind, qint64 revision,
                                std::optional<qint64> clearsRevision);
    void reportOwnerViewActivity();
    void installOwnerViewObservers();
    void removeOwnerViewObservers();
    void handleOwnerViewEvent(OwnerViewEvent event);
    void viewportFrameChanged();
    void refitPage();
    void scheduleActivationRefresh();
    void armIdleReturn();
    void disarmIdleReturn();
    bool isTerminalFocus(const QWidget *widget) const;
    void recordTerminalFocus();
    void handleMainWindowVisibility(bool notHidden);
    void handleReactivation();
    void resumeAfterIdle();
    void reopenAfterIdle();
    void restoreTerminalFocus();
    void focusTerminalIfInteractive();
    void drainOutputBatcher();

    // local attach self-heal (MacRealTerminalCoordinatorSelfHeal.cpp)
    QCoro::Task<> selfHealThroughDaemon(qint64 generation, QUuid token, int attempt,
                                        AttachRequest request);

    // typed input (MacRealTerminalCoordinatorInput.cpp)
    void makeKeystrokePipeline();
    void wireKeyInput(RawTerminalCaptureWebView *webView);
    void handleCompositionMessage(const QString &kind, const QVariantMap &body);
    void resetComposition();
    void writeTypedBytes(const QByteArray &bytes);

    // page messages
    void handlePageLoaded(const QString &context);
    void handleViewportResize(qint64 cols, qint64 rows);
    void sendInputBytes(const QByteArray &bytes, bool wheel);

    MacRealTerminalWebView m_view;
    QString m_paneId;
    std::optional<qint64> m_daemonId;
    std::optional<QString> m_inboxManagerBinding;
    QString m_pageInstanceId;
    double m_fontSize = 13;
    bool m_fixedFontSize = true;
    qint64 m_historyLimit = 0;
    double m_scrollSensitivity = 1.0;
    std::shared_ptr<MacTakeoverControlBridge> m_takeoverBridge;

    QPointer<RawTerminalCaptureWebView> m_webView;
    QPointer<PreparedTerminalPageBridge> m_bridge;
    QPointer<HostPlatform::InputMethodSource> m_inputMethods;
    bool m_pageLoaded = false;
    bool m_torndown = false;
    std::shared_ptr<BrivaneCore::TerminalTransportClient> m_client;
    std::shared_ptr<GuardedListener> m_listenerProxy;
    TransportFactory m_transportFactory;
    bool m_attached = false;
    qint64 m_attachGeneration = 0;
    bool m_attachmentInputReady = false;
    QUuid m_attachmentTransportToken = QUuid::createUuid();
    /// The transport whose READY arrived last.
    QUuid m_readyTransportToken;

    bool m_isActive = false;
    bool m_appForeground = true;
    bool m_keyboardInputEnabled = true;
    bool m_expandWidth = false;
    bool m_rawExpandIntent = false;
    bool m_terminalMode = false;
    bool m_terminalModeEnterPending = false;
    bool m_terminalModeLast = false;
    bool m_viewerExited = false;
    bool m_viewerCanvasFrozen = false;
    std::optional<bool> m_reportedPageVisible;
    bool m_permitsHiddenMirror = false;

    std::optional<QString> m_tmuxEpoch;
    bool m_hasAttachedOnce = false;
    bool m_surfaceReselectPending = false;
    bool m_pendingDeliberateReclaim = false;
    std::optional<QString> m_lastRequestedAttachMode;
    std::optional<qint64> m_mirrorHandoffGeneration;
    std::optional<std::pair<qint64, qint64>> m_lastKnownGeometry;
    QString m_lastConfirmedMode = QStringLiteral("takeover");
    std::optional<std::pair<double, bool>> m_lastAttachFontSignature;
    std::optional<LocalAttachUnavailableReason> m_localUnavailableReason;
    bool m_ownMachineRelayFallback = false;
    qint64 m_inputRefusedTicket = 0;

    MacTerminalSpinnerTimingGate m_spinnerGate{this};
    MacTerminalConnectionBanner m_banner{this};
    bool m_displacedMirror = false;
    qint64 m_attachRequests = 0;
    std::optional<BrivaneCore::TerminalOpenSample> m_openSample;
    TerminalPaintDeadline m_paintDeadline;
    TerminalPaintDeadline m_reattachRevealDeadline;
    TerminalPaintDeadline m_atomicRevealDeadline;
    std::optional<ReattachReveal> m_reattachReveal;
    std::optional<AtomicReveal> m_atomicReveal;
    bool m_atomicRevealVeiled = false;
    bool m_paintRecoveryAttempted = false;
    /// The token whose page call the page has not evaluated yet.
    std::optional<QString> m_paintArmInFlight;
    /// Uptime at the page's last answer to an evaluation.
    double m_lastPageProgress = 0;
    /// Output written to the page for `m_pageOutputGeneration` and not yet reported parsed.
    qint64 m_pageOutputInFlight = 0;
    qint64 m_pageOutputGeneration = -1;
    /// The page's process ended on an inactive surface: it loads again on activation.
    bool m_pageProcessEnded = false;
    double m_webViewOpacity = 1.0;

    bool m_applicationCursorKeys = false;
    std::unique_ptr<MacTerminalTraceRecorder> m_traceRecorder;
    std::unique_ptr<TerminalKeystrokePipeline> m_keystrokes;
    bool m_bracketedPasteMode = false;

    bool m_ownerViewObserved = false;
    std::optional<bool> m_toldViewVisible;
    QPointer<QWidget> m_observedWindow;
    QPointer<QWindow> m_observedHandle;
    QMetaObject::Connection m_ownerViewConnection;
    bool m_activationRefreshScheduled = false;
    qint64 m_activationRefreshes = 0;
    QTimer m_viewportResizeTimer;

    bool m_idleReturnSourcesSet = false;
    QPointer<MainWindowForegroundTracker> m_tracker;
    QPointer<HostPlatform::SystemWake> m_wake;
    bool m_idleReturnArmed = false;
    QList<QMetaObject::Connection> m_idleReturnConnections;
    bool m_applicationWasActive = false;
    bool m_lastNotHiddenForIdleReturn = true;
    bool m_terminalOwnedFocusBeforeBackground = false;
    /// The attach a return from hiding opened, until it is ready.
    std::optional<qint64> m_idleReopenGeneration;

    MacTerminalOutputBatcher m_outputBatcher;
    JSWriteCoalescer m_jsCoalescer;
    bool m_coalesceFlushScheduled = false;
    bool m_jsWatchdogArmed = false;
    std::function<void(std::function<void()>)> m_scheduleJavaScriptEnqueue;
    QString m_appearanceDesired;
    std::optional<QString> m_appearanceApplied;
    std::optional<QString> m_appearancePaneId;
    std::optional<QString> m_appearanceInputs;
    int m_appearanceEvaluations = 0;
};

} // namespace VaskelDesktop
