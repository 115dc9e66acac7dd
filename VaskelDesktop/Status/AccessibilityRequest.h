#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace VaskelDesktop {

class SetupActionHost;

/// The answer to "request-accessibility"; read only so the reply is checked.
struct RequestAccessibilityResult
{
    std::optional<bool> trusted;

    static BrivaneCore::Decoded<RequestAccessibilityResult> fromJson(const QJsonValue &value);
    bool operator==(const RequestAccessibilityResult &) const = default;
};

/// The Accessibility request and the Automation enable of the setup views: both wait for the
/// daemon's control socket, then ask the daemon. The desktop asks nothing of the system itself,
/// and on this platform there is no settings page to open after the request. Main thread only;
/// each ping and request opens its own control connection.
class AccessibilityRequest : public QObject
{
    Q_OBJECT

public:
    /// Replaces the control-socket ping of the wait: true when the socket answered.
    using PingOverride = std::function<QCoro::Task<bool>()>;
    /// Replaces the "request-accessibility" call; the error's text on failure.
    using RequestOverride = std::function<QCoro::Task<std::expected<void, QString>>()>;

    static constexpr std::chrono::milliseconds kPingTimeout{1500};
    static constexpr std::chrono::milliseconds kPingPause{300};
    static constexpr std::chrono::milliseconds kRequestTimeout{10000};

    /// What the operations reach outside the host. Tests replace single members.
    struct Services
    {
        /// The control socket; this instance's default socket path.
        std::function<QString()> socketPath;
        /// The control token; "CONTROL_TOKEN" of the environment.
        std::function<std::optional<QString>()> controlToken;
        /// Pauses between pings; a cancelled pause counts as slept.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

        static Services live();
    };

    /// `host` must outlive this object.
    explicit AccessibilityRequest(SetupActionHost &host, Services services = Services::live(),
                                  QObject *parent = nullptr);

    void setControlSocketPingOverride(PingOverride ping) { m_pingOverride = std::move(ping); }
    void setAccessibilityRequestOverride(RequestOverride request)
    {
        m_requestOverride = std::move(request);
    }

    /// Clears the host's `accessibilityRequestFailed` at once and starts
    /// `requestAccessibilityThroughDaemon`; the task ends with it.
    QCoro::Task<> requestAccessibility();
    /// Starts the daemon when it is not running (without waiting for it), waits for its socket
    /// and sends "request-accessibility" (10 s). An unreachable socket or a failed request sets
    /// `accessibilityRequestFailed` and shows the matching message.
    QCoro::Task<> requestAccessibilityThroughDaemon();
    /// Waits for the socket (the daemon is not started) and then sends
    /// "enable-macos-automation" (10 s). Every failure is silent.
    QCoro::Task<> enableAutomationWhenDaemonReady();

    /// Pings until the socket answers, at most the attempt budget of the daemon's age plus one
    /// times, `kPingPause` apart; true when it answered.
    QCoro::Task<bool> waitForControlSocket();

    /// The message when the socket never became ready.
    static QString unreachableMessage();
    /// The message when the request failed with `error`.
    static QString requestFailedMessage(const QString &error);

private:
    QCoro::Task<bool> ping();
    QCoro::Task<std::expected<void, QString>> sendRequest();

    SetupActionHost &m_host;
    Services m_services;
    PingOverride m_pingOverride;
    RequestOverride m_requestOverride;
};

} // namespace VaskelDesktop
