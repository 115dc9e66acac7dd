#pragma once

#include "ToolRunner.h"

#include <DaemonProvisionCore/ServicePlist.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

/// Small jobs of the status poller: blocking tool runs moved off the main thread, the daemon
/// service check, the quick-start link and the answer to the "Pair with Code" prompt.
namespace VaskelDesktop::StatusPollerUtilities {

/// A future as a task, so its result can be handed on with `QCoro::connect`.
template <typename T> QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

/// A waited run of the tool: executable path, arguments, optional pairing credential.
using DaemonCommand = std::function<ToolRunner::DaemonCommandResult(
    const QString &executablePath, const QStringList &arguments,
    const std::optional<QString> &qrToken)>;

/// Runs `run` with the tool path, `arguments` and `qrToken` on a worker thread and resumes the
/// caller on its own thread with exactly that result; never throws.
QCoro::Task<ToolRunner::DaemonCommandResult> runDaemonCommandOffMain(QString executablePath,
                                                                     QStringList arguments,
                                                                     std::optional<QString> qrToken,
                                                                     DaemonCommand run);
/// The same for this instance's tool (its path taken on the calling thread) and the real run.
QCoro::Task<ToolRunner::DaemonCommandResult>
runDaemonCommandOffMain(QStringList arguments, std::optional<QString> qrToken = std::nullopt);

/// How long the process `pid` has lived, read on a worker thread; nothing without a pid or a
/// process. Resumes the caller on its own thread.
QCoro::Task<std::optional<double>> processAgeSeconds(std::optional<qint64> pid);

/// Whether the service manager reports a process for the daemon service of the current user.
/// Blocks on the service manager: background threads only.
bool daemonLaunchdJobRuns(const DaemonProvisionCore::DaemonProvision::LaunchctlRunner &run);
bool daemonLaunchdJobRuns();

/// The relay endpoint chosen in the relay settings, as the quick-start link reads it.
struct RelayEndpointChoice
{
    enum class Kind { Default, Alternative, Custom };

    Kind kind = Kind::Default;
    /// The address typed for a custom endpoint; ignored otherwise.
    QString custom;

    bool operator==(const RelayEndpointChoice &) const = default;
};

/// The host word that marks an address of the alternative edition.
inline constexpr QLatin1StringView kAlternativeHostWord("nelvar.cn");

/// The relay address of `choice`: the edition's relay, or the custom text without one trailing
/// "/".
QString relayAddress(const RelayEndpointChoice &choice);
/// The alternative edition's quick-start page when the relay address of `choice` contains its
/// host word; the default edition's page otherwise.
QUrl quickstartURL(const RelayEndpointChoice &choice);

/// The alert response of its first button.
inline constexpr int kFirstButtonResponse = 1000;

/// A typed pairing code as it is sent: white space (not line breaks) trimmed at both ends, every
/// remaining space removed, upper case.
QString normalizedPairingCode(const QString &text);

/// Pairs this computer with `code`; reads the relay endpoint choice itself and sets both flags.
using PairWithCode = std::function<QCoro::Task<bool>(QString code)>;

/// Handles the "Pair with Code" alert's answer. Only the first button with a code that is not
/// empty once normalized starts the pairing; then the returned task gives its result, or nothing
/// when `poller` was gone. Otherwise nothing is started and nothing is returned.
std::optional<QCoro::Task<std::optional<bool>>> handlePairWithCodeResponse(int response,
                                                                           const QString &fieldText,
                                                                           QPointer<QObject> poller,
                                                                           PairWithCode pair);

} // namespace VaskelDesktop::StatusPollerUtilities
