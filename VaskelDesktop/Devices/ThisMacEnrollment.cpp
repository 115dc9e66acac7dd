/*
 * Runs an enrolment as a chain of coroutines: read the stored user, enrol with the relay, then
 * vouch and ask again until the device is approved or the attempts run out. Failures end the chain
 * quietly, and the closing signal is sent if the object still exists.
 */
#include "Devices/ThisMacEnrollment.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

ThisMacEnrollment::ThisMacEnrollment(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{}

QCoro::Task<> ThisMacEnrollment::enrollThisMacDevice(std::optional<qint64> expectedUserID,
                                                     bool force, std::optional<QUrl> relayBaseURL)
{
    // The object may be destroyed during a wait, so members are touched again only after this
    // pointer is checked.
    QPointer self(this);
    auto reading = m_services.storedUserID();
    const std::optional<qint64> userID = co_await std::move(reading);
    if (!self)
        co_return;
    // Without force, an absent expected user matches no stored one, so nothing is enrolled.
    if (userID && (force || expectedUserID == userID)) {
        auto enrolling = enrol(*userID, relayBaseURL ? *relayBaseURL : m_services.relayBaseURL());
        co_await std::move(enrolling);
    }
    if (self)
        emit localDaemonPaired();
}

QCoro::Task<> ThisMacEnrollment::enrol(qint64 userID, QUrl baseURL)
{
    // The services are copied: a run goes on to its end even when this object goes away.
    const Services services = m_services;
    auto enrolling = services.enrol(baseURL);
    const Approval approval = co_await std::move(enrolling);
    // "approved" needs nothing more; any other status but "pending" nothing this run can do.
    if (!approval || approval->status != u"pending"_s || !approval->requestId)
        co_return;
    const QString requestID = *approval->requestId;
    // Twenty attempts with 19 pauses of 3 s make about 57 s, plus the time of the requests.
    for (int attempt = 1; attempt <= kSelfVouchAttempts; ++attempt) {
        auto identifying = services.deviceID();
        const QString deviceID = co_await std::move(identifying);
        QString name = services.hostName();
        if (name.isEmpty())
            name = QString::fromLatin1(kFallbackDeviceName);
        auto vouching = services.selfVouch(deviceID, requestID, userID, name);
        if (co_await std::move(vouching))
            co_return;
        // A failed vouch does not settle the matter; the relay may already hold the device as
        // approved.
        auto asking = services.approval(baseURL);
        const Approval current = co_await std::move(asking);
        if (current && current->status == u"approved"_s)
            co_return;
        if (attempt < kSelfVouchAttempts) {
            auto pausing = services.pause(kSelfVouchPause);
            co_await std::move(pausing);
        }
    }
}

} // namespace VaskelDesktop

#include "moc_ThisMacEnrollment.cpp"
