#include "Terminal/LiveTmuxSourceSettings.h"

#include "Status/StatusPoller.h"

namespace VaskelDesktop {

LiveTmuxSourceSettings::LiveTmuxSourceSettings()
    : m_client(ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
               controlTokenFromEnvironment(), kRequestTimeout)
{}

LiveTmuxSourceSettings &LiveTmuxSourceSettings::shared()
{
    static LiveTmuxSourceSettings settings;
    return settings;
}

} // namespace VaskelDesktop

#include "moc_LiveTmuxSourceSettings.cpp"
