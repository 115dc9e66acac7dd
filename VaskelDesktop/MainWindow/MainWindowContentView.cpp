#include "MainWindow/MainWindowContentView.h"

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/AppLifecycleGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/DesktopNetworkObservation.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowPages.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/PushedSurfaceNavigationHeader.h"
#include "MainWindow/RemotePresenceWatch.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "Status/StatusPoller.h"
#include "Terminal/TerminalDiagLog.h"

#include <RelayClientCore/RelayAuthTokenStore.h>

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

MainWindowContentView::MainWindowContentView(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(objects), m_environment(new SurfaceEnvironment(this)),
      m_network(new DesktopNetworkObservation(this))
{
    setObjectName(u"main-window-page-area"_s);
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
    if (!m_objects.signOut) {
        AccountSession *session = m_objects.session;
        m_objects.signOut = [session] {
            RelayClientCore::RelayAuthTokenStore::clear();
            QFile::remove(RelayClientCore::RelayAuthTokenStore::legacyTokenFilePath());
            session->signOut();
        };
    }
    m_environment->retry = [this] { return retry(); };

    m_terminalLayer = makeTerminalViewerLayer();
    m_column = new QWidget;
    m_column->setObjectName(u"main-window-page-column"_s);
    m_header = new PushedSurfaceNavigationHeader(m_objects.router);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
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
    showSurface(m_objects.router->selectedSurface());

    // Above the stack, over the title-bar area; the native title bar leaves it at 0.
    m_chromeBand = new MainWindowTitlebarChromeBand(this);
    m_chromeBand->setAppearance(palette().color(QPalette::Window).lightness() < 128,
                                DesignPreferences::shared().glassEnabled(), false,
                                DesignPreferences::shared().storedNumber(
                                    DesignPreferences::kBackdropTransparencyKey,
                                    DesignPreferences::kDefaultBackdropTransparency));
    connect(m_chromeBand, &MainWindowTitlebarChromeBand::topSafeAreaChanged, this, [this] {
        m_chromeBand->setGeometry(0, 0, width(), m_chromeBand->topSafeArea());
        m_chromeBand->raise();
    });
}

MainWindowContentView::~MainWindowContentView() = default;

void MainWindowContentView::setTopSafeAreaInset(double inset)
{
    m_chromeBand->setMeasuredTopInset(inset);
}

void MainWindowContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_chromeBand->setGeometry(0, 0, width(), m_chromeBand->topSafeArea());
    m_chromeBand->raise();
}

bool MainWindowContentView::eventFilter(QObject *watched, QEvent *event)
{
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
    if (!target.isLocal())
        scope.remoteID = target.id;
    scope.relayBaseURL = RelaySettings::shared().baseURL().toString();
    // The watch lives with the page column: the terminal viewer measures nothing here.
    scope.foreground =
        m_objects.lifecycle->isForegroundAndVisible() && m_shownSurface != u"terminal-viewer"_s;
    m_objects.presence->setScope(scope);
    updateEnvironment();
}

QCoro::Task<> MainWindowContentView::retry()
{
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
    m_shownSurface = surface;
    const bool terminal = surface == u"terminal-viewer"_s;
    if (m_page) {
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
        m_terminalLayer->setEnabled(false);
        m_stack->setCurrentWidget(m_column);
        m_page->setFocusPolicy(Qt::StrongFocus);
        m_page->setFocus();
    }
    updatePresenceScope();

    // Lay out at once, then time the opening when the page has painted.
    if (QWidget *top = window())
        if (top->layout())
            top->layout()->activate();
    if (const std::optional<QDateTime> started = m_objects.router->takePageOpenStartedAt()) {
        QTimer::singleShot(0, this, [this, surface, started = *started] {
            const qint64 ms = started.msecsTo(QDateTime::currentDateTime());
            terminalDiagLog(u"PAGE-OPEN surface="_s + surface + u" ms="_s + QString::number(ms));
            emit pageOpened(surface, ms);
        });
    }
}

} // namespace VaskelDesktop

#include "moc_MainWindowContentView.cpp"
