/*
 * Builds the daemon's systemd user unit, names it, places its file and stops whatever keeps the
 * daemon running. The label, the unit path and the data home are all worked out from the same
 * environment and fallback home, so callers should pass the same pair throughout. Stopping asks
 * systemctl first whether it loaded this very unit file, and turns to supervisors only when it did
 * not. Apart from one constant list of names no state is kept here: each answer is computed anew
 * from the environment, the disk and the service manager.
 */
#include "ServiceUnit.h"

#include "DaemonContext.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

// Covers U+0000 to U+001F and U+007F, so a tab or a newline counts and a space (U+0020) does not.
// Unit files are read line by line: a newline inside a path would end its line early.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString accountHome(const DesktopIsolationCore::Environment &environment, const QString &home)
{
    return environment.value(u"HOME"_s, home);
}

/// Ends the supervisor of the unit file at `unitPath`; whether one ran, or what failed.
std::expected<bool, QString> stopSupervisor(const DesktopIsolationCore::Environment &environment,
                                            const QString &unitPath)
{
    const QFileInfo unit(unitPath);
    // ".service" is eight characters, so "x.service" gives the label "x"; the path must therefore
    // end in that suffix.
    const QString label = unit.fileName().chopped(8);
    // The folder is taken from the unit itself, not from this account's home, so a unit installed
    // from another account home is looked up where it lives.
    const HostPlatform::ServiceControl::SupervisedChildren children(
        unit.absolutePath(), DesktopIsolationCore::toProcessEnvironment(environment));
    // No running supervisor is an answer, not a failure, so the caller can go on to its next unit.
    if (!children.isSupervising(label))
        return false;
    if (!children.stop(label).ok())
        return std::unexpected(u"the supervisor of "_s + unit.fileName() + u" did not stop"_s);
    return true;
}

} // namespace

const QStringList &daemonHomeVariables()
{
    static const QStringList names{u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s,
                                   u"PLIMSOR_HOME"_s};
    return names;
}

std::expected<ServiceUnit, QString>
daemonServiceUnit(const QString &label, const QString &daemonBin, const QString &dataHome)
{
    // The service manager does not start programs in the caller's working directory, so a relative
    // path would name another file or none.
    if (!QDir::isAbsolutePath(daemonBin))
        return std::unexpected(u"the daemon path must be absolute: "_s + daemonBin);
    for (const QString &text : {label, daemonBin, dataHome}) {
        if (hasControlCharacter(text))
            return std::unexpected(u"a service unit cannot hold a control character"_s);
    }
    ServiceUnit unit;
    unit.label = label;
    unit.programArguments = {daemonBin, u"daemon"_s, u"start"_s};
    for (const QString &name : daemonHomeVariables())
        unit.environment.append({name, dataHome});
    return unit;
}

QString daemonUnitText(const ServiceUnit &unit)
{
    return unit.unitText(QString(BrivaneCore::BrandKit::displayName) + u" daemon"_s);
}

QString daemonServiceLabel(const DesktopIsolationCore::Environment &environment,
                           const QString &home)
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    const auto context = Isolation::context(environment, accountHome(environment, home),
                                            Isolation::passwdHomeDirectory());
    // An isolated instance without a label of its own gets the unavailable label. It must not fall
    // through to the production label below, which would point its commands at the account's own
    // service.
    if (context)
        return context->launchLabel.value_or(
            QString::fromLatin1(Isolation::unavailableLaunchLabel));
    return Isolation::customHomeLaunchLabel(environment, home)
        .value_or(QString::fromLatin1(Isolation::productionLaunchLabel));
}

QString serviceUnitPath(const DesktopIsolationCore::Environment &environment, const QString &home,
                        const QString &label)
{
    // HOME "/home/u" and label "x" give "/home/u/.config/systemd/user/x.service"; XDG_CONFIG_HOME
    // is not consulted.
    return DesktopIsolationCore::joinPath(accountHome(environment, home),
                                          u".config/systemd/user/"_s + label + u".service"_s);
}

QString serviceTarget(const QString &label)
{
    // User id 1000 and label "x" give "gui/1000/x".
    return u"gui/"_s + QString::number(::getuid()) + u'/' + label;
}

std::expected<bool, QString> stopDaemonService(const DesktopIsolationCore::Environment &environment,
                                               const QString &home)
{
    const QString label = daemonServiceLabel(environment, home);
    const QString unitPath = serviceUnitPath(environment, home, label);
    const QString unitName = label + u".service"_s;
    // The file test comes first, so without a unit file the manager is neither reloaded nor
    // queried.
    if (QFileInfo::exists(unitPath) && SystemdUser::managesUnit(environment, unitName, unitPath)) {
        const SystemdUser::Result stopped = SystemdUser::run(environment, {u"stop"_s, unitName});
        // A unit the manager holds settles the call either way: a failed stop is reported, and no
        // supervisor is tried in its place.
        if (!stopped.ok())
            return std::unexpected(u"systemctl --user could not stop "_s + unitName + u" (exit "_s +
                                   QString::number(stopped.status) + u')');
        return true;
    }
    // A supervisor installed from another account home, under another label, runs this data
    // home's daemon too: it is found by what it records in the data home.
    const QString recorded = HostPlatform::ServiceControl::supervisedUnitOfDataHome(
        DaemonPaths::resolve(environment, home).dataHome);
    bool stoppedAny = false;
    // A missing unit file becomes an empty path and is skipped like an empty record, so none, one
    // or both units are tried.
    for (const QString &unit : {QFileInfo::exists(unitPath) ? unitPath : QString(), recorded}) {
        if (unit.isEmpty())
            continue;
        const auto stopped = stopSupervisor(environment, unit);
        // The first failure ends the loop; a supervisor stopped in an earlier pass stays stopped
        // although the call reports an error.
        if (!stopped)
            return stopped;
        // Results are combined, not overwritten: when both paths name the same file, the second
        // pass may find nothing left to stop.
        stoppedAny = stoppedAny || *stopped;
    }
    return stoppedAny;
}

namespace SystemdUser {

Result run(const DesktopIsolationCore::Environment &environment, const QStringList &arguments)
{
    return HostPlatform::ServiceControl::runSystemctl(
        arguments, true, DesktopIsolationCore::toProcessEnvironment(environment));
}

bool managesUnit(const DesktopIsolationCore::Environment &environment, const QString &unitName,
                 const QString &unitPath)
{
    // The user's manager is shared by every copy on the account: an isolated instance's daemon
    // stays with its own supervisor.
    if (environment.value(QString::fromLatin1(DesktopIsolationCore::DesktopIsolation::flagKey)) ==
        u"1"_s)
        return false;
    // Without the reload the manager could answer from a unit file it read before the latest
    // change. A failure here, also when systemctl could not start, counts as "not managed" and
    // leaves the caller to the supervisors.
    if (!run(environment, {u"daemon-reload"_s}).ok())
        return false;
    // `--value` prints the bare path without "FragmentPath=" before it; the line end is trimmed
    // below.
    const Result shown =
        run(environment, {u"show"_s, u"--property=FragmentPath"_s, u"--value"_s, unitName});
    if (!shown.ok())
        return false;
    const QString fragment = shown.output.trimmed();
    // `show` can succeed for a unit that has no file, and then prints an empty path. Links are
    // resolved on both sides because a home reached through a symbolic link would otherwise make
    // one file look like two.
    return !fragment.isEmpty() && DesktopIsolationCore::resolvingSymlinks(fragment) ==
                                      DesktopIsolationCore::resolvingSymlinks(unitPath);
}

} // namespace SystemdUser

} // namespace Daemon
