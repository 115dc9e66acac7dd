#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/TerminalGlassStyles.h"

#include "Account/AccountSession.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopPageSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/DesktopNetworkObservation.h"
#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/MainWindowContentView.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "SharedUI/LanguageManager.h"
#include "Status/StatusPoller.h"
#include "Terminal/ApprovalCardView.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/LiveTmuxSourceSettings.h"
#include "Terminal/LocalPaneUploadStager.h"
#include "Terminal/TerminalClipboard.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"
#include "Terminal/MacTerminalWallpaperBlurRenditions.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalCanvasNotices.h"
#include "Terminal/TerminalEmptyStates.h"
#include "Terminal/TeamsSidebarPreferences.h"
#include "Terminal/TerminalFocusNavigation.h"
#include "Terminal/TerminalPaneHeaderBar.h"
#include "Terminal/TerminalSidebarDivider.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalTeamsSidebarGroups.h"
#include "Terminal/TerminalViewerModel.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesktopSurfaceRole.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {

namespace {

TerminalPaneHeaderBar::Content headerMark(TerminalPaneHeaderBar::Mark mark)
{
    TerminalPaneHeaderBar::Content content;
    content.mark = mark;
    return content;
}

using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;
using TerminalViewerCore::ViewerState;
using Kind = ViewerState::Kind;

QString localized(const char *key)
{
    return LanguageManager::localized(key);
}

constexpr auto kRawModeKey = "plimsor.macTerminalRawMode";

// The switch has no default label, so a compiler that checks enum switches can report a newly
// added connection state. The return after it covers a value outside the enumerators and falls
// back to Dot.
TerminalPaneHeaderBar::Mark mark(TerminalHeaderConnection connection)
{
    switch (connection) {
    case TerminalHeaderConnection::Dot:
        return TerminalPaneHeaderBar::Mark::Dot;
    case TerminalHeaderConnection::Quiet:
        return TerminalPaneHeaderBar::Mark::Quiet;
    case TerminalHeaderConnection::Connecting:
        return TerminalPaneHeaderBar::Mark::Connecting;
    case TerminalHeaderConnection::CheckingLocalConnection:
        return TerminalPaneHeaderBar::Mark::CheckingLocalConnection;
    case TerminalHeaderConnection::Reconnecting:
        return TerminalPaneHeaderBar::Mark::Reconnecting;
    }
    return TerminalPaneHeaderBar::Mark::Dot;
}

const PaneRow *findRow(const QList<PaneGroup> &groups, const QString &paneId,
                       const PaneGroup **group = nullptr)
{
    for (const PaneGroup &candidate : groups)
        for (const PaneRow &row : candidate.rows)
            if (row.id == paneId) {
                if (group)
                    *group = &candidate;
                return &row;
            }
    return nullptr;
}

QString statusText(const PaneRow &row, bool awaiting)
{
    if (awaiting || row.statusCaption == u"needs-you"_s)
        return localized("macos.agent.needs_you");
    if (row.statusCaption == u"exited"_s)
        return localized("dispatch.status.exited");
    if (row.statusCaption == u"unavailable"_s)
        return localized("macos.storage.unavailable");
    return row.isRunning ? localized("macos.agent.running") : localized("macos.agent.idle");
}

// A value outside the four dispositions gives a null string, which leaves the delivery label
// blank.
QString deliveryText(MessageDeliveryDisposition disposition)
{
    switch (disposition) {
    case MessageDeliveryDisposition::Confirmed:
        return localized("macos.composer.delivery.confirmed");
    case MessageDeliveryDisposition::Queued:
        return localized("macos.composer.delivery.queued");
    case MessageDeliveryDisposition::Refused:
        return localized("macos.composer.delivery.refused");
    case MessageDeliveryDisposition::Unknown:
        return localized("macos.composer.delivery.unknown");
    }
    return QString();
}

/// Awaits `delivery`, when there is one, and keeps whether it went through.
QCoro::Task<> keepOutcome(std::optional<QCoro::Task<bool>> delivery,
                          std::shared_ptr<bool> delivered)
{
    // Without a task the flag is left alone, so queueDelivery then reports the false it started
    // with. The parameters are taken by value because the coroutine frame has to keep the task and
    // the flag alive while it waits.
    if (delivery)
        *delivered = co_await std::move(*delivery);
}

} // namespace

