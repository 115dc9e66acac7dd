#pragma once

#include <QList>
#include <QString>

/// Leaves one line in the command diagnostics log ("logs/cmd-diag.log" of the data home) saying
/// how the process ended: an orderly quit, the process exit, or a handled signal together with
/// the process that sent it.
namespace VaskelDesktop::ExitReasonRecorder {

/// Set to "0", this variable keeps the recorder off.
inline constexpr auto kDisableKey = "VASKEL_EXIT_REASON_RECORDER";

/// The signals whose delivery is recorded, in the order they are installed.
QList<int> handledSignals();
/// "SIGTERM" and the like; "SIG" followed by the number for a signal without a known name.
QString signalName(int signo);

/// True exactly when `kDisableKey` is "0".
bool isDisabled();
bool isArmed();

/// Once per process and only when not disabled: opens the log for appending, installs the
/// signal handlers, follows the application's quit and the process exit, and writes the armed
/// line. Main thread, before other threads can receive the handled signals; never fails.
void arm();

} // namespace VaskelDesktop::ExitReasonRecorder
