#pragma once

#include <QString>

#include <optional>

namespace VaskelDesktop {

/// Why a page cannot show live data from the daemon or the relay.
enum class DesktopOfflineReason { Network, Daemon, Relay, Reconnecting };

namespace DesktopOfflineReasons {

/// The case's text key prefix ("offline.mac" for `Daemon`).
QString keyPrefix(DesktopOfflineReason reason);
/// The prefix followed by `suffix` (".title", ".body", ".saved").
QString localizationKey(DesktopOfflineReason reason, const QString &suffix);
QString bodyKey(DesktopOfflineReason reason);
/// The symbol name of the case's icon.
QString iconName(DesktopOfflineReason reason);

/// What the offline rule reads. The relay and remote values are those measured for the scope
/// shown now (unknown when measured for another one).
struct OfflineInputs
{
    bool targetIsLocal = true;
    std::optional<bool> localDaemonReachable;
    bool networkConnected = true;
    std::optional<bool> relayReachable;
    std::optional<bool> remoteReachable;
};

/// The offline reason of the page shown; absent when it is online. For this machine only the
/// local daemon counts (unknown is online); for a remote one the network, then the relay, then
/// the remote daemon, unknown values reading as reconnecting.
std::optional<DesktopOfflineReason> offlineReason(const OfflineInputs &inputs);

} // namespace DesktopOfflineReasons

} // namespace VaskelDesktop
