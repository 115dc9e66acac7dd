#pragma once

#include "QuitActivity.h"

#include <QString>

#include <chrono>
#include <optional>

namespace VaskelDesktop::DaemonPrompts {

/// The poll that follows a start request, whether or not the command launched.
inline constexpr auto kPollAfterStart = std::chrono::seconds(2);
/// How long the stop-and-quit confirmation waits for the quit activity check.
inline constexpr auto kQuitActivityTimeout = std::chrono::seconds(5);

enum class StartAction {
    /// Run "daemon install-service" without waiting, then poll after `kPollAfterStart`.
    InstallServiceThenPoll,
    /// Show `startBinaryMissingText` in the error alert.
    ShowBinaryMissing,
};

enum class RestartAction {
    /// A restart is already running, or this instance may not install the service.
    Ignore,
    /// Show `restartBinaryMissingText` in the error alert.
    ShowBinaryMissing,
    /// Mark the restart and the expected stop, then run the restart work off the main thread.
    Restart,
};

enum class QuitConfirmation {
    /// Nothing would be interrupted: stop the daemon and quit without asking.
    StopAndQuit,
    /// Ask first, with `quitWarningText` as the alert's informative text.
    Ask,
};

/// The error alert's content: a critical alert with one button.
struct ErrorAlert
{
    QString title;
    QString informativeText;
    QString buttonTitle;

    bool operator==(const ErrorAlert &) const = default;
};

StartAction startAction(bool binaryExists);
/// One restart at a time; a missing binary is reported before the isolation gate is asked.
RestartAction restartAction(bool restartRunning, bool binaryExists, bool mayInstallService);
QuitConfirmation quitConfirmation(const QuitActivity &activity);

QString startBinaryMissingText(const QString &binaryPath);
QString restartBinaryMissingText(const QString &binaryPath);
/// The alert text when the rollback pin under `dataHome` could not be removed.
QString rollbackPinClearFailedText(const QString &dataHome, const QString &errorDescription);
ErrorAlert errorAlert(const QString &message);

/// Removes the rollback pin under `dataHome`. Nothing when the pin is gone (or never was);
/// otherwise the error alert's text, and the caller changes nothing else.
std::optional<QString> clearRollbackPin(const QString &dataHome);

} // namespace VaskelDesktop::DaemonPrompts
