#include "Account/RelaySettings.h"

namespace VaskelDesktop {

RelaySettings::RelaySettings(QObject *parent) : QObject(parent) {}

RelaySettings &RelaySettings::shared()
{
    static RelaySettings settings;
    return settings;
}

} // namespace VaskelDesktop

#include "moc_RelaySettings.cpp"
