// The Agents page: construction, lifecycle, the notice row and the main area.
#include "Agents/CrewControlView.h"

#include "Agents/AgentsPageHeader.h"
#include "Agents/AgentsRowPieces.h"

#include "Agents/AgentsPageRules.h"
#include "Agents/AgentsStateViews.h"
#include "Agents/CreationEntryPresenter.h"
#include "Agents/CrewControlRosterInput.h"

#include "Account/AccountSession.h"
#include "Crew/CrewLayoutProbe.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "Machines/MyMacsStore.h"
#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "Terminal/TerminalFocusBus.h"

#include <BrivaneUI/DesignTokens.h>

#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kPageMargin = 24;
// Upper limit for the column width worked out in resizeEvent. With 24 pixels of margin on each
// side, a page 908 pixels wide reaches it exactly.
constexpr int kMaxColumnWidth = 860;

using LoadKind = CrewControlManager::LoadState::Kind;

// The reconnecting case leaves the switch and shares the last return, which also gives a defined
// result for a value outside the enum. With no default label, a compiler can warn when a new
// reason is left unhandled.
DesktopOfflineReason desktopReason(AgentsOfflineReason reason)
{
    switch (reason) {
    case AgentsOfflineReason::network:
        return DesktopOfflineReason::Network;
    case AgentsOfflineReason::daemon:
        return DesktopOfflineReason::Daemon;
    case AgentsOfflineReason::relay:
        return DesktopOfflineReason::Relay;
    case AgentsOfflineReason::reconnecting:
        break;
    }
    return DesktopOfflineReason::Reconnecting;
}

/// The search field's magnifying glass, drawn: a ring and its handle.
class SearchGlyph : public QWidget
{
public:
    explicit SearchGlyph(QColor ink) : m_ink(ink) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(QRectF(1.5, 1.5, 8, 8));
        // The handle starts just outside the ring's centre line, where the 1.6 wide stroke still
        // covers it, so the two join without a gap. Its round cap ends near 13.3, inside the fixed
        // 14 pixel square.
        painter.drawLine(QPointF(8.6, 8.6), QPointF(12.5, 12.5));
    }

private:
    QColor m_ink;
};

} // namespace