// The order here matters. The model must exist before build(), which captures it and connects to
// it, and every widget must exist before the model's signals are connected, because the refresh
// methods use the widgets unchecked. Environment, poller and network may still be null afterwards;
// findSurroundings looks for them when the page is shown.
TerminalViewerWindow::TerminalViewerWindow(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(std::move(objects))
{
    setObjectName(u"terminal-viewer-window"_s);
    setMinimumSize(720, 420);
    setAcceptDrops(true);
    if (!m_objects.router)
        m_objects.router = &MainWindowRouter::shared();
    if (!m_objects.bus)
        m_objects.bus = &TerminalFocusBus::shared();
    if (!m_objects.machines)
        m_objects.machines = &ActiveMachineStore::shared();
    m_defaults = m_objects.defaults ? m_objects.defaults
                                    : DesktopIsolationCore::DesktopIsolation::defaults();
    m_preferences = std::make_unique<TeamsSidebarPreferences>(m_defaults);
    // The model is moved out of m_objects, so later code has to go through m_model.
    m_model = std::move(m_objects.model);
    if (!m_model) {
        // The model gets only a raw pointer to this network manager, so the window keeps the
        // owning one.
        m_session = std::make_unique<QNetworkAccessManager>();
        m_model = std::make_unique<TerminalViewerModel>(
            ControlPlaneCore::ControlPlaneClient(ControlPlaneCore::ControlPlaneClient::
                                                     defaultSocketPath(),
                                                 controlTokenFromEnvironment(), 10s),
            m_session.get());
    }
    // The default counter reads the model, and a pane without an entry counts as zero. The raw
    // pointer is enough because the window owns both the model and this function.
    if (!m_objects.askCount)
        m_objects.askCount = [model = m_model.get()](const QString &pane) {
            return model->agentAskCountsByPane().value(pane);
        };
    m_wallpaper = m_objects.wallpaper ? m_objects.wallpaper : &MacTerminalWallpaperSettings::shared();
    if (!m_objects.compactTeams)
        m_objects.compactTeams = &CompactRailTeamStore::shared();
    if (!m_objects.tmuxSources)
        m_objects.tmuxSources = &LiveTmuxSourceSettings::shared();
    m_environment = m_objects.environment;
    m_poller = m_objects.poller;
    m_network = m_objects.network;

    // The three callbacks are told apart by position: apply a pending focus request and say
    // whether there was one, drop the navigation mode, and restore the remembered pane.
    m_navigation = new TerminalFocusNavigation(
        *m_objects.bus, [router = m_objects.router] { return router->selectedSurface(); },
        {[this] { return applyRequestedFocus(); }, [this] { clearNavigationMode(); },
         [this] { restoreRememberedSelection(); }},
        this);
    build();

    TerminalViewerModel *m = m_model.get();
    TerminalViewerCore::PaneListStore *list = &m->paneList();
    connect(list, &TerminalViewerCore::PaneListStore::groupsChanged, this,
            &TerminalViewerWindow::groupsChanged);
    // The loop variable has one deduced type, so the signals in this list must share a signature.
    // A signal with other parameters needs its own connect.
    for (auto signal : {&TerminalViewerModel::stateChanged, &TerminalViewerModel::connectionChanged,
                        &TerminalViewerModel::remoteConnectionChanged,
                        &TerminalViewerModel::selectedPaneIdChanged,
                        &TerminalViewerModel::terminalFlagsChanged,
                        &TerminalViewerModel::appliedMachineChanged,
                        &TerminalViewerModel::awaitingPaneIdsChanged,
                        &TerminalViewerModel::headerTransportChanged,
                        &TerminalViewerModel::openingClosedTerminalChanged})
        connect(m, signal, this, &TerminalViewerWindow::refresh);
    // Taken before controlConnectionChanged is connected, so the member already holds the starting
    // state when the first change arrives.
    m_controlConnected =
        m->connection().kind == ControlPlaneCore::ConnectionState::Kind::Connected;
    // Qt calls slots in the order they were connected, so refresh has already run for the same
    // signal when this slot is called.
    connect(m, &TerminalViewerModel::connectionChanged, this,
            &TerminalViewerWindow::controlConnectionChanged);
    connect(m, &TerminalViewerModel::awaitingPromptChanged, this,
            &TerminalViewerWindow::refreshApproval);
    connect(m, &TerminalViewerModel::answeringChanged, this,
            &TerminalViewerWindow::refreshApproval);
    connect(m, &TerminalViewerModel::composerErrorChanged, this,
            &TerminalViewerWindow::refreshDelivery);
    connect(m, &TerminalViewerModel::sendingChanged, this, &TerminalViewerWindow::refreshDelivery);
    connect(&m->deliveryHistory(), &ComposerDeliveryHistory::messagesChanged, this,
            &TerminalViewerWindow::refreshDelivery);
    // Agent questions: the sidebar's badges and the two docks.
    connect(m, &TerminalViewerModel::agentAskCardsChanged, this, [this] {
        refreshSidebar();
        refreshAskDock();
    });
    connect(m, &TerminalViewerModel::focusedAgentAskIdChanged, this,
            &TerminalViewerWindow::refreshAskDock);
    connect(m, &TerminalViewerModel::answeredAgentAskCardsChanged, this,
            &TerminalViewerWindow::refreshAnsweredDock);
    // The wallpaper's glass state reaches the page, the live terminal and the scrim.
    connect(m_wallpaper, &MacTerminalWallpaperSettings::changed, this,
            &TerminalViewerWindow::refreshWallpaper);
    connect(&DesignPreferences::shared(), &DesignPreferences::changed, this,
            [this](const QString &key) {
                // Only the keys that change the backdrop matter here. The header has its own
                // connection, made in build(), that reacts to every design key.
                if (key == QLatin1String(DesignPreferences::kGlassEnabledKey) ||
                    key == QLatin1String(DesignPreferences::kBackdropTransparencyKey) ||
                    key == QLatin1String(DesignPreferences::kBlurRadiusKey) ||
                    key == QLatin1String(DesignPreferences::kSurfaceOpacityKey))
                    refreshWallpaper();
            });
    connect(&MacTerminalWallpaperSettings::BlurCache::shared(),
            &MacTerminalWallpaperSettings::BlurCache::renderVersionChanged, this, [this] {
                // A finished blur changes only the painted picture, so a repaint is enough, and
                // the other backdrops do not draw it at all.
                if (backdrop() == Backdrop::Wallpaper)
                    update();
            });
    // No change signal has fired yet, so the starting glass state is pushed once by hand.
    refreshWallpaper();
    // The rail's toggle writes the hidden setting too.
    connect(&TeamsSidebarPreferencesNotifier::shared(), &TeamsSidebarPreferencesNotifier::changed,
            this, [this] {
                layoutRow();
                refreshSidebar();
            });
    connect(m_objects.router, &MainWindowRouter::selectedSurfaceChanged, this,
            [this](const QString &surface) {
                m_model->setSelectedSurface(surface);
                // Being selected and being visible are separate events that can arrive in either
                // order, so the model counts as active only when both hold.
                m_model->setTerminalSurfaceActive(isSelectedSurface() && isVisible());
                m_navigation->selectedSurfaceChanged(surface);
                refresh();
            });
    buildWindowExtras();
    refresh();
}

// A virtual call made by the base class destructor no longer reaches this class's hideEvent, so
// the extras, the event filter and the feed are shut down here as well as in disappeared.
TerminalViewerWindow::~TerminalViewerWindow()
{
    extrasDisappeared();
    qApp->removeEventFilter(this);
    if (!m_terminalInputToken.isNull())
        m_model->unregisterAttachmentInput(m_terminalInputToken);
    // The surface goes before the model it reports to.
    delete m_surface;
    // eventFilter tests this pointer before it uses the surface, so it must not dangle while the
    // remaining members and child widgets are torn down.
    m_surface = nullptr;
    // A stopped feed ends through a queued call on a later turn of the event loop; when the
    // window goes with the application, those calls are delivered as it shuts down.
    m_model->stop();
    // A static local is initialised once per process, so the exit routine is registered once
    // however many of these windows are destroyed.
    static const bool drainsAtExit = [] {
        qAddPostRoutine([] {
            // A delivered call can post another one, so the queue is drained repeatedly. The limit
            // of ten keeps a chain that goes on posting from holding up the exit. Queued calls go
            // before deferred deletes in each round, so they run while their receivers still
            // exist.
            for (int round = 0; round < 10; ++round) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        });
        return true;
    }();
    Q_UNUSED(drainsAtExit);
}

void TerminalViewerWindow::build()
{
    m_row = new QWidget(this);
    m_row->setObjectName(u"terminal-viewer-row"_s);
    m_sidebar = new TerminalTeamsSidebar(
        {[this](const QString &pane) { selectPaneFromSidebar(pane); },
         [this] {
             m_objects.router->requestCrewSidebarAction(MainWindowRouter::CreateTeam{});
         },
         [this](const QString &target) {
             m_objects.router->requestCrewSidebarAction(MainWindowRouter::AddAgents{target});
         },
         [this](const std::optional<QString> &group) { setExpandedGroup(group); },
         [this](const QString &text) {
             // The text is kept here and not only in the sidebar, because each refreshSidebar
             // filters the groups with it again.
             m_searchText = text;
             refreshSidebar();
         }},
        m_row);
    m_divider = new TerminalSidebarDivider(
        {[](bool) {},
         [this](std::optional<double> drag) {
             // During a drag only this value changes. The preferences are written once, by the
             // commit callback that follows.
             m_sidebarDrag = drag;
             layoutRow();
             refreshSidebar();
         },
         [this](double translation) {
             // The commit and the reset both have to come before layoutRow. A drag value left in
             // place would still be passed to the preferences' width() along with the newly stored
             // width.
             m_preferences->commitDrag(translation);
             m_sidebarDrag.reset();
             layoutRow();
             refreshSidebar();
         },
         [this] { toggleSidebarWidth(); }},
        m_row);

    m_content = new QWidget(m_row);
    m_content->setObjectName(u"terminal-viewer-content"_s);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_canvasStack = new QStackedWidget;
    column->addWidget(m_canvasStack);

    // The stand-in states: a header over a card or the offline state.
    m_stateBox = new QWidget;
    m_stateBox->setObjectName(u"terminal-canvas-state"_s);
    auto *stateColumn = new QVBoxLayout(m_stateBox);
    stateColumn->setContentsMargins(0, 0, 0, 0);
    stateColumn->setSpacing(0);
    // This header gets no attach or close callback, since it stands over states in which no pane
    // is live.
    TerminalPaneHeaderBar::Options stateHeaderOptions{m_objects.relay};
    stateHeaderOptions.machinePickerStore = m_objects.machinePickerStore;
    stateHeaderOptions.activeMachine = m_objects.machines;
    m_stateHeader = new TerminalPaneHeaderBar(stateHeaderOptions);
    stateColumn->addWidget(m_stateHeader);
    m_stateCard = new SurfaceEmptyState({});
    m_stateCard->setObjectName(u"terminal-canvas-card"_s);
    m_stateSurface = new ViewerEmptyStateSurface(m_stateCard);
    stateColumn->addWidget(m_stateSurface, 1);
    m_offlineCard = new DesktopOfflineState(
        DesktopOfflineReason::Reconnecting, false, [this]() -> QCoro::Task<> {
            // Only the machine shown when the card came up is retried.
            m_model->retryRosterFeed(m_offlineMachine);
            // The retry is not waited for. The co_return only makes the lambda the coroutine that
            // its return type calls for.
            co_return;
        });
    stateColumn->addWidget(m_offlineCard, 1);
    buildCanvasStates(stateColumn);
    m_canvasStack->addWidget(m_stateBox);

    // The live pane column.
    m_live = new QWidget;
    m_live->setObjectName(u"terminal-live-column"_s);
    auto *live = new QVBoxLayout(m_live);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(0);
    TerminalPaneHeaderBar::Options headerOptions{m_objects.relay};
    headerOptions.attach = [this](bool imagesOnly) { attachFromPicker(imagesOnly); };
    headerOptions.close = [this] { closeSelectedPane(); };
    headerOptions.machinePickerStore = m_objects.machinePickerStore;
    headerOptions.usageClock = m_objects.hostUsageClock;
    headerOptions.lifecycle = m_objects.lifecycle;
    headerOptions.activeMachine = m_objects.machines;
    m_header = new TerminalPaneHeaderBar(headerOptions);
    live->addWidget(m_header);
    // The header's switcher follows the sign-in, its inks the wallpaper's glass.
    if (AccountSession *account = m_model->accountSession())
        connect(account, &AccountSession::isSignedInChanged, this,
                &TerminalViewerWindow::refreshHeader);
    connect(m_wallpaper, &MacTerminalWallpaperSettings::changed, this,
            &TerminalViewerWindow::refreshHeader);
    connect(&DesignPreferences::shared(), &DesignPreferences::changed, this,
            &TerminalViewerWindow::refreshHeader);
    m_notice = new CanvasConnectionNotice(
        [this] { m_model->retryRosterFeed(m_model->appliedMachine()); });
    live->addWidget(m_notice);
    m_recovery = new TerminalInputRecoveryBanner;
    m_recovery->hide();
    live->addWidget(m_recovery);
    // The terminal stack: the readability scrim behind the terminal or its overlay.
    auto *stackArea = new QWidget;
    stackArea->setObjectName(u"terminal-stack"_s);
    auto *stackGrid = new QGridLayout(stackArea);
    stackGrid->setContentsMargins(0, 0, 0, 0);
    m_scrim = new MacTerminalReadabilityScrim;
    m_scrim->hide();
    // The scrim, the terminal stack and the approval card share grid cell 0,0 and so overlap. The
    // scrim is lowered further down to stay behind the terminal, while the card, added last, lies
    // on top.
    stackGrid->addWidget(m_scrim, 0, 0);
    auto *stackLayout = new QStackedWidget;
    stackGrid->addWidget(stackLayout, 0, 0);
    m_surface = new TerminalSurfaceHost(
        TerminalSurfaceHost::relayAware(m_objects.coordinatorFactory, m_objects.relay,
                                        m_model->client()));
    // The application-wide filter exists only between appeared and disappeared; this one brings
    // the surface's events to eventFilter at other times too. While both are installed, an event
    // the first one consumes does not reach the second.
    m_surface->installEventFilter(this);
    // Copied files and images go where a drop of them would; text stays the terminal's.
    m_surface->setLocalPasteHandler([self = QPointer(this)](const PasteboardContent &content) {
        if (!self || content.kind == PasteboardContent::Kind::Text ||
            content.kind == PasteboardContent::Kind::Empty ||
            !self->m_model->currentAttachmentTarget().paneId)
            return false;
        // Returning true means the paste was taken over, not that it arrived. The delivery runs on
        // as a coroutine and reports problems through the transfer chip and the drop status.
        self->handleLocalPaste(content);
        return true;
    });
    stackLayout->addWidget(m_surface);
    m_paneEnded = new PaneEndedOverlay;
    stackLayout->addWidget(m_paneEnded);
    m_scrim->lower();
    buildStackChips(stackArea);
    live->addWidget(stackArea, 1);
    // The approval card lies over the bottom of the terminal.
    m_approval = new ApprovalCardSlot;
    stackGrid->addWidget(m_approval, 0, 0, Qt::AlignBottom);
    buildAskDocks(live);

    auto *composer = new QWidget;
    composer->setObjectName(u"terminal-composer-bar"_s);
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(10, 6, 10, 8);
    composerColumn->setSpacing(4);
    auto *composerRow = new QHBoxLayout;
    m_composer = new QLineEdit;
    m_composer->setObjectName(u"terminal-composer-field"_s);
    m_composer->setPlaceholderText(localized("macos.composer.placeholder"));
    m_composer->setAccessibleName(localized("macos.composer.placeholder"));
    connect(m_composer, &QLineEdit::returnPressed, this, [this] { sendComposer(); });
    // textEdited reports edits by the user and not setText, so the text that sendComposer puts
    // back after a failed send is not mistaken for typing. That is also why sendComposer updates
    // the draft members itself.
    connect(m_composer, &QLineEdit::textEdited, this, &TerminalViewerWindow::composerEdited);
    m_send = new GlassButton(localized("macos.composer.send"),
                             compactGlassStyle(GlassButton::Kind::prominent));
    m_send->setObjectName(u"terminal-composer-send"_s);
    connect(m_send, &GlassButton::clicked, this, [this] { sendComposer(); });
    composerRow->addWidget(m_composer, 1);
    composerRow->addWidget(m_send);
    composerColumn->addLayout(composerRow);
    auto *statusRow = new QHBoxLayout;
    m_delivery = new QLabel;
    m_delivery->setObjectName(u"terminal-composer-delivery"_s);
    m_composerError = new QLabel;
    m_composerError->setObjectName(u"terminal-composer-error"_s);
    m_composerError->setStyleSheet(u"color: #d1242f;"_s);
    m_dropStatus = new QLabel;
    m_dropStatus->setObjectName(u"terminal-drop-status"_s);
    statusRow->addWidget(m_delivery);
    statusRow->addWidget(m_composerError, 1);
    statusRow->addWidget(m_dropStatus);
    composerColumn->addLayout(statusRow);
    live->addWidget(composer);
    m_canvasStack->addWidget(m_live);

    connect(m_surface, &TerminalSurfaceHost::connectionChanged, this,
            [this](const QString &paneId, TerminalSurfaceHost::Connection connection) {
                // The identity names a machine only for a remote pane. For a local one daemonId
                // stays unset, and refreshLive follows the same rule when it describes the pane to
                // the surface.
                MacTerminalSurfaceIdentity identity;
                identity.paneId = paneId;
                if (!m_model->appliedMachine().isLocal())
                    identity.daemonId = m_model->appliedMachine().id;
                // Just the two states in progress have their own header value; any other surface
                // connection is passed on as Dot.
                TerminalHeaderConnection header = TerminalHeaderConnection::Dot;
                if (connection == TerminalSurfaceHost::Connection::Connecting)
                    header = TerminalHeaderConnection::Connecting;
                else if (connection == TerminalSurfaceHost::Connection::Reconnecting)
                    header = TerminalHeaderConnection::Reconnecting;
                m_model->updateHeaderTransport(identity, header);
            });
    connect(m_surface, &TerminalSurfaceHost::inputRefusedChanged, this,
            [this](bool refused) { m_model->setTerminalInputRefused(refused); });
    connect(m_surface, &TerminalSurfaceHost::surfaceChanged, this, [this] {
        surfaceViewChanged();
        // The live terminal takes dropped paths while the composer's chat mode is off.
        if (!m_terminalInputToken.isNull())
            m_model->unregisterAttachmentInput(m_terminalInputToken);
        // A null token means that no terminal input is registered. The destructor and the next
        // surface change rely on this to avoid unregistering twice.
        m_terminalInputToken = {};
        if (!m_surface->pane())
            return;
        m_terminalInputToken = QUuid::createUuid();
        TerminalViewerModel::AttachmentInput input;
        input.kind = TerminalViewerModel::AttachmentInput::Kind::Terminal;
        input.paneId = m_surface->pane()->paneId;
        // The model can hold this function longer than the surface lives, so the surface is held
        // weakly. The false result says that nothing was inserted.
        input.insert = [surface = QPointer(m_surface)](const QString &text) {
            return surface && surface->paste(text);
        };
        m_model->registerAttachmentInput(m_terminalInputToken, std::move(input));
    });
    // The composer's own input, for drops while chat mode is on.
    TerminalViewerModel::AttachmentInput composerInput;
    // Unlike the terminal's input this one carries no pane id, because the one composer field
    // serves whichever pane is selected.
    composerInput.kind = TerminalViewerModel::AttachmentInput::Kind::Composer;
    composerInput.insert = [field = QPointer(m_composer)](const QString &text) {
        if (!field)
            return false;
        // QLineEdit inserts at the cursor and replaces a selection, so a draft already in the
        // field stays around the dropped text.
        field->insert(text);
        return true;
    };
    // The composer exists as long as the live column does, so this input is registered once and
    // its token is not kept.
    m_model->registerAttachmentInput(QUuid::createUuid(), std::move(composerInput));
    buildModelLinks();
    layoutRow();
}

// Fills in whatever was not handed to the constructor by walking up to the nearest
// MainWindowContentView. It runs on each showing rather than in the constructor, because the page
// may get its place in the main window only later. Values that were handed in are not replaced.
void TerminalViewerWindow::findSurroundings()
{
    if (m_environment && m_poller && m_network)
        return;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *content = qobject_cast<MainWindowContentView *>(ancestor)) {
            if (!m_environment) {
                m_environment = content->environment();
                connect(m_environment, &SurfaceEnvironment::offlineReasonChanged, this,
                        &TerminalViewerWindow::refresh);
            }
            if (!m_poller)
                m_poller = content->poller();
            // The main window's own observation of the network path serves the page too.
            if (!m_network)
                m_network = content->networkObservation();
            break;
        }
    }
    // Outside a main window the page creates its own observation, so m_network is set from here
    // on.
    if (!m_network)
        m_network = new DesktopNetworkObservation(this);
    // This method can run on several showings, for instance while no poller is found. Without the
    // unique flag each of them would add a connection, and one network change would then refresh
    // the page several times.
    connect(m_network, &DesktopNetworkObservation::isConnectedChanged, this,
            &TerminalViewerWindow::refresh, Qt::UniqueConnection);
    if (m_poller)
        connect(m_poller, &StatusPoller::isRunningChanged, this, &TerminalViewerWindow::refresh,
                Qt::UniqueConnection);
}

