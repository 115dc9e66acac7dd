#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace VaskelDesktop {

class AppLifecycleGate;

/// Which relay the console talks to: one of the two built-in relays, or an address the user
/// typed.
struct RelayEndpoint
{
    enum class Kind { Global, China, Custom };

    Kind kind = Kind::Global;
    /// The typed address of a custom endpoint; ignored otherwise.
    QString custom;

    static RelayEndpoint global() { return {}; }
    static RelayEndpoint china() { return {Kind::China, {}}; }
    static RelayEndpoint customURL(QString url) { return {Kind::Custom, std::move(url)}; }

    /// The base address as text: a built-in relay's configured address, or the custom text
    /// without one trailing "/".
    QString baseURLText() const;

    bool operator==(const RelayEndpoint &) const = default;
};

/// The chosen relay endpoint. One process-wide instance; main thread only.
class RelaySettings : public QObject
{
    Q_OBJECT

public:
    explicit RelaySettings(QObject *parent = nullptr);
    /// Stops re-probing.
    ~RelaySettings() override;

    /// The process-wide settings, created on first use.
    static RelaySettings &shared();

    RelayEndpoint endpoint() const { return m_endpoint; }
    /// Emits `endpointChanged` when `endpoint` differs from the current one.
    void setEndpoint(const RelayEndpoint &endpoint);
    /// The effective base address of the chosen endpoint.
    QUrl baseURL() const { return QUrl(m_endpoint.baseURLText()); }
    /// Whether the endpoint is one of the built-in relays (a custom address equal to one counts).
    bool usesBuiltInRelay() const;

    /// One measurement of the relay endpoints; none is set until the endpoint race exists.
    using Probe = std::function<QCoro::Task<>()>;
    void setProbe(Probe probe) { m_probe = std::move(probe); }
    /// The gate whose foreground-and-visible flag re-probing follows (the shared one when null).
    void setLifecycleGate(AppLifecycleGate *gate);

    /// Re-probes every `interval` while the application is in the foreground and visible and
    /// the endpoint is a built-in relay, the first one a whole interval after the flag turns
    /// true; replaces earlier re-probing. Each change of the flag restarts the wait.
    void startReprobing(std::chrono::milliseconds interval);
    /// Ends the following and a running wait or probe.
    void stopReprobing();
    /// The interval being followed; none when stopped.
    std::optional<std::chrono::milliseconds> reprobeInterval() const { return m_reprobeInterval; }
    /// Whether a wait for the next probe (or a probe) runs now.
    bool reprobeLoopRunning() const { return m_reprobeLoop.has_value(); }

signals:
    void endpointChanged();

private:
    void followForeground(bool foregroundAndVisible);
    void cancelReprobeLoop();
    QCoro::Task<> reprobeLoop(std::chrono::milliseconds interval, std::stop_token stop);
    AppLifecycleGate &gate() const;

    RelayEndpoint m_endpoint;
    Probe m_probe;
    QPointer<AppLifecycleGate> m_gate;
    std::optional<std::chrono::milliseconds> m_reprobeInterval;
    QMetaObject::Connection m_reprobeLifecycle;
    std::optional<std::stop_source> m_reprobeLoop;
};

} // namespace VaskelDesktop