// A null machines, router, account or focusBus falls back to the shared instance, while macs may
// stay null. The manager is moved out of services before the rest, so later code must use
// m_manager, not m_services.manager. Members are initialised in the order the class declares them:
// those that read services have to be declared before m_services, and m_feed after it, because it
// reads m_services.approvals.
CrewControlView::CrewControlView(Services services, QWidget *parent)
    : QWidget(parent), m_manager(std::move(services.manager)),
      m_machines(services.machines ? services.machines : &ActiveMachineStore::shared()),
      m_router(services.router ? services.router : &MainWindowRouter::shared()),
      m_account(services.account ? services.account : &AccountSession::shared()),
      m_focusBus(services.focusBus ? services.focusBus : &TerminalFocusBus::shared()),
      m_services(std::move(services)),
      m_state(AgentsPageState::initial(nullptr, QDir::homePath())),
      m_rosterLayout(new CrewRosterLayout(this)),
      m_feed(new ManagerApprovalFeed(m_services.approvals, this)), m_title(new QLabel),
      m_reload(new GlassButton(QString(), agentsButtonStyle(GlassButton::Kind::quiet, false, GlassButton::RowControl::circularIcon))),
      m_headerSlot(new QWidget), m_noticeLayout(new QVBoxLayout), m_mainLayout(new QVBoxLayout)
{
    setObjectName(u"crew-control"_s);
    QFont titleFont = m_title->font();
    // Scales the title against the platform's default size, so a 13 point font becomes 17 points
    // and a larger default grows in the same proportion.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 17 / 13);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    if (SharedIcon::contains(u"arrow.clockwise"_s))
        m_reload->setSymbol(u"arrow.clockwise"_s);
    else
        m_reload->setText(u"\u21bb"_s);
    m_reload->setObjectName(u"crew-control-reload"_s);
    connect(m_reload, &QAbstractButton::clicked, this, &CrewControlView::refreshRoster);
    auto *headerSlotLayout = new QHBoxLayout(m_headerSlot);
    headerSlotLayout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->setContentsMargins(0, 14, 0, 14);
    header->addWidget(m_title);
    header->addStretch();
    if (m_services.macs) {
        m_switcher = new GlobalMachineSwitcherControl(m_services.macs, m_machines, this);
        m_switcher->setSignedIn(m_account->isSignedIn());
        connect(m_account, &AccountSession::isSignedInChanged, m_switcher,
                &GlobalMachineSwitcherControl::setSignedIn);
        // The store is the context object here, so the connection ends with the store and the
        // captured pointer isn't used after the store is destroyed.
        connect(m_account, &AccountSession::isSignedInChanged, m_services.macs,
                [macs = m_services.macs] { macs->refresh(); });
        header->addWidget(m_switcher);
    }
    header->addWidget(m_headerSlot);
    header->addWidget(m_reload);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(0);
    column->addLayout(header);
    // The two notice layouts stay in the column even while empty. This fixes the order from top to
    // bottom (header, switcher notice, roster notice, main area) whichever notice comes or goes
    // first.
    m_switcherNoticeLayout = new QVBoxLayout;
    m_switcherNoticeLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_switcherNoticeLayout);
    connect(m_machines, &ActiveMachineStore::switcherNoticeChanged, this,
            &CrewControlView::renderSwitcherNotice);
    renderSwitcherNotice();
    m_noticeLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_noticeLayout);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_mainLayout, 1);

    CrewControlManager *manager = m_manager.get();
    // These signals ask for a queued render, not a direct one, so an operation that changes
    // several of these values in a row still leads to a single pass.
    for (auto changed :
         {&CrewControlManager::crewsChanged, &CrewControlManager::loadStateChanged,
          &CrewControlManager::rosterMachineChanged,
          &CrewControlManager::crossDeviceNeedsApprovalChanged,
          &CrewControlManager::residualWindowsChanged, &CrewControlManager::removingWindowIdChanged,
          &CrewControlManager::actionMessageChanged, &CrewControlManager::recoveringCrewIdChanged,
          &CrewControlManager::addingWorkersCrewIdChanged,
          &CrewControlManager::worktreeAddFailureChanged})
        connect(manager, changed, this, &CrewControlView::scheduleRender);
    // An action that adds agents stays pending while its team isn't in the list, so each change of
    // the list tries it again. The zero timer lets the manager finish emitting before a form or
    // dialog may open.
    connect(manager, &CrewControlManager::crewsChanged, this, [this] {
        QTimer::singleShot(0, this, &CrewControlView::processPendingSidebarAction);
    });
    for (auto changed : {&CrewControlManager::crewsChanged,
                         &CrewControlManager::recoveringCrewIdChanged})
        connect(manager, changed, this, &CrewControlView::endRecoveryNoticeOnceBack);
    // processPendingSidebarAction also clears the router's action, which can raise this signal
    // again. Because the call is deferred it can't nest, and the later run finds no action and
    // returns.
    connect(m_router, &MainWindowRouter::pendingCrewSidebarActionChanged, this, [this] {
        QTimer::singleShot(0, this, &CrewControlView::processPendingSidebarAction);
    });
    connect(manager, &CrewControlManager::mutationInFlightChanged, this, [this] {
        // The pending renames are dropped only after a mutation that succeeded. After a failure
        // they stay in the state, and the open dialog is refreshed either way.
        if (!m_manager->mutationInFlight() && m_manager->mutationSucceeded()) {
            m_state.pendingGroupRename.reset();
            m_state.pendingTeamRename.reset();
        }
        refreshOpenDialog();
        scheduleRender();
    });
    connect(manager, &CrewControlManager::addingWorkersCrewIdChanged, this,
            &CrewControlView::refreshOpenDialog);
    connect(manager, &CrewControlManager::worktreeAddFailureChanged, this,
            &CrewControlView::refreshOpenDialog);
    connect(m_machines, &ActiveMachineStore::targetChanged, this, [this] {
        // A hidden page skips the work, since showEvent processes the pending action and loads the
        // options again. On a visible page the accordion is emptied first, because processing the
        // action may open a card for the new target, and a later reset would close it.
        if (!isVisible())
            return;
        m_accordion = {};
        m_automaticPinned = false;
        processPendingSidebarAction();
        loadSpecializationOptions();
        scheduleRender();
    });
    connect(m_feed, &ManagerApprovalFeed::snapshotChanged, this, &CrewControlView::scheduleRender);
    // A team made by the creation form opens its card. A finished spawn goes back to idle, so
    // the next form opens clean; the creation code, when installed, does that itself first.
    connect(manager, &CrewControlManager::spawnStateChanged, this, [this] {
        if (m_manager->spawnState().kind != CrewControlManager::SpawnState::Kind::Done)
            return;
        m_state.firstTask.clear();
        if (const auto &created = m_manager->lastCreatedCrewId())
            openCreatedTeam(*created);
        // The reset waits for the next turn so that other slots on this signal still see Done. The
        // state is tested again there, because one of them may already have reset it or begun
        // another spawn.
        QTimer::singleShot(0, this, [this] {
            if (m_manager->spawnState().kind == CrewControlManager::SpawnState::Kind::Done)
                m_manager->resetSpawnState(CrewControlManager::SpawnKind::Team);
        });
    });
    // Works like the team handler above, with the same deferred second test, but opens no card.
    connect(manager, &CrewControlManager::groupSpawnStateChanged, this, [this] {
        if (m_manager->groupSpawnState().kind != CrewControlManager::SpawnState::Kind::Done)
            return;
        m_state.firstTask.clear();
        QTimer::singleShot(0, this, [this] {
            if (m_manager->groupSpawnState().kind == CrewControlManager::SpawnState::Kind::Done)
                m_manager->resetSpawnState(CrewControlManager::SpawnKind::Group);
        });
    });

    m_title->setText(LanguageManager::localized("macos.settings.tab.agents"));
    m_reload->setToolTip(LanguageManager::localized("macos.crew_control_view.reload_roster"));
    m_reload->setAccessibleName(m_reload->toolTip());
    // Renders directly, so the page has its content before the event loop runs. The rendered
    // signal of this first pass is emitted before a caller can connect to it.
    render();
}

