#pragma once

#include <HostPlatform/ServiceControl.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

/// The daemon's service record (a user unit file) and the service-manager verbs provisioning
/// uses on it. Every operation blocks its thread while the service manager or the daemon runs.
namespace DaemonProvisionCore::DaemonProvision {

using CommandResult = HostPlatform::ServiceControl::Result;
/// Runs the service manager with an argument list, capturing its output.
using LaunchctlRunner = std::function<CommandResult(const QStringList &arguments)>;
/// Runs a daemon executable with an argument list, an optional data home and whether standard
/// error joins standard output.
using DaemonCommandRunner =
    std::function<CommandResult(const QString &executable, const QStringList &arguments,
                                const std::optional<QString> &home, bool captureStandardError)>;
/// Pauses the calling thread.
using Pause = std::function<void(std::chrono::milliseconds)>;

/// How long a daemon command may run before it is killed and reads as status -1.
inline constexpr std::chrono::seconds kDaemonCommandTimeout{60};

/// The label of this instance's daemon service.
QString launchLabel();
/// "gui/<uid>/<label>".
QString serviceTarget(uint uid);
/// "gui/<uid>".
QString serviceDomain(uint uid);

/// Runs the service manager through the isolation gate, capturing its output.
CommandResult runLaunchctlCommand(const QStringList &arguments);

/// Runs `executable` with `arguments` and this instance's child environment, with the four home
/// variables set to `home` when one is given. Standard error joins the output when asked for,
/// else goes to the null device. -1 and no output when it does not start or outlasts
/// `kDaemonCommandTimeout`; output that is not UTF-8 reads as empty.
CommandResult runDaemonCommand(const QString &executable, const QStringList &arguments,
                               const std::optional<QString> &home, bool captureStandardError);

/// The console's own service record for the daemon at `daemonPath` serving `home`: the record
/// the daemon's "install-service" command renders for the same label, path and home.
HostPlatform::ServiceControl::ServiceDefinition servicePlist(const QString &label,
                                                             const QString &daemonPath,
                                                             const QString &home);
/// The unit file text of `definition`, exactly as the daemon writes it.
QString servicePlistText(const HostPlatform::ServiceControl::ServiceDefinition &definition);

/// The unit the daemon `renderer` prints ("daemon install-service --print-plist --daemon-bin
/// <daemonPath>", run with `home`), accepted only when it carries this instance's label, the
/// program arguments `daemonPath` "daemon" "start" and VASKEL_HOME equal to `home`. The error
/// is the renderer's path.
std::expected<QByteArray, QString> renderServicePlist(const QString &renderer,
                                                      const QString &daemonPath,
                                                      const QString &home,
                                                      const DaemonCommandRunner &run);
std::expected<QByteArray, QString>
renderServicePlist(const QString &renderer, const QString &daemonPath, const QString &home);

/// True when the unit file at `path` runs `binaryPath` "daemon" "start", is started at load and
/// kept alive, and sets VASKEL_HOME and PLIMSOR_HOME to `vaskelHome`. The label is not looked
/// at; any read or parse failure is false.
bool plistMatchesInstall(const QString &path, const QString &binaryPath,
                         const QString &vaskelHome);

/// Registers and starts the unit at `plistPath`. The error is "launchctl bootstrap <path>:
/// <output>".
std::expected<void, QString> startGenerationService(const QString &domain,
                                                    const QString &plistPath,
                                                    const LaunchctlRunner &runLaunchctl);
std::expected<void, QString> startGenerationService(const QString &domain,
                                                    const QString &plistPath);

/// Boots `target` out and waits (40 polls, 0.25 s apart) until it is no longer registered. A
/// target that was not registered is no error; one that stays is "launchd job still
/// registered: <target>".
std::expected<void, QString> stopGenerationService(const QString &target,
                                                   const LaunchctlRunner &runLaunchctl,
                                                   const Pause &pause);
std::expected<void, QString> stopGenerationService(const QString &target);

/// The process id of the first "pid = " line of a "print" answer; nothing when that line has no
/// decimal number or there is no such line.
std::optional<qint64> launchdPid(const QString &launchctlPrint);

/// True when the service manager reports a process for this instance's daemon service.
bool daemonIsRunning(uint uid, const LaunchctlRunner &runLaunchctl);
bool daemonIsRunning(uint uid);

/// Sleeps the calling thread.
void pauseThread(std::chrono::milliseconds duration);

/// The pairing credential in the text of a daemon token file: its "DAEMON_TOKEN" entry.
std::optional<QString> registrationCredential(QStringView tokenFileText);

} // namespace DaemonProvisionCore::DaemonProvision
