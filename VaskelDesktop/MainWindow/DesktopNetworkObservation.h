#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace VaskelDesktop {

/// Whether this machine has a usable network path, from the system's network information. Each
/// page that needs it owns one. Connected until the first report arrives. Main thread only.
class DesktopNetworkObservation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)

public:
    explicit DesktopNetworkObservation(QObject *parent = nullptr);

    /// Only an online path is usable; local-only, site-only, disconnected and unknown are not.
    static bool isUsable(QNetworkInformation::Reachability reachability);

    bool isConnected() const { return m_connected; }
    /// Takes one report; announced every time, also when the value stays the same.
    void apply(QNetworkInformation::Reachability reachability);

signals:
    void isConnectedChanged(bool connected);

private:
    bool m_connected = true;
};

} // namespace VaskelDesktop