CrewControlView::~CrewControlView()
{
    *m_alive = false;
}

// Accepts null to remove the controls. The presenter is held without ownership, so it must outlive
// its use here or be replaced first, while the controls it returns pass to the header slot and are
// deleted at the next call.
void CrewControlView::setCreationEntryPresenter(CreationEntryPresenter *presenter)
{
    m_presenter = presenter;
    // takeAt only detaches the layout item, so the widget and the item each need their own delete.
    while (QLayoutItem *item = m_headerSlot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (presenter) {
        if (QWidget *controls = presenter->headerControls(*this))
            m_headerSlot->layout()->addWidget(controls);
        // Installed on a page already on screen: the forms prepare now.
        if (isVisible())
            presenter->pageShown(*this);
    }
    // RosterInput records only whether a presenter exists. Replacing one presenter with another
    // would therefore compare equal and keep the old column, unless the last snapshot is
    // discarded.
    m_lastRoster.reset();
    scheduleRender();
}

void CrewControlView::setOfflineReason(std::optional<AgentsOfflineReason> reason)
{
    if (reason == m_offlineReason)
        return;
    m_offlineReason = reason;
    scheduleRender();
}

void CrewControlView::setCreationFormsShown(bool teamForm, bool terminalForm)
{
    m_teamFormShown = teamForm;
    m_terminalFormShown = terminalForm;
    scheduleRender();
}

// Remembers the wish even while the page is hidden: the feed runs only when it is both active and
// visible, and showEvent starts it later if the flag is set.
void CrewControlView::setApprovalFeedActive(bool active)
{
    m_feedActive = active;
    if (active && isVisible())
        m_feed->start();
    else
        m_feed->stop();
}

// Draws nothing itself. Whatever the two calls change reaches the page through the manager's
// signals connected in the constructor.
void CrewControlView::refreshRoster()
{
    m_manager->refresh();
    m_manager->loadResidualWindows();
}

void CrewControlView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshRoster();
    processPendingSidebarAction();
    loadSpecializationOptions();
    if (m_presenter)
        m_presenter->pageShown(*this);
    // A spontaneous hide leaves the feed running, so the show that follows must not start it a
    // second time.
    if (m_feedActive && !m_feed->isRunning())
        m_feed->start();
    // The switcher's list of the account's machines is fetched each time the page shows.
    if (m_services.macs)
        m_services.macs->refresh();
}

