/*
 * Holds the window's page area: a permanent terminal layer and a column with a header and the
 * current page, one of the two shown at a time. The router's selection drives showSurface, which
 * replaces the page, then updates the presence scope, the environment and the notice. Changes of
 * account, machine, relay or foreground go to updatePresenceScope, which says what to measure, and
 * to runKeyedRefreshes, which compares text keys to decide what to load. Measurements come back
 * through updateEnvironment, which passes the resulting offline reason on to the environment given
 * to the pages.
 */
#include "MainWindow/MainWindowContentView.h"

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/AppLifecycleGate.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/MyMacsStore.h"
#include "MainWindow/DesktopNetworkObservation.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MacTaskBoardStore.h"
#include "MainWindow/MainWindowPages.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/PushedSurfaceNavigationHeader.h"
#include "MainWindow/RemotePresenceWatch.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "SharedUI/LanguageManager.h"
#include "Status/StatusPoller.h"
#include "Terminal/TerminalDiagLog.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayAuthTokenStore.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/FlagshipDemoPreset.h>

#include <QDateTime>
#include <QFile>
#include "GlassChrome/DesignPreferences.h"

#include <QKeyEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// A relay client for the endpoint chosen now, with the secret-store token.
std::shared_ptr<RelayClientCore::RelayClient> accountRelayClient()
{
    static auto *network = new HostPlatform::NetworkSession(QCoreApplication::instance());
    // One token store serves all clients made here; its load starts at the first call and runs on
    // without holding up the caller.
    static const auto tokens = [] {
        auto store = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
        QCoro::connect(store->load(), store.get(), [] {});
        return store;
    }();
    return RelayClientCore::RelayClient::create(
        RelaySettings::shared().baseURL(), RelayClientCore::RelayClient::Credential::keychain(),
        network, tokens, std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
}

QString idText(std::optional<qint64> id)
{
    return id ? QString::number(*id) : u"-1"_s;
}

} // namespace

