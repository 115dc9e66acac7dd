#include "UrlSchemeHandler.h"

#include "DesktopEntryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace HostPlatform {

namespace {

using DesktopEntryText::escapedValue;
using DesktopEntryText::execArgument;
using DesktopEntryText::hasControlCharacter;

constexpr int kXdgMimeTimeoutMs = 10'000;

QByteArray currentText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString xdgMimeProgram(const QProcessEnvironment &environment)
{
    const QStringList path = environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts);
    return path.isEmpty() ? QString() : QStandardPaths::findExecutable(u"xdg-mime"_s, path);
}

} // namespace

UrlSchemeHandler::UrlSchemeHandler(Entry entry, QString dataHome, QProcessEnvironment environment)
    : m_entry(std::move(entry)), m_dataHome(std::move(dataHome)),
      m_environment(std::move(environment))
{}

std::optional<QString> UrlSchemeHandler::entryText(const Entry &entry)
{
    static const QRegularExpression appIdPattern(u"^[A-Za-z0-9_-][A-Za-z0-9._-]*$"_s);
    static const QRegularExpression schemePattern(u"^[a-z][a-z0-9+.-]*$"_s);
    if (!appIdPattern.match(entry.appId).hasMatch() ||
        !schemePattern.match(entry.scheme).hasMatch())
        return std::nullopt;
    if (entry.name.isEmpty() || hasControlCharacter(entry.name) ||
        hasControlCharacter(entry.comment))
        return std::nullopt;
    if (!QDir::isAbsolutePath(entry.program) || hasControlCharacter(entry.program))
        return std::nullopt;
    QString text = u"[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=%1\n"_s.arg(escapedValue(entry.name));
    if (!entry.comment.isEmpty())
        text += u"Comment=%1\n"_s.arg(escapedValue(entry.comment));
    // %u: the desktop passes the link as the one argument.
    text += u"Exec=%1 %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/%2;\n"
            "StartupNotify=true\n"_s.arg(escapedValue(execArgument(entry.program)), entry.scheme);
    return text;
}

QString UrlSchemeHandler::filePath() const
{
    return QDir(m_dataHome).filePath(u"applications/"_s + m_entry.appId + u".desktop"_s);
}

UrlSchemeHandler::Outcome UrlSchemeHandler::install() const
{
    Outcome outcome;
    outcome.filePath = filePath();
    const std::optional<QString> text = entryText(m_entry);
    if (!text || !QDir::isAbsolutePath(m_dataHome)) {
        outcome.failure = u"the link handler entry cannot be written safely"_s;
        return outcome;
    }
    const QByteArray bytes = text->toUtf8();
    if (currentText(outcome.filePath) != bytes) {
        QSaveFile file(outcome.filePath);
        if (!QDir().mkpath(QFileInfo(outcome.filePath).absolutePath()) ||
            !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            outcome.failure =
                u"%1 could not be written (%2)"_s.arg(outcome.filePath, file.errorString());
            return outcome;
        }
        outcome.written = true;
    }

    const QString xdgMime = xdgMimeProgram(m_environment);
    if (xdgMime.isEmpty())
        return outcome;
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProgram(xdgMime);
    process.setArguments(
        {u"default"_s, m_entry.appId + u".desktop"_s, u"x-scheme-handler/"_s + m_entry.scheme});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForFinished(kXdgMimeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        outcome.failure = u"xdg-mime did not finish"_s;
        return outcome;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        outcome.failure = u"xdg-mime failed (%1): %2"_s.arg(process.exitCode())
                              .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return outcome;
    }
    outcome.registered = true;
    return outcome;
}

} // namespace HostPlatform
