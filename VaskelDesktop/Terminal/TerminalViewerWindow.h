#pragma once

#include "MainWindow/DesktopOfflineReason.h"
#include "Setup/PhoneDiscovery.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindowState.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QLayout;
class QLineEdit;
class QNetworkAccessManager;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

namespace DesktopIsolationCore {
class Defaults;
}

namespace RelayClientCore {
class RelayClient;
}

namespace TerminalViewerCore {
struct AgentAsk;
}

namespace VaskelDesktop {

class ActiveMachineStore;
class AppLifecycleGate;
class CompactRailTeamStore;
class TmuxSourceSettingsModel;
class AgentAskDock;
class ApprovalCardSlot;
class MacAnsweredAgentAskDock;
class CanvasConnectionNotice;
class DesktopNetworkObservation;
class MacTerminalReadabilityScrim;
class MacTerminalWallpaperSettings;
class PaneEndedOverlay;
class TerminalInputRecoveryBanner;
class ViewerEmptyStateSurface;
class DesktopOfflineState;
class GlassButton;
class GoButtonPanelController;
class MainWindowRouter;
class MyMacsStore;
class PerfMonitor;
class StatusPoller;
class SurfaceEmptyState;
class SurfaceEnvironment;
class TeamsSidebarPreferences;
class TerminalFocusNavigation;
class TerminalPaneHeaderBar;
class TerminalSidebarDivider;
class TerminalTeamsSidebar;
class TerminalViewerModel;
class VaskelItemModalPresentation;
class ClosedTerminalEmptyState;
class DetachedMirrorEmptyState;
class TerminalErrorChip;
class AttachmentTransferStatus;
class TerminalViewerWindowProbe;

/// The "terminal-viewer" page: the teams sidebar, its resize handle, and the canvas with the
/// selected pane live under its header and over the composer, or the state that stands in for
/// it. Built once per main window and kept while other pages show; its model keeps running.
/// Other pages reach it only through the focus bus. Main thread.
class TerminalViewerWindow : public QWidget
{
    Q_OBJECT

public:
    using Canvas = TerminalViewerWindowState::Canvas;

    struct Objects
    {
        MainWindowRouter *router = nullptr;       ///< the shared router when null
        TerminalFocusBus *bus = nullptr;          ///< the shared bus when null
        ActiveMachineStore *machines = nullptr;   ///< the shared store when null
        /// The model; one over the default control socket when null.
        std::unique_ptr<TerminalViewerModel> model;
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults; ///< the instance's store
        /// The main window's environment and poller; found among the ancestors when null.
        SurfaceEnvironment *environment = nullptr;
        StatusPoller *poller = nullptr;
        DesktopNetworkObservation *network = nullptr; ///< one of its own when null
        TerminalSurfaceHost::CoordinatorFactory coordinatorFactory;
        /// The relay client a remote machine's readout comes from.
        std::function<std::shared_ptr<RelayClientCore::RelayClient>()> relay;
        /// Starts this machine's daemon (by default the poller's start).
        std::function<void()> startDaemon;
        /// Open agent questions of a pane (none: the model's counts).
        std::function<int(const QString &)> askCount;
        /// The wallpaper shown behind the page; the shared settings when null.
        MacTerminalWallpaperSettings *wallpaper = nullptr;
        /// The page sits on the main window's backdrop and draws none of its own.
        bool usesSharedWindowBackdrop = true;
        /// Asks the user for files (only images when true); a file dialog by default.
        std::function<QList<QUrl>(bool imagesOnly)> chooseFiles;
        /// The floating go button's controller; the shared one when null.
        GoButtonPanelController *goButton = nullptr;
        /// The performance monitor told whether a turn runs; the shared one when null.
        PerfMonitor *perfMonitor = nullptr;
        /// Where the page's teams go for the main window rail; the shared store when null.
        CompactRailTeamStore *compactTeams = nullptr;
        /// Listed again each time the control connection comes up; the shared settings when null.
        TmuxSourceSettingsModel *tmuxSources = nullptr;
        /// The phone banner's center, session, router and tick; shared ones when null.
        PhoneDiscoveryAhaBanner::Objects phoneBanner;
        /// The demo preset is on: no phone banner.
        std::function<bool()> demoPreset;
        /// The account's machines the header's switcher offers; none: no switcher.
        MyMacsStore *machinePickerStore = nullptr;
        /// The time the header's readout stamps and ages its readings by; the system clock
        /// when empty.
        std::function<QDateTime()> hostUsageClock;
        /// The header's readout runs only while this says the application is in front and
        /// visible; none: no such condition.
        AppLifecycleGate *lifecycle = nullptr;
    };
    /// What the page draws behind its row.
    enum class Backdrop { Clear, Steam, Wallpaper };

