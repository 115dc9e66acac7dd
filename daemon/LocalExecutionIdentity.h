#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Daemon {

/// The relay address as identities compare it: http or https only, a host and nothing of a user,
/// password, query or fragment; the host lower-cased and every trailing "/" of the path
/// dropped. Absent for any other text.
std::optional<QString> normalizedRealm(const QString &realm);

/// The identity under which the daemon runs work for its account: {"accountId":
/// "<normalized realm>#user:<user id>", "daemonId", "realm": the relay address as written}.
/// Absent until the daemon knows its account, its own id and a relay with a usable address.
std::optional<QJsonObject> localExecutionIdentity(std::optional<qint64> userId,
                                                  std::optional<qint64> daemonId,
                                                  const QString &relayUrl);

} // namespace Daemon
