#pragma once

#include "Machines/MachineTarget.h"
#include "MainWindow/DesktopOfflineReason.h"
#include "Terminal/ComposerDelivery.h"
#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/MacAutoFitHysteresis.h"
#include "Terminal/MacRealTerminalWebView.h"
#include "Terminal/TerminalHeaderConnection.h"

#include <BrivaneCore/ComposerRecallState.h>
#include <ControlPlaneCore/ConnectionState.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/PaneEntry.h>
#include <ControlPlaneCore/ResumeOnce.h>
#include <TerminalViewerCore/AgentAsk.h>
#include <TerminalViewerCore/AgentAskWire.h>
#include <TerminalViewerCore/AnsweredAgentAsk.h>
#include <TerminalViewerCore/DaemonGenerationTracker.h>
#include <TerminalViewerCore/FitWidthMode.h>
#include <TerminalViewerCore/RelayAgentAskSource.h>
#include <TerminalViewerCore/PaneContentStore.h>
#include <TerminalViewerCore/PaneSwitchCache.h>
#include <TerminalViewerCore/ViewerState.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace BrivaneUI {
class DesktopTypography;
}

namespace DesktopIsolationCore {
class Defaults;
}

namespace RelayClientCore {
class RelayClient;
}

namespace TerminalViewerCore {
class AgentAskStore;
class PaneAwaitingStore;
class PaneListStore;
class PaneRosterCoalescer;
class RelayPaneSource;
} // namespace TerminalViewerCore

namespace VaskelDesktop {

class AccountSession;
class ActiveMachineStore;
class MainWindowForegroundTracker;
class RelaySettings;
class ComposerDeliveryHistory;
class SidebarBadgeCounts;
class StartupPresentationGate;
class TmuxSourceSettingsModel;

/// How a pane came to be selected.
enum class PaneSelectionReason {
    UserOpen,       ///< the user picked it; remembered for the next launch
    SurfaceCreated, ///< the model picked it
};

/// What the viewer model takes from its surroundings; every absent member has a process-wide
/// default. Tests hand their own.
struct TerminalViewerEnvironment
{
    /// Pauses a feed; false when `stop` ended the pause first.
    using Sleeper = std::function<QCoro::Task<bool>(std::chrono::milliseconds, std::stop_token)>;

    ActiveMachineStore *machineStore = nullptr;
    AccountSession *account = nullptr;
    StartupPresentationGate *presentationGate = nullptr;
    /// Preferences: the remembered pane.
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    /// The relay base address, read at every use.
    std::function<QUrl()> relayBaseUrl;
    /// The relay bearer for a base address; a secret, never logged.
    std::function<std::optional<QString>(const QUrl &)> relayBearer;
    /// Whether a relay token is stored while nobody is signed in.
    std::function<QCoro::Task<bool>()> relayTokenStored;
    /// The pauses of the feeds (account check retry, remote poll).
    Sleeper sleep;
    /// The pauses of the agent-question feed (reconnect back-off, retries, reconcile); `sleep`
    /// when absent.
    Sleeper askSleep;
    /// Where composer deliveries are recorded.
    ComposerDeliveryHistory *deliveryHistory = nullptr;
    /// A relay client for a base address, for the calls of another machine.
    std::function<std::shared_ptr<RelayClientCore::RelayClient>(const QUrl &)> relayClient;
    /// The terminal font size in points, read at every use; the typography's when absent.
    std::function<double()> terminalFontSize;
    /// Announces another terminal font size; the canvas width is fitted again on it.
    BrivaneUI::DesktopTypography *typography = nullptr;
    /// The daemon's tmux source choice; another source drops the previews and captures again.
    TmuxSourceSettingsModel *tmuxSources = nullptr;
    /// The app-wide badge a model started with `contributesAgentAskBadge` writes.
    SidebarBadgeCounts *badges = nullptr;
    /// Where agent-question dismissals are kept: the isolation context's preferences.
    std::shared_ptr<DesktopIsolationCore::Defaults> askPreferences;
    /// Whether the canned demo runs instead of the real feeds, read at every use.
    std::function<bool()> demoPreset;
    /// Announces a change of the relay endpoint; the question feed starts again on it.
    RelaySettings *relaySettings = nullptr;
    /// Whether the main window is key and visible; the process's tracker when absent.
    MainWindowForegroundTracker *foreground = nullptr;
};

/// The state behind the terminal viewer: the roster of the machine on view (this computer
/// through the daemon's watch, another through the relay), the selected pane and its content,
/// and the account and connection health folded into one `ViewerState`. Main thread only;
/// every feed task holds the model through a `QPointer` and stops with it.
///
/// Nothing runs before `start()`, and feeds run only while the viewer page is the active
/// surface and its window may render (`setTerminalSurfaceActive`, `setWindowVisibleForRendering`).
class TerminalViewerModel : public QObject
{
    Q_OBJECT

public:
    using Sleeper = TerminalViewerEnvironment::Sleeper;
    using Environment = TerminalViewerEnvironment;

