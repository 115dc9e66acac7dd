#include "Status/VaskelTerminalCommands.h"

#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalFocusBus.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcTerminalCommands, "com.vaskel.desktop.TerminalCommands")

/// Ctrl+T is a terminal key, so New Terminal adds Shift.
const QKeySequence kNewTerminalShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_T);

/// One New Terminal request. It holds its own copy of what it acts on, so it finishes even when
/// the menu that started it is gone.
QCoro::Task<> requestNewTerminal(MenuCommandsEnvironment environment,
                                 QPointer<VaskelTerminalCommands> commands)
{
    const MenuCommandsEnvironment::SpawnPlainTerminal spawn = environment.spawnPlainTerminal;
    const auto paneId = co_await spawn();
    if (!paneId) {
        qCCritical(lcTerminalCommands, "New Terminal failed: %s",
                   qUtf8Printable(ControlPlaneCore::describe(paneId.error())));
        if (commands)
            emit commands->finished({});
        co_return;
    }
    environment.focusBus->request({*paneId, std::nullopt, TerminalFocusMode::Terminal,
                                   MachineTarget::thisMac(), std::nullopt, false});
    environment.router->select(u"terminal-viewer"_s);
    environment.controller->showMainWindow();
    if (commands)
        emit commands->finished(*paneId);
}

} // namespace

VaskelTerminalCommands::VaskelTerminalCommands(QMenu *menu, MenuCommandsEnvironment environment,
                                               QObject *parent)
    : QObject(parent), m_environment(environment.resolved()),
      m_newTerminal(
          menu->addAction(LanguageManager::localized("macos.vaskel_desktop_app.new_terminal")))
{
    m_newTerminal->setObjectName(u"new-terminal"_s);
    m_newTerminal->setShortcut(kNewTerminalShortcut);
    connect(m_newTerminal, &QAction::triggered, this, &VaskelTerminalCommands::newTerminal);
}

void VaskelTerminalCommands::newTerminal()
{
    // The task runs on by itself; nothing waits for it or cancels it.
    [[maybe_unused]] auto task = requestNewTerminal(m_environment, this);
}

} // namespace VaskelDesktop

#include "moc_VaskelTerminalCommands.cpp"
