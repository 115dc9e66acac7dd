#pragma once

#include "PaneSourceError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace TerminalViewerCore {

/// One HTTP request to make through a network access manager.
struct HttpCall
{
    QNetworkRequest request;
    /// "GET" or "POST".
    QByteArray verb;
    /// The body, when `device` is empty.
    QByteArray body;
    /// A body read as the upload proceeds; open for reading. Moved to the manager's thread.
    std::shared_ptr<QIODevice> device;
    /// Gaps without traffic longer than this end the call with `TimeoutError`.
    std::chrono::milliseconds timeout{0};
    /// Upload progress (bytes sent, bytes expected), called on the manager's thread.
    std::function<void(qint64 sent, qint64 total)> onUploadProgress;
};

/// The relay's HTTP answer: its status, body and headers, whatever the status.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    /// The first header named `name` (case-insensitive).
    std::optional<QByteArray> header(QByteArrayView name) const;
};

using HttpOutcome = std::expected<HttpAnswer, TransportError>;

/// Runs `call` on `session`'s thread and resumes the caller on its own thread (which must run
/// an event loop) exactly once. Any HTTP status is an answer; only a failure without one is a
/// `TransportError`. The request is sent under `HostPlatform::redirectPolicyFor`, whatever
/// policy it or the session asked for: with a bearer token, a redirect is the answer. A stop
/// request aborts the call (`OperationCanceledError`); a token already stopped sends nothing. A
/// session gone before or during the call fails it.
QCoro::Task<HttpOutcome> runHttpExchange(QPointer<QNetworkAccessManager> session, HttpCall call,
                                         std::stop_token stop);

} // namespace TerminalViewerCore