    /// The pane header's identity and connection, as the window last reported it.
    struct HeaderTransport
    {
        MacTerminalSurfaceIdentity identity;
        TerminalHeaderConnection connection = TerminalHeaderConnection::Dot;
        bool operator==(const HeaderTransport &) const = default;
    };

    static constexpr std::chrono::milliseconds kRemotePollInterval{2000};
    static constexpr std::chrono::milliseconds kAccountRetryInterval{2000};
    static constexpr std::chrono::milliseconds kLocalRunningInterval{350};
    static constexpr std::chrono::milliseconds kLocalIdleInterval{2000};
    static constexpr std::chrono::milliseconds kRemoteRunningInterval{1000};
    static constexpr std::chrono::milliseconds kRemoteIdleInterval{3000};
    /// Preference key of the remembered pane.
    static constexpr QLatin1StringView kLastSelectedPaneKey{"terminalViewerLastSelectedPaneId"};

    /// `relaySession` carries the relay calls; it must outlive the model.
    TerminalViewerModel(ControlPlaneCore::ControlPlaneClient client,
                        QNetworkAccessManager *relaySession, Environment environment = {},
                        QObject *parent = nullptr);
    ~TerminalViewerModel() override;

    // Stores.
    TerminalViewerCore::PaneListStore &paneList() const { return *m_paneList; }
    TerminalViewerCore::PaneContentStore &content() const { return *m_content; }
    TerminalViewerCore::PaneAwaitingStore &paneAwaiting() const { return *m_paneAwaiting; }
    TerminalViewerCore::PaneSwitchCache<QImage> &panePreviews() { return m_panePreviews; }
    TerminalViewerCore::PaneRosterCoalescer &rosterCoalescer() const { return *m_coalescer; }
    const ControlPlaneCore::ControlPlaneClient &client() const { return m_client; }
    /// The relay pane source of the remote machine on view; null for this computer.
    std::shared_ptr<TerminalViewerCore::RelayPaneSource> remoteSource() const;

    // Connection, viewer state and account health.
    TerminalViewerCore::ViewerState state() const { return m_state; }
    ControlPlaneCore::ConnectionState connection() const { return m_connection; }
    ControlPlaneCore::ConnectionState remoteConnection() const { return m_remoteConnection; }
    bool remoteSignedOut() const { return m_remoteSignedOut; }
    bool localAccountMismatch() const { return m_localAccountMismatch; }
    bool localAccountUnreachable() const { return m_localAccountUnreachable; }
    int localAccountUnreachableAttempt() const { return m_localAccountUnreachableAttempt; }
    bool localAccountCorrupt() const { return m_localAccountCorrupt; }
    const MachineTarget &appliedMachine() const { return m_appliedMachine; }
    TerminalViewerCore::PaneContentStore::CaptureHealth terminalFeedHealth() const
    {
        return m_terminalFeedHealth;
    }
    const std::optional<QDateTime> &lastUpdate() const { return m_lastUpdate; }
    bool isStarted() const { return m_started; }
    /// A roster feed runs.
    bool isFeedRunning() const { return m_watchStop.has_value(); }

    // Selection and terminal life.
    const std::optional<QString> &selectedPaneId() const { return m_selectedPaneId; }
    std::optional<QString> persistedSelectedPaneId() const;
    const std::optional<QString> &selectedTmuxSource() const { return m_selectedTmuxSource; }
    const std::optional<QString> &selectedTmuxEpoch() const { return m_selectedTmuxEpoch; }
    bool terminalSourceChanged() const { return m_terminalSourceChanged; }
    bool terminalClosed() const { return m_terminalClosed; }
    const std::optional<QString> &detachedMirrorPaneId() const { return m_detachedMirrorPaneId; }
    const std::optional<QString> &closedTerminalError() const { return m_closedTerminalError; }
    bool terminalInputRefused() const { return m_terminalInputRefused; }
    /// Written by the live terminal's report; only a change is written.
    void setTerminalInputRefused(bool refused);
    /// The pane whose view was closed and can be mirrored again; none clears it.
    void setDetachedMirrorPaneId(std::optional<QString> paneId);
    const std::optional<HeaderTransport> &headerTransport() const { return m_headerTransport; }
    const QSet<QString> &awaitingPaneIds() const { return m_awaitingPaneIds; }

    // Window and surface.
    bool isTerminalSurfaceActive() const { return m_terminalSurfaceActive; }
    bool isWindowVisibleForRendering() const { return m_windowVisibleForRendering; }
    /// The viewer page became (or stopped being) the active surface.
    void setTerminalSurfaceActive(bool active);
    /// The window may (or may no longer) render.
    void setWindowVisibleForRendering(bool visible);

