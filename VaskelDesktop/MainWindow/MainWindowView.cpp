/*
 * Assembles the main window's content: the launcher rail, the page area beside it, and the objects
 * that keep them current. A click in the rail goes to the router, whose signal comes back through
 * feedRail() with the surface actually chosen. feedRail() also passes on the pairing and update
 * state, while feedQuota() passes on the low-quota mark. Flag and quota refreshes depend on the
 * app being in the foreground, and the owner conversation store gets an observer that picks its
 * source.
 */
#include "MainWindow/MainWindowView.h"

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/AppLifecycleGate.h"
#include "App/ForegroundRefreshLoop.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/AgentQuotaStore.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowContentView.h"
#include "MainWindow/MainWindowOwnerConversationObserver.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/OwnerConversationStore.h"
#include "MainWindow/PlaceholderSurfacePage.h"
#include "MainWindow/SurfaceLauncherRail.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "Status/StatusPoller.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Updates/InstallFlow.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateResult.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

MainWindowView::MainWindowView(MainWindowRouter *router, QWidget *parent)
    : MainWindowView(Objects{router}, parent)
{}

MainWindowView::MainWindowView(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(std::move(objects))
{
    // `machines` and `session` are not filled in here: they may stay null, are handed on that way,
    // and are replaced by the shared objects wherever this class uses them.
    if (!m_objects.router)
        m_objects.router = &MainWindowRouter::shared();
    if (!m_objects.flag)
        m_objects.flag = &LocalServersFeatureFlag::shared();
    if (!m_objects.lifecycle)
        m_objects.lifecycle = &AppLifecycleGate::shared();
    if (!m_objects.quotas)
        m_objects.quotas = &AgentQuotaStore::shared();

    SurfaceLauncherRail::Objects railObjects;
    railObjects.defaults = m_objects.defaults;
    railObjects.flag = m_objects.flag;
    railObjects.badges = m_objects.badges;
    railObjects.session = m_objects.session;
    railObjects.router = m_objects.router;
    m_rail = new SurfaceLauncherRail(std::move(railObjects));
    // The lambda holds the router's bare pointer, so the router must outlive the rail. It only
    // asks for a surface; the router may choose another, such as the terminal viewer while a flag
    // is off.
    MainWindowRouter *selectRouter = m_objects.router;
    m_rail->onSelect = [selectRouter](const VaskelSurface &surface) {
        selectRouter->select(surface.id);
    };

    MainWindowContentView::Objects contentObjects;
    contentObjects.router = m_objects.router;
    contentObjects.flag = m_objects.flag;
    contentObjects.machines = m_objects.machines;
    contentObjects.poller = m_objects.poller;
    contentObjects.session = m_objects.session;
    contentObjects.lifecycle = m_objects.lifecycle;
    contentObjects.macs = m_objects.macs;
    contentObjects.board = m_objects.board;
    m_content = new MainWindowContentView(contentObjects);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_rail);
    // The stretch of 1 gives the page area the width the rail does not claim.
    layout->addWidget(m_content, 1);
    setMinimumSize(900, 480);

    connect(m_objects.router, &MainWindowRouter::selectedSurfaceChanged, this,
            &MainWindowView::feedRail);
    if (m_objects.poller)
        connect(m_objects.poller, &StatusPoller::isPairedChanged, this, &MainWindowView::feedRail);
    if (m_objects.updateChecker)
        connect(m_objects.updateChecker, &UpdateChecker::resultChanged, this,
                &MainWindowView::feedRail);
    // The signals above report later changes only, so the present state is passed on once by hand.
    feedRail();

    // Created even when flag refreshes are turned off, but then not started here.
    m_flagLoop = new ForegroundRefreshLoop(LocalServersFeatureFlag::kRefreshInterval, this);
    if (m_objects.refreshesFlag) {
        connect(m_objects.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                &MainWindowView::followForeground);
        followForeground();
    }
    connect(m_objects.quotas, &AgentQuotaStore::changed, this, &MainWindowView::feedQuota);
    if (m_objects.refreshesQuotas) {
        connect(m_objects.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                &MainWindowView::refreshQuotas);
        // Quotas are looked up by machine and account, so a change of either calls for another
        // entry even if no stored quota has changed.
        connect(m_objects.machines ? m_objects.machines : &ActiveMachineStore::shared(),
                &ActiveMachineStore::targetChanged, this, &MainWindowView::refreshQuotas);
        connect(m_objects.session ? m_objects.session : &AccountSession::shared(),
                &AccountSession::accountDidSignIn, this, &MainWindowView::refreshQuotas);
        refreshQuotas();
    } else {
        // Without refreshes the rail still shows what the store already holds. The other branch
        // needs no such call, as refreshQuotas() ends in feedQuota().
        feedQuota();
    }
    // Must exist before the observer, whose constructor connects to it. The launcher, relay status
    // and realm are left unset below, so the observer uses its own defaults for them.
    m_ownerConversation = new OwnerConversationStore(this);
    MainWindowOwnerConversationObserver::Objects ownerObjects;
    ownerObjects.store = m_ownerConversation;
    ownerObjects.session = m_objects.session;
    ownerObjects.machines = m_objects.machines;
    ownerObjects.lifecycle = m_objects.lifecycle;
    ownerObjects.badges = m_objects.badges;
    m_ownerObserver = new MainWindowOwnerConversationObserver(std::move(ownerObjects), this);
    VaskelWindowModalStore::install(this);
    // Every terminal canvas inside lays its slice of one window-sized wallpaper.
    m_wallpaperRoot = new TerminalWallpaperRoot(this);
}

