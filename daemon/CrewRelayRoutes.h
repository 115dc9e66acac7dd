#pragma once

#include "RelayLink.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Daemon {

/// The local command for a crew route the relay forwards with POST: /api/crew/create,
/// /api/crew/add-worker, /api/crew/recover-manager, /api/crews/<id>/rename,
/// /api/agent-group/create|add|rename, /api/window/kill and /api/spawn-agent. Only the
/// arguments each command takes are passed on. Absent for any other path; the refusal for a
/// crew route it cannot serve.
std::optional<std::expected<ForwardedCall, ForwardedReply>>
crewForwardedCall(const QString &path, const QJsonObject &body);

} // namespace Daemon
