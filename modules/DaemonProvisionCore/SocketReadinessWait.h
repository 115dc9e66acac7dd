#pragma once

#include <QString>

#include <optional>

/// How long to wait for the daemon's control socket, and how the status views classify what
/// they see. Pure decisions: the waiting, pinging and process reads belong to the callers.
namespace DaemonProvisionCore {

enum class DaemonSocketReadiness { ready, waitAndRecheck, notRunning };

/// Not running → `notRunning`; running and reachable → `ready`; else `waitAndRecheck`.
DaemonSocketReadiness decideSocketReadiness(bool isRunning, bool socketReachable);

enum class FirstLocalSessionReadiness { daemonNotStarted, socketNotReady, noPanes, ready };

/// A known pane count decides alone (0 → `noPanes`, else `ready`); without one the daemon's
/// state does (`socketNotReady` while running, else `daemonNotStarted`).
FirstLocalSessionReadiness decideFirstLocalSession(bool isRunning,
                                                   std::optional<qsizetype> paneCount);
/// The localization key of the first-session row, "setup.firstLocalSession.<case>".
QString detailKey(FirstLocalSessionReadiness readiness);

/// The result of a caller's wait for the socket.
enum class DaemonReadinessOutcome { ready, timedOut, notRunning };
/// The case name ("ready", "timedOut", "notRunning").
QString rawValue(DaemonReadinessOutcome outcome);

namespace SocketReadinessWait {

enum class Action { stop, retry };

inline constexpr int defaultMaxAttempts = 10;
inline constexpr double intervalSeconds = 0.3;
inline constexpr double freshStartCeilingSeconds = 30;

/// The attempts left for a daemon of `pidAgeSeconds`: what remains of the fresh-start window
/// (at least 3 s) in attempts of `intervalSeconds`, rounded up; `defaultMaxAttempts` for an
/// absent, negative or not-a-number age.
int maxAttempts(std::optional<double> pidAgeSeconds);

/// `retry` while the socket is not ready and attempts remain; else `stop`.
Action decide(bool socketReady, int attemptsUsed, int maxAttempts);

} // namespace SocketReadinessWait

namespace PidEtime {

/// The seconds of an elapsed time as `ps -o etime` writes it, [[dd-]hh:]mm:ss, after trimming
/// white space; nothing for any other text. Pieces read as C-locale numbers and are not range
/// checked ("00:75" is 75).
std::optional<double> parseSeconds(const QString &text);

} // namespace PidEtime

} // namespace DaemonProvisionCore