MainWindowView::~MainWindowView() = default;

QString MainWindowView::shownSurface() const
{
    return m_content->shownSurface();
}

QString MainWindowView::pageTitle() const
{
    // A null page is allowed: qobject_cast then gives null and the next test decides.
    if (const auto *page = qobject_cast<PlaceholderSurfacePage *>(m_content->page()))
        return page->title();
    if (m_content->shownSurface() == u"terminal-viewer"_s) {
        if (const auto *layer = qobject_cast<PlaceholderSurfacePage *>(m_content->terminalLayer()))
            return layer->title();
        // The viewer draws no title of its own: the page is named as its rail entry.
        if (const std::optional<VaskelSurface> entry = VaskelSurfaces::surface(u"terminal-viewer"_s))
            return LanguageManager::localized(entry->titleKey);
    }
    // Neither a placeholder nor the viewer, or a viewer without a catalogue entry: callers must
    // accept an empty title.
    return {};
}

void MainWindowView::setTopSafeAreaInset(double inset)
{
    m_rail->setTopSafeAreaInset(inset);
    m_content->setTopSafeAreaInset(inset);
}

void MainWindowView::feedRail()
{
    // All three values are passed on whichever signal came, so the slot needs no argument and one
    // call brings the rail fully up to date.
    m_rail->setSelectedSurfaceID(m_objects.router->selectedSurface());
    // Without a poller the rail reads as unpaired, and without an update checker it shows no
    // offer.
    m_rail->setPaired(m_objects.poller && m_objects.poller->isPaired());
    m_rail->setShowsUpdateOffer(m_objects.updateChecker && InstallFlow::showsUpdateIndicator(
                                                               m_objects.updateChecker->result()));
}

void MainWindowView::refreshQuotas()
{
    // In the background nothing new is asked for, yet feedQuota() still runs: the machine or
    // account may have changed, and the rail must then show the entry held for the new pair.
    if (m_objects.lifecycle->isForegroundAndVisible()) {
        AccountSession &session = m_objects.session ? *m_objects.session : AccountSession::shared();
        ActiveMachineStore &machines =
            m_objects.machines ? *m_objects.machines : ActiveMachineStore::shared();
        // No result is taken from this call. The store's `changed` signal leads to feedQuota(),
        // which reads the state again.
        m_objects.quotas->refresh(
            {machines.target(), AgentQuotaStore::accountOf(
                                    session.accountID(),
                                    RelaySettings::shared().endpoint().baseURLText())},
            false);
    }
    feedQuota();
}

void MainWindowView::feedQuota()
{
    AccountSession &session = m_objects.session ? *m_objects.session : AccountSession::shared();
    ActiveMachineStore &machines =
        m_objects.machines ? *m_objects.machines : ActiveMachineStore::shared();
    // The key has to be built as in refreshQuotas(), from the machine and the account on the
    // current relay address; otherwise the rail would show a different entry from the one
    // refreshed.
    const AgentQuotaStore::State state = m_objects.quotas->state(
        {machines.target(),
         AgentQuotaStore::accountOf(session.accountID(),
                                    RelaySettings::shared().endpoint().baseURLText())});
    // With no snapshot yet the mark stays off: an unknown quota does not count as low.
    m_rail->setEngineHasLowQuota(state.snapshot && state.snapshot->hasLowQuota);
}

void MainWindowView::followForeground()
{
    LocalServersFeatureFlag *flag = m_objects.flag;
    // The lambda is a coroutine, and its captures live in the closure, not in the coroutine's
    // frame. `flag` is read before the first wait; code added after the wait could use it only if
    // the closure were still alive.
    m_flagLoop->setActive(m_objects.lifecycle->isForegroundAndVisible(),
                          [flag]() -> QCoro::Task<> { co_await flag->refresh(); });
}

} // namespace VaskelDesktop

#include "moc_MainWindowView.cpp"
