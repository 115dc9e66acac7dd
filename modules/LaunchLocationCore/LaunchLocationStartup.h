#pragma once

#include "LaunchLocation.h"

#include <QCoro/QCoroTask>

#include <functional>

/// When the launch-location offer runs in start-up. Main thread.
namespace LaunchLocationCore::LaunchLocationStartup {

/// The build channel that waits for the daemon before offering.
inline constexpr QLatin1StringView kReleaseChannel("release");

using Step = std::function<QCoro::Task<>()>;

/// Classifies the tree at `bundlePath`; an installed copy ends here without running either
/// step. Otherwise a build of the channel exactly `kReleaseChannel` awaits `provision` to its
/// end and then `offer`; any other channel, or none, awaits `offer` only. The steps never run
/// together.
QCoro::Task<> offerAfterDaemonReadyIfNeeded(QString bundlePath, LaunchPlaces places,
                                            std::optional<QString> originalBundlePath,
                                            std::optional<QString> buildChannel, Step provision,
                                            Step offer);

} // namespace LaunchLocationCore::LaunchLocationStartup
