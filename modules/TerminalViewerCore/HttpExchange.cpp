#include "HttpExchange.h"

#include <ControlPlaneCore/ResumeOnce.h>
#include <HostPlatform/NetworkSession.h>

#include <QMetaObject>
#include <QNetworkReply>
#include <QThread>

#include <atomic>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;

namespace {

using Latch = ControlPlaneCore::ResumeOnce<HttpOutcome>;

/// Ends the wait with a failure when the last holder lets go before an answer came: the posted
/// start was dropped, or the reply was deleted without finishing (its session went away).
struct ResumeOnDrop
{
    std::shared_ptr<Latch> latch;
    ~ResumeOnDrop()
    {
        latch->resume(std::unexpected(TransportError{QNetworkReply::OperationCanceledError,
                                                     u"The network session went away."_s}));
    }
};

/// What the caller's thread and the session's thread share about one call.
struct ExchangeState
{
    std::atomic<bool> cancelled = false;
    /// Touched on the session's thread only.
    QPointer<QNetworkReply> reply;
};

TransportError cancelledError()
{
    return {QNetworkReply::OperationCanceledError, u"The request was cancelled."_s};
}

/// Network-layer failures (connection, proxy, time-out): Qt numbers them below 200, apart from
/// the codes it derives from an HTTP status.
bool isNetworkLayerError(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied;
}

HttpOutcome outcomeOf(QNetworkReply *reply, const ExchangeState &state)
{
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::OperationCanceledError) {
        // Aborted by us on a stop request, or by the manager when the transfer time-out ran
        // out; either way a body that had started is cut short.
        if (state.cancelled)
            return std::unexpected(cancelledError());
        return std::unexpected(
            TransportError{QNetworkReply::TimeoutError, u"The request timed out."_s});
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection lost after the status line leaves a truncated body: not an answer.
    if (status.isValid() && !isNetworkLayerError(code)) {
        HttpAnswer answer;
        answer.status = status.toInt();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        return answer;
    }
    if (code == QNetworkReply::NoError)
        return std::unexpected(
            TransportError{QNetworkReply::ProtocolFailure, u"The answer was not HTTP."_s});
    return std::unexpected(TransportError{code, reply->errorString()});
}

void startOnSessionThread(QNetworkAccessManager *session, const HttpCall &call,
                          const std::shared_ptr<Latch> &latch,
                          const std::shared_ptr<ExchangeState> &state,
                          const std::shared_ptr<ResumeOnDrop> &guard)
{
    if (state->cancelled) {
        latch->resume(std::unexpected(cancelledError()));
        return;
    }
    QNetworkRequest request = call.request;
    request.setTransferTimeout(int(call.timeout.count()));
    // Whatever manager the caller handed us: a bearer token never leaves on a redirect.
    HostPlatform::applyRedirectPolicy(request);
    QNetworkReply *reply = nullptr;
    if (call.device)
        reply = session->sendCustomRequest(request, call.verb, call.device.get());
    else if (call.verb == "GET")
        reply = session->get(request);
    else
        reply = session->sendCustomRequest(request, call.verb, call.body);
    state->reply = reply;
    if (call.onUploadProgress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, call.onUploadProgress);
    // The device stays alive until the reply is gone: the slot object holding it is destroyed
    // with the reply's connections, after the reply's own destructor ran.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, latch, state, guard, device = call.device] {
                         latch->resume(outcomeOf(reply, *state));
                         reply->deleteLater();
                     });
}

} // namespace

std::optional<QByteArray> HttpAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QCoro::Task<HttpOutcome> runHttpExchange(QPointer<QNetworkAccessManager> session, HttpCall call,
                                         std::stop_token stop)
{
    if (stop.stop_requested())
        co_return std::unexpected(cancelledError());
    if (!session)
        co_return std::unexpected(TransportError{QNetworkReply::UnknownNetworkError,
                                                 u"No network session."_s});
    auto latch = std::make_shared<Latch>();
    auto state = std::make_shared<ExchangeState>();
    if (call.device && call.device->thread() != session->thread())
        call.device->moveToThread(session->thread());

    std::stop_callback onStop(stop, [session, state] {
        state->cancelled = true;
        if (QNetworkAccessManager *manager = session.data()) {
            QMetaObject::invokeMethod(
                manager,
                [state] {
                    if (state->reply)
                        state->reply->abort();
                },
                Qt::QueuedConnection);
        }
    });

    {
        auto guard = std::make_shared<ResumeOnDrop>(latch);
        if (QThread::currentThread() == session->thread()) {
            startOnSessionThread(session.data(), call, latch, state, guard);
        } else {
            QNetworkAccessManager *manager = session.data();
            QMetaObject::invokeMethod(
                manager,
                [manager, call = std::move(call), latch, state, guard] {
                    startOnSessionThread(manager, call, latch, state, guard);
                },
                Qt::QueuedConnection);
        }
    }
    co_return co_await latch->wait();
}

} // namespace TerminalViewerCore
