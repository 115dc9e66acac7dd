#pragma once

#include <QLatin1StringView>
#include <QString>

#include <array>

namespace DesktopIsolationCore {
class Defaults;
}

namespace UpdateCheckerCore {

/// The user's update channel; stored and written as its text.
enum class UpdateChannel { Stable, Beta };

inline constexpr std::array<UpdateChannel, 2> kAllUpdateChannels{UpdateChannel::Stable,
                                                                 UpdateChannel::Beta};

/// "stable" or "beta".
QString channelText(UpdateChannel channel);
/// Whether `channel` offers catalogue entries whose channel is `entryChannel`: stable offers
/// "stable", beta offers "beta" and "stable". Exact and case-sensitive.
bool includes(UpdateChannel channel, const QString &entryChannel);

/// Where the channel choice is kept. Any thread may call these.
namespace UpdateChannelPreference {

inline constexpr QLatin1StringView kDefaultsKey("brivane.updateChannel");

/// Exactly "beta" gives beta; anything else (missing, "Beta", a number) gives stable. Never writes.
UpdateChannel load(const DesktopIsolationCore::Defaults &defaults);
void save(UpdateChannel channel, DesktopIsolationCore::Defaults &defaults);

} // namespace UpdateChannelPreference

} // namespace UpdateCheckerCore
