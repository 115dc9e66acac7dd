#pragma once

#include <QString>
#include <QStringList>

/// The user service manager behind the launchd-style verbs the console speaks: "list",
/// "print <target>", "bootout <target>", "kickstart [-k] <target>" and
/// "bootstrap <domain> <unit file>", where a target is "gui/<uid>/<label>". They run as
/// `systemctl --user` commands on the unit "<label>.service".
namespace HostPlatform::ServiceControl {

struct Result
{
    int status = -1; ///< exit status; -1 when the service manager could not be started
    QString output;  ///< standard output when captured and valid UTF-8, else empty
};

/// The `systemctl --user` argument lists for one verb; empty when the verb is not understood.
QList<QStringList> systemctlCommands(const QStringList &arguments);

/// Runs the verb synchronously on the caller's thread.
Result run(const QStringList &arguments, bool captureOutput);

} // namespace HostPlatform::ServiceControl