void CrewControlView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, for instance when the window is minimised.
    // The page is still the current one then, so its pending action and its approval feed are
    // kept.
    if (event->spontaneous())
        return;
    m_router->setPendingCrewSidebarAction(std::nullopt);
    m_feed->stop();
}

void CrewControlView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A page 700 wide gives a column of 652 and passes 700 on, while one 1200 wide is capped at
    // 860 and passes 908. The rule also receives the previous width, so its answer can depend on
    // where the page came from, and a render is queued only when that answer differs.
    const double column = std::min(width() - 2 * kPageMargin, kMaxColumnWidth);
    const double next =
        AgentsPageRules::nextRosterContentWidth(column + 48, m_state.rosterContentWidth);
    if (next != m_state.rosterContentWidth) {
        m_state.rosterContentWidth = next;
        scheduleRender();
    }
}

void CrewControlView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_title->setText(LanguageManager::localized("macos.settings.tab.agents"));
        m_reload->setToolTip(LanguageManager::localized("macos.crew_control_view.reload_roster"));
        // None of these cached values includes the language. Left in place they would still match
        // after the switch, and the widgets would keep their old texts.
        m_lastRoster.reset();
        m_noticeKey.clear();
        m_mainKey.clear();
        scheduleRender();
    }
    QWidget::changeEvent(event);
}

// Collapses requests into one render on the next turn of the event loop: three signals in a row
// set the flag once and start one timer. If renderNow runs in between, it clears the flag and the
// timer then does nothing.
void CrewControlView::scheduleRender()
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_renderQueued)
            render();
    });
}

void CrewControlView::renderNow()
{
    render();
}

void CrewControlView::render()
{
    // Cleared before the drawing starts, so a request made during the render queues another pass
    // and isn't swallowed by the flag.
    m_renderQueued = false;
    renderNotice();
    renderMainArea();
    emit rendered();
}

void CrewControlView::renderNotice()
{
    const AgentsPageRules::RosterStatus status = rosterStatus();
    const auto notice = AgentsPageRules::notice(status, m_manager->actionMessage().has_value());
    // The same notice stays; only a different one is built.
    const QString key = QString::number(int(notice)) + u'|' +
                        QString::number(m_offlineReason ? int(*m_offlineReason) : -1) + u'|' +
                        m_manager->actionMessage().value_or(QString()) + u'|' +
                        QString::number(m_manager->actionMessageIsError());
    // The key joins everything the notice shows. A notice numbered 2 with offline reason 1 and no
    // message gives "2|1||0", and the same key on the next pass keeps the widget. A notice that is
    // due but has no widget is built even when the key matches.
    if (key == m_noticeKey && (m_notice || notice == AgentsPageRules::Notice::none))
        return;
    m_noticeKey = key;
    delete m_notice;
    QWidget *widget = nullptr;
    const auto retry = [this] { refreshRoster(); };
    const DesktopOfflineState::Retry offlineRetry = [this]() -> QCoro::Task<> {
        refreshRoster();
        co_return;
    };
    switch (notice) {
    case AgentsPageRules::Notice::none:
        break;
    case AgentsPageRules::Notice::actionMessage: {
        StatusBanner::Content content;
        const bool error = m_manager->actionMessageIsError();
        content.tone = error ? StatusBanner::Tone::error : StatusBanner::Tone::info;
        content.icon = error ? u"exclamationmark.triangle"_s : u"info.circle"_s;
        content.message = *m_manager->actionMessage();
        content.onDismiss = [this] {
            QTimer::singleShot(0, this, [this] {
                m_manager->setActionMessageForPage(std::nullopt, false);
            });
        };
        widget = new StatusBanner(std::move(content));
        widget->setObjectName(u"crew-action-message"_s);
        break;
    }
    case AgentsPageRules::Notice::offlineBanner:
        // Dereferencing the reason relies on the rules choosing offlineBanner only while a reason
        // is set.
        widget = new DesktopOfflineState(desktopReason(*m_offlineReason), true, offlineRetry);
        break;
    case AgentsPageRules::Notice::cachedBanner:
        widget = makeCachedBanner(u"states.team.cached"_s, retry);
        break;
    case AgentsPageRules::Notice::reconnectingBanner:
        widget = new DesktopOfflineState(DesktopOfflineReason::Reconnecting, true, offlineRetry);
        break;
    }
    m_notice = widget;
    // The 12 pixel gap belongs to the notice, so an empty layout takes no height and the main area
    // moves up.
    m_noticeLayout->setContentsMargins(0, 0, 0, widget ? 12 : 0);
    if (widget)
        m_noticeLayout->addWidget(widget);
}

