#include "MainWindow/LocalServersFeatureFlag.h"

namespace VaskelDesktop {

LocalServersFeatureFlag::LocalServersFeatureFlag(QObject *parent) : QObject(parent) {}

LocalServersFeatureFlag &LocalServersFeatureFlag::shared()
{
    static LocalServersFeatureFlag flag;
    return flag;
}

void LocalServersFeatureFlag::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
}

} // namespace VaskelDesktop

#include "moc_LocalServersFeatureFlag.cpp"
