#include "SystemWake.h"

using namespace Qt::StringLiterals;

namespace HostPlatform {

SystemWake::SystemWake(QDBusConnection bus, QObject *parent) : QObject(parent)
{
    m_available = bus.isConnected() &&
                  bus.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                              u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s, this,
                              SLOT(prepareForSleep(bool)));
}

SystemWake &SystemWake::system()
{
    static SystemWake *wake = new SystemWake(QDBusConnection::systemBus());
    return *wake;
}

void SystemWake::prepareForSleep(bool starting)
{
    if (!starting)
        emit woke();
}

} // namespace HostPlatform

#include "moc_SystemWake.cpp"