MainWindowContentView::MainWindowContentView(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(objects), m_environment(new SurfaceEnvironment(this)),
      m_network(new DesktopNetworkObservation(this))
{
    setObjectName(u"main-window-page-area"_s);
    // Each null entry falls back to a shared object or to one owned by this view, and the
    // connections below rely on these pointers being set. The poller alone may stay null and is
    // tested at each use.
    if (!m_objects.router)
        m_objects.router = &MainWindowRouter::shared();
    if (!m_objects.flag)
        m_objects.flag = &LocalServersFeatureFlag::shared();
    if (!m_objects.machines)
        m_objects.machines = &ActiveMachineStore::shared();
    if (!m_objects.session)
        m_objects.session = &AccountSession::shared();
    if (!m_objects.lifecycle)
        m_objects.lifecycle = &AppLifecycleGate::shared();
    if (!m_objects.presence)
        m_objects.presence = new RemotePresenceWatch({}, this);
    if (!m_objects.board)
        m_objects.board = &MacTaskBoardStore::shared();
    if (!m_objects.macs)
        m_objects.macs = new MyMacsStore(MyMacsStore::relayFetch(&accountRelayClient),
                                         MyMacsStore::thisHostNames(), this);
    if (!m_objects.signOut) {
        AccountSession *session = m_objects.session;
        m_objects.signOut = [session] {
            // The saved token and its legacy file go before the session signs out, so listeners to
            // that no longer find them.
            RelayClientCore::RelayAuthTokenStore::clear();
            QFile::remove(RelayClientCore::RelayAuthTokenStore::legacyTokenFilePath());
            session->signOut();
        };
    }
    m_environment->retry = [this] { return retry(); };

    m_terminalLayer = makeTerminalViewerLayer(m_objects.macs);
    m_column = new QWidget;
    m_column->setObjectName(u"main-window-page-column"_s);
    m_header = new PushedSurfaceNavigationHeader(m_objects.router);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    // A stacked layout shows one child at a time; the terminal layer is added once and kept,
    // unlike the pages, which are rebuilt at each showing.
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_terminalLayer);
    m_stack->addWidget(m_column);

    // Escape that no control of the page took reaches the column: it leaves a pushed page.
    m_column->installEventFilter(this);

    connect(m_objects.router, &MainWindowRouter::selectedSurfaceChanged, this,
            &MainWindowContentView::showSurface);
    connect(m_objects.flag, &LocalServersFeatureFlag::enabledChanged, this, [this] {
        // The local servers page empties when its flag turns off while it is shown.
        if (m_shownSurface == u"local-servers"_s)
            showSurface(m_shownSurface);
    });
    // Without a poller the local daemon's state stays unknown, which the offline rule reads as
    // online.
    if (m_objects.poller) {
        connect(m_objects.poller, &StatusPoller::surfaceDaemonReachableChanged, this,
                &MainWindowContentView::updateEnvironment);
    }
    connect(m_network, &DesktopNetworkObservation::isConnectedChanged, this,
            &MainWindowContentView::updateEnvironment);
    connect(m_objects.presence, &RemotePresenceWatch::measurementsChanged, this,
            &MainWindowContentView::updateEnvironment);
    connect(m_objects.presence, &RemotePresenceWatch::identityRejected, this,
            [this] { m_objects.signOut(); });
    connect(m_objects.machines, &ActiveMachineStore::targetChanged, this,
            &MainWindowContentView::updatePresenceScope);
    connect(m_objects.session, &AccountSession::accountDidSignIn, this,
            &MainWindowContentView::updatePresenceScope);
    connect(&RelaySettings::shared(), &RelaySettings::endpointChanged, this,
            &MainWindowContentView::updatePresenceScope);
    connect(m_objects.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
            &MainWindowContentView::updatePresenceScope);
    // One event can send several of these signals; runKeyedRefreshes compares keys, so repeats ask
    // for nothing more.
    connect(m_objects.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
            &MainWindowContentView::runKeyedRefreshes);
    connect(m_objects.session, &AccountSession::accountDidSignIn, this,
            &MainWindowContentView::runKeyedRefreshes);
    connect(m_objects.session, &AccountSession::accountIDChanged, this,
            &MainWindowContentView::runKeyedRefreshes);
    connect(&RelaySettings::shared(), &RelaySettings::endpointChanged, this,
            &MainWindowContentView::runKeyedRefreshes);
    connect(m_objects.machines, &ActiveMachineStore::switcherNoticeChanged, this,
            &MainWindowContentView::renderSwitcherNotice);
    connect(m_objects.machines, &ActiveMachineStore::targetChanged, this,
            &MainWindowContentView::runKeyedRefreshes);
    // Shows the page that was selected before the connections existed; it uses the stack, the
    // column and the header, so it follows their creation.
    showSurface(m_objects.router->selectedSurface());
    runKeyedRefreshes();

    // Above the stack, over the title-bar area; the native title bar leaves it at 0.
    m_chromeBand = new MainWindowTitlebarChromeBand(this);
    m_chromeBand->setAppearance(palette().color(QPalette::Window).lightness() < 128,
                                DesignPreferences::shared().glassEnabled(), false,
                                DesignPreferences::shared().storedNumber(
                                    DesignPreferences::kBackdropTransparencyKey,
                                    DesignPreferences::kDefaultBackdropTransparency));
    // The band is outside the layout, so it is placed by hand, and raised to stay above the stack.
    connect(m_chromeBand, &MainWindowTitlebarChromeBand::topSafeAreaChanged, this, [this] {
        m_chromeBand->setGeometry(0, 0, width(), m_chromeBand->topSafeArea());
        m_chromeBand->raise();
    });
}

MainWindowContentView::~MainWindowContentView() = default;

void MainWindowContentView::setTopSafeAreaInset(double inset)
{
    // The view hears back through topSafeAreaChanged, whose handler sizes the band; an inset that
    // rounds to the stored one does nothing.
    m_chromeBand->setMeasuredTopInset(inset);
}

void MainWindowContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_chromeBand->setGeometry(0, 0, width(), m_chromeBand->topSafeArea());
    m_chromeBand->raise();
    // Comes after the band is raised, so that the notice ends up on top of it.
    placeSwitcherNotice();
}