    /// Starts the viewer once; a second call does nothing until `stop()`.
    void start(bool contributesAgentAskBadge);
    /// Stops every feed and the content polling.
    void stop();
    /// Derives `state` again; published only on change.
    void refreshState();
    /// The window's report of the pane header; ignored for another pane or machine.
    void updateHeaderTransport(const MacTerminalSurfaceIdentity &identity,
                               TerminalHeaderConnection connection);
    /// The dot the pane header shows for `paneId`.
    TerminalHeaderConnection headerConnection(const std::optional<QString> &paneId) const;
    /// The sidebar label of the selected pane; none when it is in no group.
    std::optional<QString> selectedPaneLabel() const;

    // Roster and selection.
    /// Stops the running feed and starts the one for the applied machine.
    void restartRosterFeed();
    /// Selects `paneId` (none clears the selection).
    void selectPane(const std::optional<QString> &paneId, PaneSelectionReason reason);
    /// Steps through the roster in display order, wrapping at both ends.
    void selectAdjacentPane(int offset);
    /// Selects the remembered pane again when it is live.
    void restoreRememberedPane();
    bool isPaneAwaiting(const QString &paneId) const;

    // Composer delivery.
    static constexpr std::chrono::milliseconds kComposerErrorLifetime{6000};
    /// Preference key of the pending composer message another client left.
    static constexpr QLatin1StringView kPendingComposerMessageKey{
        "vaskel.pending-composer-message"};

    ComposerDeliveryHistory &deliveryHistory() const { return *m_env.deliveryHistory; }
    /// The scope deliveries are recorded under now.
    ComposerDelivery::Scope currentDeliveryScope() const;
    bool isSending() const { return m_isSending; }
    const std::optional<QString> &composerError() const { return m_composerError; }
    const std::optional<QUuid> &composerErrorAttemptId() const { return m_composerErrorAttemptId; }
    /// Why the composer cannot send now; none when it can.
    std::optional<QString> composerBlockedReason() const;
    /// Whether the network is up, as the viewer window last reported it.
    bool clientNetworkAvailable() const { return m_clientNetworkAvailable; }
    void setClientNetworkAvailable(bool available);
    /// The main window's offline reason, as the viewer window last reported it.
    const std::optional<DesktopOfflineReason> &remoteAmbientReason() const
    {
        return m_remoteAmbientReason;
    }
    void setRemoteAmbientReason(std::optional<DesktopOfflineReason> reason);
    /// Why another machine cannot be reached now, or why the viewer waits; none otherwise.
    std::optional<DesktopOfflineReason> remoteOfflineReason() const;
    /// Deliveries of the current scope to the selected pane, oldest first.
    QList<ComposerDelivery> selectedPaneDeliveries() const;
    /// Sends `text` (trimmed) to `paneId`, else the selected pane, under `clientRequestId`,
    /// else a new one; recorded as unknown first, then with the fate the daemon or the relay
    /// reports. True when the text reached the pane or its queue.
    QCoro::Task<bool> submitComposer(QString text, std::optional<QString> paneId = std::nullopt,
                                     QString placeLabel = QStringLiteral("this window"),
                                     std::optional<QUuid> clientRequestId = std::nullopt);
    /// Sends the newest open delivery of the selected pane again: under its own id, or a new
    /// one after a refusal. False when there is none or it was confirmed.
    QCoro::Task<bool> retryLastComposerDelivery();
    /// Asks this computer's daemon or the relay once what became of an open delivery of the
    /// current scope; the fate, recorded, or none when no answer could be had.
    QCoro::Task<std::optional<MessageDeliveryDisposition>>
    checkSendQueueStatus(ComposerDelivery delivery);
    /// Sends one named key to the selected pane; a failure shows in the error line.
    QCoro::Task<> sendKey(QString key);
    /// Hides the error line; a failed attempt the user dismissed is not shown again.
    void dismissComposerError();
    /// Records the fate of a pending composer message of the selected pane once this
    /// computer's daemon reports it, and removes the message.
    QCoro::Task<> reconcilePendingComposerMessage();
    /// The texts sent to each pane, for recall in the composer; panes that leave the roster
    /// lose theirs.
    const BrivaneCore::ComposerRecallState &composerRecall() const { return m_composerRecall; }
    /// Records `text` as sent to `paneId` (the composer bar and file drops).
    void recordComposerRecall(const QString &paneId, const QString &text);
    /// The composer view that reports owner-input activity now.
    const std::optional<QString> &ownerInputViewId() const { return m_ownerInputViewId; }
    /// Makes `viewId` the reporting view, on a later turn: only while `ifCurrent` (when given)
    /// is the reporting one; the same id again changes nothing.
    QCoro::Task<> setOwnerInputViewId(std::optional<QString> viewId,
                                      std::optional<QString> ifCurrent = std::nullopt);
    /// Raised by the window for each jump-to-live request; the model never changes it itself.
    int liveJumpToken() const { return m_liveJumpToken; }
    void raiseLiveJumpToken();