// Runs straight from the store's signal and outside render(), so the old banner is deleted during
// the emission and a new one is built only if a notice remains.
void CrewControlView::renderSwitcherNotice()
{
    delete m_switcherNotice;
    const auto notice = m_machines->switcherNotice();
    m_switcherNoticeLayout->setContentsMargins(0, 0, 0, notice ? 12 : 0);
    if (!notice)
        return;
    StatusBanner::Content content;
    content.tone = StatusBanner::Tone::warning;
    content.icon = u"exclamationmark.circle"_s;
    content.message = LanguageManager::localized(
        *notice == ActiveMachineStore::SwitcherNotice::MacRemoved
            ? "macos.machine_switcher_menu.mac_removed"
            : "macos.machine_switcher_menu.refresh_failed");
    content.onDismiss = [this] {
        // Clearing the notice makes the store's signal delete this banner at once. The timer lets
        // the banner's own callback return first, since deleting it from inside would destroy the
        // object still running.
        QTimer::singleShot(0, this, [this] { m_machines->setSwitcherNotice(std::nullopt); });
    };
    auto *banner = new StatusBanner(std::move(content));
    banner->setObjectName(u"machine-switcher-notice"_s);
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    if (GlassButton *close = banner->dismissButton()) {
        close->setAccessibleName(LanguageManager::localized("crew.close"));
        close->setToolTip(close->accessibleName());
    }
    m_switcherNotice = banner;
    m_switcherNoticeLayout->addWidget(banner);
}

