#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace VaskelDesktop {

class TerminalFocusBus;

/// Applies the focus bus's pending request once the terminal viewer is on screen with its
/// surface selected, ends the navigation mode when another surface is selected, and restores the
/// remembered pane when the viewer's surface is selected with nothing pending. The viewer tells
/// it when it comes on and leaves the screen and when the router's surface changes. Main thread.
class TerminalFocusNavigation : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kViewerSurface = "terminal-viewer";

    struct Actions
    {
        /// Applies the pending request; false when there was none.
        std::function<bool()> applyRequestedFocus;
        std::function<void()> clearNavigationMode;
        std::function<void()> restoreRememberedSelection;
    };

    /// `selectedSurface` reads the router's selected surface.
    TerminalFocusNavigation(TerminalFocusBus &bus, std::function<QString()> selectedSurface,
                            Actions actions, QObject *parent = nullptr);

    void viewerAppeared();
    void viewerDisappeared();
    void selectedSurfaceChanged(const QString &surface);

    /// On screen with "terminal-viewer" selected.
    bool isTerminalSurfaceActive() const { return m_active; }

private:
    bool viewerSelected() const;

    std::function<QString()> m_selectedSurface;
    Actions m_actions;
    bool m_active = false;
};

} // namespace VaskelDesktop
