#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace VaskelDesktop {

class RelayLatencyMonitor;

/// One health request to the relay, timed, and its outcome handed to the latency monitor.
/// Main thread.
namespace RelayLatencyProbe {

inline constexpr auto kHealthPath = "/api/health";
inline constexpr std::chrono::seconds kTimeout{8};

/// `baseURLText` + "/api/health"; none when that is not a valid absolute address.
std::optional<QUrl> healthURL(const QString &baseURLText);

/// Sends a bare GET (no headers, no body, 8 s) to the health address of `baseURLText`. Any
/// answer, whatever its status, reports its round trip in whole milliseconds and no error; a
/// transport failure, the time-out or an invalid address report no latency and an error.
QCoro::Task<> measure(QString baseURLText, QPointer<QNetworkAccessManager> session,
                      QPointer<RelayLatencyMonitor> monitor,
                      std::chrono::milliseconds timeout = kTimeout);

} // namespace RelayLatencyProbe

} // namespace VaskelDesktop
