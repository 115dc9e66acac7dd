#include "Setup/TmuxSetupManager.h"

namespace VaskelDesktop {

TmuxSetupManager &TmuxSetupManager::shared()
{
    static TmuxSetupManager manager;
    return manager;
}

TmuxSourceSettings &TmuxSourceSettings::shared()
{
    static TmuxSourceSettings settings;
    return settings;
}

} // namespace VaskelDesktop

#include "moc_TmuxSetupManager.cpp"