bool TerminalViewerWindow::isSelectedSurface() const
{
    return m_objects.router->selectedSurface() == QLatin1StringView(TerminalFocusNavigation::kViewerSurface);
}

void TerminalViewerWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. The page was not left in that case, so nothing has to start again; hideEvent skips
    // them for the same reason.
    if (event->spontaneous())
        return;
    appeared();
}

void TerminalViewerWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Another page over the viewer keeps the model, the terminal and their tasks running;
    // only the window going away stops them.
    if (window() != this && window()->isVisible()) {
        // m_appeared stays true on this path, which is how appeared tells a return to the page
        // from a first showing.
        m_model->setTerminalSurfaceActive(false);
        m_surface->setActive(false);
        return;
    }
    disappeared();
}

void TerminalViewerWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRow();
    layoutPhoneBanner();
}

// Has two paths. A return within the same window only sets the active flag and redraws, because
// the model kept running. A first showing, or one after disappeared, installs the filter and
// starts everything.
void TerminalViewerWindow::appeared()
{
    findSurroundings();
    if (m_appeared) {
        // Back from another page of the same window.
        m_model->setTerminalSurfaceActive(isSelectedSurface());
        refresh();
        return;
    }
    // Page shortcuts must work whichever child has the focus, so the keys are watched for the
    // whole application and eventFilter narrows them down to this window.
    qApp->installEventFilter(this);
    m_model->setSelectedSurface(m_objects.router->selectedSurface());
    m_model->setTerminalSurfaceActive(isSelectedSurface());
    // A model handed in from outside may already be running and must not be started a second time.
    if (!m_model->isStarted())
        m_model->start(true);
    updateChatMode();
    m_appeared = true;
    // The navigation's callbacks select machines and panes on the model, so the model has its
    // surface, its chat mode and its feed before they can be called.
    m_navigation->viewerAppeared();
    extrasAppeared();
    refresh();
}

// Undoes the first showing. The fit width is released while the model is still running, so stop
// comes after it. Clearing m_appeared makes the next showing take the full start path.
void TerminalViewerWindow::disappeared()
{
    extrasDisappeared();
    qApp->removeEventFilter(this);
    m_navigation->viewerDisappeared();
    m_model->setTerminalSurfaceActive(false);
    m_model->releaseFitWidth();
    m_model->stop();
    m_appeared = false;
}

// A missing raw mode setting counts as true. A navigation mode brought by a focus request wins
// over the setting: with false stored and a mode set the result is still true, until
// clearNavigationMode drops the mode.
bool TerminalViewerWindow::terminalModeActive() const
{
    return m_defaults->value(QString::fromLatin1(kRawModeKey), true).toBool() ||
           m_navigationMode.has_value();
}