    // Awaiting prompt.
    const std::optional<TerminalViewerCore::AwaitingPrompt> &awaitingPrompt() const
    {
        return m_awaitingPrompt;
    }
    /// The prompt the card shows: none once the user dismissed its id.
    std::optional<TerminalViewerCore::AwaitingPrompt> visibleAwaitingPrompt() const;
    bool isAnswering() const { return m_isAnswering; }
    const std::optional<QString> &answerError() const { return m_answerError; }
    /// Hides the card of the current prompt's id.
    void dismissAwaiting();
    /// Answers `prompt` of `paneId` with `option` through this computer's daemon, which presses
    /// it only while the pane still shows that prompt.
    QCoro::Task<> answerAwaiting(TerminalViewerCore::ApprovalOption option,
                                 TerminalViewerCore::AwaitingPrompt prompt,
                                 std::optional<QString> paneId);
    /// Types `text` into the selected pane as the prompt's answer.
    QCoro::Task<> answerAwaitingWithText(QString text);

    // Attachments.
    /// The largest file uploaded to another machine's pane.
    static constexpr qint64 kUploadLimitBytes = 3LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds kTransferLinger{1500};

    /// One input that can take an inserted path: the composer's field or the live terminal.
    struct AttachmentInput
    {
        enum class Kind { Composer, Terminal };
        Kind kind = Kind::Composer;
        /// None: the input serves whichever pane is selected.
        std::optional<QString> paneId;
        /// Inserts the text at the cursor; false when it did not.
        std::function<bool(const QString &)> insert;
    };
    enum class AttachmentInsertFailure { PaneChanged, InputUnavailable };
    /// Where a drop must land, taken when it starts.
    struct AttachmentInsertionTarget
    {
        std::optional<QString> paneId;
        QUuid selectionGeneration;
        AttachmentInput::Kind kind = AttachmentInput::Kind::Composer;
        std::optional<qint64> daemonId;
        std::optional<QUuid> inputToken;
    };
    /// The progress of the current file.
    struct AttachmentTransfer
    {
        enum class Phase { Preparing, Copying, Staged, Attached, Failed };
        QString name;
        bool isRemote = false;
        std::optional<double> fraction;
        Phase phase = Phase::Preparing;
        bool operator==(const AttachmentTransfer &) const = default;
    };

    bool chatModeActive() const { return m_chatModeActive; }
    /// Switching the mode makes pending insertions for the other mode stale.
    void setChatModeActive(bool active);
    /// Registers `input` under `token`, replacing any other input of its kind for its pane.
    void registerAttachmentInput(const QUuid &token, AttachmentInput input);
    void unregisterAttachmentInput(const QUuid &token);
    AttachmentInsertionTarget currentAttachmentTarget() const;
    bool isCurrent(const AttachmentInsertionTarget &target) const;
    /// Inserts `text` into the target's input; none when it was inserted.
    std::optional<AttachmentInsertFailure>
    insertAttachmentText(const QString &text, const AttachmentInsertionTarget &target);
    const std::optional<AttachmentTransfer> &attachmentTransfer() const
    {
        return m_attachmentTransfer;
    }
    const std::optional<double> &localUploadProgress() const { return m_localUploadProgress; }
    QUuid beginAttachmentTransfer(const QString &name);
    void markAttachmentCopying(const QUuid &generation);
    void updateAttachmentProgress(const QUuid &generation, double fraction);
    void markAttachmentStaged(const QUuid &generation);
    void finishLocalUpload(const QUuid &generation);
    void failAttachmentTransfer(const QUuid &generation, const QString &message);
    void cancelAttachmentTransfer(const QUuid &generation);
    void clearAttachmentFailures();
    /// Runs `delivery` once every delivery queued before it has finished: drops and pastes
    /// never overlap. Deliveries queued while others run form one series, whose last failure
    /// shows again as each next file begins; a new series forgets it.
    QCoro::Task<> queueAttachmentDelivery(std::function<QCoro::Task<>()> delivery);
    /// Deliveries queued and not yet finished.
    int attachmentDeliveriesQueued() const { return m_attachmentDeliveriesQueued; }
    /// Uploads `file` to the selected pane of the remote machine on view; a failure shows in
    /// the composer's error line. Files over `kUploadLimitBytes` are refused before any byte.
    QCoro::Task<bool>
    insertAttachment(QUrl file, std::optional<QUuid> generation = std::nullopt,
                     std::optional<AttachmentInsertionTarget> target = std::nullopt);