void MainWindowContentView::runKeyedRefreshes()
{
    // Each runs when its key changes: coming to the front, another account, another relay.
    // The demo preset's window asks nothing.
    const bool inFront = m_objects.lifecycle->isForegroundAndVisible();
    const bool front = inFront && !TerminalViewerCore::FlagshipDemoPreset::isEnabled();
    const bool signedIn = m_objects.session->isSignedIn();
    const MachineTarget target = m_objects.machines->target();
    // Account 7 on the local machine in front gives 7:-1:true. The front state is part of the key,
    // so leaving stores 7:-1:false and coming back counts as a change that loads again.
    const QString boardKey =
        idText(m_objects.session->accountID()) + u':' +
        idText(target.isLocal() ? std::nullopt : std::optional<qint64>(target.id)) +
        (inFront ? u":true"_s : u":false"_s);
    if (boardKey != m_boardKey) {
        m_boardKey = boardKey;
        if (front)
            QCoro::connect(m_objects.board->loadOwnerActionIssues(false), this, [] {});
    }
    const QString identityKey = (inFront ? u"true:"_s : u"false:"_s) +
                                idText(m_objects.session->accountID());
    if (identityKey != m_identityKey) {
        m_identityKey = identityKey;
        if (front && signedIn)
            m_objects.session->validateIdentityIfNeeded();
    }
    // Builds on the identity key, so a change of front state or account refreshes this list too,
    // and a new relay address does so by itself.
    const QString macsKey = identityKey + u':' + RelaySettings::shared().baseURL().toString();
    if (macsKey != m_macsKey) {
        m_macsKey = macsKey;
        if (front && signedIn)
            QCoro::connect(m_objects.macs->refresh(), this, [] {});
    }
}

void MainWindowContentView::renderSwitcherNotice()
{
    // Deleted outright and rebuilt from the store's state, so the call can be repeated after each
    // change of notice or page.
    delete m_switcherNotice;
    m_switcherNotice = nullptr;
    const auto notice = m_objects.machines->switcherNotice();
    // The Agents page shows the notice in its own header.
    if (!notice || m_shownSurface == u"crew-control"_s)
        return;
    StatusBanner::Content content;
    content.tone = StatusBanner::Tone::warning;
    content.icon = u"exclamationmark.circle"_s;
    content.message = LanguageManager::localized(
        *notice == ActiveMachineStore::SwitcherNotice::MacRemoved
            ? "macos.machine_switcher_menu.mac_removed"
            : "macos.machine_switcher_menu.refresh_failed");
    ActiveMachineStore *machines = m_objects.machines;
    content.onDismiss = [this, machines] {
        // Clearing the notice leads back here and deletes the banner while its own click is still
        // being handled, so it waits for the next turn of the event loop. The view as context
        // cancels the call if it is gone by then.
        QTimer::singleShot(0, this, [machines] { machines->setSwitcherNotice(std::nullopt); });
    };
    m_switcherNotice = new StatusBanner(std::move(content), this);
    m_switcherNotice->setObjectName(u"main-window-switcher-notice"_s);
    if (GlassButton *close = m_switcherNotice->dismissButton()) {
        close->setAccessibleName(LanguageManager::localized("crew.close"));
        close->setToolTip(close->accessibleName());
    }
    m_switcherNotice->show();
    placeSwitcherNotice();
}

void MainWindowContentView::placeSwitcherNotice()
{
    if (!m_switcherNotice)
        return;
    // Centred at the top, 16 points in from the edges, as wide as its text needs.
    constexpr int kOuter = 16;
    // A view 1000 wide with a hint of 300 gives room 968, width 440 and x 280; one 400 wide gives
    // width 368 and x 16. Below 32 the room stays at 0 instead of going negative.
    const int room = std::max(0, width() - 2 * kOuter);
    const int wide = std::min(room, std::max(m_switcherNotice->sizeHint().width(), 440));
    // A widget whose height does not depend on its width answers -1 here, and its size hint is
    // used.
    const int tall = m_switcherNotice->heightForWidth(wide) > 0
                         ? m_switcherNotice->heightForWidth(wide)
                         : m_switcherNotice->sizeHint().height();
    // The constructor renders the notice once before it creates the band, so the band can still be
    // null.
    const int top = m_chromeBand ? m_chromeBand->topSafeArea() : 0;
    m_switcherNotice->setGeometry((width() - wide) / 2, top + kOuter, wide, tall);
    m_switcherNotice->raise();
}

