#include "LaunchLocationStartup.h"

namespace LaunchLocationCore::LaunchLocationStartup {

QCoro::Task<> offerAfterDaemonReadyIfNeeded(QString bundlePath, LaunchPlaces places,
                                            std::optional<QString> originalBundlePath,
                                            std::optional<QString> buildChannel, Step provision,
                                            Step offer)
{
    if (classify(bundlePath, places, originalBundlePath) == LaunchLocation::Installed)
        co_return;
    // A release build offers the move only once the daemon has been reached.
    if (buildChannel == kReleaseChannel && provision)
        co_await provision();
    if (offer)
        co_await offer();
}

} // namespace LaunchLocationCore::LaunchLocationStartup
