/*
 * Times one health request to the relay and passes the outcome to the latency monitor. `measure`
 * takes its address from `healthURL`, waits for the reply without blocking the thread, and then
 * reports either a time in milliseconds or an error.
 */
#include "RelayLatencyProbe.h"

#include <Account/RelayLatencyMonitor.h>

#include <ControlPlaneCore/ResumeOnce.h>
#include <HostPlatform/NetworkSession.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace VaskelDesktop::RelayLatencyProbe {

std::optional<QUrl> healthURL(const QString &baseURLText)
{
    // The checks look at the joined text: a base of "relay" gives "relay/api/health", which has no
    // scheme and so counts as relative, and the result is none.
    const QUrl url(baseURLText + QLatin1StringView(kHealthPath), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<> measure(QString baseURLText, QPointer<QNetworkAccessManager> session,
                      QPointer<RelayLatencyMonitor> monitor, std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> url = healthURL(baseURLText);
    if (!url || !session) {
        if (monitor)
            monitor->update(std::nullopt, true);
        co_return;
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(int(timeout.count()));
    HostPlatform::applyRedirectPolicy(request);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = session->get(request);
    // Resumed by the reply's finish or by its destruction, so the wait also ends when the session
    // goes away and takes the reply with it.
    auto finished = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [finished] { finished->resume(true); });
    QObject::connect(reply, &QObject::destroyed, reply, [finished] { finished->resume(false); });
    const QPointer<QNetworkReply> guard(reply);
    const bool ended = co_await finished->wait();
    const qint64 elapsed = clock.elapsed();
    // An HTTP status, whatever it is, means the relay answered.
    const bool answered =
        ended && guard && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // Released before the monitor is looked at, so the reply is freed even when nobody is left to
    // report to.
    if (guard)
        reply->deleteLater();
    if (!monitor)
        co_return;
    if (answered)
        monitor->update(elapsed, false);
    else
        monitor->update(std::nullopt, true);
}

} // namespace VaskelDesktop::RelayLatencyProbe