    // Fit width.
    static constexpr QLatin1StringView kFitWidthModeKey{"terminalViewerFitWidthMode"};
    static constexpr std::chrono::milliseconds kFitDebounce{250};
    TerminalViewerCore::FitWidthMode fitWidthMode() const { return m_fitWidthMode; }
    /// Stores the mode and applies it to the selected pane of this computer.
    void setFitWidthMode(TerminalViewerCore::FitWidthMode mode);
    /// The canvas width in points; in fit mode the pane follows 250 ms after the last report.
    void updateCanvasWidth(double width);
    /// Resizes the selected pane's window for the mode; remote panes are never resized.
    void applyFitWidth();
    /// Gives the window back to tmux's own sizing when a mode pinned it.
    void releaseFitWidth();
    /// The column width the agent-history source renders with.
    int historyColumns() const { return *m_historyWidthBox; }
    /// The width of one cell: the advance of "0" in the regular monospaced system font.
    static double charWidth(double fontSize);

    // Auto-fit.
    static constexpr QLatin1StringView kAutoFitEnabledKey{"plimsor.macAutoFitEnabled"};
    bool autoFitEngaged() const { return m_autoFitEngaged; }
    /// The user setting; true unless switched off.
    bool autoFitEnabled() const;
    void setAutoFitEnabled(bool enabled);
    /// The viewer's window became (or stopped being) key and visible.
    void setWindowForeground(bool foreground);
    bool isWindowForeground() const { return m_windowForeground; }
    /// The main window's selected surface: the viewer page, or another one.
    void setSelectedSurface(const QString &surface);
    /// Engages auto-fit once its conditions held for a second, at most every 5 seconds, and
    /// keeps it while the viewer shows the pane or the user visits another page from it.
    void evaluateAutoFit();

    // Terminal removal.
    /// The removal the window's sheet shows; null when none.
    DesktopTerminalRemoval *terminalRemoval() const { return m_terminalRemoval; }
    /// Holds `removal` (taking it), or none; the one held before goes.
    void setTerminalRemoval(DesktopTerminalRemoval *removal);
    /// Whether `paneId` is a plain terminal of the machine on view that a removal may be
    /// offered for.
    bool offersTerminalRemoval(const QString &paneId) const;
    /// Holds a new removal of `paneId`, checked against the daemon of the machine on view
    /// (this computer's, or another's through the relay) and removed through it, the pane
    /// alone; null when none is offered for the pane.
    DesktopTerminalRemoval *beginTerminalRemoval(const QString &paneId);

    // Terminal life.
    bool openingClosedTerminal() const { return m_openingClosedTerminal; }
    /// The live terminal of the selected pane ended.
    void markTerminalClosed();
    /// Opens a new plain terminal on the machine on view in place of the closed one and
    /// selects it, while the same machine and the closed terminal are still shown.
    QCoro::Task<> openPlainTerminal();

    // Agent questions.
    static constexpr std::chrono::milliseconds kAgentAskFetchThrottle{4000};
    static constexpr std::chrono::milliseconds kAgentAskRetryDelay{500};
    static constexpr std::chrono::milliseconds kAgentAskReconcilePeriod{15000};
    static constexpr std::chrono::milliseconds kAnsweredAgentAskRetry{3000};
    static constexpr int kAnsweredAgentAskLimit = 100;
    /// The wait before reconnecting the question stream after the `attempt`-th failure in a
    /// row: 2, 4, 8, 16, then 30 s.
    static std::chrono::milliseconds agentAskReconnectDelay(int attempt);

    TerminalViewerCore::AgentAskStore &agentAsks() const { return *m_agentAsks; }
    /// The open questions of the machine on view, first seen first.
    const QList<TerminalViewerCore::AgentAsk> &agentAskCards() const { return m_agentAskCards; }
    const QHash<QString, int> &agentAskCountsByPane() const { return m_agentAskCountsByPane; }
    /// The question the dock shows first.
    const std::optional<QString> &focusedAgentAskId() const { return m_focusedAgentAskId; }
    /// The answered questions of the observed pane, newest first, at most 100.
    const QList<TerminalViewerCore::AnsweredAgentAsk> &answeredAgentAskCards() const
    {
        return m_answeredAgentAskCards;
    }
    const std::optional<QString> &observedAgentAskPane() const { return m_observedAgentAskPane; }
    const std::optional<qint64> &observedAgentAskDaemon() const
    {
        return m_observedAgentAskDaemon;
    }
    /// The option the demo terminal shows as approved.
    const std::optional<QString> &flagshipDemoApprovedOption() const
    {
        return m_flagshipDemoApprovedOption;
    }
    /// The account session the question feed follows.
    AccountSession *accountSession() const { return m_env.account; }
    /// The question source of the running feed; null while the feed is off.
    std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> agentAskSource() const
    {
        return m_agentAskSource;
    }
    /// Answers `ask`: through this computer's daemon on this computer, else the relay. True
    /// when the question is finished (answered or gone); false when nothing could be sent or
    /// it did not get through.
    QCoro::Task<bool> answerAgentAsk(TerminalViewerCore::AgentAsk ask,
                                     QList<TerminalViewerCore::AgentAskAnswer> answers);
    /// Drops `ask` here at once and tells the relay for an "agent-ask:" question.
    void dismissAgentAsk(TerminalViewerCore::AgentAsk ask);
    /// Selects `paneId` when it is not selected and focuses `askId`, else its first question.
    void openAgentAsk(QString paneId, std::optional<QString> askId = std::nullopt);
    /// Who asks from `paneId`: its crew, else its folder and agent; none when unknown.
    std::optional<QString> agentAskSenderLabel(const QString &paneId) const;
    /// Revises the answered card `id` with `answers`. A refusal (`Revision` with `Expired` or
    /// `Irreversible`) blocks the card; a missing context is `Expired`; a context that changed
    /// meanwhile is `Cancelled`.
    QCoro::Task<std::expected<void, TerminalViewerCore::AgentAskSourceError>>
    reviseAnsweredAgentAsk(QString id, QList<TerminalViewerCore::AgentAskAnswer> answers);
    /// Loads the observed pane's answered questions once more.
    QCoro::Task<> refreshAnsweredAgentAsks();

