/*
 * Carries a typed pair code or a QR credential to the local daemon tool, reaching the outside only
 * through the functions in Services. Both flows provision first, run the tool with the secret on
 * its standard input, tell a launch error from a non-zero exit, and on success start the service
 * install and schedule a poll. The code flow can ask the relays why a code was refused, while the
 * QR flow checks relay and account before the credential is handed over.
 */
#include "PairingCompletion.h"

#include "PairingRecovery.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::PairingCompletion {

namespace {

// Counted in UTF-16 units of the joined output, not in bytes or lines.
constexpr qsizetype kOutputPrefix = 400;
// Extends the refusal marker of PairingRecovery.cpp with the status, so a change in the tool's
// wording affects both. The trailing space ends the number.
constexpr auto kUnauthorizedMarker = "pair-complete failed: HTTP 401 ";

QString missingDaemonText()
{
    return u"Daemon binary not found in the app bundle.\n\nPlease reinstall "_s +
           BrivaneCore::BrandKit::macAppBundleName + u".app."_s;
}

// Standard output comes before standard error, and an empty stream adds no blank line. The newline
// between them matters, since the recovery search later reads the text line by line.
QString outputText(const ToolRunner::DaemonCommandResult &result)
{
    QStringList parts;
    for (const QString &part : {result.stdout.trimmed(), result.stderr.trimmed()}) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(u'\n');
}

/// The other built-in relay of `endpoint`; none for a custom one.
std::optional<RelayEndpoint> otherRegion(const RelayEndpoint &endpoint)
{
    switch (endpoint.kind) {
    case RelayEndpoint::Kind::Global:
        return RelayEndpoint::china();
    case RelayEndpoint::Kind::China:
        return RelayEndpoint::global();
    case RelayEndpoint::Kind::Custom:
        break;
    }
    return std::nullopt;
}

/// The text for a refused code that the output explains, or none when it explains nothing.
QCoro::Task<std::optional<QString>> recoveryText(const Services &services, QString code,
                                                 RelayEndpoint endpoint, QString output)
{
    const std::optional<PairingRecovery> recovery = PairingRecoveries::fromCommandOutput(output);
    if (!recovery)
        co_return std::nullopt;
    // Several relay errors share ExpiredCode, so with a 401 it is worth asking the relay for the
    // exact status. Other states already have a text of their own.
    if (*recovery != PairingRecovery::ExpiredCode ||
        !output.contains(QLatin1StringView(kUnauthorizedMarker)))
        co_return PairingRecoveries::message(*recovery);
    // A code of any other length is called unrecognized without a request to the relay.
    if (code.size() != 8 && code.size() != 64)
        co_return LanguageManager::localized(
            PairCodeRecoveries::textKey(PairCodeRecovery::Unrecognized));
    auto asking = services.pairTokenStatus(code, endpoint.baseURLText());
    const std::optional<PairCodeRecoveries::Status> current = co_await std::move(asking);
    const std::optional<RelayEndpoint> other = otherRegion(endpoint);
    PairCodeRecoveries::OtherRegionCheck checkOther;
    // For a custom relay the function stays empty, and diagnose then answers Unrecognized for an
    // unknown code without a second request.
    if (other) {
        // Copies are captured so that the check owns what it needs after being moved into
        // diagnose.
        checkOther = [services, code, base = other->baseURLText()] {
            return services.pairTokenStatus(code, base);
        };
    }
    auto diagnosing = PairCodeRecoveries::diagnose(current, std::move(checkOther));
    const PairCodeRecovery diagnosis = co_await std::move(diagnosing);
    co_return LanguageManager::localized(PairCodeRecoveries::textKey(diagnosis));
}

} // namespace

QStringList pairArguments(const QString &relayURL)
{
    return {u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s, relayURL, u"--force"_s};
}

