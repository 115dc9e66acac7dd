/*
 * Decides whether service-manager calls, host-changing actions and command-line tool commands may
 * run, and runs the permitted service-manager calls. Decisions start from the context: without one
 * everything passes, with one the request is checked, chiefly against the instance's own scoped
 * label. runLaunchctl() asks launchctlVerdict() first, hands an allowed call to the replaceable
 * spawner or to defaultSpawn(), and records a refused one in a bounded list guarded by
 * detail::lock(). permitsDaemonCommand() maps tool arguments to a HostAction and leaves the answer
 * to permits().
 */
#include "DesktopIsolationGates.h"

#include "DesktopIsolationLock.h"
#include "Environment.h"

#include <HostPlatform/ServiceControl.h>

#include <atomic>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore::DesktopIsolation {

namespace {

std::atomic<bool> g_usePreviousProductionDaemon{false};

// Callers hold detail::lock() for as long as they use the returned reference.
QStringList &refusals()
{
    static QStringList list;
    return list;
}

LaunchctlSpawner &spawner()
{
    static LaunchctlSpawner value;
    return value;
}

/// Whether the context names a service of its own: a scoped label, so a unit file in its
/// private account home serving its own data home.
bool ownsScopedService(const Context &context)
{
    return context.launchLabel && context.launchLabel->startsWith(QLatin1String(testLabelPrefix));
}

LaunchctlResult defaultSpawn(const QStringList &arguments, bool captureOutput)
{
    namespace ServiceControl = HostPlatform::ServiceControl;
    // The user's service manager is shared by every copy on the account; an isolated instance
    // keeps its daemon a supervised child recorded in its own data home instead.
    const auto result = [&] {
        if (const auto ctx = current())
            return ServiceControl::SupervisedChildren(ctx->launchAgentsDirectory())
                .run(arguments, captureOutput);
        return ServiceControl::run(arguments, captureOutput);
    }();
    return {result.status, result.output};
}

void writeStderr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

} // namespace

QStringList productionLabels()
{
    // namesProductionLabel() matches against this list, so a label added here is also refused to
    // isolated instances. unavailableLaunchLabel stays out of it, being the placeholder for an
    // isolated instance without a label.
    return {QString::fromLatin1(productionLaunchLabel), QString::fromLatin1(previousLaunchLabel),
            QString::fromLatin1(legacyVaskelLaunchLabel), QString::fromLatin1(legacyLaunchLabel)};
}

QString rawValue(HostAction action)
{
    switch (action) {
    case HostAction::appUpdateInstall:
        return QStringLiteral("appUpdateInstall");
    case HostAction::uninstall:
        return QStringLiteral("uninstall");
    case HostAction::loginItem:
        return QStringLiteral("loginItem");
    case HostAction::skillInstall:
        return QStringLiteral("skillInstall");
    case HostAction::packageInstall:
        return QStringLiteral("packageInstall");
    case HostAction::systemNotification:
        return QStringLiteral("systemNotification");
    case HostAction::daemonServiceInstall:
        return QStringLiteral("daemonServiceInstall");
    }
    return {};
}

QList<HostAction> allHostActions()
{
    // Kept by hand: a new enumerator must be added both here and in rawValue().
    return {HostAction::appUpdateInstall,    HostAction::uninstall,
            HostAction::loginItem,           HostAction::skillInstall,
            HostAction::packageInstall,      HostAction::systemNotification,
            HostAction::daemonServiceInstall};
}

QString launchLabel()
{
    // An isolated instance without a label gets the unavailable one and never reaches the
    // production labels below.
    if (const auto ctx = current())
        return ctx->launchLabel.value_or(QString::fromLatin1(unavailableLaunchLabel));
    // A scoped label for a custom data home wins over the previous-daemon switch, which matters
    // only when neither a context nor such a label applies.
    if (auto scoped = customHomeLaunchLabel(processEnvironment(), platformHomeDirectory()))
        return *std::move(scoped);
    return QString::fromLatin1(usePreviousProductionDaemon() ? previousLaunchLabel
                                                             : productionLaunchLabel);
}

QString daemonPlistPath(const QString &appHome)
{
    // appHome is ignored when isolated. Otherwise /home/u with the production label gives
    // /home/u/.config/systemd/user/dev.nelvar.daemon.service.
    if (const auto ctx = current())
        return ctx->daemonPlistPath();
    return joinPath(appHome, u".config/systemd/user/"_s + launchLabel() + u".service"_s);
}

bool namesProductionLabel(const QString &labelOrTarget)
{
    // gui/1000/dev.nelvar.daemon splits into three parts and the last one matches. That part is
    // compared whole, so a path ending in dev.nelvar.daemon.service does not match. Input without
    // parts, such as an empty string, is compared as it stands.
    const QStringList parts = labelOrTarget.split(u'/', Qt::SkipEmptyParts);
    const QString last = parts.isEmpty() ? labelOrTarget : parts.last();
    return productionLabels().contains(last);
}

