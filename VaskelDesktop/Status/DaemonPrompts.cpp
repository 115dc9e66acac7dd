/*
 * Decides what a start, restart or quit request leads to, and builds the alert texts that go with
 * it. The decisions depend only on the arguments, so the caller gathers the facts first and then
 * carries out the returned action. clearRollbackPin is different: it asks the provisioning library
 * to remove the pin, and turns a failure into text that fits errorAlert.
 */
#include "DaemonPrompts.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>
#include <DaemonProvisionCore/RollbackPin.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::DaemonPrompts {

namespace {

QString text(const QString &key)
{
    return LanguageManager::localized(key);
}

} // namespace

StartAction startAction(bool binaryExists)
{
    return binaryExists ? StartAction::InstallServiceThenPoll : StartAction::ShowBinaryMissing;
}

// The order of the tests matters: with a restart running and the binary missing the answer is
// Ignore, so no alert interrupts the running restart.
RestartAction restartAction(bool restartRunning, bool binaryExists, bool mayInstallService)
{
    if (restartRunning)
        return RestartAction::Ignore;
    if (!binaryExists)
        return RestartAction::ShowBinaryMissing;
    return mayInstallService ? RestartAction::Restart : RestartAction::Ignore;
}

QuitConfirmation quitConfirmation(const QuitActivity &activity)
{
    // Any kind other than NothingActive asks, so a kind added later asks by default.
    return activity.kind == QuitActivity::Kind::NothingActive ? QuitConfirmation::StopAndQuit
                                                              : QuitConfirmation::Ask;
}

// The multi-argument arg() substitutes in one pass, so a path holding "%2" stays as it is.
QString startBinaryMissingText(const QString &binaryPath)
{
    return text(u"daemon_prompts.start.binary_missing"_s)
        .arg(QString(BrivaneCore::BrandKit::displayName), binaryPath,
             QString(BrivaneCore::BrandKit::macAppBundleName));
}

QString restartBinaryMissingText(const QString &binaryPath)
{
    return text(u"daemon_prompts.restart.binary_missing"_s)
        .arg(QString(BrivaneCore::BrandKit::displayName), binaryPath);
}

QString rollbackPinClearFailedText(const QString &dataHome, const QString &errorDescription)
{
    // The arguments fill the placeholders in ascending order, so translations must keep the
    // numbering: name, data home, pin path, error.
    return text(u"daemon_prompts.rollback_pin.clear_failed"_s)
        .arg(QString(BrivaneCore::BrandKit::displayName), dataHome,
             QString::fromLatin1(DaemonProvisionCore::DaemonProvision::rollbackPinRelativePath),
             errorDescription);
}

ErrorAlert errorAlert(const QString &message)
{
    // The message is used as given and must already be localized.
    return {text(u"Vaskel Error"_s), message, text(u"OK"_s)};
}

std::optional<QString> clearRollbackPin(const QString &dataHome)
{
    const std::expected<void, QString> cleared =
        DaemonProvisionCore::DaemonProvision::clearRollbackPin(dataHome);
    if (cleared)
        return std::nullopt;
    return rollbackPinClearFailedText(dataHome, cleared.error());
}

} // namespace VaskelDesktop::DaemonPrompts
