#pragma once

#include <QDBusConnection>
#include <QObject>

namespace HostPlatform {

/// Tells when the machine has woken from sleep: the login manager's PrepareForSleep(false) on
/// `bus` (org.freedesktop.login1, only from the owner of that name). Without a bus, or when the
/// subscription fails, it is not available and never emits. Main thread.
class SystemWake : public QObject
{
    Q_OBJECT

public:
    explicit SystemWake(QDBusConnection bus, QObject *parent = nullptr);
    /// One on the system bus for the whole process.
    static SystemWake &system();

    bool isAvailable() const { return m_available; }

signals:
    void woke();

private slots:
    void prepareForSleep(bool starting);

private:
    bool m_available = false;
};

} // namespace HostPlatform