// Chat mode is the exact opposite of terminal mode. m_navigationMode sends no signal, so code that
// changes it has to call this afterwards or the model keeps the old mode.
void TerminalViewerWindow::updateChatMode()
{
    m_model->setChatModeActive(!terminalModeActive());
    refreshAnsweredDock();
    refreshStackChips();
}

// Gives the width for the running drag, or the stored one when m_sidebarDrag is empty. It is
// compared with kRailBelow to choose between the narrow rail and the full list, whereas layoutRow
// places the widgets by shownSidebarWidth.
double TerminalViewerWindow::sidebarWidth() const
{
    return m_preferences->width(m_sidebarDrag);
}

// Places the three parts by hand from a single width. With a sidebar of 240 in a window 1000 wide,
// the content starts at 240 and is 760 wide, and the divider is centred on 240. It has to be
// called after each change to the window size, the drag value or the sidebar preferences.
void TerminalViewerWindow::layoutRow()
{
    const int side = qRound(shownSidebarWidth());
    const int handle = TerminalSidebarDivider::kWidth;
    m_row->setGeometry(rect());
    m_sidebar->setGeometry(0, 0, side, height());
    m_sidebar->setVisible(side > 0);
    // While a drag runs the rows take no pointer.
    m_sidebar->setAttribute(Qt::WA_TransparentForMouseEvents,
                            m_sidebarDrag.has_value() || m_preferences->isHidden());
    // The lower bound of zero keeps a sidebar wider than the window from giving the content a
    // negative width.
    m_content->setGeometry(side, 0, std::max(0, width() - side), height());
    m_divider->setGeometry(side - handle / 2, 0, handle, height());
    // With no sidebar only the line goes away. The handle stays at the left edge, half of it
    // inside the window, so it can still be reached.
    m_divider->setShowsLine(side > 0);
    // The divider overlaps the sidebar and the content by half its width each. Left beneath them,
    // it would lose the pointer to its neighbours.
    m_divider->raise();
    layoutAskDock();
}

bool TerminalViewerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only these kinds are looked at, and `watched` only by address: the filter sees objects of
    // every library, some half destroyed.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        QWidget *focus = QApplication::focusWidget();
        // The override claims the key before the terminal's capture sees it.
        // Without a focus widget the key goes to the window's widgets themselves.
        const bool ours = focus ? static_cast<QObject *>(focus) == watched &&
                                      (focus == this || isAncestorOf(focus))
                                : watched == this || watched == m_surface;
        // An unaccepted key travels from the focus widget up through its parents, and the
        // application-wide filter sees each stop. Accepting only the stop at the focus widget
        // keeps one key press from acting more than once.
        if (ours &&
            handleShortcut(static_cast<QKeyEvent *>(event)))
            return true;
        break;
    }
    case QEvent::InputMethod:
        if (watched == m_composer) {
            // Read once the field has taken the event: a commit lands in its text first.
            const bool composing =
                !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
            // The preedit state is copied out before queueing because the event no longer exists
            // when the call runs. An empty preedit string means that no composition is in
            // progress.
            QMetaObject::invokeMethod(
                this, [self = QPointer(this), composing] {
                    if (self)
                        self->composerImeChanged(composing);
                },
                Qt::QueuedConnection);
        }
        break;
    case QEvent::DragEnter:
    case QEvent::Drop: {
        // Drags over the surface or anything inside it are taken over by the page. The lookup
        // compares addresses only, and events for other objects go on to their normal handling.
        if (!m_surface || (watched != m_surface &&
                           !m_surface->findChildren<QObject *>().contains(watched)))
            break;
        if (event->type() == QEvent::DragEnter)
            dragEnterEvent(static_cast<QDragEnterEvent *>(event));
        else
            dropEvent(static_cast<QDropEvent *>(event));
        // Also returned when the handler ignored the drag, so the terminal's own views do not get
        // to handle a drop that the page has refused.
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Called for ShortcutOverride and again for KeyPress. Both accept a matching key and return true,
// but only the press acts, so one stroke has one effect. A false result leaves the key to the
// focused widget, usually the terminal.
bool TerminalViewerWindow::handleShortcut(QKeyEvent *event)
{
    if (!isSelectedSurface() || !isVisible() || !isEnabled())
        return false;
    // Only these four modifiers are compared. The keypad flag is dropped, so Page Up on the keypad
    // matches too.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                              Qt::MetaModifier);
    const bool press = event->type() == QEvent::KeyPress;
    if (handleLinkedShortcut(event))
        return true;
    // The key is consumed even if the selection cannot move any further, so the terminal does not
    // receive it at the end of the list.
    if (mods == Qt::ControlModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        if (press)
            m_model->selectAdjacentPane(event->key() == Qt::Key_PageUp ? -1 : 1);
        event->accept();
        return true;
    }
    // Digits count from one and the list from zero: Alt+3 gives n = 3 and selects ids.at(2). With
    // only two panes nothing is selected, but the key is still taken.
    if (mods == Qt::AltModifier && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
        if (press) {
            const int n = event->key() - Qt::Key_0;
            const QList<QString> &ids = m_model->paneList().orderedPaneIds();
            if (ids.size() >= n)
                m_model->selectPane(ids.at(n - 1), PaneSelectionReason::UserOpen);
        }
        event->accept();
        return true;
    }
    // The narrow rail does not offer the filter, so below that width the condition fails and the
    // keys go through to the terminal.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_F &&
        sidebarWidth() >= TeamsSidebarPreferences::kRailBelow) {
        if (press)
            m_sidebar->showFilter();
        event->accept();
        return true;
    }
    return false;
}

void TerminalViewerWindow::selectPaneFromSidebar(const QString &paneId)
{
    m_model->selectPane(paneId, PaneSelectionReason::UserOpen);
    // A pane with open questions focuses its first one.
    if (m_model->agentAskCountsByPane().value(paneId) > 0)
        m_model->openAgentAsk(paneId);
    // Focus moves to the terminal even after a question was opened, so typing goes to the pane
    // straight after a click in the sidebar.
    m_surface->focusTerminal();
}

void TerminalViewerWindow::setExpandedGroup(const std::optional<QString> &groupId)
{
    m_expandedGroupId = groupId;
    // A collapsed sidebar is stored as its own value instead of an absent key. groupsChanged needs
    // the difference: nothing stored yet is passed on as an empty optional, and a deliberate
    // collapse as a value.
    m_defaults->setValue(TerminalViewerWindowState::kExpandedTeamKey,
                         groupId.value_or(TerminalViewerWindowState::kCollapsedValue));
    refreshSidebar();
}

// If no group holds the pane, the current expansion stays. Otherwise the new one is also written
// to the settings, because it goes through setExpandedGroup.
void TerminalViewerWindow::revealGroup(const QString &paneId)
{
    if (const std::optional<QString> group =
            TerminalViewerWindowState::groupHolding(m_model->paneList().groups(), paneId))
        setExpandedGroup(group);
}

void TerminalViewerWindow::toggleSidebarWidth()
{
    m_preferences->toggleWidth();
    layoutRow();
    refreshSidebar();
}

// Takes over a focus request waiting on the bus and returns false if there is none. Every part of
// the request is read before the bus is cleared, and clearing it keeps the same request from being
// applied again at the next showing.
bool TerminalViewerWindow::applyRequestedFocus()
{
    TerminalFocusBus &bus = *m_objects.bus;
    const std::optional<QString> pane = bus.requestedPaneId();
    if (!pane)
        return false;
    // The machine goes first, because the pane id belongs to that machine's list. A request for
    // the current machine skips the switch.
    if (const std::optional<MachineTarget> machine = bus.requestedMachine()) {
        if (m_objects.machines->target() != *machine)
            m_model->selectMachine(*machine);
    }
    m_inboxManagerBinding = bus.inboxManagerBinding();
    // The pane is remembered only together with a binding, so a request without one also drops the
    // pane bound earlier.
    m_boundInboxPane = m_inboxManagerBinding ? pane : std::nullopt;
    // Replaces the mode of an earlier request, and updateChatMode passes the result on before the
    // pane is selected.
    m_navigationMode = bus.requestedMode();
    updateChatMode();
    m_model->selectPane(*pane, bus.requestedPersist() ? PaneSelectionReason::UserOpen
                                                      : PaneSelectionReason::SurfaceCreated);
    if (const std::optional<QString> ask = bus.requestedAskId())
        m_model->openAgentAsk(*pane, *ask);
    bus.clear();
    revealGroup(*pane);
    return true;
}

void TerminalViewerWindow::clearNavigationMode()
{
    m_navigationMode.reset();
    updateChatMode();
}

void TerminalViewerWindow::restoreRememberedSelection()
{
    m_model->restoreRememberedPane();
}

// Detaches the view from the pane and asks for nothing to be ended. The detached id is set before
// the selection is cleared, so the refresh caused by the deselection already finds it and can
// choose the detached canvas.
void TerminalViewerWindow::closeSelectedPane()
{
    const std::optional<QString> pane = m_model->selectedPaneId();
    if (!pane)
        return;
    m_model->setDetachedMirrorPaneId(pane);
    m_model->selectPane(std::nullopt, PaneSelectionReason::SurfaceCreated);
}