// Shows one of two kinds of content. The roster keeps its scroll area between passes and only
// swaps the column inside it, while the other states are rebuilt when their key changes. In roster
// mode m_main and m_scroll are the same widget, and the tests on m_scroll rely on it reading null
// once m_main is deleted.
void CrewControlView::renderMainArea()
{
    const AgentsPageRules::RosterStatus status = rosterStatus();
    const auto area =
        AgentsPageRules::mainArea(status, m_teamFormShown || m_terminalFormShown);
    const auto retry = [this] { refreshRoster(); };
    if (area == AgentsPageRules::MainArea::roster) {
        if (!m_scroll) {
            delete m_main;
            m_rosterHeader = buildRosterHeader();
            m_mainLayout->addWidget(m_rosterHeader);
            m_scroll = new QScrollArea;
            m_scroll->setObjectName(u"crew-roster-scroll"_s);
            m_scroll->setWidgetResizable(true);
            m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->viewport()->setAutoFillBackground(false);
            m_main = m_scroll;
            m_mainLayout->addWidget(m_scroll);
            // The new scroll area is empty, so an old snapshot that still matched would leave it
            // without a column.
            m_lastRoster.reset();
        }
        syncRosterHeader();
        // A null result means there is no new column to install and the current one stays.
        // Otherwise setWidget deletes the old column, so the scroll position is read before the
        // swap and put back after it.
        if (QWidget *column = buildRosterColumn()) {
            const int scrolled = m_scroll->verticalScrollBar()->value();
            m_scroll->setWidget(column);
            m_scroll->verticalScrollBar()->setValue(scrolled);
        }
        return;
    }
    const QString key = QString::number(int(area)) + u'|' +
                        QString::number(status.offlineReason ? int(*status.offlineReason) : -1) +
                        u'|' + QString::number(m_machines->target().isLocal()) + u'|' +
                        QString::number(m_presenter != nullptr);
    // The key alone isn't enough: going from error to roster and back to error gives the same key,
    // but the scroll area is on screen by then and has to be replaced.
    if (m_main && !m_scroll && key == m_mainKey)
        return;
    m_mainKey = key;
    delete m_main;
    delete m_rosterHeader;
    m_lastRoster.reset();
    QWidget *widget = nullptr;
    if (area == AgentsPageRules::MainArea::offline) {
        widget = new DesktopOfflineState(desktopReason(*status.offlineReason), false,
                                         [this]() -> QCoro::Task<> {
                                             refreshRoster();
                                             co_return;
                                         });
    } else if (area == AgentsPageRules::MainArea::error) {
        SurfaceEmptyState::Content content;
        content.icon = u"exclamationmark.triangle"_s;
        content.title = LanguageManager::localized("states.team.error.title");
        content.message = LanguageManager::localized("states.network.message");
        content.actionTitle = LanguageManager::localized("board.page.retry");
        content.action = retry;
        widget = new SurfaceEmptyState(std::move(content));
        widget->setObjectName(u"surface-load-state"_s);
    } else {
        widget = buildEmptyState();
    }
    m_main = widget;
    m_mainLayout->addWidget(widget);
}

QWidget *CrewControlView::buildRosterHeader()
{
    auto *header = new QWidget;
    header->setObjectName(u"crew-roster-header"_s);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(8);
    auto *box = new DesktopCardSurface;
    box->setObjectName(u"crew-search"_s);
    box->setShadow(false);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(10, 6, 10, 6);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(new SearchGlyph(
        BrivaneUI::DesignTokens::Palette::fgSecondary.resolved(agentsIsDark(this))));
    // Leaving the roster deletes this header, so the field is filled from the state and the search
    // survives the trip. The text is set before textChanged is connected and so doesn't count as
    // typing.
    m_search = new QLineEdit(m_state.searchText);
    m_search->setObjectName(u"crew-search-field"_s);
    m_search->setFrame(false);
    m_search->setAttribute(Qt::WA_TranslucentBackground);
    m_search->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    m_search->setPlaceholderText(LanguageManager::localized("macos.agents.search_hint"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.searchText = text;
        // Cards folded in one set of search results shouldn't stay folded in the next, so each
        // edit of the text forgets them.
        m_accordion.collapsedSearchResults.clear();
        scheduleRender();
    });
    boxLayout->addWidget(m_search, 1);
    box->setMinimumWidth(200);
    box->setMaximumWidth(360);
    row->addWidget(box, 1);
    m_counts = new QLabel;
    m_counts->setObjectName(u"crew-roster-counts"_s);
    m_counts->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_counts);
    m_working = new QLabel;
    m_working->setObjectName(u"crew-roster-working"_s);
    QFont bold = m_working->font();
    bold.setPointSizeF(bold.pointSizeF() * 9 / 13);
    bold.setBold(true);
    m_working->setFont(bold);
    QPalette palette = m_working->palette();
    palette.setColor(QPalette::WindowText,
                     BrivaneUI::DesignTokens::StatusInk::ok.resolved(agentsIsDark(this)));
    m_working->setPalette(palette);
    row->addWidget(m_working);
    row->addStretch();
    return header;
}

