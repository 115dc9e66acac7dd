#include "Account/RelaySettings.h"

#include <BrivaneCore/BrandKit.h>

namespace VaskelDesktop {

QString RelayEndpoint::baseURLText() const
{
    switch (kind) {
    case Kind::Global:
        return BrivaneCore::BrandKit::relayGlobalURL;
    case Kind::China:
        return BrivaneCore::BrandKit::relayChinaURL;
    case Kind::Custom:
        break;
    }
    return custom.endsWith(u'/') ? custom.chopped(1) : custom;
}

RelaySettings::RelaySettings(QObject *parent) : QObject(parent) {}

RelaySettings &RelaySettings::shared()
{
    static RelaySettings settings;
    return settings;
}

void RelaySettings::setEndpoint(const RelayEndpoint &endpoint)
{
    if (m_endpoint == endpoint)
        return;
    m_endpoint = endpoint;
    emit endpointChanged();
}

} // namespace VaskelDesktop

#include "moc_RelaySettings.cpp"
