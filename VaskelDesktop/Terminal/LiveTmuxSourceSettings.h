#pragma once

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QObject>

namespace VaskelDesktop {

/// The observable choice of the terminal source, with its own control-plane client on the
/// default socket. For now it only owns the client. One shared instance, main thread.
class LiveTmuxSourceSettings : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kRequestTimeout{10};

    static LiveTmuxSourceSettings &shared();

    const ControlPlaneCore::ControlPlaneClient &client() const { return m_client; }

private:
    LiveTmuxSourceSettings();

    ControlPlaneCore::ControlPlaneClient m_client;
};

} // namespace VaskelDesktop
