#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The store of device approvals and pairing. It does not poll the relay yet. Main thread only.
class DeviceApprovalStore : public QObject
{
    Q_OBJECT

public:
    /// Gives the relay account token, or none when the user is not signed in.
    using AccountTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::milliseconds kPollInterval = std::chrono::seconds(5);

    /// What the store is built over.
    struct Dependencies
    {
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
        std::chrono::milliseconds pollInterval = kPollInterval;
        AccountTokenProvider accountTokenProvider;
        std::optional<QUrl> relayBaseURLOverride;
        /// Whether the store may post user notifications.
        bool hasNotificationCenter = false;
    };

    /// The application's choice: the instance's preferences, a 5 s poll, the stored relay token,
    /// no relay override, and notifications only when `notificationsPermitted()`.
    static Dependencies applicationDependencies();

    /// True when this build has an application identifier and the isolation gate allows system
    /// notifications.
    static bool notificationsPermitted();

    explicit DeviceApprovalStore(Dependencies dependencies = applicationDependencies(),
                                 QObject *parent = nullptr);

    const Dependencies &dependencies() const { return m_dependencies; }

private:
    Dependencies m_dependencies;
};

} // namespace VaskelDesktop
