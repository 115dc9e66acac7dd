#pragma once

#include "RelayService.h"

#include <QJsonObject>

#include <chrono>
#include <functional>
#include <optional>

namespace DevRelay {

/// How a forwarded route's body reaches the daemon.
enum class ForwardedBody { None, Json, Multipart };

/// One request for a daemon, read out of the console's request: the daemon it names and what
/// goes over the link. A 400 or 404 reply when the daemon is missing, malformed or not the
/// caller's.
struct DaemonRequest
{
    qint64 daemonId = 0;
    QJsonObject query; // every query item but daemonId
    QJsonObject body;  // the JSON body (or the upload) without daemonId
};

/// Reads the daemon and the link message parts of a request. The daemon is named by `daemonId`
/// (query item, JSON member or multipart field); without one, `fallback` may name it, and
/// otherwise the account's only daemon is meant.
std::expected<DaemonRequest, HttpReply> readDaemonRequest(
    RelayService &relay, ForwardedBody kind, const HttpRequest &request, const Caller &caller,
    const std::function<std::optional<qint64>(const QJsonObject &body)> &fallback = {});

/// Sends `method path` with the request's parts to the daemon and hands its reply to `sink`
/// (after `inspect`, which sees each reply the daemon gave). `wait` bounds the daemon's answer
/// (the settings' reply time-out when absent).
void forwardToDaemon(RelayService &relay, const QByteArray &method, const QString &path,
                     const DaemonRequest &parts, bool withBody, const ReplySink &sink,
                     std::optional<std::chrono::milliseconds> wait = std::nullopt,
                     std::function<void(const HttpReply &)> inspect = {});

} // namespace DevRelay
