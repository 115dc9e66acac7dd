#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>

/// The one redirect rule of every HTTP request the console makes. Any thread may call the free
/// functions; a session lives on the thread that created it, as any network access manager.
namespace HostPlatform {

/// The redirect policy `request` must be sent with. A request that carries credentials (an
/// "Authorization", "Proxy-Authorization" or "Cookie" header) follows no redirect: the redirect
/// comes back as the answer, so a credential never leaves on one. Any other request follows
/// only redirects to its own origin (scheme, host and port), so never from https to http and
/// never to another host.
QNetworkRequest::RedirectPolicy redirectPolicyFor(const QNetworkRequest &request);

/// Sets `redirectPolicyFor(request)` on `request`, replacing whatever policy it asked for.
void applyRedirectPolicy(QNetworkRequest &request);

/// A network access manager that sends every request under `redirectPolicyFor`, whatever policy
/// the request or the manager itself was given. Use it wherever the console needs a manager.
class NetworkSession : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit NetworkSession(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};

} // namespace HostPlatform
