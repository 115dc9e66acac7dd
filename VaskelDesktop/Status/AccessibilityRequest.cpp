/*
 * Runs the setup views' daemon calls as coroutines: wait for the control socket by pinging it,
 * then send one command over a fresh connection. A failed Accessibility request reaches the host
 * as a flag and an alert, while a failed Automation enable is dropped. The object may be destroyed
 * while a coroutine is suspended, so members are touched after a co_await only once a QPointer to
 * the object has been checked.
 */
#include "AccessibilityRequest.h"

#include "SetupActionHost.h"
#include "StatusPoller.h"

#include <BrivaneCore/BrandKit.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DaemonProvisionCore/SocketReadinessWait.h>
#include <TerminalViewerCore/CancellableSleep.h>

#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// Ends with a space because both messages append the display name straight after it: for a name X,
// "restart X if it persists."
const QString kRetryAdvice = u"Give it a few seconds and try again; restart "_s;

} // namespace

BrivaneCore::Decoded<RequestAccessibilityResult>
RequestAccessibilityResult::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "RequestAccessibilityResult"_L1);
    RequestAccessibilityResult result;
    result.trusted = reader.optionalBool("trusted"_L1);
    return reader.finish(result);
}

AccessibilityRequest::Services AccessibilityRequest::Services::live()
{
    // The path and the token are functions called again for each client, so every connection uses
    // the values of that moment.
    Services services;
    services.socketPath = [] { return ControlPlaneCore::ControlPlaneClient::defaultSocketPath(); };
    services.controlToken = &controlTokenFromEnvironment;
    services.sleep = &TerminalViewerCore::pauseFor;
    return services;
}

AccessibilityRequest::AccessibilityRequest(SetupActionHost &host, Services services,
                                           QObject *parent)
    : QObject(parent), m_host(host), m_services(std::move(services))
{}

QString AccessibilityRequest::unreachableMessage()
{
    const QString name = BrivaneCore::BrandKit::displayName;
    return name + u" couldn't reach its background service to request Accessibility.\n\n"_s +
           kRetryAdvice + name + u" if it persists."_s;
}

QString AccessibilityRequest::requestFailedMessage(const QString &error)
{
    const QString name = BrivaneCore::BrandKit::displayName;
    return name + u"'s Accessibility request didn't reach its background service.\n\n"_s + error +
           u"\n\n"_s + kRetryAdvice + name + u" if it persists."_s;
}

QCoro::Task<> AccessibilityRequest::requestAccessibility()
{
    // Runs before the caller gets the task back, because QCoro tasks start at once; an earlier
    // failure is cleared before the new attempt can report its own.
    m_host.setAccessibilityRequestFailed(false);
    auto run = requestAccessibilityThroughDaemon();
    co_await std::move(run);
}

QCoro::Task<> AccessibilityRequest::requestAccessibilityThroughDaemon()
{
    QPointer self(this);
    // The start is not awaited: the socket wait below covers the time the daemon needs to come up.
    if (!m_host.isRunning())
        m_host.startDaemon();
    auto wait = waitForControlSocket();
    const bool ready = co_await std::move(wait);
    if (!self)
        co_return;
    if (!ready) {
        m_host.setAccessibilityRequestFailed(true);
        m_host.showErrorAlert(unreachableMessage());
        co_return;
    }
    auto request = sendRequest();
    const std::expected<void, QString> sent = co_await std::move(request);
    if (!self)
        co_return;
    if (!sent) {
        m_host.setAccessibilityRequestFailed(true);
        m_host.showErrorAlert(requestFailedMessage(sent.error()));
    }
    // The system's Accessibility settings page has no counterpart here: nothing is opened.
}

QCoro::Task<> AccessibilityRequest::enableAutomationWhenDaemonReady()
{
    QPointer self(this);
    auto wait = waitForControlSocket();
    const bool ready = co_await std::move(wait);
    if (!self || !ready)
        co_return;
    const ControlPlaneCore::ControlPlaneClient client(m_services.socketPath(),
                                                      m_services.controlToken(), kRequestTimeout);
    // The client stays in this coroutine's frame until the call ends. The result is discarded,
    // which keeps a failure silent, and nothing after the await uses this object, so no further
    // check is needed.
    auto enable = client.enableMacOSAutomation();
    co_await std::move(enable);
}

QCoro::Task<bool> AccessibilityRequest::waitForControlSocket()
{
    QPointer self(this);
    auto measured = m_host.daemonProcessAgeSeconds();
    const std::optional<double> age = co_await std::move(measured);
    if (!self)
        co_return false;
    // The budget is fixed once, from the age before the first ping; time spent in the loop does
    // not change it.
    const int maxAttempts = DaemonProvisionCore::SocketReadinessWait::maxAttempts(age);
    for (int attempts = 0;; ++attempts) {
        auto pinged = ping();
        const bool answered = co_await std::move(pinged);
        if (!self)
            co_return false;
        // The loop can stop with or without an answer, so returning the last ping's result tells
        // the caller which it was.
        if (DaemonProvisionCore::SocketReadinessWait::decide(answered, attempts, maxAttempts) ==
            DaemonProvisionCore::SocketReadinessWait::Action::stop)
            co_return answered;
        // With the 1500 ms ping timeout, one more round takes up to about 1.8 s.
        auto pause = m_services.sleep(kPingPause);
        co_await std::move(pause);
        if (!self)
            co_return false;
    }
}

QCoro::Task<bool> AccessibilityRequest::ping()
{
    if (m_pingOverride) {
        auto overridden = m_pingOverride();
        co_return co_await std::move(overridden);
    }
    const ControlPlaneCore::ControlPlaneClient client(m_services.socketPath(),
                                                      m_services.controlToken(), kPingTimeout);
    auto pinged = client.ping();
    const auto answer = co_await std::move(pinged);
    co_return answer.has_value();
}

QCoro::Task<std::expected<void, QString>> AccessibilityRequest::sendRequest()
{
    if (m_requestOverride) {
        auto overridden = m_requestOverride();
        co_return co_await std::move(overridden);
    }
    const ControlPlaneCore::ControlPlaneClient client(m_services.socketPath(),
                                                      m_services.controlToken(), kRequestTimeout);
    auto request = client.request<RequestAccessibilityResult>(u"request-accessibility"_s);
    const ControlPlaneCore::ControlResult<RequestAccessibilityResult> reply =
        co_await std::move(request);
    // The decoded value of trusted is not looked at: success here means that a valid reply came,
    // not that access was granted.
    if (!reply)
        co_return std::unexpected(ControlPlaneCore::describe(reply.error()));
    co_return {};
}

} // namespace VaskelDesktop

#include "moc_AccessibilityRequest.cpp"
