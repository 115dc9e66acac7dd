#pragma once

#include "AgentCatalog.h"
#include "CommandRegistry.h"
#include "CrewOperations.h"
#include "TmuxSpawn.h"

#include <ControlPlaneCore/CrewRegistryRecords.h>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

namespace Daemon {

class Tmux;

/// What the crew commands share, on the daemon's main thread.
struct CrewState
{
    std::shared_ptr<Tmux> tmux;
    AgentCatalog agents;
    QString dataHome;
    QString home;
    /// The daemon's environment: git and the agents run with it.
    QProcessEnvironment environment;
    /// Projects whose creation is under way: a second request for one waits for nothing and is
    /// refused like a crew that exists.
    QSet<QString> creating = {};
    /// The replies of finished add-worker requests by their "requestId", and the ids in flight.
    QHash<QString, QJsonObject> addWorkerReplies = {};
    QSet<QString> addWorkerRunning = {};
    QStringList addWorkerOrder = {};
    /// Crews whose members are being changed: one change at a time per crew.
    QSet<QString> changing = {};
    /// The receipts of "create-operation".
    std::shared_ptr<CrewOperations> operations = {};
};
using CrewStatePtr = std::shared_ptr<CrewState>;

/// One pane of a crew to start.
struct CrewMemberLaunch
{
    QString crewId;
    QString project;
    QString folder;
    QString kind;
    /// "manager" or "worker".
    QString role;
    QString model;
    QString managerModel;
    /// Given to a manager as its first goal.
    std::optional<QString> task = std::nullopt;
};

/// The spawn of one crew pane: its agent, started in the crew's folder, marked as a member; or
/// why the agent cannot start.
std::expected<SpawnRequest, QString> crewMemberSpawn(const CrewState &state,
                                                     const CrewMemberLaunch &member);

/// The crew `crewId` of the registry; absent when it is not there (or there is no registry).
std::expected<std::optional<ControlPlaneCore::CrewRegistryRecord>, QString>
findCrew(const QString &dataHome, const QString &crewId);
/// Every crew of the registry; empty when there is none yet.
std::expected<QList<ControlPlaneCore::CrewRegistryRecord>, QString>
registryCrews(const QString &dataHome);

/// A string argument, or the refusal text naming it.
std::expected<QString, QString> stringArgument(const QJsonObject &args, QLatin1StringView key);

} // namespace Daemon
