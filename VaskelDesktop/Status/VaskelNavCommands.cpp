/*
 * Fills a menu it is given with one action per main-window surface and two sidebar toggles, and
 * carries out what they ask. A change of the local-servers flag throws the whole menu away and
 * builds it again, while a change of the selected surface just updates the teams-width action.
 * Both paths and the actions work on the one resolved environment kept by the object.
 */
#include "Status/VaskelNavCommands.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TeamsSidebarPreferences.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QAction>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kTerminalViewer = "terminal-viewer";
/// Ctrl+S is a terminal key (flow control), so both toggles add Shift.
const QKeySequence kToggleSidebarShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
const QKeySequence kToggleTeamsWidthShortcut(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S);

} // namespace

VaskelNavCommands::VaskelNavCommands(QMenu *menu, MenuCommandsEnvironment environment,
                                     QObject *parent)
    : QObject(parent), m_menu(menu), m_environment(environment.resolved())
{
    connect(m_environment.localServers, &LocalServersFeatureFlag::enabledChanged, this,
            &VaskelNavCommands::rebuild);
    // The slot uses `m_toggleTeamsWidth`, which is null until the `rebuild()` below has run.
    connect(m_environment.router, &MainWindowRouter::selectedSurfaceChanged, this,
            &VaskelNavCommands::updateTeamsWidthEnabled);
    rebuild();
}

void VaskelNavCommands::navigate(const QString &surfaceId)
{
    // The surface is selected before the window is shown, so the window comes up on it.
    m_environment.activationPolicy->apply(true);
    m_environment.router->select(surfaceId);
    m_environment.controller->showMainWindow();
}

void VaskelNavCommands::toggleSidebar()
{
    const QString key = QString::fromLatin1(kSidebarCollapsedKey);
    // A key that was never stored reads as false, so the first toggle stores true.
    m_environment.defaults->setValue(key, !m_environment.defaults->value(key, false).toBool());
}

void VaskelNavCommands::toggleTeamsWidth()
{
    TeamsSidebarPreferences teams(m_environment.defaults);
    if (teams.isHidden())
        teams.setHidden(false);
    else
        teams.setNarrow(!teams.isNarrow());
}

void VaskelNavCommands::rebuild()
{
    // `clear()` deletes the actions the menu owns. Pointers taken earlier from the action
    // accessors are invalid after this, and both members must be assigned again below.
    m_menu->clear();
    const auto addSurface = [this](const VaskelSurface &surface) {
        QAction *action = m_menu->addAction(LanguageManager::localized(surface.titleKey));
        action->setObjectName(u"go-"_s + surface.id);
        action->setShortcut(surface.shortcut());
        // The action outlives the loop's `surface` reference, so the lambda keeps its own copy of
        // the id.
        const QString id = surface.id;
        connect(action, &QAction::triggered, this, [this, id] { navigate(id); });
    };
    for (const VaskelSurface &surface :
         VaskelSurfaces::navigationSurfaces(m_environment.localServers->enabled()))
        addSurface(surface);
    m_menu->addSeparator();
    for (const VaskelSurface &surface : VaskelSurfaces::setupSurfaces())
        addSurface(surface);
    m_menu->addSeparator();

    m_toggleSidebar = m_menu->addAction(LanguageManager::localized("macos.sidebar.toggle"));
    m_toggleSidebar->setObjectName(u"go-toggle-sidebar"_s);
    m_toggleSidebar->setShortcut(kToggleSidebarShortcut);
    connect(m_toggleSidebar, &QAction::triggered, this, &VaskelNavCommands::toggleSidebar);

    m_toggleTeamsWidth =
        m_menu->addAction(LanguageManager::localized("macos.sidebar.toggle_teams_width"));
    m_toggleTeamsWidth->setObjectName(u"go-toggle-teams-width"_s);
    m_toggleTeamsWidth->setShortcut(kToggleTeamsWidthShortcut);
    connect(m_toggleTeamsWidth, &QAction::triggered, this, &VaskelNavCommands::toggleTeamsWidth);
    // A new action starts enabled, so its state has to be derived again after a rebuild.
    updateTeamsWidthEnabled();
}

void VaskelNavCommands::updateTeamsWidthEnabled()
{
    m_toggleTeamsWidth->setEnabled(m_environment.router->selectedSurface() ==
                                   QLatin1StringView(kTerminalViewer));
}

} // namespace VaskelDesktop

#include "moc_VaskelNavCommands.cpp"
