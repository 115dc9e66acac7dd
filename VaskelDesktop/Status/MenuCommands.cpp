/*
 * Fills the menu bar with the File, Edit and Go commands. `installMenuCommands` first completes
 * the environment through `resolved`, then hands that one copy to the terminal and navigation
 * command objects, so both act on the same instances. The editing commands need no environment:
 * each finds the focused widget when triggered and calls a slot on it by name.
 */
#include "Status/MenuCommands.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "Status/StatusPoller.h"
#include "Status/VaskelNavCommands.h"
#include "Status/VaskelTerminalCommands.h"
#include "Terminal/TerminalFocusBus.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The menu of `menuBar` titled `title`, made when there is none.
QMenu *menuNamed(QMenuBar *menuBar, const QString &title)
{
    // An action without a submenu has a null `menu()`, hence the test before the title. Titles
    // must match exactly in the current language, and the first match wins.
    for (QAction *action : menuBar->actions()) {
        if (action->menu() && action->menu()->title() == title)
            return action->menu();
    }
    return menuBar->addMenu(title);
}

// The context must equal the one in the `QT_TRANSLATE_NOOP` marks, or the lookup finds nothing and
// the source text is shown.
QString frameworkText(const char *text)
{
    return QCoreApplication::translate("MenuCommands", text);
}

/// The standard text-editing commands, acting on the focused text field. Their shortcuts are
/// shown but bound to the menu alone: text fields handle those keys themselves, and a terminal
/// must get Ctrl+C and Ctrl+V as its own keys.
void addTextEditingCommands(QMenu *menu)
{
    struct Command
    {
        const char *title;
        QKeySequence::StandardKey key;
        const char *slot;
    };
    // A row with a null title stands for a separator. The slot names are looked up at run time, so
    // a misspelt one still compiles.
    static constexpr Command commands[] = {
        {QT_TRANSLATE_NOOP("MenuCommands", "Undo"), QKeySequence::Undo, "undo"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Redo"), QKeySequence::Redo, "redo"},
        {nullptr, QKeySequence::UnknownKey, nullptr},
        {QT_TRANSLATE_NOOP("MenuCommands", "Cut"), QKeySequence::Cut, "cut"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Copy"), QKeySequence::Copy, "copy"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Paste"), QKeySequence::Paste, "paste"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Select All"), QKeySequence::SelectAll, "selectAll"},
    };
    for (const Command &command : commands) {
        if (!command.title) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(frameworkText(command.title));
        action->setShortcut(command.key);
        action->setShortcutContext(Qt::WidgetShortcut);
        const char *slot = command.slot;
        // Capturing the bare pointer is fine because it points to a string literal. With `menu` as
        // context the connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu, [slot] {
            // Focus is read at the moment of the click. Without a focused widget, or with one that
            // has no such slot, nothing is called.
            if (QWidget *focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot);
        });
    }
}

QCoro::Task<ControlPlaneCore::ControlResult<QString>> spawnOnThisMachine()
{
    // A client for this request alone, dropped when it ends.
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        VaskelTerminalCommands::kRequestTimeout);
    // Awaiting here keeps `client` alive in the coroutine's frame until the reply arrives; handing
    // back the inner task directly would destroy the client first.
    co_return co_await client.spawnPersistentPlainTerminal();
}

} // namespace

// Works on a copy, so the caller's environment keeps its empty members, and a shared instance is
// asked for only where a member is empty.
MenuCommandsEnvironment MenuCommandsEnvironment::resolved() const
{
    MenuCommandsEnvironment environment = *this;
    if (!environment.router)
        environment.router = &MainWindowRouter::shared();
    if (!environment.controller)
        environment.controller = &MainWindowController::shared();
    if (!environment.localServers)
        environment.localServers = &LocalServersFeatureFlag::shared();
    if (!environment.activationPolicy)
        environment.activationPolicy = &WindowActivationPolicy::shared();
    if (!environment.focusBus)
        environment.focusBus = &TerminalFocusBus::shared();
    if (!environment.defaults)
        environment.defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    if (!environment.spawnPlainTerminal)
        environment.spawnPlainTerminal = spawnOnThisMachine;
    return environment;
}

// Meant for one call per menu bar: "File" and "Edit" are reused by title, but a second call would
// repeat their commands and add another "Go" menu.
void installMenuCommands(QMenuBar *menuBar, const MenuCommandsEnvironment &environment)
{
    const MenuCommandsEnvironment resolved = environment.resolved();
    new VaskelTerminalCommands(
        menuNamed(menuBar, frameworkText(QT_TRANSLATE_NOOP("MenuCommands", "File"))), resolved,
        menuBar);
    addTextEditingCommands(
        menuNamed(menuBar, frameworkText(QT_TRANSLATE_NOOP("MenuCommands", "Edit"))));
    new VaskelNavCommands(menuBar->addMenu(frameworkText(QT_TRANSLATE_NOOP("MenuCommands", "Go"))),
                          resolved, menuBar);
}

} // namespace VaskelDesktop
