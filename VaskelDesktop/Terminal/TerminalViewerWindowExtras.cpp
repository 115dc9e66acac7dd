#include "Terminal/TerminalViewerWindow.h"

#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/PerfMonitor.h"
#include "Terminal/GoButtonPanel.h"
#include "Terminal/TerminalFocusNavigation.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindowProbe.h"

#include <TerminalViewerCore/PaneGrouping.h>
#include <TerminalViewerCore/PaneListStore.h>

namespace VaskelDesktop {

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
    connect(m_objects.router, &MainWindowRouter::selectedSurfaceChanged, this,
            [this] { m_objects.goButton->setSurfaceActive(isSelectedSurface()); });
}

void TerminalViewerWindow::windowProbeReported(QWidget *window)
{
    if (window)
        m_objects.goButton->attach(m_model.get(), window);
    else if (m_objects.goButton->model() == m_model.get())
        m_objects.goButton->detach();
}

void TerminalViewerWindow::extrasAppeared()
{
    m_objects.goButton->setSurfaceActive(isSelectedSurface());
    // Shown again in the window it was taken from: the probe saw no change of window.
    if (QWidget *window = m_probe->hostWindow())
        m_objects.goButton->attach(m_model.get(), window);
}

void TerminalViewerWindow::extrasDisappeared()
{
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
    if (running != monitor.turnRunning()) {
        monitor.setTurnRunning(running);
        monitor.rescheduleSampling();
    }
    if (running != m_anyAgentWorking)
        m_anyAgentWorking = running;
}

} // namespace VaskelDesktop
