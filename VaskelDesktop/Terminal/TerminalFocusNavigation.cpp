/*
 * Decides when the request waiting on the bus is applied. A token change applies it at once while
 * the viewer is active; otherwise it waits until the viewer appears or its surface is selected.
 * The active flag is shared by all these paths, and leaving the screen or the surface lowers it.
 */
#include "TerminalFocusNavigation.h"

#include "TerminalFocusBus.h"

namespace VaskelDesktop {

TerminalFocusNavigation::TerminalFocusNavigation(TerminalFocusBus &bus,
                                                 std::function<QString()> selectedSurface,
                                                 Actions actions, QObject *parent)
    : QObject(parent), m_selectedSurface(std::move(selectedSurface)), m_actions(std::move(actions))
{
    connect(&bus, &TerminalFocusBus::tokenChanged, this, [this] {
        // Otherwise the request waits on the bus for the viewer.
        if (m_active && viewerSelected())
            m_actions.applyRequestedFocus();
    });
}

bool TerminalFocusNavigation::viewerSelected() const
{
    return m_selectedSurface && m_selectedSurface() == QLatin1StringView(kViewerSurface);
}

void TerminalFocusNavigation::viewerAppeared()
{
    if (!viewerSelected())
        return;
    m_active = true;
    // Coming on screen restores nothing.
    m_actions.applyRequestedFocus();
}

void TerminalFocusNavigation::viewerDisappeared()
{
    m_active = false;
}

void TerminalFocusNavigation::selectedSurfaceChanged(const QString &surface)
{
    if (surface == QLatin1StringView(kViewerSurface)) {
        // Whatever raised the flag has already applied the request; going on could restore the
        // remembered pane over the requested one.
        if (m_active)
            return;
        m_active = true;
        if (!m_actions.applyRequestedFocus())
            m_actions.restoreRememberedSelection();
        return;
    }
    m_active = false;
    m_actions.clearNavigationMode();
}

} // namespace VaskelDesktop

#include "moc_TerminalFocusNavigation.cpp"
