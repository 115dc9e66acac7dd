/*
 * Ties the viewer window to what surrounds it: a go-button panel, a performance monitor, a phone
 * banner over its bottom corner and the eased width of its sidebar. buildWindowExtras() sets up
 * the probe, the banner and the connections; the other methods then react to signals, to the
 * probe's reports and to the page appearing or disappearing. The panel can be shared with other
 * windows, so it is let go only while it still holds this window's model. m_anyAgentWorking
 * carries the pane list's running state to the banner.
 */
#include "Terminal/TerminalViewerWindow.h"

#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/PerfMonitor.h"
#include "Status/StatusPoller.h"
#include "Terminal/GoButtonPanel.h"
#include "Terminal/TerminalFocusNavigation.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindowProbe.h"

#include <TerminalViewerCore/PaneGrouping.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QEasingCurve>
#include <QEvent>
#include <QVariantAnimation>
#include <QLineEdit>

namespace VaskelDesktop {

namespace {

/// Calls `changed` whenever the watched widget moves, resizes, shows or hides.
class GeometryWatcher : public QObject
{
public:
    // Parented to the watched widget and deleted with it, so the caller needs to keep no pointer.
    GeometryWatcher(QWidget *watched, std::function<void()> changed)
        : QObject(watched), m_changed(std::move(changed))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            m_changed();
            break;
        default:
            break;
        }
        // The event is observed, not consumed: the base filter returns false and the widget still
        // handles it.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_changed;
};

} // namespace

void TerminalViewerWindow::buildWindowExtras()
{
    if (!m_objects.goButton)
        m_objects.goButton = &GoButtonPanelController::shared();
    if (!m_objects.perfMonitor)
        m_objects.perfMonitor = &PerfMonitor::shared();
    // Behind everything: it only reports which window hosts the page.
    m_probe = new TerminalViewerWindowProbe(
        [this](QWidget *window) { windowProbeReported(window); }, this);
    m_probe->lower();
    connect(&m_model->paneList(), &TerminalViewerCore::PaneListStore::panesChanged, this,
            &TerminalViewerWindow::trackRunningPanes);
    connect(m_objects.router, &MainWindowRouter::selectedSurfaceChanged, this, [this] {
        m_objects.goButton->setSurfaceActive(isSelectedSurface());
        refreshPhoneBanner();
    });
    // Over everything at the bottom trailing corner.
    PhoneDiscoveryAhaBanner::Objects banner = m_objects.phoneBanner;
    // A router set among the banner's own objects wins over the window's.
    if (!banner.router)
        banner.router = m_objects.router;
    m_phoneBanner = new PhoneDiscoveryAhaBanner(banner, this);
    connect(m_phoneBanner, &PhoneDiscoveryAhaBanner::presenceChanged, this,
            &TerminalViewerWindow::layoutPhoneBanner);
    // The composer owns the watcher; the banner has to follow because its bottom edge rests on the
    // composer's top.
    if (m_composer)
        new GeometryWatcher(m_composer, [this] { layoutPhoneBanner(); });
    refreshPhoneBanner();
}

void TerminalViewerWindow::refreshPhoneBanner()
{
    if (!m_phoneBanner)
        return;
    const bool demo = m_objects.demoPreset && m_objects.demoPreset();
    m_phoneBanner->setInputs(m_poller && m_poller->isPaired(), m_anyAgentWorking);
    m_phoneBanner->setHosted(m_appeared && isSelectedSurface() && !demo);
    layoutPhoneBanner();
}

void TerminalViewerWindow::layoutPhoneBanner()
{
    if (!m_phoneBanner)
        return;
    // Above the composer while the live pane shows, so its Send stays reachable.
    int bottom = height();
    if (m_composer && m_composer->isVisibleTo(this))
        bottom = std::min(bottom, m_composer->mapTo(this, QPoint(0, 0)).y());
    // In a 900 by 600 window a 300 by 80 banner lands at (600, 520), or at (600, 460) when a
    // visible composer starts at y 540.
    m_phoneBanner->move(width() - m_phoneBanner->width(), bottom - m_phoneBanner->height());
    m_phoneBanner->raise();
}

