#pragma once

#include "PairCodeRecovery.h"
#include "ToolRunner.h"

#include <Account/RelaySettings.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Hands a pairing code, or the daemon credential a QR pairing issued, to the local daemon and
/// explains a failure. The code and the credential only ever travel on the child's standard
/// input, and every run is stopped after `ToolRunner::kPairingRunTimeout`. Main thread.
namespace PairingCompletion {

/// What the completion reaches outside itself; the status poller gives the real ones.
struct Services
{
    using PairTokenStatus = std::function<QCoro::Task<std::optional<PairCodeRecoveries::Status>>(
        QString code, QString baseURL)>;

    /// The shared provisioning run: whether a usable daemon is installed.
    std::function<QCoro::Task<bool>()> provision;
    std::function<QString()> daemonBinaryPath;
    /// A waited run of the tool with `input` as its standard input.
    std::function<QCoro::Task<ToolRunner::DaemonCommandResult>(QStringList arguments,
                                                               QString input)>
        runWithInput;
    /// Starts the tool without waiting.
    std::function<void(QStringList arguments)> launchDetached;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> runAfter;
    std::function<void()> poll;
    std::function<void(const QString &message)> showError;
    /// The relay's status of a pair code on the relay at `baseURL`; none when it gave none.
    PairTokenStatus pairTokenStatus;
    /// Brings the console forward after a pairing the user started and opens the pairing
    /// checklist (auto-attach allowed again, preflight, device enrolment).
    std::function<void()> reveal;
    /// The relay this console uses.
    std::function<QUrl()> relayBaseURL;
    /// The account id of the stored account token; none without one.
    std::function<QCoro::Task<std::optional<qint64>>()> storedAccountID;
};

inline constexpr std::chrono::milliseconds kPollAfterPairing{2000};

/// "daemon" "pair" "--code-stdin" "--relay-url" <url> "--force".
QStringList pairArguments(const QString &relayURL);

/// The alert text of a failed run that names no pairing recovery.
QString failureText(const ToolRunner::DaemonCommandResult &result);

/// Pairs the daemon with `code` on `endpoint`; true when the daemon took it. With `showsAlerts`
/// failures are shown; with `reveals` a success brings the console forward.
QCoro::Task<bool> completePairing(Services services, QString code, RelayEndpoint endpoint,
                                  bool showsAlerts, bool reveals);

/// Applies the daemon credential `token` that a QR pairing (or a replacement) issued; true when
/// the daemon took it. A pairing of another relay, or (unless `accountVerified`) of another
/// account than the stored one, is refused without a message.
QCoro::Task<bool> applyQrPairingLocally(Services services, QString token,
                                        std::optional<QUrl> relayURL, qint64 userID,
                                        bool accountVerified);

} // namespace PairingCompletion

} // namespace VaskelDesktop
