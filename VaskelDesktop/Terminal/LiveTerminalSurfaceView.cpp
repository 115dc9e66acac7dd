#include "Terminal/LiveTerminalSurfaceView.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalTransportStatusOverlay.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalPageWebView.h"

#include <QTimer>

using namespace Qt::StringLiterals;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace VaskelDesktop {

namespace {

TerminalHeaderConnection headerConnectionFor(const MacRealTermState &state)
{
    if (state.as<MacRealTermState::Connecting>())
        return TerminalHeaderConnection::Connecting;
    if (state.as<MacRealTermState::Reconnecting>())
        return TerminalHeaderConnection::Reconnecting;
    return TerminalHeaderConnection::Dot;
}

} // namespace

LiveTerminalSurfaceView::LiveTerminalSurfaceView(Inputs inputs, CoordinatorFactory factory,
                                                 QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_factory(std::move(factory)),
      m_state(MacRealTermState::connecting()),
      m_bridge(std::make_shared<MacTakeoverControlBridge>())
{
    setObjectName(u"liveTerminalSurface"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#liveTerminalSurface { background: #15171c; }"_s);
    if (!m_factory)
        m_factory = [](const MacRealTerminalWebView &view) {
            return std::make_unique<MacRealTerminalCoordinator>(view);
        };
    installBridgeHandlers();
    render();
}

LiveTerminalSurfaceView::~LiveTerminalSurfaceView()
{
    tearDownLiveStack();
}

MacTerminalSurfaceIdentity LiveTerminalSurfaceView::paneIdentity() const
{
    return {m_inputs.paneId, m_inputs.daemonId, std::nullopt};
}

RawTerminalCaptureWebView *LiveTerminalSurfaceView::webView() const
{
    return m_webView.get();
}

void LiveTerminalSurfaceView::installBridgeHandlers()
{
    const QPointer<LiveTerminalSurfaceView> self(this);
    m_bridge->onViewerExit = [self](const Protocol::ExitPayload &exit,
                                    const MacTerminalSurfaceIdentity &identity) {
        if (self)
            self->viewerExited(exit, identity);
    };
    m_bridge->onAuthoritativeMode = [self](const QString &mode) {
        if (self)
            self->authoritativeMode(mode);
    };
}

void LiveTerminalSurfaceView::viewerExited(const Protocol::ExitPayload &exit,
                                           const MacTerminalSurfaceIdentity &identity)
{
    if (m_explicitTakeover == identity)
        m_explicitTakeover.reset();
    m_displaced.record(identity, exit);
    if (!(identity == paneIdentity()))
        return;
    // The coordinator reports from inside its own stream handling: it goes on the next turn.
    const QPointer<LiveTerminalSurfaceView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->render();
    });
}

void LiveTerminalSurfaceView::authoritativeMode(const QString &mode)
{
    if (mode != u"takeover"_s && mode != u"owned"_s)
        return;
    if (m_explicitTakeover == paneIdentity())
        m_explicitTakeover.reset();
}

void LiveTerminalSurfaceView::reopen()
{
    if (!m_displaced.clearForReopen(paneIdentity()))
        return;
    setState(MacRealTermState::connecting());
    m_explicitTakeover = paneIdentity();
    render();
}

void LiveTerminalSurfaceView::render()
{
    const std::optional<Protocol::ExitPayload> exit = m_displaced.lookup(paneIdentity());
    if (exit) {
        tearDownLiveStack();
        if (!m_exitOverlay) {
            const QPointer<LiveTerminalSurfaceView> self(this);
            m_exitOverlay = new MacTerminalViewerExitOverlay(
                *exit,
                [self] {
                    // Rebuilding the stack deletes the card whose button is being clicked.
                    QTimer::singleShot(0, self.data(), [self] {
                        if (self)
                            self->reopen();
                    });
                },
                m_inputs.onCloseViewer, m_inputs.contextLabel, m_inputs.wallpaperActive, this);
            m_exitOverlay->show();
        }
        layoutChildren();
        return;
    }
    if (m_exitOverlay)
        delete m_exitOverlay.data();
    if (!m_coordinator)
        buildLiveStack();
    layoutChildren();
}

void LiveTerminalSurfaceView::buildLiveStack()
{
    MacRealTerminalWebView view;
    view.paneId = m_inputs.paneId;
    view.daemonId = m_inputs.daemonId;
    view.expectedTmuxEpoch = m_inputs.expectedTmuxEpoch;
    view.historyLimit = 500;
    view.expandWidth = m_inputs.expandWidth;
    view.keyboardInputEnabled = m_inputs.keyboardInputEnabled;
    view.wallpaperActive = m_inputs.wallpaperActive;
    view.takeoverBridge = m_bridge;
    view.takesOverOnMount = m_explicitTakeover == paneIdentity();
    const QPointer<LiveTerminalSurfaceView> self(this);
    view.onState = [self](const MacRealTermState &state) {
        if (self)
            self->setState(state);
    };
    m_coordinator = m_factory(view);
    m_webView = m_coordinator->makeView(view);
    m_webView->setParent(this);
    // A takeover measures the view before it attaches: it must have its size first.
    m_webView->setGeometry(rect());
    m_webView->show();
    m_status = new MacTerminalTransportStatusOverlay(this);
    m_status->setRetry(u"Retry"_s, [self] {
        if (self && self->m_coordinator)
            self->m_coordinator->retryAttach();
    });
    m_status->setState(m_state);
    m_status->show();
    m_status->raise();
    m_coordinator->updateView(view);
}

void LiveTerminalSurfaceView::tearDownLiveStack()
{
    if (!m_coordinator)
        return;
    m_coordinator->dismantleView();
    delete m_status;
    m_status = nullptr;
    m_webView.reset();
    m_coordinator.reset();
}

void LiveTerminalSurfaceView::setState(const MacRealTermState &state)
{
    m_state = state;
    if (m_status)
        m_status->setState(state);
    if (m_inputs.onHeaderConnectionChange)
        m_inputs.onHeaderConnectionChange(paneIdentity(), headerConnectionFor(state));
}

void LiveTerminalSurfaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void LiveTerminalSurfaceView::layoutChildren()
{
    if (m_webView)
        m_webView->setGeometry(rect());
    if (m_status)
        m_status->setGeometry(0, 0, width(), std::min(height(), 120));
    if (m_exitOverlay)
        m_exitOverlay->setGeometry(rect());
}

} // namespace VaskelDesktop

#include "moc_LiveTerminalSurfaceView.cpp"
