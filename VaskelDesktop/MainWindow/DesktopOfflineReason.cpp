/*
 * Reduces what is known about reachability to at most one offline reason, and turns a reason into
 * the text keys and icon name shown for it. The functions hold no state, and offlineReason tests
 * its inputs in a fixed order where the first match wins.
 */
#include "MainWindow/DesktopOfflineReason.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop::DesktopOfflineReasons {

QString keyPrefix(DesktopOfflineReason reason)
{
    switch (reason) {
    case DesktopOfflineReason::Network:
        return u"offline.network"_s;
    case DesktopOfflineReason::Daemon:
        return u"offline.mac"_s;
    case DesktopOfflineReason::Relay:
        return u"offline.relay"_s;
    case DesktopOfflineReason::Reconnecting:
        return u"offline.reconnecting"_s;
    }
    return {};
}

// Joins without a separator, so the suffix brings its own dot: Relay with ".saved" gives
// "offline.relay.saved".
QString localizationKey(DesktopOfflineReason reason, const QString &suffix)
{
    return keyPrefix(reason) + suffix;
}

QString bodyKey(DesktopOfflineReason reason)
{
    return localizationKey(reason, u".body"_s);
}

QString iconName(DesktopOfflineReason reason)
{
    switch (reason) {
    case DesktopOfflineReason::Network:
    case DesktopOfflineReason::Relay:
        return u"wifi.slash"_s;
    case DesktopOfflineReason::Daemon:
        return u"desktopcomputer.trianglebadge.exclamationmark"_s;
    case DesktopOfflineReason::Reconnecting:
        return u"arrow.clockwise"_s;
    }
    return {};
}

std::optional<DesktopOfflineReason> offlineReason(const OfflineInputs &inputs)
{
    if (inputs.targetIsLocal) {
        // An empty optional does not equal false, so an unknown local daemon falls through to
        // online.
        if (inputs.localDaemonReachable == false)
            return DesktopOfflineReason::Daemon;
        return std::nullopt;
    }
    if (!inputs.networkConnected)
        return DesktopOfflineReason::Network;
    // Emptiness is tested before the value is read: relay true and remote unknown gives
    // Reconnecting, relay false gives Relay whatever the remote value.
    if (!inputs.relayReachable)
        return DesktopOfflineReason::Reconnecting;
    if (!*inputs.relayReachable)
        return DesktopOfflineReason::Relay;
    if (!inputs.remoteReachable)
        return DesktopOfflineReason::Reconnecting;
    if (!*inputs.remoteReachable)
        return DesktopOfflineReason::Daemon;
    return std::nullopt;
}

} // namespace VaskelDesktop::DesktopOfflineReasons
