// The Agents page: construction, lifecycle, the notice row and the main area.
#include "Agents/CrewControlView.h"

#include "Agents/AgentsRowPieces.h"

#include "Agents/AgentsPageRules.h"
#include "Agents/AgentsStateViews.h"
#include "Agents/CreationEntryPresenter.h"
#include "Agents/CrewControlRosterInput.h"

#include "Account/AccountSession.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "Terminal/TerminalFocusBus.h"

#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kPageMargin = 24;
constexpr int kMaxColumnWidth = 860;

using LoadKind = CrewControlManager::LoadState::Kind;

} // namespace

CrewControlView::CrewControlView(Services services, QWidget *parent)
    : QWidget(parent), m_manager(std::move(services.manager)),
      m_machines(services.machines ? services.machines : &ActiveMachineStore::shared()),
      m_router(services.router ? services.router : &MainWindowRouter::shared()),
      m_account(services.account ? services.account : &AccountSession::shared()),
      m_focusBus(services.focusBus ? services.focusBus : &TerminalFocusBus::shared()),
      m_services(std::move(services)),
      m_state(AgentsPageState::initial(nullptr, QDir::homePath())),
      m_feed(new ManagerApprovalFeed(m_services.approvals, this)), m_title(new QLabel),
      m_reload(new GlassButton(QString(), agentsButtonStyle(GlassButton::Kind::quiet, false, GlassButton::RowControl::circularIcon))),
      m_headerSlot(new QWidget), m_noticeLayout(new QVBoxLayout), m_mainLayout(new QVBoxLayout)
{
    setObjectName(u"crew-control"_s);
    QFont titleFont = m_title->font();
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
    header->addWidget(m_headerSlot);
    header->addWidget(m_reload);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(0);
    column->addLayout(header);
    m_noticeLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_noticeLayout);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_mainLayout, 1);

    CrewControlManager *manager = m_manager.get();
    for (auto changed :
         {&CrewControlManager::crewsChanged, &CrewControlManager::loadStateChanged,
          &CrewControlManager::rosterMachineChanged,
          &CrewControlManager::crossDeviceNeedsApprovalChanged,
          &CrewControlManager::residualWindowsChanged, &CrewControlManager::removingWindowIdChanged,
          &CrewControlManager::actionMessageChanged, &CrewControlManager::recoveringCrewIdChanged,
          &CrewControlManager::addingWorkersCrewIdChanged,
          &CrewControlManager::worktreeAddFailureChanged})
        connect(manager, changed, this, &CrewControlView::scheduleRender);
    connect(manager, &CrewControlManager::crewsChanged, this, [this] {
        QTimer::singleShot(0, this, &CrewControlView::processPendingSidebarRequest);
    });
    connect(manager, &CrewControlManager::mutationInFlightChanged, this, [this] {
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
        if (!isVisible())
            return;
        m_accordion = {};
        m_automaticPinned = false;
        processPendingSidebarRequest();
        loadSpecializationOptions();
        scheduleRender();
    });
    connect(m_feed, &ManagerApprovalFeed::snapshotChanged, this, &CrewControlView::scheduleRender);
    // A team made by the creation form opens its card.
    connect(manager, &CrewControlManager::spawnStateChanged, this, [this] {
        if (m_manager->spawnState().kind != CrewControlManager::SpawnState::Kind::Done)
            return;
        m_state.firstTask.clear();
        if (const auto &created = m_manager->lastCreatedCrewId())
            openTeamCard(*created);
        scheduleRender();
    });

    m_title->setText(LanguageManager::localized("macos.settings.tab.agents"));
    m_reload->setToolTip(LanguageManager::localized("macos.crew_control_view.reload_roster"));
    m_reload->setAccessibleName(m_reload->toolTip());
    render();
}

CrewControlView::~CrewControlView()
{
    *m_alive = false;
}

void CrewControlView::openTeamCard(const QString &crewId)
{
    m_accordion.mode = CrewCardAccordion::Mode::Open;
    m_accordion.openId = crewId;
    m_accordion.collapsedSearchResults.remove(crewId);
    scheduleRender();
}

