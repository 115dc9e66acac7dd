#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

/// Runs the command-line tool (the daemon's own executable) and the few system tools the status
/// side needs. Every child gets this instance's child environment, has its output read while it
/// runs or sent to the null device, and every run that is waited for has a time limit. Every run
/// of the tool first passes the isolation gate; a refused command is never started. The blocking
/// runners are for background threads only.
namespace VaskelDesktop::ToolRunner {

/// The outcome of a waited run.
struct DaemonCommandResult
{
    /// Why the command did not run (or was stopped); absent when it ran to its end.
    std::optional<QString> launchError;
    /// The tool's exit status; -1 when it did not run.
    int exitCode = -1;
    QString stdout;
    QString stderr;

    bool operator==(const DaemonCommandResult &) const = default;
};

/// The outcome of a bounded run: the output is absent whenever the run failed, was refused or
/// timed out.
struct BoundedResult
{
    int exitCode = -1;
    std::optional<QString> output;

    bool operator==(const BoundedResult &) const = default;
};

/// The largest pairing credential handed to the tool.
inline constexpr qsizetype kMaxQrTokenBytes = 4096;
/// How long a waited run may take before it is stopped.
inline constexpr std::chrono::seconds kWaitedRunTimeout{120};

/// The tool of data home `home`: the install slot (no service file, the production label); a
/// refused slot gives "<home>/bin/.refused-daemon-layout", which never exists. A slot without a
/// file falls back to "<userHome>/.plimsor/bin/plimsor" when that exists.
QString daemonExecutablePath(const QString &home, const QString &userHome);
/// The same for the resolved data home and the platform home.
QString daemonExecutablePath();

/// Starts the tool with `arguments` and returns at once; output goes to the null device.
void launchDaemonCommandDetached(const QStringList &arguments);
void launchDaemonCommandDetached(const QString &executablePath, const QStringList &arguments);

/// Runs the tool for at most `timeout`; standard error is read and dropped. A tool still running
/// at the deadline is terminated, then killed after 0.25 s.
BoundedResult runDaemonCommandBounded(const QString &executablePath, const QStringList &arguments,
                                      std::chrono::milliseconds timeout);

/// Runs the tool to its end (at most `kWaitedRunTimeout`). With `qrToken` the credential is
/// written to the tool's standard input, never to its arguments or environment, and its output
/// is discarded; without one both outputs are returned.
DaemonCommandResult runDaemonCommand(const QString &executablePath, const QStringList &arguments,
                                     const std::optional<QString> &qrToken = std::nullopt);

/// How long a pairing run may take before it is stopped.
inline constexpr std::chrono::seconds kPairingRunTimeout{60};

/// Runs the tool for at most `timeout` with `input` and a line feed on its standard input (never
/// in its arguments or environment) and both outputs returned. A run past the deadline is
/// terminated, then killed, and reports a launch error.
DaemonCommandResult runDaemonCommandWithInput(const QString &executablePath,
                                              const QStringList &arguments, const QString &input,
                                              std::chrono::milliseconds timeout);

/// "daemon" "apply-qr-token" "--daemon-token-stdin" "--relay-url" <relayURL> "--force".
QStringList qrApplyArguments(const QString &relayURL);

/// How long the process `pid` has lived, from /proc; nothing when it does not exist.
std::optional<double> processElapsedSeconds(qint64 pid);

/// Calls `function` on the main thread after `seconds`.
void runOnMainAfter(double seconds, std::function<void()> function);

} // namespace VaskelDesktop::ToolRunner
