#pragma once

#include <DesktopIsolationCore/Environment.h>
#include <HostPlatform/ServiceControl.h>

#include <QString>
#include <QStringList>

#include <expected>

namespace Daemon {

/// The daemon's service record, rendered as a systemd user unit: the label names the unit
/// ("<label>.service"), the program arguments become `ExecStart`, the environment one
/// `Environment` line per variable, run-at-load the `[Install]` section and keep-alive
/// `Restart=always`. The console's provisioning writes the same record with the same renderer.
using ServiceUnit = HostPlatform::ServiceControl::ServiceDefinition;

/// The variables that point every name of the product at one data home, in the order the
/// console sets them.
const QStringList &daemonHomeVariables();

/// The unit that runs `daemonBin` "daemon" "start" with the four home variables set to
/// `dataHome`. Refuses a relative program path and any control character, which no unit line
/// can carry.
std::expected<ServiceUnit, QString>
daemonServiceUnit(const QString &label, const QString &daemonBin, const QString &dataHome);

/// The unit file's text of `unit`, described as the product's daemon.
QString daemonUnitText(const ServiceUnit &unit);

/// The daemon's service label for `environment`, by the console's rule: the isolated
/// instance's own label, the scoped label of a custom data home, else the production label.
QString daemonServiceLabel(const DesktopIsolationCore::Environment &environment,
                           const QString &home);

/// `<account home>/.config/systemd/user/<label>.service`, the account home being `HOME` of
/// `environment`, else `home`.
QString serviceUnitPath(const DesktopIsolationCore::Environment &environment, const QString &home,
                        const QString &label);

/// "gui/<uid>/<label>": the service-manager target of `label` for this user.
QString serviceTarget(const QString &label);

/// Stops the daemon's service of `environment` (`HOME` of it, else `home`, being the account
/// home) so that it stays down: the user's service manager stops the unit when it manages it,
/// so `Restart=always` does not bring the daemon back; otherwise the service's supervisor
/// ends, and so does a supervisor of the same data home installed from another account home
/// (`supervisedUnitOfDataHome`). Gives whether there was a service to stop, or what failed.
/// Blocking.
std::expected<bool, QString> stopDaemonService(const DesktopIsolationCore::Environment &environment,
                                               const QString &home);

/// The user's service manager, `systemctl --user`, found on the `PATH` of the environment it is
/// given. Blocking calls with a time limit: for command-line commands only, never the daemon's
/// event loop.
namespace SystemdUser {

/// What one `systemctl --user` run gave: its exit status, -1 when it did not start, crashed or
/// ran out of time, and its output.
using Result = HostPlatform::ServiceControl::Result;

Result run(const DesktopIsolationCore::Environment &environment, const QStringList &arguments);

/// True when the user's service manager answers and loads `unitName` from `unitPath`, the file
/// this program wrote: only then is the unit ours to start or stop. Reloads the manager's units
/// first. Never for an isolated instance, whose daemon is not shared with the account's.
bool managesUnit(const DesktopIsolationCore::Environment &environment, const QString &unitName,
                 const QString &unitPath);

} // namespace SystemdUser

} // namespace Daemon