    explicit TerminalViewerWindow(Objects objects, QWidget *parent = nullptr);
    ~TerminalViewerWindow() override;

    TerminalViewerModel &model() const { return *m_model; }
    TerminalTeamsSidebar *sidebar() const { return m_sidebar; }
    TerminalSidebarDivider *divider() const { return m_divider; }
    TerminalPaneHeaderBar *header() const { return m_header; }
    TerminalSurfaceHost *surfaceHost() const { return m_surface; }
    QLineEdit *composerField() const { return m_composer; }
    GlassButton *sendButton() const { return m_send; }
    /// The newest delivery of the selected pane, as shown under the composer.
    QLabel *deliveryStatus() const { return m_delivery; }
    QLabel *dropStatus() const { return m_dropStatus; }
    Canvas canvas() const { return m_canvas; }
    /// The state card shown in place of the live column; null while live.
    SurfaceEmptyState *stateCard() const;
    DesktopOfflineState *offlineCard() const { return m_offlineCard; }
    PaneEndedOverlay *paneEndedOverlay() const { return m_paneEnded; }
    CanvasConnectionNotice *connectionNotice() const { return m_notice; }
    TerminalInputRecoveryBanner *inputRecoveryBanner() const { return m_recovery; }
    MacTerminalReadabilityScrim *readabilityScrim() const { return m_scrim; }
    /// The surface under the state card shown now (the generic card's when none shows).
    ViewerEmptyStateSurface *stateSurface() const;
    // Canvas states of the selected terminal and the terminal stack's chips.
    ClosedTerminalEmptyState *closedTerminalState() const { return m_closedState; }
    DetachedMirrorEmptyState *detachedMirrorState() const { return m_mirrorState; }
    TerminalErrorChip *errorChip() const { return m_errorChip; }
    AttachmentTransferStatus *transferStatus() const { return m_transferStatus; }
    /// The page row: everything in it reads the wallpaper's glass state.
    QWidget *pageRow() const { return m_row; }
    Backdrop backdrop() const;
    /// The glass wallpaper is on and a picture is set.
    bool glassWallpaperActive() const;
    /// The stored terminal transparency ("plimsor.macTerminalBgTransparency", 0.7).
    double wallpaperTransparency() const;
    ApprovalCardSlot *approvalCard() const { return m_approval; }
    TeamsSidebarPreferences &sidebarPreferences() const { return *m_preferences; }
    // Agent questions.
    /// The dock of open questions; shown only over this page while questions are open.
    AgentAskDock *askDock() const { return m_askDock; }
    MacAnsweredAgentAskDock *answeredDock() const { return m_answeredDock; }
    const QSet<QString> &dismissedAnswers() const { return m_dismissedAnswers; }
    /// Drops every open question here and tells the relay of each agent-ask one, unless the
    /// model, its question source or the signed-in account changed before the report goes.
    void dismissAllAsks();
    /// Shows the asking pane (not remembered), focuses the question and opens its group.
    void openAskPane(const TerminalViewerCore::AgentAsk &ask);

    // Window extras.
    TerminalViewerWindowProbe *windowProbe() const { return m_probe; }
    GoButtonPanelController &goButton() const { return *m_objects.goButton; }
    /// Some pane of the roster is running.
    bool anyAgentWorking() const { return m_anyAgentWorking; }
    PhoneDiscoveryAhaBanner *phoneBanner() const { return m_phoneBanner; }

    double sidebarWidth() const;
    /// The width the sidebar column has on screen now: the committed width, or on its way there.
    double shownSidebarWidth();
    bool sidebarWidthAnimating() const;
    const std::optional<QString> &expandedGroupId() const { return m_expandedGroupId; }
    const std::optional<TerminalFocusMode> &navigationMode() const { return m_navigationMode; }
    const std::optional<QString> &inboxManagerBinding() const { return m_inboxManagerBinding; }
    const std::optional<QString> &boundInboxPane() const { return m_boundInboxPane; }
    std::optional<DesktopOfflineReason> effectiveOfflineReason() const;