QString failureText(const ToolRunner::DaemonCommandResult &result)
{
    QString text = u"Exit "_s + QString::number(result.exitCode);
    const QString output = outputText(result);
    // 137 is 128 + 9, the usual exit code after SIGKILL. This branch comes first, so output of
    // such a run is not shown.
    if (result.exitCode == 137 || result.exitCode == -1)
        text += u" — macOS killed the process (Gatekeeper). Try again; quarantine has been "
                u"stripped and it should work now."_s;
    else if (!output.isEmpty())
        text += u"\n\n"_s + output.first(std::min(output.size(), kOutputPrefix));
    else
        text += u" — no output. The token may have expired; get a fresh one from the iOS app."_s;
    return text;
}

QCoro::Task<bool> completePairing(Services services, QString code, RelayEndpoint endpoint,
                                  bool showsAlerts, bool reveals)
{
    auto provisioning = services.provision();
    if (!co_await std::move(provisioning)) {
        if (showsAlerts)
            services.showError(missingDaemonText());
        co_return false;
    }
    auto running = services.runWithInput(pairArguments(endpoint.baseURLText()), code);
    const ToolRunner::DaemonCommandResult result = co_await std::move(running);
    // Tested before the exit code, which says nothing about the tool if it did not start.
    if (result.launchError) {
        if (showsAlerts)
            services.showError(u"Could not launch daemon binary:\n"_s + *result.launchError +
                               u"\n\nPath: "_s + services.daemonBinaryPath());
        co_return false;
    }
    // A silent run returns before the explanation is sought, so it causes no status requests to
    // the relays.
    if (result.exitCode != 0) {
        if (!showsAlerts)
            co_return false;
        // The helper takes services by reference across its own awaits; that holds because this
        // coroutine owns the object and waits here for the answer.
        auto explaining = recoveryText(services, code, endpoint, outputText(result));
        const std::optional<QString> explained = co_await std::move(explaining);
        services.showError(explained.value_or(u"Pairing failed.\n\n"_s + failureText(result)));
        co_return false;
    }
    // The install is not waited for, so true means that the tool accepted the code, not that the
    // service is up. The poll follows two seconds later.
    services.launchDetached({u"daemon"_s, u"install-service"_s});
    services.runAfter(kPollAfterPairing, services.poll);
    if (reveals)
        services.reveal();
    co_return true;
}

QCoro::Task<bool> applyQrPairingLocally(Services services, QString token,
                                        std::optional<QUrl> relayURL, qint64 userID,
                                        bool accountVerified)
{
    auto provisioning = services.provision();
    if (!co_await std::move(provisioning)) {
        services.showError(missingDaemonText());
        co_return false;
    }
    // A pairing that names no relay passes this check and uses the console's own. This and the
    // account check stand before the run, so a refused credential does not reach the tool.
    if (relayURL && *relayURL != services.relayBaseURL())
        co_return false;
    if (!accountVerified) {
        auto reading = services.storedAccountID();
        const std::optional<qint64> stored = co_await std::move(reading);
        // Without a stored account the optional is empty and unequal to every id, so that case is
        // refused too.
        if (stored != userID)
            co_return false;
    }
    const QString relayText = relayURL ? relayURL->toString() : services.relayBaseURL().toString();
    auto running = services.runWithInput(ToolRunner::qrApplyArguments(relayText), token);
    const ToolRunner::DaemonCommandResult result = co_await std::move(running);
    if (result.launchError) {
        services.showError(
            u"Could not launch daemon binary. Please reinstall the app and try again."_s);
        co_return false;
    }
    if (result.exitCode != 0) {
        services.showError(u"QR pairing completed on your account, but this Mac couldn't apply "
                           u"it locally.\n\nExit "_s +
                           QString::number(result.exitCode) +
                           u". Update the daemon and retry QR pairing."_s);
        co_return false;
    }
    services.launchDetached({u"daemon"_s, u"install-service"_s});
    services.runAfter(kPollAfterPairing, services.poll);
    services.reveal();
    co_return true;
}

} // namespace VaskelDesktop::PairingCompletion
