#pragma once

#include <QJsonArray>
#include <QString>

namespace Daemon {

/// The managed teams this daemon runs, as it publishes them to its relay: one per crew of its
/// panes that has a project, a manager with a model and one to eleven workers. Pure.
namespace ManagedTeams {

/// The teams of the crews in `panes` (rows of "list-panes"), for `daemonId` in its run
/// `incarnation`, in the order their managers are listed. The team id is the crew id, its inbox
/// slug "managed-" and a digest of daemon and crew, its hashes digests of what the team runs.
QJsonArray fromPanes(const QJsonArray &panes, qint64 daemonId, const QString &incarnation);

} // namespace ManagedTeams

} // namespace Daemon
