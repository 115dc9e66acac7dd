#pragma once

#include "Crew/CrewControlManager.h"
#include "Machines/ActiveMachineStore.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/Defaults.h>

#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <memory>

/// A crew control manager's dependencies for a page test: the daemon at `socketPath` (nothing
/// answers where none listens), a defaults store of its own (a roster another page saved would
/// be shown at once), and the roster of `machines`' target on tmux source "vaskel" in `dir`.
inline VaskelDesktop::CrewControlManager::Dependencies
pageTestDependencies(const QTemporaryDir &dir, const VaskelDesktop::ActiveMachineStore &machines,
                     const QString &socketPath, std::chrono::seconds timeout)
{
    const QString home = dir.path();
    return VaskelDesktop::CrewControlManager::Dependencies{
        .client = ControlPlaneCore::ControlPlaneClient(socketPath, std::nullopt, timeout),
        .dataHome = home,
        .environment = {},
        .defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(
            QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ini"))),
        .scope =
            [home, &machines] {
                VaskelDesktop::CrewRosterScope scope;
                scope.dataHome = home;
                scope.tmuxSource = QStringLiteral("vaskel");
                scope.machine = machines.target();
                return scope;
            },
    };
}
