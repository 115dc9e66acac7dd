/*
 * Decides whether a restarted daemon service came up, by polling the service manager for its
 * process id and pinging the daemon once that id has held steady. The first
 * `generationServiceIsHealthy` is the polling loop and reaches the outside world through `effects`
 * and `diagnose`; the second fills in the real effects and delegates to it. The streak and the
 * last id belong to one call, so separate checks do not affect each other.
 */
#include "GenerationServiceHealth.h"

#include "DaemonProvision.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

constexpr int kSettledPolls = 3;
constexpr auto kHealthPollInterval = 500ms;
constexpr qsizetype kDetailLength = 240;

// Lines that are blank after trimming are skipped, so an "error" line followed by a line of spaces
// yields "error". Output without text yields an empty string.
QString lastLine(const QString &output)
{
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QStringView line = DaemonProvision::trimmedSpacesAndTabs(*it);
        if (!line.isEmpty())
            return line.toString();
    }
    return {};
}

} // namespace

bool generationServiceIsHealthy(const QString &target, std::optional<qint64> previousPid,
                                const QString &daemonPath, const QString &home,
                                const std::function<void(const QString &)> &diagnose,
                                const HealthCheckEffects &effects)
{
    // Decided once before polling; without a previous process the token lookup is not even made.
    const bool requireRelay = previousPid.has_value() && effects.daemonTokenKnown();
    const std::chrono::milliseconds deadline = effects.uptime() + kGenerationHealthLimit;
    std::optional<qint64> lastPid;
    int streak = 0;
    while (effects.uptime() < deadline) {
        const std::optional<qint64> pid =
            launchdPid(effects.runLaunchctl({u"print"_s, target}).output);
        // With previous id 100, the polls 100, 200, 200, 200 give streaks 0, 1, 2, 3, so the first
        // ping comes at the fourth. A failed ping leaves the streak standing, so the same process
        // is pinged again on the next poll.
        if (!pid || pid == previousPid)
            streak = 0;
        else if (pid != lastPid)
            streak = 1;
        else
            ++streak;

        if (streak >= kSettledPolls) {
            QStringList arguments{u"daemon"_s,        u"ping"_s,         u"--require-workers"_s,
                                  u"--expect-pid"_s,  QString::number(*pid),
                                  u"--timeout-ms"_s,  u"2500"_s};
            if (requireRelay)
                arguments << u"--require-relay"_s;
            const CommandResult ping = effects.runDaemon(daemonPath, arguments, home, true);
            // The process could have been replaced during the ping, so its id is read again before
            // success is reported.
            if (ping.status == 0 &&
                launchdPid(effects.runLaunchctl({u"print"_s, target}).output) == pid)
                return true;
            if (diagnose) {
                diagnose(u"generation.ping-failed status="_s + QString::number(ping.status) +
                         u" pid="_s + QString::number(*pid) + u" detail="_s +
                         lastLine(ping.output).left(kDetailLength));
            }
        }
        effects.pause(kHealthPollInterval);
        lastPid = pid;
    }
    return false;
}

bool generationServiceIsHealthy(const QString &target, std::optional<qint64> previousPid,
                                const QString &daemonPath, const QString &home,
                                const std::function<void(const QString &)> &diagnose,
                                const std::function<bool()> &tokenStoreHoldsToken)
{
    // Only differences between readings matter, so the clock can start at the first call and be
    // shared by later ones.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    const HealthCheckEffects effects{
        runLaunchctlCommand,
        runDaemonCommand,
        pauseThread,
        [] { return std::chrono::milliseconds(clock.elapsed()); },
        [tokenStoreHoldsToken] {
            return !qEnvironmentVariableIsEmpty("DAEMON_TOKEN") ||
                   (tokenStoreHoldsToken && tokenStoreHoldsToken());
        },
    };
    return generationServiceIsHealthy(target, previousPid, daemonPath, home, diagnose, effects);
}

} // namespace DaemonProvisionCore::DaemonProvision