    // Machines.
    /// Shows `target`: everything of the old machine is dropped before the new feeds start.
    void applyMachine(const MachineTarget &target);
    /// The machine picker: makes `target` the chosen machine and shows it.
    void selectMachine(const MachineTarget &target);
    /// Restarts the feed when `machine` is both shown and chosen.
    void retryRosterFeed(const MachineTarget &machine);

signals:
    void stateChanged();
    void connectionChanged();
    /// One of the four local account flags or the attempt changed.
    void accountHealthChanged();
    void remoteConnectionChanged();
    void selectedPaneIdChanged();
    /// `terminalSourceChanged`, `terminalClosed`, `detachedMirrorPaneId` or
    /// `closedTerminalError` changed.
    void terminalFlagsChanged();
    void headerTransportChanged();
    void appliedMachineChanged();
    void awaitingPaneIdsChanged();
    void lastUpdateChanged();
    void sendingChanged();
    void fitWidthModeChanged();
    void awaitingPromptChanged();
    void attachmentTransferChanged();
    void chatModeActiveChanged();
    void windowVisibleForRenderingChanged();
    /// `isAnswering` or `answerError` changed.
    void answeringChanged();
    void openingClosedTerminalChanged();
    void autoFitEngagedChanged();
    void composerErrorChanged();
    /// `clientNetworkAvailable` or `remoteAmbientReason` changed.
    void ambientChanged();
    void terminalFeedHealthChanged();
    /// `agentAskCards` and `agentAskCountsByPane` changed.
    void agentAskCardsChanged();
    void focusedAgentAskIdChanged();
    void answeredAgentAskCardsChanged();
    void flagshipDemoApprovedOptionChanged();
    /// The relay took the submit report of a message sent to daemon `daemonId`.
    void ownerConversationNeedsRefresh(qint64 daemonId);
    void ownerInputViewIdChanged();
    void liveJumpTokenChanged();
    void terminalRemovalChanged();

private:
    QCoro::Task<> watchLocalRoster(std::stop_token stop);
    QCoro::Task<> pollRemoteRoster(std::optional<qint64> remoteId,
                                   std::shared_ptr<TerminalViewerCore::RelayPaneSource> source,
                                   std::stop_token stop);
    /// The account check before the watch; true when the watch may start.
    QCoro::Task<bool> checkLocalAccount(std::stop_token stop);
    void handleDaemonGeneration(const std::optional<QString> &sessionId);
    void resetForRestartedDaemon();
    void deliverCoalescedRoster(const QList<ControlPlaneCore::PaneEntry> &roster);
    void applyRoster(const QList<QString> &previousIds, bool connectionCameUp);
    void reconcileSelection();
    void handleSelectionChange(const std::optional<QString> &old);
    void setViewerActive();
    void cancelFeed();
    void handleConnection(ControlPlaneCore::ConnectionState next);
    void clearRoster();
    void setContentActivityFromRoster();
    void clearLastUpdate();
    bool machineIsCurrent(const std::optional<qint64> &remoteId) const;

    void setSelectedPaneId(const std::optional<QString> &paneId);
    void setRemoteConnection(ControlPlaneCore::ConnectionState connection);
    void setAccountHealth(bool mismatch, bool unreachable, int attempt, bool corrupt);
    void setTerminalSourceChanged(bool changed);
    void setTerminalClosedState(bool closed, std::optional<QString> detachedMirror,
                                std::optional<QString> error);
    void setHeaderTransport(std::optional<HeaderTransport> transport);
    void setAwaitingPaneIds(const QSet<QString> &ids);
    void setAppliedMachine(const MachineTarget &machine);

