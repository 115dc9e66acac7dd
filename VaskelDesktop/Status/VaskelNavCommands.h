#pragma once

#include "Status/MenuCommands.h"

#include <QObject>

class QAction;
class QMenu;

namespace VaskelDesktop {

/// The "Go" menu: one item per main-window surface, then the two sidebar toggles. The list
/// follows the local-servers flag; the teams-width toggle is enabled only on the terminal
/// viewer. Main thread only.
class VaskelNavCommands : public QObject
{
    Q_OBJECT

public:
    /// The preference of the main window's sidebar.
    static constexpr auto kSidebarCollapsedKey = "brivane.sidebar.collapsed";

    /// Builds the menu into `menu`, which it does not own.
    VaskelNavCommands(QMenu *menu, MenuCommandsEnvironment environment, QObject *parent = nullptr);

    /// Asks for the regular activation policy, selects `surfaceId` and shows the main window.
    void navigate(const QString &surfaceId);
    /// Inverts the sidebar-collapsed preference.
    void toggleSidebar();
    /// Shows a hidden teams sidebar in its width mode, else switches narrow and wide.
    void toggleTeamsWidth();

    QMenu *menu() const { return m_menu; }
    QAction *toggleSidebarAction() const { return m_toggleSidebar; }
    QAction *toggleTeamsWidthAction() const { return m_toggleTeamsWidth; }

private:
    void rebuild();
    void updateTeamsWidthEnabled();

    QMenu *m_menu;
    MenuCommandsEnvironment m_environment;
    QAction *m_toggleSidebar = nullptr;
    QAction *m_toggleTeamsWidth = nullptr;
};

} // namespace VaskelDesktop
