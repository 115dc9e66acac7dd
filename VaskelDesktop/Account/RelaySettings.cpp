/*
 * Holds the chosen relay endpoint and re-probes the relays at an interval. startReprobing follows
 * the lifecycle gate; each report from it cancels the running loop and starts a new one only when
 * the application is in the foreground and visible, an interval is set and the relay is a built-in
 * one. The loop holds a token of the current stop source, which is how it learns that it was
 * replaced or stopped.
 */
#include "Account/RelaySettings.h"

#include "App/AppLifecycleGate.h"

#include <BrivaneCore/BrandKit.h>
#include <TerminalViewerCore/CancellableSleep.h>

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
    // Only one slash goes: "host//" becomes "host/".
    return custom.endsWith(u'/') ? custom.chopped(1) : custom;
}

RelaySettings::RelaySettings(QObject *parent) : QObject(parent) {}

RelaySettings::~RelaySettings()
{
    stopReprobing();
}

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

bool RelaySettings::usesBuiltInRelay() const
{
    if (m_endpoint.kind != RelayEndpoint::Kind::Custom)
        return true;
    const QString base = m_endpoint.baseURLText();
    return base == RelayEndpoint::global().baseURLText() ||
           base == RelayEndpoint::china().baseURLText();
}

void RelaySettings::setLifecycleGate(AppLifecycleGate *gate)
{
    m_gate = gate;
}

AppLifecycleGate &RelaySettings::gate() const
{
    return m_gate ? *m_gate : AppLifecycleGate::shared();
}

void RelaySettings::startReprobing(std::chrono::milliseconds interval)
{
    stopReprobing();
    m_reprobeInterval = interval;
    m_reprobeLifecycle = connect(&gate(), &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                                 &RelaySettings::followForeground);
    // The connection only brings later signals, so the present state is applied here.
    followForeground(gate().isForegroundAndVisible());
}

void RelaySettings::stopReprobing()
{
    disconnect(m_reprobeLifecycle);
    m_reprobeInterval.reset();
    cancelReprobeLoop();
}

void RelaySettings::cancelReprobeLoop()
{
    if (!m_reprobeLoop)
        return;
    // The loop's token shares the stop state, so it sees the request even after the source is
    // destroyed.
    m_reprobeLoop->request_stop();
    m_reprobeLoop.reset();
}

void RelaySettings::followForeground(bool foregroundAndVisible)
{
    cancelReprobeLoop();
    if (!foregroundAndVisible || !m_reprobeInterval || !usesBuiltInRelay())
        return;
    m_reprobeLoop.emplace();
    QCoro::connect(reprobeLoop(*m_reprobeInterval, m_reprobeLoop->get_token()), this, [] {});
}

QCoro::Task<> RelaySettings::reprobeLoop(std::chrono::milliseconds interval, std::stop_token stop)
{
    QPointer self(this);
    while (!stop.stop_requested()) {
        auto pause = TerminalViewerCore::sleepFor(interval, stop);
        // stop is the coroutine's own copy and stays readable when the settings are gone.
        if (!co_await std::move(pause) || !self || stop.stop_requested())
            co_return;
        // A pinned custom address is judged again at every probe.
        if (!m_probe || !usesBuiltInRelay())
            continue;
        // The next wait begins after the probe ends: at 60 s with a probe of 2 s, probes start 62
        // s apart.
        auto probing = m_probe();
        co_await std::move(probing);
        if (!self)
            co_return;
    }
}

} // namespace VaskelDesktop

#include "moc_RelaySettings.cpp"
