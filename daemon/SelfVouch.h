#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace Daemon {

class CommandRegistry;
struct DaemonContext;

/// How long the relay may take to answer a vouch; within the console's wait for the command.
inline constexpr std::chrono::milliseconds kSelfVouchRelayTimeout{8000};

/// The account a daemon token names (its "user_id" claim, read without checking the signature:
/// it is the daemon's own stored token); absent when the token is not of that shape.
std::optional<qint64> daemonTokenUserId(const QString &token);

/// Adds "self-vouch" {"deviceId", "requestId", "userId", "deviceName"}: the daemon asks its relay,
/// with its own credential, to approve the waiting device of its own account. A `userId` other
/// than the daemon's account is refused without asking the relay.
void registerSelfVouch(CommandRegistry &registry, DaemonContext &context);

} // namespace Daemon
