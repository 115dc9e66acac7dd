#include "ConnectionState.h"

namespace ControlPlaneCore {

ConnectionStateSubject::ConnectionStateSubject(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ConnectionState>();
}

ConnectionState ConnectionStateSubject::value() const
{
    const std::lock_guard lock(m_mutex);
    return m_value;
}

void ConnectionStateSubject::send(ConnectionState state)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_value == state)
            return;
        m_value = state;
    }
    // Outside the lock: a directly connected slot may read the value again.
    emit changed(state);
}

} // namespace ControlPlaneCore

#include "moc_ConnectionState.cpp"
