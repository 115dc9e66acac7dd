#include "CrewGit.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

QString GitResult::errorText() const
{
    const QString text = errorOutput.trimmed().isEmpty() ? output.trimmed() : errorOutput.trimmed();
    if (!text.isEmpty())
        return text;
    return exitCode < 0 ? u"git did not run"_s : u"git failed with exit code %1"_s.arg(exitCode);
}

namespace CrewGit {

namespace {

constexpr qsizetype kMaxSlugLength = 64;

QString gitProgram(const QProcessEnvironment &environment)
{
    const QStringList path =
        environment.value(u"PATH"_s).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return QStandardPaths::findExecutable(u"git"_s, path);
}

} // namespace

QCoro::Task<GitResult> run(QProcessEnvironment environment, QString folder, QStringList arguments)
{
    GitResult result;
    const QString program = gitProgram(environment);
    if (program.isEmpty()) {
        result.errorOutput = u"git is not installed: no \"git\" on PATH"_s;
        co_return result;
    }
    // git must not stop to ask for anything.
    environment.insert(u"GIT_TERMINAL_PROMPT"_s, u"0"_s);
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(QStringList{u"-C"_s, folder} + arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    auto awaitable = qCoro(*process);
    const QCoro::Task<bool> starting = awaitable.start(QIODevice::ReadOnly, kTimeout);
    if (!(co_await starting)) {
        result.errorOutput = u"cannot run git: "_s + process->errorString();
        co_return result;
    }
    const QCoro::Task<bool> finishing = awaitable.waitForFinished(kTimeout);
    if (!(co_await finishing)) {
        process->kill();
        const QCoro::Task<bool> killing = awaitable.waitForFinished(1s);
        co_await killing;
        result.errorOutput = u"git did not answer in time"_s;
        co_return result;
    }
    result.output = QString::fromUtf8(process->readAllStandardOutput());
    result.errorOutput = QString::fromUtf8(process->readAllStandardError());
    if (process->exitStatus() == QProcess::NormalExit)
        result.exitCode = process->exitCode();
    co_return result;
}

std::optional<QString> normalizedBranchSlug(const QString &typed)
{
    QString slug = typed.trimmed();
    if (slug.startsWith(QLatin1StringView(kBranchPrefix)))
        slug = slug.mid(5);
    if (slug.isEmpty() || slug.size() > kMaxSlugLength)
        return std::nullopt;
    for (const QChar c : std::as_const(slug)) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!allowed)
            return std::nullopt;
    }
    const QChar first = slug.front();
    if (first == u'.' || first == u'_' || first == u'-')
        return std::nullopt;
    if (slug.endsWith(u'.') || slug.endsWith(u".lock"_s) || slug.contains(u".."_s))
        return std::nullopt;
    return slug;
}

} // namespace CrewGit

} // namespace Daemon