void TerminalViewerWindow::attachFromPicker(bool imagesOnly)
{
    if (!m_model->selectedPaneId())
        return;
    QList<QUrl> files;
    // A chooser handed in from outside replaces the system dialog. Either way an empty list means
    // the choice was cancelled.
    if (m_objects.chooseFiles) {
        files = m_objects.chooseFiles(imagesOnly);
    } else {
        const QString filter =
            imagesOnly ? LanguageManager::localized("macos.terminal_drop.attach_image") +
                             u" (*.png *.jpg *.jpeg *.gif *.webp *.heic *.bmp *.tiff)"_s
                       : QString();
        files = QFileDialog::getOpenFileUrls(
            this, LanguageManager::localized(imagesOnly ? "macos.terminal_drop.attach_image"
                                                        : "macos.terminal_drop.attach_file"),
            QUrl(), filter);
    }
    // Picked files take the same path as dropped ones. The dialog keeps the event loop running
    // while it is open, so the target is the pane selected once it closes, which dropFiles then
    // fixes.
    if (!files.isEmpty())
        dropFiles(files);
}

// Compares the ordered group ids with the last ones to notice added, removed or moved groups. The
// closing refresh runs in any case, because rows can change while the ids stay the same.
void TerminalViewerWindow::groupsChanged()
{
    const QList<PaneGroup> &groups = m_model->paneList().groups();
    QList<QString> ids;
    for (const PaneGroup &group : groups)
        ids << group.id;
    if (ids != m_groupIds) {
        m_groupIds = ids;
        // The default expansion is chosen once, for the first list that is not empty. Later lists
        // leave it alone, so a group the user has collapsed does not open again when the roster
        // changes.
        if (!m_didApplyDefaultExpansion && !groups.isEmpty()) {
            m_didApplyDefaultExpansion = true;
            const QVariant stored =
                m_defaults->value(TerminalViewerWindowState::kExpandedTeamKey);
            const std::optional<QString> storedValue =
                stored.isValid() ? std::optional(stored.toString()) : std::nullopt;
            setExpandedGroup(TerminalViewerWindowState::defaultExpandedGroup(
                groups, storedValue, m_model->selectedPaneId()));
        }
    }
    refresh();
}

// Collects what the page knows about its connections and leaves the decision to
// TerminalViewerWindowState. The header value comes from the roster state here, whereas
// refreshNotices puts in the selected pane's own link.
std::optional<DesktopOfflineReason> TerminalViewerWindow::effectiveOfflineReason() const
{
    TerminalViewerWindowState::OfflineInputs inputs;
    inputs.remoteMachine = !m_model->appliedMachine().isLocal();
    inputs.remoteConnection = m_model->remoteConnection();
    inputs.state = m_model->state();
    // Until findSurroundings has run there may be no observation. That counts as connected, so the
    // page does not report an outage it has not seen.
    inputs.networkConnected = !m_network || m_network->isConnected();
    inputs.ambient = m_environment ? m_environment->offlineReason() : std::nullopt;
    inputs.header = TerminalViewerWindowState::headerConnection(m_model->state());
    return TerminalViewerWindowState::effectiveOfflineReason(inputs);
}

// Redraws everything from the model. refreshCanvas has to run before refreshLive, which reads the
// m_canvas it stores; the other way round the surface would attach or detach by the previous
// canvas. refreshDelivery follows refreshLive because it reads the composer's enabled state.
void TerminalViewerWindow::refresh()
{
    refreshSidebar();
    refreshCanvas();
    refreshHeader();
    refreshLive();
    refreshDelivery();
    refreshApproval();
    refreshAskDock();
    refreshAnsweredDock();
}

void TerminalViewerWindow::refreshSidebar()
{
    const QList<PaneGroup> &groups = m_model->paneList().groups();
    TerminalTeamsSidebar::Inputs inputs;
    inputs.groups = TerminalTeamsSidebarGroups::filteredGroups(groups, m_searchText);
    inputs.unfilteredGroups = groups;
    inputs.panesAreKnown = TerminalViewerWindowState::panesAreKnown(m_model->state());
    // Both kinds mean there is no account whose teams may be listed, which the sidebar must be
    // able to tell from an empty roster.
    inputs.rosterWithheld = m_model->state().kind == Kind::SignedOut ||
                            m_model->state().kind == Kind::LocalAccountMismatch;
    inputs.selectedPaneId = m_model->selectedPaneId();
    // The lookup covers the filtered groups only, so a search that hides the selected pane's group
    // does not mark a hidden group as active.
    inputs.activeGroupId =
        TerminalTeamsSidebarGroups::groupIdContainingPane(m_model->selectedPaneId(), inputs.groups);
    inputs.expandedGroupId = m_expandedGroupId;
    inputs.searchText = m_searchText;
    inputs.collapsedRail = sidebarWidth() < TeamsSidebarPreferences::kRailBelow;
    inputs.awaitingPaneIds = m_model->awaitingPaneIds();
    // Counts are gathered from all groups and not just the filtered ones. Panes without questions
    // are left out, so an absent entry means zero.
    if (m_objects.askCount)
        for (const PaneGroup &group : groups)
            for (const PaneRow &row : group.rows)
                if (const int count = m_objects.askCount(row.id); count > 0)
                    inputs.askCounts.insert(row.id, count);
    m_sidebar->setInputs(inputs);
    publishCompactRailItems();
}

// Finds the card that currently stands in for the terminal, or null when the live page or the
// offline state is up. isVisibleTo asks about visibility within the state box, so the answer holds
// even while the whole window is hidden.
SurfaceEmptyState *TerminalViewerWindow::stateCard() const
{
    if (m_canvasStack->currentWidget() != m_stateBox)
        return nullptr;
    for (SurfaceEmptyState *card : {m_stateCard, static_cast<SurfaceEmptyState *>(m_closedState),
                                    static_cast<SurfaceEmptyState *>(m_mirrorState)})
        if (card && card->isVisibleTo(m_stateBox))
            return card;
    return nullptr;
}

// Fills the state page for the canvases that refreshCanvas does not handle itself. Each case only
// describes a card, and the widgets are updated together at the end, so nothing remains from the
// previous state.
void TerminalViewerWindow::showStateCard(Canvas canvas)
{
    SurfaceEmptyState::Content content;
    bool header = false;
    switch (canvas) {
    case Canvas::DetachedMirror:
    case Canvas::ClosedTerminal:
        header = true;
        break;
    case Canvas::SourceChanged:
        content.icon = u"exclamationmark.triangle"_s;
        content.title = u"Terminal source changed"_s;
        content.message = u"Choose a terminal from the refreshed list."_s;
        break;
    case Canvas::Service: {
        content.icon = u"exclamationmark.triangle"_s;
        const QString name = LanguageManager::shared().locale().name().startsWith(u"zh"_s)
                                 ? QString(BrivaneCore::BrandKit::displayNameZh)
                                 : QString(BrivaneCore::BrandKit::displayName);
        content.title = localized("states.terminal.service.title").arg(name);
        content.message = localized("states.terminal.service.message");
        // The start button is left out only when a poller is known to be running; with no poller
        // at all it is still offered.
        if (!m_poller || !m_poller->isRunning()) {
            content.actionTitle = localized("states.terminal.start");
            content.action = [this] {
                // An injected starter comes before the poller. The poller is tested again on the
                // click, since the button is also shown when there is none.
                if (m_objects.startDaemon)
                    m_objects.startDaemon();
                else if (m_poller)
                    m_poller->startDaemon();
            };
        }
        break;
    }
    case Canvas::Empty:
        content.icon = u"terminal"_s;
        content.title = localized("states.terminal.empty.title");
        content.message = localized("states.terminal.empty.message");
        content.actionTitle = localized("states.newTeam");
        content.action = [this] { m_objects.router->select(u"crew-control"_s); };
        break;
    case Canvas::SignedOut:
        content.icon = u"person.crop.circle.badge.exclamationmark"_s;
        content.title = u"Signed out"_s;
        content.message = u"Your saved "_s + QString(BrivaneCore::BrandKit::displayName) +
                          u" session is unavailable. Sign in again to view this Mac's agents."_s;
        content.actionTitle = u"Sign In\u2026"_s;
        content.action = [this] { m_objects.router->select(u"sign-in"_s); };
        break;
    case Canvas::AccountMismatch:
        content.icon = u"exclamationmark.triangle"_s;
        content.title = u"This Mac is signed in as a different account"_s;
        content.message = u"This Mac's "_s + QString(BrivaneCore::BrandKit::displayName) +
                          u" daemon is connected under a different account "
                          u"than the one signed into this app. Switch accounts or re-pair the "
                          u"daemon, then retry."_s;
        content.actionTitle = u"Retry"_s;
        // Tested at the click and not when the card is built, because the model may have been
        // stopped while the card was up.
        content.action = [this] {
            if (m_model->isStarted())
                m_model->restartRosterFeed();
        };
        break;
    default:
        break;
    }
    m_stateHeader->setVisible(header);
    m_stateHeader->setContent(headerMark(TerminalPaneHeaderBar::Mark::Dot));
    m_offlineCard->hide();
    // These two canvases bring their own widgets through showTerminalEmptyState, so the shared
    // card and the surface around it step aside.
    const bool own = canvas == Canvas::DetachedMirror || canvas == Canvas::ClosedTerminal;
    m_stateCard->setContent(content);
    m_stateCard->setVisible(canvas != Canvas::Nothing && !own);
    m_stateSurface->setVisible(!own);
    showTerminalEmptyState(canvas);
    m_stateSurface->refresh(glassWallpaperActive(), DesignPreferences::shared().surfaceOpacity());
}