void TerminalViewerWindow::windowProbeReported(QWidget *window)
{
    // Null means the probe has no parent. By then another window may have attached its own model,
    // and detaching without the check would take the panel from it.
    if (window)
        m_objects.goButton->attach(m_model.get(), window);
    else if (m_objects.goButton->model() == m_model.get())
        m_objects.goButton->detach();
}

void TerminalViewerWindow::extrasAppeared()
{
    m_objects.goButton->setSurfaceActive(isSelectedSurface());
    // A repeated appearance would otherwise add a second connection, and one change of pairing
    // would refresh the banner twice.
    if (m_poller)
        connect(m_poller, &StatusPoller::isPairedChanged, this,
                &TerminalViewerWindow::refreshPhoneBanner, Qt::UniqueConnection);
    refreshPhoneBanner();
    // Shown again in the window it was taken from: the probe saw no change of window.
    if (QWidget *window = m_probe->hostWindow())
        m_objects.goButton->attach(m_model.get(), window);
}

void TerminalViewerWindow::extrasDisappeared()
{
    // Set directly, because the answer of refreshPhoneBanner() would depend on whether m_appeared
    // is already cleared.
    if (m_phoneBanner)
        m_phoneBanner->setHosted(false);
    if (m_objects.goButton->model() == m_model.get())
        m_objects.goButton->detach();
}

void TerminalViewerWindow::trackRunningPanes()
{
    const QList<ControlPlaneCore::PaneEntry> &panes = m_model->paneList().panes();
    const bool running = std::any_of(panes.cbegin(), panes.cend(),
                                     [](const ControlPlaneCore::PaneEntry &entry) {
                                         return TerminalViewerCore::PaneGrouping::isRunning(entry);
                                     });
    PerfMonitor &monitor = *m_objects.perfMonitor;
    // Compared with the monitor's own flag, since a shared monitor can be changed elsewhere. The
    // window's copy is checked apart from it, so the banner is refreshed even when the monitor
    // already agreed.
    if (running != monitor.turnRunning()) {
        monitor.setTurnRunning(running);
        monitor.rescheduleSampling();
    }
    if (running != m_anyAgentWorking) {
        m_anyAgentWorking = running;
        refreshPhoneBanner();
    }
}

// Returns the width to use now and starts the easing when the target has moved; each animation
// step stores its value and lays the row out again.
double TerminalViewerWindow::shownSidebarWidth()
{
    const double target = sidebarWidth();
    // No easing during a drag, while hidden, under reduced motion, or on the first call, when
    // there is no earlier width to start from.
    const bool still = m_sidebarDrag.has_value() || !isVisible() || !m_shownSidebarWidth ||
                       GlassEnvironment::flag(this, GlassEnvironment::Key::reduceMotion);
    if (still) {
        delete m_sidebarAnimation.data();
        m_shownSidebarWidth = target;
        return target;
    }
    // Already on the way to this target; starting over would begin the 0.18 s again at each call.
    if (m_sidebarAnimation && m_sidebarAnimation->endValue().toDouble() == target)
        return *m_shownSidebarWidth;
    if (*m_shownSidebarWidth == target)
        return target;
    // A committed change of width eases in over 0.18 s.
    delete m_sidebarAnimation.data();
    auto *animation = new QVariantAnimation(this);
    // Starts from the width reached so far: if the target becomes 300 while passing 240, it eases
    // on from 240 without a jump.
    animation->setStartValue(*m_shownSidebarWidth);
    animation->setEndValue(target);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownSidebarWidth = value.toDouble();
        layoutRow();
    });
    m_sidebarAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return *m_shownSidebarWidth;
}

bool TerminalViewerWindow::sidebarWidthAnimating() const
{
    return m_sidebarAnimation && m_sidebarAnimation->state() == QAbstractAnimation::Running;
}

} // namespace VaskelDesktop