void CrewControlView::setCreationEntryPresenter(CreationEntryPresenter *presenter)
{
    m_presenter = presenter;
    while (QLayoutItem *item = m_headerSlot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (presenter) {
        if (QWidget *controls = presenter->headerControls(*this))
            m_headerSlot->layout()->addWidget(controls);
    }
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

void CrewControlView::setApprovalFeedActive(bool active)
{
    m_feedActive = active;
    if (active && isVisible())
        m_feed->start();
    else
        m_feed->stop();
}

void CrewControlView::refreshRoster()
{
    m_manager->refresh();
    m_manager->loadResidualWindows();
}

void CrewControlView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshRoster();
    processPendingSidebarRequest();
    loadSpecializationOptions();
    if (m_feedActive && !m_feed->isRunning())
        m_feed->start();
}

void CrewControlView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    m_pendingSidebar.reset();
    m_feed->stop();
}

void CrewControlView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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
        m_lastRoster.reset();
        m_noticeKey.clear();
        m_mainKey.clear();
        scheduleRender();
    }
    QWidget::changeEvent(event);
}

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
    if (key == m_noticeKey && (m_notice || notice == AgentsPageRules::Notice::none))
        return;
    m_noticeKey = key;
    delete m_notice;
    QWidget *widget = nullptr;
    const auto retry = [this] { refreshRoster(); };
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
        widget = makeOfflineState(*m_offlineReason, true, retry);
        break;
    case AgentsPageRules::Notice::cachedBanner:
        widget = makeCachedBanner(u"states.team.cached"_s, retry);
        break;
    case AgentsPageRules::Notice::reconnectingBanner:
        widget = makeOfflineState(AgentsOfflineReason::reconnecting, true, retry);
        break;
    }
    m_notice = widget;
    m_noticeLayout->setContentsMargins(0, 0, 0, widget ? 12 : 0);
    if (widget)
        m_noticeLayout->addWidget(widget);
}

void CrewControlView::renderMainArea()
{
    const AgentsPageRules::RosterStatus status = rosterStatus();
    const auto area =
        AgentsPageRules::mainArea(status, m_teamFormShown || m_terminalFormShown);
    const auto retry = [this] { refreshRoster(); };
    if (area == AgentsPageRules::MainArea::roster) {
        if (!m_scroll) {
            delete m_main;
            m_scroll = new QScrollArea;
            m_scroll->setObjectName(u"crew-roster-scroll"_s);
            m_scroll->setWidgetResizable(true);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->viewport()->setAutoFillBackground(false);
            m_main = m_scroll;
            m_mainLayout->addWidget(m_scroll);
            m_lastRoster.reset();
        }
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
    if (m_main && !m_scroll && key == m_mainKey)
        return;
    m_mainKey = key;
    delete m_main;
    m_lastRoster.reset();
    QWidget *widget = nullptr;
    if (area == AgentsPageRules::MainArea::offline) {
        widget = makeOfflineState(*status.offlineReason, false, retry);
    } else if (area == AgentsPageRules::MainArea::error) {
        widget = new AgentsEmptyState(
            u"exclamationmark.triangle"_s, LanguageManager::localized("states.team.error.title"),
            LanguageManager::localized("states.network.message"),
            AgentsStateAction{LanguageManager::localized("board.page.retry"), retry});
        widget->setObjectName(u"surface-load-state"_s);
    } else {
        widget = buildEmptyState();
    }
    m_main = widget;
    m_mainLayout->addWidget(widget);
}

void CrewControlView::openTeamCreation()
{
    if (m_presenter)
        m_presenter->openTeamCreation(*this, m_machines->target().isLocal());
}

void CrewControlView::openOrdinaryTeamForm()
{
    if (m_presenter)
        m_presenter->openTeamCreation(*this, false);
}

void CrewControlView::setPendingSidebarRequest(std::optional<CrewSidebarRequest> request)
{
    m_pendingSidebar = std::move(request);
    QTimer::singleShot(0, this, &CrewControlView::processPendingSidebarRequest);
}

void CrewControlView::processPendingSidebarRequest()
{
    if (!m_pendingSidebar)
        return;
    const CrewSidebarRequest request = *m_pendingSidebar;
    if (!request.target || !(*request.target == m_machines->target())) {
        m_pendingSidebar.reset();
        return;
    }
    if (request.kind == CrewSidebarRequest::Kind::create) {
        m_pendingSidebar.reset();
        openTeamCreation();
        return;
    }
    for (const CrewInfo &crew : m_manager->crews()) {
        if (crew.crewId != request.crewId)
            continue;
        m_accordion.mode = CrewCardAccordion::Mode::Open;
        m_accordion.openId = crew.crewId;
        m_accordion.collapsedSearchResults.remove(crew.crewId);
        m_pendingSidebar.reset();
        beginAddAgents(crew);
        scheduleRender();
        return;
    }
}

} // namespace VaskelDesktop

#include "moc_CrewControlView.cpp"
