#pragma once

#include <RelayClientCore/RelayError.h>
#include <RelayClientCore/RelayRecords.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Makes this computer an approved device of the signed-in account without a second device: it
/// enrols with the relay and, while the relay leaves the enrolment pending, has the local daemon
/// vouch for it. Every run ends with `localDaemonPaired`, whatever happened. The status poller
/// owns the application's one instance. Main thread; runs may overlap, each announcing its own
/// end.
class ThisMacEnrollment : public QObject
{
    Q_OBJECT

public:
    using Approval = RelayClientCore::RelayResult<RelayClientCore::RelayDeviceApproval>;

    struct Services
    {
        /// The user id of the stored account token; none without a token or a user id in it.
        std::function<QCoro::Task<std::optional<qint64>>()> storedUserID;
        /// The relay of the settings, for a run given none.
        std::function<QUrl()> relayBaseURL;
        /// Enrols this device with the relay at `baseURL`, reusing no recent pending request;
        /// each call on a client of its own with the stored account token.
        std::function<QCoro::Task<Approval>(QUrl baseURL)> enrol;
        /// This device's approval as the relay at `baseURL` has it; a client of its own.
        std::function<QCoro::Task<Approval>(QUrl baseURL)> approval;
        /// The local daemon's vouch for the pending request; false when it failed or did not
        /// approve.
        std::function<QCoro::Task<bool>(QString deviceId, QString requestId, qint64 userId,
                                        QString deviceName)>
            selfVouch;
        /// This device's id, read anew for each vouch.
        std::function<QCoro::Task<QString>()> deviceID;
        /// The system's name for this computer; empty when it gives none.
        std::function<QString()> hostName;
        /// The pause between two vouches.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;
    };

    static constexpr int kSelfVouchAttempts = 20;
    static constexpr std::chrono::milliseconds kSelfVouchPause{3000};
    /// The control request time-out of each vouch.
    static constexpr std::chrono::milliseconds kControlRequestTimeout{10000};
    static constexpr auto kFallbackDeviceName = "This Mac";

    explicit ThisMacEnrollment(Services services, QObject *parent = nullptr);

    /// Enrols when a stored account token names `expectedUserID` (any account with `force`),
    /// at `relayBaseURL` (the settings' relay when absent). Never fails.
    QCoro::Task<> enrollThisMacDevice(std::optional<qint64> expectedUserID, bool force,
                                      std::optional<QUrl> relayBaseURL = std::nullopt);

signals:
    /// A run ended; the account sign-in page listens.
    void localDaemonPaired();

private:
    QCoro::Task<> enrol(qint64 userID, QUrl baseURL);

    Services m_services;
};

} // namespace VaskelDesktop
