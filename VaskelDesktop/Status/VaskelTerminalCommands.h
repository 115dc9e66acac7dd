#pragma once

#include "Status/MenuCommands.h"

#include <QObject>

#include <chrono>

class QAction;
class QMenu;

namespace VaskelDesktop {

/// The File menu's New Terminal: asks this machine's daemon for a plain terminal and shows it
/// in the terminal viewer. Main thread only.
class VaskelTerminalCommands : public QObject
{
    Q_OBJECT

public:
    /// The request time-out of the client New Terminal makes.
    static constexpr std::chrono::seconds kRequestTimeout{10};

    /// Adds the item to `menu`, which it does not own.
    VaskelTerminalCommands(QMenu *menu, MenuCommandsEnvironment environment,
                           QObject *parent = nullptr);

    /// Starts the request and returns at once; `finished` tells its end.
    void newTerminal();

    QAction *newTerminalAction() const { return m_newTerminal; }

signals:
    /// One New Terminal request ended; `paneId` is empty when it failed.
    void finished(const QString &paneId);

private:
    MenuCommandsEnvironment m_environment;
    QAction *m_newTerminal;
};

} // namespace VaskelDesktop
