#include "SafePathProbe.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/Environment.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace MacReadinessCore::SafePathProbe {

namespace {

const auto kWhichProgram = u"/usr/bin/which"_s;
const auto kShellProgram = u"/bin/sh"_s;

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QProcessEnvironment whichEnvironment(const QString &home)
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    const auto environment =
        Isolation::childEnvironment(DesktopIsolationCore::processEnvironment());
    QProcessEnvironment result = DesktopIsolationCore::toProcessEnvironment(environment);
    result.insert(u"PATH"_s, augmentedPath(home, result.value(u"PATH"_s)));
    return result;
}

} // namespace

QStringList candidateDirectories(const QString &home)
{
    using DesktopIsolationCore::joinPath;
    QStringList result;
    for (const QString &folder :
         {u".local/bin"_s, u"bin"_s, u".npm-global/bin"_s, u".bun/bin"_s, u".cargo/bin"_s,
          u".local/share/mise/shims"_s, u".asdf/shims"_s, u".fnm/current/bin"_s})
        result << joinPath(home, folder);
    const QDir nodeVersions(joinPath(home, u".nvm/versions/node"_s));
    for (const QString &version :
         nodeVersions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        result << joinPath(nodeVersions.filePath(version), u"bin"_s);
    result << u"/home/linuxbrew/.linuxbrew/bin"_s << joinPath(home, u".linuxbrew/bin"_s)
           << u"/usr/local/bin"_s << u"/usr/bin"_s << u"/bin"_s;
    return result;
}

QString augmentedPath(const QString &home, const QString &inherited)
{
    QStringList path;
    if (!inherited.isEmpty())
        path << inherited;
    path << candidateDirectories(home);
    return path.join(u':');
}

bool existsInCandidateDirs(const QString &name, const QString &home)
{
    if (name.startsWith(u'/'))
        return isExecutableFile(name);
    const QStringList folders = candidateDirectories(home);
    return std::ranges::any_of(folders, [&](const QString &folder) {
        return isExecutableFile(DesktopIsolationCore::joinPath(folder, name));
    });
}

bool onPathViaWhich(const QString &name, const QString &home, std::chrono::milliseconds timeout)
{
    const QProcessEnvironment environment = whichEnvironment(home);
    if (QFileInfo::exists(kWhichProgram))
        return detail::exitsWithSuccess(kWhichProgram, {name}, environment, timeout);
    // The name goes in as a positional parameter, never as script text.
    return detail::exitsWithSuccess(
        kShellProgram, {u"-c"_s, u"command -v -- \"$1\""_s, u"sh"_s, name}, environment, timeout);
}

bool detail::exitsWithSuccess(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment,
                              std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool ended = process.waitForStarted(int(deadline.remainingTime())) &&
                       process.waitForFinished(int(deadline.remainingTime()));
    if (!ended) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace MacReadinessCore::SafePathProbe
