/*
 * Maps the update channel to and from its text, and decides which catalogue channels it covers.
 * save writes what channelText gives, and load must recognise that same "beta", so the two texts
 * have to change together.
 */
#include "UpdateChannel.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QVariant>

using namespace Qt::StringLiterals;

namespace UpdateCheckerCore {

QString channelText(UpdateChannel channel)
{
    return channel == UpdateChannel::Beta ? u"beta"_s : u"stable"_s;
}

bool includes(UpdateChannel channel, const QString &entryChannel)
{
    if (entryChannel == u"stable"_s)
        return true;
    // A channel other than these two, such as "nightly", is offered to nobody, not even on beta.
    return channel == UpdateChannel::Beta && entryChannel == u"beta"_s;
}

namespace UpdateChannelPreference {

UpdateChannel load(const DesktopIsolationCore::Defaults &defaults)
{
    const QVariant stored = defaults.value(kDefaultsKey);
    // Only a stored text counts; a number that happens to print as "beta" cannot exist.
    if (stored.typeId() == QMetaType::QString && stored.toString() == u"beta"_s)
        return UpdateChannel::Beta;
    return UpdateChannel::Stable;
}

void save(UpdateChannel channel, DesktopIsolationCore::Defaults &defaults)
{
    defaults.setValue(kDefaultsKey, channelText(channel));
}

} // namespace UpdateChannelPreference

} // namespace UpdateCheckerCore
