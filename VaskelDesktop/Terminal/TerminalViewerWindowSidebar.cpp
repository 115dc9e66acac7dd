/*
 * Passes the window's pane groups on to the compact team switcher and has the tmux sources
 * refreshed when the control connection comes up.
 */
#include "Terminal/TerminalViewerWindow.h"

#include "Crew/CompactRailTeamSwitcher.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "Terminal/TerminalViewerModel.h"

#include <TerminalViewerCore/PaneListStore.h>

namespace VaskelDesktop {

void TerminalViewerWindow::publishCompactRailItems()
{
    // Only a page on the main window's backdrop feeds the rail's team switcher.
    if (!m_objects.usesSharedWindowBackdrop || !m_objects.compactTeams)
        return;
    TerminalViewerModel *m = m_model.get();
    m_objects.compactTeams->setItems(CompactRailTeamStore::makeItems(
        m->paneList().groups(), m->selectedPaneId(),
        [m](const QString &pane) { return m->isPaneAwaiting(pane); },
        [count = m_objects.askCount](const QString &pane) { return count ? count(pane) : 0; }));
}

void TerminalViewerWindow::controlConnectionChanged()
{
    const bool connected =
        m_model->connection().kind == ControlPlaneCore::ConnectionState::Kind::Connected;
    // Worked out before the old value is overwritten: connected after connected does not count,
    // connected after anything else does.
    const bool cameUp = connected && !m_controlConnected;
    m_controlConnected = connected;
    if (!cameUp || !m_objects.tmuxSources)
        return;
    // A newer connection's listing replaces one still running.
    m_sourcesRefresh.request_stop();
    // A stopped source stays stopped, so the new refresh needs a fresh one.
    m_sourcesRefresh = std::stop_source();
    // State goes in as parameters, which are copied into the coroutine's frame; captures would be
    // gone with the temporary lambda once it suspends.
    [](QPointer<TmuxSourceSettingsModel> sources, std::stop_token stop) -> QCoro::Task<> {
        if (sources)
            co_await sources->refreshSources(stop);
    }(m_objects.tmuxSources, m_sourcesRefresh.get_token());
}

} // namespace VaskelDesktop