void CrewControlView::syncRosterHeader()
{
    if (!m_rosterHeader)
        return;
    const int headerClass = AgentsPageRules::headerWidthClass(m_state.rosterContentWidth);
    // The compact header keeps the search field alone.
    if (QWidget *box = m_rosterHeader->findChild<QWidget *>(u"crew-search"_s))
        box->setMinimumWidth(headerClass == 3 ? 0 : 200);
    QStringList texts;
    if (m_manager->loadState().kind == LoadKind::Loaded) {
        const RosterCounts counts = rosterCounts(m_manager->crews());
        int teams = 0;
        // Loose windows are in the crew list but aren't teams: three entries with one loose window
        // count as two teams.
        for (const CrewInfo &crew : m_manager->crews())
            teams += crew.isLooseWindow ? 0 : 1;
        const int mode = AgentsPageRules::rosterCountsMode(headerClass);
        texts = AgentsPageRules::rosterCountTexts(mode, teams, counts.agents,
                                                  int(counts.working.size()));
        // The line keeps its two places: without the team counts only the working one is left.
        if (mode == 1 && !texts.isEmpty())
            texts.prepend(QString());
    }
    // Index 0 is the counts label and index 1 the working label. In mode 1 a lone working text is
    // moved to index 1 by the empty entry put before it. value() returns an empty string past the
    // end, so a roster that isn't loaded hides both labels.
    m_counts->setText(texts.value(0));
    m_counts->setVisible(!texts.value(0).isEmpty());
    m_working->setText(texts.value(1));
    m_working->setVisible(!texts.value(1).isEmpty());
}

void CrewControlView::openTeamCreation()
{
    if (m_presenter)
        m_presenter->openTeamCreation(*this, m_machines->target().isLocal());
}

// Passes false whatever the target is, whereas openTeamCreation passes true for a local machine.
// Without a presenter neither does anything.
void CrewControlView::openOrdinaryTeamForm()
{
    if (m_presenter)
        m_presenter->openTeamCreation(*this, false);
}

QStringList CrewControlView::offeredAddAgentKinds()
{
    if (m_presenter) {
        // Only a missing answer falls back to the default kinds. An empty list from the presenter
        // is an answer too and is returned as it is.
        if (const auto kinds = m_presenter->addAgentKinds(*this))
            return *kinds;
    }
    return addAgentKindOptions();
}

// Also takes the id out of the folded search results, so the card isn't left folded while a search
// is active. The id isn't checked against the crew list.
void CrewControlView::openCreatedTeam(const QString &crewId)
{
    m_accordion.mode = CrewCardAccordion::Mode::Open;
    m_accordion.openId = crewId;
    m_accordion.collapsedSearchResults.remove(crewId);
    scheduleRender();
}

// Carries out the sidebar's request at most once. A request with no target, or one for a machine
// other than the current target, is dropped. One whose team isn't listed yet is left pending for
// the next crewsChanged.
void CrewControlView::processPendingSidebarAction()
{
    const auto action = m_router->pendingCrewSidebarAction();
    if (!action)
        return;
    const std::optional<MachineTarget> target = m_router->pendingCrewSidebarTarget();
    if (!target || !(*target == m_machines->target())) {
        m_router->setPendingCrewSidebarAction(std::nullopt);
        return;
    }
    if (std::holds_alternative<MainWindowRouter::CreateTeam>(*action)) {
        // Cleared before the form opens, so that a call arriving while the form is being set up
        // finds nothing to repeat.
        m_router->setPendingCrewSidebarAction(std::nullopt);
        openOrdinaryTeamForm();
        return;
    }
    // std::get throws if the action holds another alternative, so a new kind of action needs its
    // own branch above this line.
    const QString teamId = std::get<MainWindowRouter::AddAgents>(*action).teamId;
    for (const CrewInfo &crew : m_manager->crews()) {
        if (crew.crewId != teamId)
            continue;
        openCreatedTeam(crew.crewId);
        m_router->setPendingCrewSidebarAction(std::nullopt);
        beginAddAgents(crew);
        return;
    }
}

} // namespace VaskelDesktop

#include "moc_CrewControlView.cpp"
