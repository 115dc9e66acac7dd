/*
 * Finds a usable tmux, an installed agent tool and an agent running in a pane. The tmux search has
 * two stages: a plan computed as plain data from the home folder and environment, and a resolver
 * that walks the plan with a version test passed in by the caller. The pane check likewise takes
 * its process runner as a parameter, and the shorter overloads plug in the real environment, tests
 * and runner. Each child process gets one deadline covering both start and finish. No results are
 * cached, so a repeated search runs its candidates again.
 */
#include "Setup/TmuxDiscovery.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <MacReadinessCore/SafePathProbe.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::TmuxDiscovery {

namespace {

using DesktopIsolationCore::Environment;
using DesktopIsolationCore::joinPath;

bool isExecutableFile(const QString &path)
{
    // The file check comes first because folders commonly carry the execute bit too. Both checks
    // follow links, so a link to an executable passes.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

/// Decodes strict UTF-8; absent for anything else.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error, instead of being held
    // back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QStringList agentCommandNames()
{
    return {u"claude"_s, u"cursor-agent"_s, u"codex"_s, u"gemini"_s, u"gemini-cli"_s};
}

TmuxSearchPlan searchPlan(const QString &home, const std::optional<QString> &resourceTmuxPath,
                          const Environment &environment)
{
    const QString dataHome = DesktopIsolationCore::DataHome::resolve(environment, home);
    TmuxSearchPlan plan;
    plan.managedPath = joinPath(dataHome, u"bin/tmux"_s);
    // The trailing slash limits the later prefix match to this folder's contents:
    // "tools/tmux/3.5/tmux" matches, "tools/tmux-old/tmux" does not.
    plan.toolsPrefix =
        DesktopIsolationCore::resolvingSymlinks(joinPath(dataHome, u"tools/tmux"_s)) + u'/';
    plan.resourceTmuxPath = resourceTmuxPath;
    plan.directories = {u"/opt/homebrew/bin"_s, u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s};
    plan.directories << MacReadinessCore::SafePathProbe::candidateDirectories(home);
    if (const auto path = environment.constFind(u"PATH"_s); path != environment.constEnd())
        plan.directories << path->split(u':', Qt::SkipEmptyParts);
    return plan;
}

// The first candidate that passes wins, not the newest: a 3.2 in "/usr/bin" is chosen over a
// managed 3.5. Order in the plan therefore decides the result.
std::optional<QString> resolveTmuxExecutable(const TmuxSearchPlan &plan,
                                             const VersionTest &meetsMinimumVersion)
{
    for (const QString &directory : plan.directories) {
        const QString candidate = joinPath(directory, u"tmux"_s);
        // PATH may contain the data home's "bin" folder. Without this skip the managed copy would
        // be accepted there at 3.2 instead of 3.4.
        if (candidate == plan.managedPath)
            continue;
        // A link into the managed tools folder is the data-home copy under another name; it
        // only counts through the managed path and its stricter minimum.
        if (DesktopIsolationCore::resolvingSymlinks(candidate).startsWith(plan.toolsPrefix))
            continue;
        if (meetsMinimumVersion(candidate, kSystemMinimumMinor))
            return candidate;
    }
    // Tested ahead of the managed copy but used only when that one fails, so the version test sees
    // both paths whenever a resource path is set.
    const bool resourceUsable =
        plan.resourceTmuxPath && meetsMinimumVersion(*plan.resourceTmuxPath, kManagedMinimumMinor);
    if (meetsMinimumVersion(plan.managedPath, kManagedMinimumMinor))
        return DesktopIsolationCore::resolvingSymlinks(plan.managedPath);
    if (resourceUsable)
        return plan.resourceTmuxPath;
    return std::nullopt;
}

std::optional<QString> resolveTmuxExecutable(const QString &home,
                                             const std::optional<QString> &resourceTmuxPath)
{
    const TmuxSearchPlan plan =
        searchPlan(home, resourceTmuxPath, DesktopIsolationCore::processEnvironment());
    return resolveTmuxExecutable(plan, [](const QString &path, int minimumMinor) {
        return tmuxMeetsMinimumVersion(path, minimumMinor);
    });
}

// For "tmux 3.4a" and a newline, the text after the first five characters splits into "3" and "4a"
// with the newline; the leading digits give minor 4, which meets a minimum of 4 but not 5. Minors
// compare as numbers, so 3.10 counts as later than 3.4. Output such as "tmux next-3.5" fails the
// pattern and is rejected.
bool versionOutputMeets(const QByteArray &output, int minimumMinor)
{
    static const QRegularExpression pattern(uR"(^tmux [0-9]+\.[0-9]+(?:\.[0-9]+)?[a-z]?\s*$)"_s);
    const std::optional<QString> text = decodeUtf8(output);
    if (!text || !pattern.match(*text).hasMatch())
        return false;
    const QStringList pieces = text->mid(5).split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return false;
    bool ok = false;
    const int major = pieces[0].toInt(&ok);
    if (!ok)
        return false;
    qsizetype digits = 0;
    while (digits < pieces[1].size() && pieces[1][digits].isDigit())
        ++digits;
    // The pattern puts no limit on the number of digits, so a value too large for an int ends here
    // as false.
    const int minor = pieces[1].left(digits).toInt(&ok);
    if (digits == 0 || !ok)
        return false;
    // The minimum minor applies to major 3 only: 4.0 passes whatever the minimum, 2.9 never does.
    return major > 3 || (major == 3 && minor >= minimumMinor);
}

bool tmuxMeetsMinimumVersion(const QString &path, int minimumMinor,
                             std::chrono::milliseconds timeout)
{
    if (!isExecutableFile(path))
        return false;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // One budget for both waits: if starting takes 300 ms of 2000, about 1700 remain for
    // finishing.
    const QDeadlineTimer deadline(timeout);
    process.start(path, {u"-V"_s});
    if (!process.waitForStarted(int(deadline.remainingTime())))
        return false;
    if (!process.waitForFinished(int(deadline.remainingTime()))) {
        process.kill();
        // Waits without limit for the killed child to be gone, so the process object is not
        // destroyed while it still runs.
        process.waitForFinished(-1);
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    return versionOutputMeets(process.readAllStandardOutput(), minimumMinor);
}

// An element with id "custom" but a missing, empty or non-string "binary" is passed over and the
// search goes on to the next. A file that fails to parse yields a document that is no object, and
// an "agents" value that is no array reads as an empty list.
std::optional<QString> customAgentBinary(const QString &agentCliJsonPath)
{
    QFile file(agentCliJsonPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    for (const QJsonValue &agent : document.object().value(u"agents"_s).toArray()) {
        const QJsonObject entry = agent.toObject();
        const QJsonValue binary = entry.value(u"binary"_s);
        if (entry.value(u"id"_s) == u"custom"_s && binary.isString() &&
            !binary.toString().isEmpty())
            return binary.toString();
    }
    return std::nullopt;
}

bool hasAgentBinary(const QString &dataHome, const QString &home,
                    const EnvComponentProbe::Tests &tests)
{
    // A configured tool that is not executable does not settle the answer; the known command names
    // are still tried.
    if (const auto custom = customAgentBinary(joinPath(dataHome, u"agent-cli.json"_s));
        custom && tests.isExecutableFile(*custom))
        return true;
    const QStringList names = agentCommandNames();
    return std::ranges::any_of(names, [&](const QString &name) {
        return tests.inCandidateDirs(name, home) || tests.onSearchPath(name, home);
    });
}

bool hasAgentBinary(const QString &home)
{
    return hasAgentBinary(DesktopIsolationCore::VaskelIdentity::resolvedDataHome(), home,
                          EnvComponentProbe::Tests::live());
}

bool panesShowAgent(const QByteArray &listing)
{
    const QStringList names = agentCommandNames();
    // One invalid byte anywhere discards the whole listing, which then reads as no agent.
    const QString text = decodeUtf8(listing).value_or(QString());
    for (const QString &line : text.split(u'\n')) {
        qsizetype begin = 0;
        qsizetype end = line.size();
        while (begin < end && (line[begin] == u' ' || line[begin] == u'\t'))
            ++begin;
        while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
            --end;
        // The match is on the whole name, ignoring case: " Claude" with a trailing tab becomes
        // "claude" and counts, while "claude-helper" does not.
        const QString command = line.mid(begin, end - begin).toLower();
        if (!command.isEmpty() && names.contains(command))
            return true;
    }
    return false;
}

// The exit code is not examined: a child that fails within its time still returns whatever it
// wrote to standard output, possibly nothing. Absent is kept for a failed start or a timeout.
std::optional<QByteArray> runCapturingOutput(const QString &program, const QStringList &arguments,
                                             const Environment &environment,
                                             std::chrono::milliseconds timeout)
{
    const QProcessEnvironment processEnvironment =
        DesktopIsolationCore::toProcessEnvironment(environment);
    QProcess process;
    process.setProcessEnvironment(processEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    // QProcess keeps reading both pipes while it waits, so a chatty child cannot stall.
    const QDeadlineTimer deadline(timeout);
    process.start(program, arguments);
    if (!process.waitForStarted(int(deadline.remainingTime())))
        return std::nullopt;
    if (!process.waitForFinished(int(deadline.remainingTime()))) {
        process.kill();
        process.waitForFinished(-1);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

Environment childEnvironment(const QString &home, const QString &path)
{
    return DesktopIsolationCore::DesktopIsolation::childEnvironment(
        {{u"HOME"_s, home}, {u"PATH"_s, path}});
}

bool hasRunningAgentPane(const QString &tmuxPath, const QString &home, const CommandRunner &run)
{
    const QString path = MacReadinessCore::SafePathProbe::augmentedPath(
        home, DesktopIsolationCore::processEnvironment().value(u"PATH"_s));
    // "-a" covers the panes of all sessions on the server, and the format prints one command name
    // per line, the shape panesShowAgent expects. An absent listing counts as no agent.
    const std::optional<QByteArray> listing =
        run(u"/usr/bin/env"_s,
            {tmuxPath, u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_current_command}"_s},
            childEnvironment(home, path), kListPanesTimeout);
    return listing && panesShowAgent(*listing);
}

bool hasRunningAgentPane(const QString &tmuxPath, const QString &home)
{
    return hasRunningAgentPane(tmuxPath, home, runCapturingOutput);
}

} // namespace VaskelDesktop::TmuxDiscovery