bool MainWindowContentView::eventFilter(QObject *watched, QEvent *event)
{
    // Takes plain Escape only, and only while the selected page is a pushed one; otherwise the
    // event goes on to the default handling. Returning true stops it here.
    if (watched == m_column && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier &&
        MainWindowRouter::pushedSurfaceIDs().contains(m_objects.router->selectedSurface())) {
        m_objects.router->goBack();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

std::optional<DesktopOfflineReason> MainWindowContentView::currentOfflineReason() const
{
    DesktopOfflineReasons::OfflineInputs inputs;
    inputs.targetIsLocal = m_objects.machines->target().isLocal();
    if (m_objects.poller)
        inputs.localDaemonReachable = m_objects.poller->surfaceDaemonReachable();
    inputs.networkConnected = m_network->isConnected();
    // The watch drops its values at each new scope, so what it holds is this scope's.
    inputs.relayReachable = m_objects.presence->relayReachable();
    inputs.remoteReachable = m_objects.presence->remoteReachable();
    return DesktopOfflineReasons::offlineReason(inputs);
}

void MainWindowContentView::updateEnvironment()
{
    m_environment->setLocalReachability(
        m_objects.poller ? m_objects.poller->surfaceDaemonReachable() : std::nullopt);
    m_environment->setOfflineReason(currentOfflineReason());
}

void MainWindowContentView::updatePresenceScope()
{
    RemotePresenceWatch::Scope scope;
    scope.accountID = m_objects.session->accountID();
    const MachineTarget target = m_objects.machines->target();
    // For the local machine remoteID stays unset, so the scope names no remote.
    if (!target.isLocal())
        scope.remoteID = target.id;
    scope.relayBaseURL = RelaySettings::shared().baseURL().toString();
    // The watch lives with the page column: the terminal viewer measures nothing here.
    scope.foreground =
        m_objects.lifecycle->isForegroundAndVisible() && m_shownSurface != u"terminal-viewer"_s;
    // The scope goes first: a new one drops the old measurements, and the environment must be
    // computed from what is left.
    m_objects.presence->setScope(scope);
    updateEnvironment();
}

QCoro::Task<> MainWindowContentView::retry()
{
    // The view may be destroyed during the wait, so it is touched afterwards only once this
    // pointer has been checked.
    QPointer self(this);
    if (m_objects.machines->target().isLocal()) {
        if (m_objects.poller)
            co_await m_objects.poller->pollAndWait();
    } else {
        // The retry lasts until the relay has answered, so a second press waits for it.
        co_await m_objects.presence->remeasure();
    }
    if (self)
        updateEnvironment();
}

void MainWindowContentView::showSurface(const QString &surface)
{
    // Set before anything below, since the presence scope and the notice read it. The argument may
    // be this very member, when the flag handler rebuilds the page, and assigning it to itself
    // changes nothing.
    m_shownSurface = surface;
    const bool terminal = surface == u"terminal-viewer"_s;
    if (m_page) {
        // Hidden at once, so it does not show beside the new page, but deleted later because the
        // switch may have been started by one of its own controls.
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    if (terminal) {
        m_stack->setCurrentWidget(m_terminalLayer);
        m_terminalLayer->setEnabled(true);
    } else {
        m_page = makeSurfacePage(surface, SurfacePageContext{m_environment, m_objects.flag});
        m_header->setVisible(MainWindowRouter::pushedSurfaceIDs().contains(surface));
        static_cast<QVBoxLayout *>(m_column->layout())->addWidget(m_page, 1);
        // A disabled widget takes no keys or clicks, so the terminal gets none while a page is
        // shown.
        m_terminalLayer->setEnabled(false);
        m_stack->setCurrentWidget(m_column);
        m_page->setFocusPolicy(Qt::StrongFocus);
        // With focus in the page, an Escape it does not use travels up to the column, where
        // eventFilter handles it.
        m_page->setFocus();
    }
    updatePresenceScope();
    renderSwitcherNotice();

    // Lay out at once, then time the opening when the page has painted.
    if (QWidget *top = window())
        if (top->layout())
            top->layout()->activate();
    if (const std::optional<QDateTime> started = m_objects.router->takePageOpenStartedAt()) {
        // The surface is copied, because the reference may no longer be valid when the timer
        // fires.
        QTimer::singleShot(0, this, [this, surface, started = *started] {
            const qint64 ms = started.msecsTo(QDateTime::currentDateTime());
            terminalDiagLog(u"PAGE-OPEN surface="_s + surface + u" ms="_s + QString::number(ms));
            emit pageOpened(surface, ms);
        });
    }
}

} // namespace VaskelDesktop

#include "moc_MainWindowContentView.cpp"