void TerminalViewerWindow::refreshCanvas()
{
    TerminalViewerWindowState::CanvasInputs inputs;
    inputs.detachedMirror = m_model->detachedMirrorPaneId().has_value();
    inputs.sourceChanged = m_model->terminalSourceChanged();
    inputs.terminalClosed = m_model->terminalClosed();
    inputs.showsLive = TerminalViewerWindowState::showsLive(
        m_model->state(), !m_model->paneList().groups().isEmpty());
    inputs.state = m_model->state();
    inputs.remoteMachine = !m_model->appliedMachine().isLocal();
    inputs.offlineReason = effectiveOfflineReason();
    m_canvas = TerminalViewerWindowState::canvas(inputs);
    if (m_canvas == Canvas::Live) {
        m_canvasStack->setCurrentWidget(m_live);
        // Each path passes the new canvas to showTerminalEmptyState, so a closed or detached state
        // from the previous canvas can be put away here too.
        showTerminalEmptyState(m_canvas);
        return;
    }
    m_canvasStack->setCurrentWidget(m_stateBox);
    if (m_canvas == Canvas::Connecting || m_canvas == Canvas::Offline) {
        m_stateHeader->setVisible(m_canvas == Canvas::Connecting);
        m_stateHeader->setContent(headerMark(TerminalPaneHeaderBar::Mark::Quiet));
        m_stateCard->hide();
        m_stateSurface->hide();
        showTerminalEmptyState(m_canvas);
        if (m_offlineCard->isHidden())
            m_offlineMachine = m_model->appliedMachine();
        // The Connecting canvas can come up without a reason, and the card then shows
        // Reconnecting.
        m_offlineCard->setReason(inputs.offlineReason.value_or(DesktopOfflineReason::Reconnecting));
        m_offlineCard->show();
        return;
    }
    showStateCard(m_canvas);
}

void TerminalViewerWindow::refreshHeader()
{
    TerminalPaneHeaderBar::Content content;
    const TerminalHeaderConnection state =
        TerminalViewerWindowState::headerConnection(m_model->state());
    const std::optional<QString> pane = m_model->selectedPaneId();
    // Only a tmux pane id is asked about its own link.
    static const QRegularExpression tmuxPaneId(u"^%[0-9]+$"_s);
    // The pattern is a percent sign followed by digits only: %12 matches, while a bare % or an id
    // with other characters does not.
    const bool tmuxPane = pane && tmuxPaneId.match(*pane).hasMatch();
    // The roster state has priority. Only when it gives Dot, so that nothing is wrong on that
    // level, is the pane's own link asked, and an id of another form is passed as no pane.
    content.mark = mark(state == TerminalHeaderConnection::Dot
                            ? m_model->headerConnection(tmuxPane ? pane : std::nullopt)
                            : state);
    const TerminalViewerCore::PaneListStore &list = m_model->paneList();
    TerminalPaneHeaderBar::select(content, list.groups(), pane,
                                  [&list](const QString &id) { return list.pane(id); });
    content.awaiting = pane && m_model->isPaneAwaiting(*pane);
    content.removing = m_model->terminalRemoval() != nullptr;
    const MachineTarget &machine = m_model->appliedMachine();
    // Only a remote machine's usage depends on the remote connection, so a failure there does not
    // grey out the local figures.
    content.usageUnavailable =
        !machine.isLocal() &&
        m_model->remoteConnection().kind == ControlPlaneCore::ConnectionState::Kind::Unavailable;
    content.surfaceActive = m_model->isTerminalSurfaceActive();
    content.onWallpaper = glassWallpaperActive();
    // A model without an account session counts as signed out.
    content.signedIn = m_model->accountSession() && m_model->accountSession()->isSignedIn();
    m_header->setContent(content);
    m_header->setUsageSource(machine.isLocal() ? std::nullopt : std::optional(machine.id));
    refreshRemovalControls();
}

// Works out which pane the surface should be attached to and passes it on. All conditions must
// hold: live canvas, pane not ended, pane selected and still in the list, and a state that permits
// attaching. If one fails, showPane gets an empty value instead of a stale pane.
void TerminalViewerWindow::refreshLive()
{
    const bool ended = m_model->state().kind == Kind::PaneEnded;
    m_paneEnded->setVisible(ended);
    // The cast holds because build() adds the surface directly to a QStackedWidget, which becomes
    // its parent. Wrapping the surface in another widget would break it.
    static_cast<QStackedWidget *>(m_surface->parentWidget())
        ->setCurrentWidget(ended ? m_paneEnded : static_cast<QWidget *>(m_surface));
    std::optional<TerminalSurfaceHost::Pane> pane;
    const std::optional<QString> selected = m_model->selectedPaneId();
    if (m_canvas == Canvas::Live && !ended && selected && m_model->paneList().contains(*selected) &&
        m_model->state().permitsTerminalAttach()) {
        TerminalSurfaceHost::Pane next;
        next.paneId = *selected;
        if (!m_model->appliedMachine().isLocal())
            next.daemonId = m_model->appliedMachine().id;
        // Epoch and label take effect only when the pane or the machine changes; otherwise the
        // comparison below restores the values the surface already has.
        next.tmuxEpoch = m_model->selectedTmuxEpoch();
        next.contextLabel = m_model->selectedPaneLabel();
        // A new epoch for the same pane keeps the surface; only the pane and machine count.
        if (m_surface->pane() && m_surface->pane()->paneId == next.paneId &&
            m_surface->pane()->daemonId == next.daemonId)
            next = *m_surface->pane();
        // The wallpaper is followed in place.
        next.wallpaperActive = glassWallpaperActive();
        next.wallpaperLuminance = m_wallpaper->luminance();
        pane = next;
    }
    m_surface->showPane(pane);
    m_surface->setActive(isSelectedSurface() && isVisible());
    refreshSurfaceForeground();
    refreshStackChips();
    refreshNotices();
    // An ended pane keeps its selection but takes no more input. The send button is also off
    // during a send, which prevents a second submit by click.
    const bool canSend = selected.has_value() && !ended;
    m_composer->setEnabled(canSend);
    m_send->setEnabled(canSend && !m_model->isSending());
}

bool TerminalViewerWindow::glassWallpaperActive() const
{
    return m_wallpaper->glassWallpaperActive();
}

double TerminalViewerWindow::wallpaperTransparency() const
{
    return DesignPreferences::shared().storedNumber(
        DesignPreferences::kBackdropTransparencyKey,
        DesignPreferences::kDefaultBackdropTransparency);
}

// Decides what paintEvent draws. Clear leaves the background to the shared window, Steam is a
// plain fill, and Wallpaper needs both the active glass state and an actual image, so an image
// that is missing falls back to Steam.
TerminalViewerWindow::Backdrop TerminalViewerWindow::backdrop() const
{
    if (m_objects.usesSharedWindowBackdrop)
        return Backdrop::Clear;
    if (!glassWallpaperActive() || m_wallpaper->image().isNull())
        return Backdrop::Steam;
    return Backdrop::Wallpaper;
}

void TerminalViewerWindow::refreshWallpaper()
{
    const bool active = glassWallpaperActive();
    // The whole page reads whether a wallpaper is behind it; the row also draws its chrome as
    // one continuous glass then.
    GlassEnvironment::set(this, GlassEnvironment::Key::wallpaperActive, active);
    GlassEnvironment::set(m_row, GlassEnvironment::Key::continuousTerminalGlass, active);
    GlassEnvironment::set(m_row, GlassEnvironment::Key::controlledBackdrop, true);
    // The root is created as a child of this window, which therefore deletes it. Later calls find
    // it through of() and do not add another.
    if (!m_objects.usesSharedWindowBackdrop && !TerminalWallpaperRoot::of(this))
        new TerminalWallpaperRoot(this, true, false);
    // The canvas and the live terminal both read the glass state, and the canvas again goes first
    // because refreshLive depends on m_canvas.
    refreshCanvas();
    refreshLive();
    update();
}

void TerminalViewerWindow::refreshNotices()
{
    using namespace TerminalCanvasNotices;
    const bool ended = m_model->state().kind == Kind::PaneEnded;
    // The notice is computed with the pane's own connection in place of the header's.
    TerminalViewerWindowState::OfflineInputs inputs;
    // The same inputs as in effectiveOfflineReason apart from the header, so an input added there
    // is needed here as well.
    inputs.remoteMachine = !m_model->appliedMachine().isLocal();
    inputs.remoteConnection = m_model->remoteConnection();
    inputs.state = m_model->state();
    inputs.networkConnected = !m_network || m_network->isConnected();
    inputs.ambient = m_environment ? m_environment->offlineReason() : std::nullopt;
    inputs.header = m_model->headerConnection(m_model->selectedPaneId());
    m_notice->setInputs(m_model->state(), TerminalViewerWindowState::effectiveOfflineReason(inputs));
    m_recovery->setVisible(m_model->terminalInputRefused());
    const bool glass = glassWallpaperActive();
    m_scrim->setInputs(m_wallpaper->luminance(), wallpaperTransparency());
    m_scrim->setVisible(glass);
    if (ended) {
        // Stays empty while the model is not running, since there is then no feed that a retry
        // could restart.
        std::function<void()> retry;
        if (m_model->isStarted())
            retry = [this] { m_model->restartRosterFeed(); };
        m_paneEnded->refresh(std::move(retry), glass,
                             paneEndedTransparency(DesignPreferences::shared().surfaceOpacity()));
    }
}