    // Actions.
    void selectPaneFromSidebar(const QString &paneId);
    void setExpandedGroup(const std::optional<QString> &groupId);
    void revealGroup(const QString &paneId);
    void toggleSidebarWidth();
    bool applyRequestedFocus();
    void clearNavigationMode();
    void restoreRememberedSelection();
    /// The header's close: the selected pane's view goes, to be mirrored again from its card.
    void closeSelectedPane();
    /// The header's attach buttons: the chosen files go to the selected pane as a drop does.
    void attachFromPicker(bool imagesOnly);
    /// Sends the composer's text to the selected pane.
    QCoro::Task<bool> sendComposer();
    /// Delivers dropped files to the pane selected now: staged and typed in as quoted paths
    /// here, uploaded on a remote machine. Drops are delivered one after another.
    QCoro::Task<bool> dropFiles(QList<QUrl> files);
    /// A paste the live terminal hands over, for the pane selected now: files as a drop;
    /// images staged and typed in as quoted paths here (queued like drops), uploaded at once
    /// on a remote machine. Text and nothing are left to the terminal (false).
    QCoro::Task<bool> handleLocalPaste(PasteboardContent content);

    // Terminal removal.
    /// The sheet's presentation, bound to the model's removal.
    VaskelItemModalPresentation *removalPresentation() const { return m_removalPresentation; }
    /// The header's menu while it is open; null otherwise.
    QMenu *headerMenu() const { return m_headerMenu; }
    /// Opens the header's menu at `at` (header coordinates).
    void showHeaderMenu(const QPoint &at);
    /// Asks to remove the selected pane when it is a plain terminal of this computer.
    void requestTerminalRemoval();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void build();
    void findSurroundings();
    void appeared();
    void disappeared();
    void refresh();
    void refreshSidebar();
    void refreshCanvas();
    void refreshHeader();
    void refreshLive();
    void refreshDelivery();
    void refreshApproval();
    void layoutRow();
    void groupsChanged();
    void updateChatMode();
    bool terminalModeActive() const;
    bool isSelectedSurface() const;
    bool handleShortcut(QKeyEvent *event);
    void showStateCard(Canvas canvas);
    void setDropStatus(const QString &text);
    void buildAskDocks(QLayout *liveColumn);
    void refreshAskDock();
    void refreshAnsweredDock();
    void layoutAskDock();
    // Wallpaper, notices and the composer's draft reports.
    void refreshWallpaper();
    void refreshNotices();
    std::optional<QString> composerViewId() const;
    // Window extras: the probe and the go button, the running-turn report.
    void buildWindowExtras();
    void windowProbeReported(QWidget *window);
    void extrasAppeared();
    void extrasDisappeared();
    void trackRunningPanes();
    void refreshPhoneBanner();
    void layoutPhoneBanner();
    void composerEdited(const QString &text);
    void composerImeChanged(bool active);
    void resyncComposerDraft();
    // The model's removal, owner-input view, recall, live jump and foreground.
    void buildModelLinks();
    void refreshRemovalControls();
    void surfaceViewChanged();
    void updateOwnerInputViewId(const std::optional<QString> &viewId, bool active);
    bool handleLinkedShortcut(QKeyEvent *event);
    bool recallComposerHistory(bool older);
    void resetComposerRecall();
    QCoro::Task<bool> deliverDroppedFiles(QList<QUrl> files,
                                          TerminalViewerModel::AttachmentInsertionTarget target,
                                          std::optional<QString> name = std::nullopt);
    /// Runs `delivery` behind every delivery queued before it.
    QCoro::Task<bool>
    queueDelivery(std::function<std::optional<QCoro::Task<bool>>(TerminalViewerWindow *)> delivery);
    QCoro::Task<bool>
    deliverPastedImagesLocally(QList<QImage> images,
                               TerminalViewerModel::AttachmentInsertionTarget target);
    QCoro::Task<bool>
    deliverPastedImagesRemotely(QList<QImage> images, QUuid burst,
                                TerminalViewerModel::AttachmentInsertionTarget target);
    /// Ends a remote upload's transfer as attached or failed.
    void settleRemoteTransfer(const QUuid &generation, bool uploaded);
    /// The images as private PNG files; empty when one cannot be written.
    QList<QUrl> writePastedImages(const QList<QImage> &images);
    // Teams published to the main window rail; the tmux sources listed again on connect.
    void publishCompactRailItems();
    void controlConnectionChanged();

