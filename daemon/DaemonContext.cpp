/*
 * Gathers, when a daemon starts, what its other parts read later. The build values come from
 * constants compiled in; the paths and the control token are both derived from the one environment
 * passed in, so they agree with each other. The start time, process id and session id are taken
 * fresh on each call, so a second call would describe another run.
 */
#include "DaemonContext.h"

#include <BuildIdentityValues.h>

#include <QCoreApplication>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace Daemon {

DaemonBuild DaemonBuild::current()
{
    DaemonBuild build;
    build.version = QString::fromUtf8(VASKEL_VALUE_MARKETING_VERSION);
    build.buildSha = QString::fromUtf8(VASKEL_VALUE_BUILD_SHA);
    bool counted = false;
    const qint64 commits = QString::fromUtf8(VASKEL_VALUE_BUILD_NUMBER).toLongLong(&counted);
    // Text that is not a whole number leaves `commits` absent, so an unknown count is not mistaken
    // for 0.
    if (counted)
        build.commits = commits;
    // The commit time is written in the build machine's local time, without a zone.
    build.builtAt =
        QDateTime::fromString(QString::fromUtf8(VASKEL_VALUE_BUILD_TIME), u"yyyy-MM-dd HH:mm"_s);
    return build;
}

DaemonContext DaemonContext::create(const DesktopIsolationCore::Environment &environment,
                                    const QString &home)
{
    DaemonContext context;
    context.environment = environment;
    context.paths = DaemonPaths::resolve(environment, home);
    context.controlToken = configuredControlToken(environment);
    context.startedAt = QDateTime::currentDateTimeUtc();
    context.build = DaemonBuild::current();
    context.pid = QCoreApplication::applicationPid();
    context.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return context;
}

std::optional<QString> configuredControlToken(const DesktopIsolationCore::Environment &environment)
{
    const QString token = environment.value(u"CONTROL_TOKEN"_s);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

} // namespace Daemon