// Paints only the page's backdrop; the child widgets draw over it afterwards. With a shared window
// backdrop nothing is painted, so what lies behind the page shows through.
void TerminalViewerWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const Backdrop kind = backdrop();
    if (kind == Backdrop::Clear)
        return;
    QPainter painter(this);
    const bool dark = GlassObservation::isDark(this);
    if (kind == Backdrop::Steam) {
        painter.fillRect(rect(), BrivaneUI::desktopBackdrop(dark));
        return;
    }
    MacTerminalWallpaperBackdrop wallpaper;
    wallpaper.displayScale = devicePixelRatioF();
    wallpaper.image = m_wallpaper->image();
    wallpaper.luminance = m_wallpaper->luminance();
    // The stored radius is limited to the supported range before it reaches the renditions.
    wallpaper.blurRadius = TerminalCanvasBackground::clampedBlurRadius(
        DesignPreferences::shared().value(DesignPreferences::kBlurRadiusKey));
    wallpaper.dimAmount = readabilityScrimStrength(wallpaperTransparency());
    // The cache is shared. When a rendition is ready its version signal, connected in the
    // constructor, causes a repaint that can use it.
    wallpaper.renditions = &MacTerminalWallpaperSettings::BlurCache::shared();
    wallpaper.paint(painter, rect());
    // In the light the page's own background lies over the picture.
    if (!dark)
        paintPageBackground(painter, rect(),
                            GlassSurfaceRules::pageBackground(pageBackgroundInputs(this, true)),
                            dark);
}

// ---- composer draft reports ------------------------------------------------------------------

std::optional<QString> TerminalViewerWindow::composerViewId() const
{
    return m_model->ownerInputViewId();
}

void TerminalViewerWindow::composerEdited(const QString &text)
{
    // Typing: the owner's edit reaches the pane's other end, and the draft is kept for resyncs.
    if (const std::optional<QString> view = composerViewId()) {
        // draftChanged needs the text before and after the edit, so m_composerDraft must not be
        // overwritten until this call is done.
        OwnerInputActivityBridge::draftChanged(*view, m_composerDraft, text);
        OwnerInputActivityBridge::noteDraft(*view, text, m_composerIme);
    }
    m_composerDraft = text;
    // Text typed by the user makes the draft the owner's, and an emptied field gives that up
    // again.
    m_composerDraftOwned = !text.isEmpty();
    // Putting a recalled message into the field also edits it. Resetting then would end the recall
    // in the middle of its own step.
    if (!m_applyingRecall)
        resetComposerRecall();
}

void TerminalViewerWindow::composerImeChanged(bool active)
{
    // Input method events arrive for each change during a composition. Only its start and its end
    // get past this check.
    if (active == m_composerIme)
        return;
    m_composerIme = active;
    if (const std::optional<QString> view = composerViewId())
        OwnerInputActivityBridge::composerImeChanged(*view, active, m_composer->text());
}

void TerminalViewerWindow::resyncComposerDraft()
{
    // Another terminal (or none) now takes the owner's input: it learns the draft as it is.
    m_composerDraft = m_composer->text();
    if (const std::optional<QString> view = composerViewId())
        OwnerInputActivityBridge::noteDraftEdit(*view, m_composerDraft, m_composerDraftOwned);
}

// Shows the last delivery of the selected pane and the composer's error. With no deliveries both
// the label and its property are empty.
void TerminalViewerWindow::refreshDelivery()
{
    const QList<ComposerDelivery> deliveries = m_model->selectedPaneDeliveries();
    m_delivery->setText(deliveries.isEmpty() ? QString()
                                             : deliveryText(deliveries.last().disposition));
    // The visible text changes with the language, while this property holds the raw value of the
    // disposition.
    m_delivery->setProperty("disposition",
                            deliveries.isEmpty()
                                ? QString()
                                : MessageDelivery::rawValue(deliveries.last().disposition));
    m_composerError->setText(m_model->composerError().value_or(QString()));
    // Builds on the enabled state that refreshLive gave the composer, so a finished send does not
    // enable the button for a pane that takes no input.
    m_send->setEnabled(m_composer->isEnabled() && !m_model->isSending());
}

void TerminalViewerWindow::refreshApproval()
{
    using Style = TerminalViewerCore::ApprovalSelectionStyle;
    std::optional<TerminalViewerCore::AwaitingPrompt> prompt = m_model->visibleAwaitingPrompt();
    // Crew signals and attention requests are shown elsewhere; an ended pane has its overlay.
    if (prompt && (prompt->selectionStyle == Style::CrewSignal ||
                   prompt->selectionStyle == Style::Attention ||
                   m_model->state().kind == Kind::PaneEnded))
        prompt.reset();
    const std::optional<QString> pane = m_model->selectedPaneId();
    // Passed on without being called, so present() can build the handlers when it needs them. The
    // pane is captured by value and keeps its meaning when the selection moves on.
    const auto actions = [this, pane] {
        ApprovalCardView::Actions actions;
        // The pane is the one shown when the card came up.
        actions.answer = [this, pane](TerminalViewerCore::ApprovalOption option) {
            // The prompt comes from the card at the moment of the answer, so the reply refers to
            // what the user is looking at. Without a card there is nothing to answer.
            if (ApprovalCardView *card = m_approval->card())
                m_model->answerAwaiting(option, card->prompt(), pane);
        };
        actions.sendFreeText = [this](QString text) { m_model->answerAwaitingWithText(text); };
        actions.dismiss = [this] { m_model->dismissAwaiting(); };
        return actions;
    };
    m_approval->present(prompt, pane, m_model->isAnswering(), m_model->answerError(), actions);
}

// Empties the field first and sends afterwards, so the next message can be typed during the wait.
// On success the message is recorded for recall and the draft's revision is closed; on failure the
// text comes back. Returns whether the message was sent.
QCoro::Task<bool> TerminalViewerWindow::sendComposer()
{
    const QString text = m_composer->text();
    // Trimming is only for the test: a line of spaces is refused, but the message itself is sent
    // with its spaces as typed.
    if (text.trimmed().isEmpty() || !m_model->selectedPaneId())
        co_return false;
    QPointer<TerminalViewerWindow> self(this);
    // The revision that opened the draft is closed by the submit; emptying the field after it
    // is no "clear" of its own.
    const std::optional<QString> view = composerViewId();
    // Read before the field is cleared, while the draft's revision is still the open one. The
    // submit report after the send needs it.
    const std::optional<qint64> opened =
        view ? OwnerInputActivityBridge::openRevision(*view) : std::nullopt;
    const bool owned = m_composerDraftOwned;
    if (view)
        OwnerInputActivityBridge::setSuppressClear(true, *view);
    // The clear has to lie between the two suppress calls, and both use the view read earlier, so
    // the suppression is lifted from the same view it was set on.
    m_composer->clear();
    m_composerDraft.clear();
    m_composerDraftOwned = false;
    if (view)
        OwnerInputActivityBridge::setSuppressClear(false, *view);
    // Kept from before the wait, so the message is recorded for the pane it was written for even
    // if another one is selected by then.
    const std::optional<QString> pane = m_model->selectedPaneId();
    resetComposerRecall();
    const bool sent = co_await m_model->submitComposer(text);
    // The window may have been destroyed during the send. No member may be touched before this
    // check.
    if (!self)
        co_return sent;
    if (sent && pane)
        m_model->recordComposerRecall(*pane, text);
    if (sent && view && opened) {
        OwnerInputActivityBridge::report(*view, u"submit"_s, opened);
        // If the same view still takes the input, it learns what was typed during the send, since
        // the submit has just closed the earlier draft.
        if (composerViewId() == view)
            OwnerInputActivityBridge::noteDraftEdit(*view, m_composer->text(),
                                                    m_composerDraftOwned);
    }
    // The text comes back only into an empty field. If "make" fails to send while "ls" has already
    // been typed, "ls" stays.
    if (!sent && m_composer->text().isEmpty()) {
        m_composer->setText(text); // nothing typed is lost to a failed send
        m_composerDraft = text;
        m_composerDraftOwned = owned;
        // The view is looked up again because the selection may have changed during the send, and
        // the restored draft belongs to the view that takes the input now.
        if (const std::optional<QString> now = composerViewId())
            OwnerInputActivityBridge::noteDraftEdit(*now, text, owned);
    }
    co_return sent;
}

void TerminalViewerWindow::setDropStatus(const QString &text)
{
    m_dropStatus->setText(text);
}

void TerminalViewerWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() && m_model->selectedPaneId())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TerminalViewerWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void TerminalViewerWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Tested again although dragEnterEvent has checked it, since the selected pane can go away
    // while the drag is over the window.
    if (urls.isEmpty() || !m_model->selectedPaneId()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The task is not awaited. QCoro tasks start at once and run on after their handle is dropped,
    // and the list of files is copied, so nothing depends on the event any more.
    dropFiles(urls);
}

QCoro::Task<bool> TerminalViewerWindow::dropFiles(QList<QUrl> files)
{
    // Where the drop lands is fixed now, whatever is selected when its turn comes.
    const TerminalViewerModel::AttachmentInsertionTarget target = m_model->currentAttachmentTarget();
    if (!target.paneId)
        co_return false;
    // The lambda gets the window from the queue instead of capturing it, because it may run long
    // after this call. Files and target are copied for the same reason.
    QCoro::Task<bool> queued = queueDelivery([files, target](TerminalViewerWindow *self) {
        return std::optional(self->deliverDroppedFiles(files, target));
    });
    const bool delivered = co_await std::move(queued);
    co_return delivered;
}

// Puts a delivery into the model's queue and waits for its result. `run` gets the live window and
// may return no task, which counts as not delivered. If the window goes away before the turn
// comes, the result is false as well.
QCoro::Task<bool> TerminalViewerWindow::queueDelivery(
    std::function<std::optional<QCoro::Task<bool>>(TerminalViewerWindow *)> run)
{
    QPointer<TerminalViewerWindow> self(this);
    // Both this coroutine and the queued function hold the flag, so it stays valid whichever of
    // them ends last.
    auto delivered = std::make_shared<bool>(false);
    // The delivery starts only when its turn comes.
    std::function<QCoro::Task<>()> delivery = [self, run = std::move(run), delivered] {
        // Even without a window a finished task is returned, so the queue gets something to await
        // and can go on to its next entry.
        return self ? keepOutcome(run(self.data()), delivered) : keepOutcome(std::nullopt, delivered);
    };
    QCoro::Task<> queued = m_model->queueAttachmentDelivery(std::move(delivery));
    co_await std::move(queued);
    co_return *delivered;
}