    QCoro::Task<bool> deliverLocally(ComposerDelivery delivery);
    /// Reports the first confirmed message to the relay when a relay token is stored.
    QCoro::Task<> recordFirstMessageConfirmed();
    QCoro::Task<bool> deliverRemotely(ComposerDelivery delivery,
                                      std::shared_ptr<TerminalViewerCore::RelayPaneSource> source);
    QCoro::Task<std::optional<MessageDeliveryDisposition>>
    relaySendStatus(ComposerDelivery delivery);
    bool attemptIsCurrent(const ComposerDelivery &delivery) const;
    void showAttemptError(const ComposerDelivery &delivery, const QString &text);
    void refreshTargetPane(const QString &paneId);
    void setSending(bool sending);
    void setComposerError(std::optional<QString> error);
    void composerErrorDidChange();
    void applyFitColumns(std::optional<int> columns);
    void setAnswering(bool answering, std::optional<QString> error);
    void setAttachmentTransfer(std::optional<AttachmentTransfer> transfer);
    void lingerTransfer(const QUuid &generation);
    void scheduleComposerErrorDismissal();

    ControlPlaneCore::ControlPlaneClient m_client;
    QPointer<QNetworkAccessManager> m_relaySession;
    Environment m_env;

    TerminalViewerCore::PaneListStore *m_paneList = nullptr;
    TerminalViewerCore::PaneSwitchCache<QImage> m_panePreviews{8};
    TerminalViewerCore::PaneRosterCoalescer *m_coalescer = nullptr;
    std::shared_ptr<std::shared_ptr<TerminalViewerCore::RelayPaneSource>> m_remoteBox;
    std::shared_ptr<int> m_historyWidthBox;
    TerminalViewerCore::PaneContentStore *m_content = nullptr;
    TerminalViewerCore::PaneAwaitingStore *m_paneAwaiting = nullptr;

    ControlPlaneCore::ConnectionState m_connection;
    TerminalViewerCore::ViewerState m_state;
    ControlPlaneCore::ConnectionState m_remoteConnection;
    bool m_remoteSignedOut = false;
    bool m_localAccountMismatch = false;
    bool m_localAccountUnreachable = false;
    int m_localAccountUnreachableAttempt = 0;
    bool m_localAccountCorrupt = false;
    TerminalViewerCore::DaemonGenerationTracker m_daemonGeneration;
    TerminalViewerCore::PaneContentStore::CaptureHealth m_terminalFeedHealth =
        TerminalViewerCore::PaneContentStore::CaptureHealth::Waiting;
    MachineTarget m_appliedMachine;
    bool m_started = false;
    bool m_contributesAgentAskBadge = false;
    std::optional<std::stop_source> m_watchStop;
    std::optional<QDateTime> m_lastUpdate;

    std::optional<QString> m_selectedPaneId;
    std::optional<QString> m_selectedTmuxSource;
    std::optional<QString> m_selectedTmuxEpoch;
    bool m_terminalSourceChanged = false;
    bool m_terminalClosed = false;
    std::optional<QString> m_detachedMirrorPaneId;
    std::optional<QString> m_closedTerminalError;
    bool m_terminalInputRefused = false;
    std::optional<HeaderTransport> m_headerTransport;
    QSet<QString> m_awaitingPaneIds;

    bool m_clientNetworkAvailable = true;
    std::optional<DesktopOfflineReason> m_remoteAmbientReason;
    bool m_isSending = false;
    std::optional<QString> m_composerError;
    std::optional<QUuid> m_composerErrorAttemptId;
    std::optional<QDateTime> m_composerErrorShownAt;
    std::optional<std::stop_source> m_composerErrorDismissal;
    std::optional<QUuid> m_dismissedFailureAttempt;
    qint64 m_submitSequence = 0;
    QString m_submitSessionId;
    BrivaneCore::ComposerRecallState m_composerRecall;
    std::optional<QString> m_ownerInputViewId;
    int m_liveJumpToken = 0;
    QPointer<DesktopTerminalRemoval> m_terminalRemoval;

    bool m_chatModeActive = true;
    QHash<QUuid, AttachmentInput> m_attachmentInputs;
    QUuid m_attachmentSelectionGeneration = QUuid::createUuid();
    std::optional<QUuid> m_localUploadGeneration;
    std::optional<double> m_localUploadProgress;
    std::optional<AttachmentTransfer> m_attachmentTransfer;
    std::optional<AttachmentInsertFailure> m_attachmentInsertionFailure;
    std::optional<QString> m_attachmentBurstFailure;
    /// Finishes with the last queued delivery.
    std::shared_ptr<ControlPlaneCore::ResumeOnce<bool>> m_attachmentDeliveryTail;
    int m_attachmentDeliveriesQueued = 0;

