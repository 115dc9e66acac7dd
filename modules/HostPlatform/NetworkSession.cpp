#include "NetworkSession.h"

namespace HostPlatform {

namespace {

constexpr QByteArrayView kCredentialHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie"};

} // namespace

QNetworkRequest::RedirectPolicy redirectPolicyFor(const QNetworkRequest &request)
{
    for (const QByteArrayView name : kCredentialHeaders) {
        if (request.hasRawHeader(name.toByteArray()))
            return QNetworkRequest::ManualRedirectPolicy;
    }
    // A cookie set through the known header is a credential as well.
    if (request.header(QNetworkRequest::CookieHeader).isValid())
        return QNetworkRequest::ManualRedirectPolicy;
    return QNetworkRequest::SameOriginRedirectPolicy;
}

void applyRedirectPolicy(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirectPolicyFor(request));
}

NetworkSession::NetworkSession(QObject *parent) : QNetworkAccessManager(parent)
{
    // Requests that reach the manager without going through createRequest do not exist, but a
    // caller reading the manager's policy should see the stricter half of the rule.
    setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

QNetworkReply *NetworkSession::createRequest(Operation operation, const QNetworkRequest &request,
                                             QIODevice *outgoingData)
{
    QNetworkRequest governed = request;
    applyRedirectPolicy(governed);
    return QNetworkAccessManager::createRequest(operation, governed, outgoingData);
}

} // namespace HostPlatform

#include "moc_NetworkSession.cpp"