// Sorts a paste into three routes. Files go the way of a drop, images for a local pane are written
// out and staged in the queue, and images for a remote machine are uploaded directly. The content
// is taken by value because it must survive the waits. Anything else returns false.
QCoro::Task<bool> TerminalViewerWindow::handleLocalPaste(PasteboardContent content)
{
    // Where the paste lands is fixed now, whatever is selected when it is delivered.
    const TerminalViewerModel::AttachmentInsertionTarget target = m_model->currentAttachmentTarget();
    if (!target.paneId)
        co_return false;
    if (content.kind == PasteboardContent::Kind::Files && !content.files.isEmpty()) {
        QCoro::Task<bool> queued =
            queueDelivery([files = content.files, target](TerminalViewerWindow *self) {
                return std::optional(self->deliverDroppedFiles(files, target));
            });
        const bool delivered = co_await std::move(queued);
        co_return delivered;
    }
    if (content.kind != PasteboardContent::Kind::Image || content.images.isEmpty())
        co_return false;
    if (m_model->appliedMachine().isLocal()) {
        QCoro::Task<bool> queued =
            queueDelivery([images = content.images, target](TerminalViewerWindow *self) {
                return std::optional(self->deliverPastedImagesLocally(images, target));
            });
        const bool delivered = co_await std::move(queued);
        co_return delivered;
    }
    // Another machine's pane: shown at once, uploaded without waiting for queued drops.
    const QUuid burst = m_model->beginAttachmentTransfer(pastedImagesName(content.images.size()));
    QCoro::Task<bool> upload = deliverPastedImagesRemotely(content.images, burst, target);
    const bool delivered = co_await std::move(upload);
    co_return delivered;
}

// Ends the transfer with the given id. A failure shows the composer's error if there is one, and
// otherwise a general message.
void TerminalViewerWindow::settleRemoteTransfer(const QUuid &generation, bool uploaded)
{
    // The transfer chip leaves its upload state either way.
    if (uploaded)
        m_model->finishLocalUpload(generation);
    else
        m_model->failAttachmentTransfer(generation,
                                        m_model->composerError().value_or(
                                            localized("macos.terminal_drop.error.delivery_failed")));
}

// Writes all images or none. If the third of three cannot be saved, the first two are deleted and
// the list comes back empty, which callers take as failure. On success the caller owns the files
// and has to delete them.
QList<QUrl> TerminalViewerWindow::writePastedImages(const QList<QImage> &images)
{
    const std::optional<QString> folder = pastedImageFolder();
    QList<QUrl> files;
    for (const QImage &image : images) {
        // Without a folder the first image already counts as failed, so both kinds of failure
        // leave through the same exit.
        const std::optional<QString> path =
            folder ? savePastedImage(image, *folder) : std::optional<QString>();
        if (!path) {
            for (const QUrl &written : std::as_const(files))
                QFile::remove(written.toLocalFile());
            return {};
        }
        files << QUrl::fromLocalFile(*path);
    }
    return files;
}

QCoro::Task<bool> TerminalViewerWindow::deliverPastedImagesLocally(
    QList<QImage> images, TerminalViewerModel::AttachmentInsertionTarget target)
{
    const QString name = pastedImagesName(images.size());
    const QList<QUrl> files = writePastedImages(images);
    if (files.isEmpty()) {
        // A transfer is begun only to be failed at once, so the error also appears where transfers
        // are shown and not just in the drop status.
        const QUuid generation = m_model->beginAttachmentTransfer(name);
        const QString text = localized("macos.terminal_paste.error.image_unwritable");
        m_model->failAttachmentTransfer(generation, text);
        setDropStatus(text);
        co_return false;
    }
    // The name is passed along so that the transfer shows the description of the paste and not the
    // name of a temporary file.
    QCoro::Task<bool> staging = deliverDroppedFiles(files, target, name);
    // From here on only local values are used, so the window may be gone by the time the staging
    // ends.
    const bool delivered = co_await std::move(staging);
    // The staged copies are what the pane reads.
    for (const QUrl &file : files)
        QFile::remove(file.toLocalFile());
    co_return delivered;
}

// Uploads the images one after another under the single transfer id `burst`, which the caller has
// already begun, so a paste appears as one transfer. The files written for it are deleted as their
// uploads end.
QCoro::Task<bool> TerminalViewerWindow::deliverPastedImagesRemotely(
    QList<QImage> images, QUuid burst, TerminalViewerModel::AttachmentInsertionTarget target)
{
    QPointer<TerminalViewerWindow> self(this);
    QPointer<TerminalViewerModel> model(m_model.get());
    const QList<QUrl> files = writePastedImages(images);
    if (files.isEmpty()) {
        const QString text = localized("macos.terminal_paste.error.image_unwritable");
        m_model->failAttachmentTransfer(burst, text);
        setDropStatus(text);
        co_return false;
    }
    bool all = true;
    for (const QUrl &file : files) {
        QCoro::Task<bool> upload = m_model->insertAttachment(file, burst, target);
        const bool ok = co_await std::move(upload);
        // Deleted whether or not the upload worked, and before the check that may leave the
        // function, so this copy goes away in either case.
        QFile::remove(file.toLocalFile());
        if (!model)
            co_return false;
        settleRemoteTransfer(burst, ok);
        // A failure does not stop the loop. With three images and the second one failing, the
        // third is still uploaded and the result is false.
        all = all && ok;
    }
    if (self)
        setDropStatus(all ? QString() : m_model->composerError().value_or(QString()));
    co_return all;
}

// Delivers files to the target fixed by the caller. For a remote machine each file is uploaded in
// its own transfer. For a local pane the files are staged as one group and their quoted paths are
// inserted as text. shownName replaces the displayed name on the local route only.
QCoro::Task<bool>
TerminalViewerWindow::deliverDroppedFiles(QList<QUrl> files,
                                          TerminalViewerModel::AttachmentInsertionTarget target,
                                          std::optional<QString> shownName)
{
    QPointer<TerminalViewerWindow> self(this);
    QPointer<TerminalViewerModel> model(m_model.get());
    // A single file is shown by its own name and three files as "3 files".
    const QString name = shownName ? *shownName
                         : files.size() == 1 ? files.first().fileName()
                                             : u"%1 files"_s.arg(files.size());
    if (!m_model->appliedMachine().isLocal()) {
        bool all = true;
        for (const QUrl &file : files) {
            const QUuid generation = m_model->beginAttachmentTransfer(file.fileName());
            const bool ok = co_await m_model->insertAttachment(file, generation, target);
            if (!model)
                co_return false;
            settleRemoteTransfer(generation, ok);
            // As with pasted images, one failed file does not keep the others from being sent, but
            // the overall result is true only if all of them arrived.
            all = all && ok;
        }
        if (self)
            setDropStatus(all ? QString() : m_model->composerError().value_or(QString()));
        co_return all;
    }
    const QUuid generation = m_model->beginAttachmentTransfer(name);
    const LocalPaneUploadStager &stager = LocalPaneUploadStager::shared();
    // Callers must have checked that the target has a pane; dropFiles and handleLocalPaste both
    // return before queueing if it has none.
    const QString paneId = *target.paneId;
    // Copying runs on a worker thread so that large files do not freeze the interface. The lambda
    // takes copies of the list and the pane id and does not touch the window, which may be
    // destroyed meanwhile.
    QFuture<std::expected<QList<QUrl>, LocalPaneUploadStager::Failure>> copying =
        QtConcurrent::run([&stager, files, paneId] {
            return stager.stage(files, paneId, [](double) {});
        });
    const std::expected<QList<QUrl>, LocalPaneUploadStager::Failure> staged = co_await copying;
    // Window and model are both used below and either can disappear while the copy runs, so both
    // are checked before anything is reported.
    if (!self || !model)
        co_return false;
    if (!staged) {
        m_model->failAttachmentTransfer(generation, staged.error().message);
        setDropStatus(staged.error().message);
        co_return false;
    }
    m_model->markAttachmentStaged(generation);
    // The trailing space separates the paths from whatever is typed next. No line break is added,
    // so the text waits at the prompt until the user submits it.
    const QString words = LocalPaneUploadStager::shellQuotedPaths(*staged) + u' ';
    // The result is reversed compared with the other calls: a value means failure and an empty
    // result means that the text went in. A changed pane gets its own message, because the target
    // was fixed when the files were dropped.
    if (const auto failure = m_model->insertAttachmentText(words, target)) {
        const QString text = *failure == TerminalViewerModel::AttachmentInsertFailure::PaneChanged
                                 ? localized("macos.terminal_drop.error.pane_changed")
                                 : localized("macos.terminal_drop.error.input_unavailable");
        m_model->failAttachmentTransfer(generation, text);
        setDropStatus(text);
        co_return false;
    }
    m_model->finishLocalUpload(generation);
    // Recorded only after the insertion worked, so a failed drop leaves no paths in the pane's
    // recall.
    m_model->recordComposerRecall(paneId, words);
    setDropStatus(localized("macos.terminal_drop.inserted").arg(name));
    co_return true;
}

} // namespace VaskelDesktop

#include "moc_TerminalViewerWindow.cpp"