    std::optional<TerminalViewerCore::AwaitingPrompt> m_awaitingPrompt;
    std::optional<QString> m_dismissedAwaitingId;
    bool m_isAnswering = false;
    std::optional<QString> m_answerError;

    TerminalViewerCore::FitWidthMode m_fitWidthMode = TerminalViewerCore::FitWidthMode::Off;
    double m_lastCanvasWidth = 0;
    std::optional<std::stop_source> m_fitDebounce;
    bool m_openingClosedTerminal = false;
    bool m_autoFitEngaged = false;
    bool m_autoFitSurfaceActive = false;
    bool m_windowForeground = false;
    std::optional<MacTerminalSurfaceIdentity> m_returningFitPane;
    MacAutoFitHysteresis m_autoFitHysteresis;
    std::optional<std::stop_source> m_autoFitTick;

    bool m_terminalSurfaceActive = false;
    bool m_windowVisibleForRendering = true;

    // Agent questions.
    void startAgentAskFeed();
    void stopAgentAskFeed();
    QCoro::Task<> runAgentAskFeed(std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source,
                                  std::stop_token stop);
    void handleAgentAskFeedConnected(
        const std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> &source);
    void applyAskActivity(const QList<TerminalViewerCore::AgentAskActivity> &approvals);
    void applyPaneStatus(const TerminalViewerCore::PaneStatusFrame &frame);
    QCoro::Task<> fetchAgentAsks(QStringList paneIds, bool force, bool stopOnActivity,
                                 bool retry);
    void requestAgentAskFetch(const QString &paneId);
    void finishAgentAskFetch(const std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> &source,
                             const QString &paneId);
    QCoro::Task<> retryAgentAskFetch(std::weak_ptr<TerminalViewerCore::RelayAgentAskSource> source,
                                     std::shared_ptr<std::stop_source> own, QString paneId);
    void scanAgentAsks(const QStringList &paneIds);
    QCoro::Task<> runLegacyAskScan(std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source,
                                   std::stop_token stop);
    QCoro::Task<> dismissOnRelay(std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source,
                                 std::optional<qint64> accountId, TerminalViewerCore::AgentAsk ask);
    void offerLegacyAskScan();
    void offerAgentAskReconcile();
    QCoro::Task<> runAgentAskReconcile(std::stop_token stop);
    void refreshAgentAskCards();
    void handleAccountSignIn();
    /// Another account id, with or without a sign-in: the old account's questions go and the
    /// feed starts again for the new one.
    void handleAccountIdChange();
    void repointAgentAskObservation(bool force);
    QCoro::Task<> watchAnsweredAgentAsks(
        std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source,
        std::optional<qint64> accountId, QString baseUrl, QString paneId, std::stop_token stop);
    QCoro::Task<std::optional<qint64>> answeredAgentAskDaemonId();
    void applyAnsweredAgentAsks(const QList<TerminalViewerCore::AnsweredAgentAsk> &answers,
                                const QString &paneId, qint64 daemonId);
    void setAnsweredAgentAskCards(QList<TerminalViewerCore::AnsweredAgentAsk> cards);
    void setFocusedAgentAskId(std::optional<QString> id);
    std::optional<QString> agentAskDismissalScope() const;
    QString relayBaseText() const;
    void sendAgentAskDismissal(const TerminalViewerCore::AgentAsk &ask);
    bool demoPresetOn() const;

    TerminalViewerCore::AgentAskStore *m_agentAsks = nullptr;
    std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> m_agentAskSource;
    std::optional<std::stop_source> m_agentAskFeedStop;
    std::optional<std::stop_source> m_agentAskReconcileStop;
    std::optional<std::stop_source> m_agentAskAnswerStop;
    std::optional<std::stop_source> m_legacyAskScanStop;
    QHash<QString, std::shared_ptr<std::stop_source>> m_agentAskRetryTasks;
    QSet<QString> m_agentAskFetchInFlight;
    QSet<QString> m_agentAskRefetch;
    QHash<QString, QDateTime> m_lastAgentAskFetchAt;
    bool m_receivedAskActivity = false;
    QList<TerminalViewerCore::AgentAsk> m_agentAskCards;
    QHash<QString, int> m_agentAskCountsByPane;
    std::optional<QString> m_focusedAgentAskId;
    qint64 m_lastLoggedAgentAskCount = -1;
    QList<TerminalViewerCore::AnsweredAgentAsk> m_answeredAgentAskCards;
    std::optional<QString> m_observedAgentAskPane;
    std::optional<qint64> m_observedAgentAskDaemon;
    std::optional<QString> m_lastAnsweredAgentAskPane;
    std::optional<QString> m_flagshipDemoApprovedOption;
    /// The account id last followed; repeated values change nothing.
    std::optional<qint64> m_followedAccountId;
    /// The tmux source last followed.
    QString m_followedTmuxSource;
    void handleTmuxSourceChange();
};

} // namespace VaskelDesktop