// Runs nothing and takes the uid as a parameter, so the verdict depends on the arguments alone.
// The production-label scan covers each argument before the verb is looked at, so no later branch
// can allow a call that names one of those labels.
LaunchctlVerdict launchctlVerdict(const QStringList &arguments,
                                  const std::optional<Context> &context, uint uid)
{
    if (!context)
        return LaunchctlVerdict::allow();
    if (arguments.isEmpty())
        return LaunchctlVerdict::refuse(QStringLiteral("no subcommand"));
    for (const QString &argument : arguments) {
        if (namesProductionLabel(argument))
            return LaunchctlVerdict::refuse(u"names the production launchd job ("_s + argument +
                                            u')');
    }
    const QString verb = arguments.first();
    // Handled before the scoped-label check because a bare list addresses no label.
    if (verb == u"list"_s) {
        return arguments.size() == 1 ? LaunchctlVerdict::allow()
                                     : LaunchctlVerdict::refuse(
                                           QStringLiteral("list takes no label in isolated mode"));
    }
    // Past this point launchLabel holds a value, which the dereference below relies on.
    if (!ownsScopedService(*context)) {
        return LaunchctlVerdict::refuse(u"no isolated launchd label can be derived for home "_s +
                                        context->vaskelHome);
    }
    const QString target = u"gui/"_s + QString::number(uid) + u'/' + *context->launchLabel;
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Options are left out of the comparison: kickstart -k with the own target leaves one
        // positional argument and passes, while a second target makes the lists differ and is
        // refused.
        if (!arguments[i].startsWith(u'-'))
            positional << arguments[i];
    }
    if (verb == u"print"_s || verb == u"bootout"_s || verb == u"kickstart"_s) {
        return positional == QStringList{target}
                   ? LaunchctlVerdict::allow()
                   : LaunchctlVerdict::refuse(verb + u" may only address "_s + target);
    }
    if (verb == u"bootstrap"_s) {
        // Its own unit, in its own account home, is the one service it may load.
        const QStringList own{u"gui/"_s + QString::number(uid), context->daemonPlistPath()};
        return positional == own ? LaunchctlVerdict::allow()
                                 : LaunchctlVerdict::refuse(QStringLiteral(
                                       "an isolated instance loads no launchd job but its own"));
    }
    return LaunchctlVerdict::refuse(u"subcommand "_s + verb +
                                    u" is not permitted in isolated mode"_s);
}

LaunchctlResult runLaunchctl(const QStringList &arguments, bool captureOutput)
{
    // current() is evaluated here, before detail::lock() is taken, because that lock must not be
    // held around it.
    const LaunchctlVerdict verdict = launchctlVerdict(arguments, current(), ::getuid());
    if (!verdict.allowed) {
        const QString message = u"launchctl "_s + arguments.join(u' ') +
                                u" REFUSED in isolated mode: "_s + verdict.reason;
        {
            std::lock_guard guard(detail::lock());
            refusals() << message;
            // The oldest entries go first: the 201st refusal pushes out the first.
            while (refusals().size() > maxLaunchctlRefusals)
                refusals().removeFirst();
        }
        writeStderr(u"[desktop-isolation] "_s + message + u'\n');
        return {refusedStatus, {}};
    }
    // A copy, so that replacing the spawner from inside the running call does not destroy the
    // function being executed.
    const LaunchctlSpawner run = spawner();
    return run ? run(arguments, captureOutput) : defaultSpawn(arguments, captureOutput);
}

QStringList launchctlRefusals()
{
    std::lock_guard guard(detail::lock());
    return refusals();
}

void resetLaunchctlRefusalsForTesting()
{
    std::lock_guard guard(detail::lock());
    refusals().clear();
}

void setLaunchctlSpawner(LaunchctlSpawner value)
{
    spawner() = std::move(value);
}

bool permits(HostAction action)
{
    const auto ctx = current();
    if (!ctx)
        return true;
    // The daemon service of an isolated instance with a scoped label is its own: its unit lives
    // in the private account home and serves the private data home.
    if (action == HostAction::daemonServiceInstall && ownsScopedService(*ctx))
        return true;
    writeStderr(u"[desktop-isolation] host action "_s + rawValue(action) +
                u" REFUSED in isolated mode\n"_s);
    return false;
}

bool permitsDaemonCommand(const QStringList &arguments)
{
    if (arguments.isEmpty() || !isIsolated())
        return true;
    const QString first = arguments.first();
    if (first == u"update"_s)
        return permits(HostAction::appUpdateInstall);
    // Uninstall counts as the host action only with --execute; without it the command passes.
    if (first == u"uninstall"_s)
        return arguments.contains(u"--execute"_s) ? permits(HostAction::uninstall) : true;
    if (first == u"daemon"_s) {
        // value(1) is an empty string when daemon stands alone, so that command passes like the
        // subcommands not named here.
        const QString second = arguments.value(1);
        if (second == u"install-service"_s || second == u"restart-transaction"_s)
            return permits(HostAction::daemonServiceInstall);
    }
    return true;
}

bool usePreviousProductionDaemon()
{
    return g_usePreviousProductionDaemon.load();
}

void setUsePreviousProductionDaemon(bool on)
{
    g_usePreviousProductionDaemon.store(on);
}

} // namespace DesktopIsolationCore::DesktopIsolation
