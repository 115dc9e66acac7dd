#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <utility>

namespace Daemon {

/// The daemon's service record, rendered as a systemd user unit: the label names the unit
/// ("<label>.service"), the program arguments become `ExecStart`, the environment one
/// `Environment` line per variable, run-at-load the `[Install]` section and keep-alive
/// `Restart=always`.
struct ServiceUnit
{
    QString label;
    QStringList programArguments;
    /// In the order they are written.
    QList<std::pair<QString, QString>> environment;
    bool runAtLoad = true;
    bool keepAlive = true;

    /// The unit that runs `daemonBin` "daemon" "start" with the four home variables set to
    /// `dataHome`. Refuses a relative program path and any control character, which no unit
    /// line can carry.
    static std::expected<ServiceUnit, QString>
    forDaemon(const QString &label, const QString &daemonBin, const QString &dataHome);

    /// The unit file's text.
    QString render() const;

    /// One word of a command line as systemd reads it back unchanged: double-quoted, with
    /// backslash, quote, "%" and "$" escaped.
    static QString commandWord(const QString &word);
    /// One `Environment` assignment, double-quoted, with backslash, quote and "%" escaped.
    static QString assignment(const QString &name, const QString &value);

    bool operator==(const ServiceUnit &) const = default;
};

/// The daemon's service label for `environment`: the isolated instance's own label, else the
/// production label.
QString daemonServiceLabel(const DesktopIsolationCore::Environment &environment,
                           const QString &home);

/// `<account home>/.config/systemd/user/<label>.service`, the account home being `HOME` of
/// `environment`, else `home`.
QString serviceUnitPath(const DesktopIsolationCore::Environment &environment, const QString &home,
                        const QString &label);

/// The user's service manager, `systemctl --user`, found on the `PATH` of the environment it is
/// given. Blocking calls with a time limit: for command-line commands only, never the daemon's
/// event loop.
namespace SystemdUser {

/// What one `systemctl --user` run gave.
struct Result
{
    /// The exit status; -1 when it did not start, crashed or ran out of time.
    int status = -1;
    QString output;

    bool ok() const { return status == 0; }
};

Result run(const DesktopIsolationCore::Environment &environment, const QStringList &arguments);

/// True when the user's service manager answers and loads `unitName` from `unitPath`, the file
/// this program wrote: only then is the unit ours to start or stop. Reloads the manager's units
/// first.
bool managesUnit(const DesktopIsolationCore::Environment &environment, const QString &unitName,
                 const QString &unitPath);

} // namespace SystemdUser

} // namespace Daemon
