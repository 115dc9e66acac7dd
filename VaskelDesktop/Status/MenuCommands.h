#pragma once

#include <ControlPlaneCore/ControlPlaneError.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QMenuBar;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class LocalServersFeatureFlag;
class MainWindowController;
class MainWindowRouter;
class TerminalFocusBus;
class WindowActivationPolicy;

/// What the menu commands act on. Null or empty members fall back to the shared instances, the
/// isolation context's preferences and a fresh control client per New Terminal.
struct MenuCommandsEnvironment
{
    /// Asks this machine's daemon for a persistent plain terminal; the new pane's id.
    using SpawnPlainTerminal =
        std::function<QCoro::Task<ControlPlaneCore::ControlResult<QString>>()>;

    MainWindowRouter *router = nullptr;
    MainWindowController *controller = nullptr;
    LocalServersFeatureFlag *localServers = nullptr;
    WindowActivationPolicy *activationPolicy = nullptr;
    TerminalFocusBus *focusBus = nullptr;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    SpawnPlainTerminal spawnPlainTerminal;

    /// `this` with every empty member filled in.
    MenuCommandsEnvironment resolved() const;
};

/// Adds the application's commands to `menuBar`: New Terminal to "File", the text-editing
/// commands to "Edit" (menus of those titles are reused when they exist) and the "Go" menu.
/// The command objects are children of `menuBar`. Main thread.
void installMenuCommands(QMenuBar *menuBar, const MenuCommandsEnvironment &environment = {});

} // namespace VaskelDesktop