    Objects m_objects;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<TerminalViewerModel> m_model;
    std::unique_ptr<TeamsSidebarPreferences> m_preferences;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    TerminalFocusNavigation *m_navigation = nullptr;
    QPointer<SurfaceEnvironment> m_environment;
    QPointer<StatusPoller> m_poller;
    QPointer<DesktopNetworkObservation> m_network;

    std::optional<TerminalFocusMode> m_navigationMode;
    std::optional<QString> m_inboxManagerBinding;
    std::optional<QString> m_boundInboxPane;
    std::optional<QString> m_expandedGroupId;
    bool m_didApplyDefaultExpansion = false;
    QString m_searchText;
    std::optional<double> m_sidebarDrag;
    QList<QString> m_groupIds;
    bool m_appeared = false;
    Canvas m_canvas = Canvas::Nothing;
    QUuid m_terminalInputToken;
    MachineTarget m_offlineMachine;

    TerminalTeamsSidebar *m_sidebar = nullptr;
    TerminalSidebarDivider *m_divider = nullptr;
    QWidget *m_content = nullptr;
    QStackedWidget *m_canvasStack = nullptr;
    QWidget *m_stateBox = nullptr;
    TerminalPaneHeaderBar *m_stateHeader = nullptr;
    SurfaceEmptyState *m_stateCard = nullptr;
    DesktopOfflineState *m_offlineCard = nullptr;
    QWidget *m_live = nullptr;
    TerminalPaneHeaderBar *m_header = nullptr;
    TerminalSurfaceHost *m_surface = nullptr;
    PaneEndedOverlay *m_paneEnded = nullptr;
    QWidget *m_row = nullptr;
    MacTerminalWallpaperSettings *m_wallpaper = nullptr;
    CanvasConnectionNotice *m_notice = nullptr;
    TerminalInputRecoveryBanner *m_recovery = nullptr;
    MacTerminalReadabilityScrim *m_scrim = nullptr;
    ViewerEmptyStateSurface *m_stateSurface = nullptr;
    QString m_composerDraft;
    bool m_composerDraftOwned = false;
    bool m_composerIme = false;
    ApprovalCardSlot *m_approval = nullptr;
    QLineEdit *m_composer = nullptr;
    GlassButton *m_send = nullptr;
    QLabel *m_delivery = nullptr;
    QLabel *m_dropStatus = nullptr;
    QLabel *m_composerError = nullptr;
    AgentAskDock *m_askDock = nullptr;
    MacAnsweredAgentAskDock *m_answeredDock = nullptr;
    QSet<QString> m_dismissedAnswers;
    VaskelItemModalPresentation *m_removalPresentation = nullptr;
    QPointer<QMenu> m_headerMenu;
    std::optional<QString> m_surfaceViewId;
    std::optional<int> m_recallIndex;
    QString m_draftBeforeRecall;
    bool m_applyingRecall = false;
    TerminalViewerWindowProbe *m_probe = nullptr;
    PhoneDiscoveryAhaBanner *m_phoneBanner = nullptr;
    std::optional<double> m_shownSidebarWidth;
    QPointer<QVariantAnimation> m_sidebarAnimation;
    bool m_anyAgentWorking = false;
    bool m_controlConnected = false;
    std::stop_source m_sourcesRefresh;
    // Canvas states of the selected terminal and the terminal stack's chips.
    void buildCanvasStates(QVBoxLayout *stateColumn);
    void buildStackChips(QWidget *stackArea);
    /// Shows the closed-terminal or detached-mirror view for `canvas`, or hides both.
    void showTerminalEmptyState(Canvas canvas);
    void refreshStackChips();
    /// The window's visibility, as the model has it, reaches the live terminal.
    void refreshSurfaceForeground();
    ClosedTerminalEmptyState *m_closedState = nullptr;
    DetachedMirrorEmptyState *m_mirrorState = nullptr;
    ViewerEmptyStateSurface *m_closedSurface = nullptr;
    ViewerEmptyStateSurface *m_mirrorSurface = nullptr;
    TerminalErrorChip *m_errorChip = nullptr;
    AttachmentTransferStatus *m_transferStatus = nullptr;
};

} // namespace VaskelDesktop
