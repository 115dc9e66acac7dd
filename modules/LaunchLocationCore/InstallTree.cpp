/*
 * Builds paths inside a tree by text alone and reads its build number from the version file's
 * first line. buildNumber hands that line to buildNumberOfVersionLine, which cuts out the
 * bracketed part for decimalBuildNumber; a failure at any stage comes back as an absent value.
 */
#include "InstallTree.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace LaunchLocationCore::InstallTree {

QString treeOfExecutableFolder(const QString &executableFolder)
{
    return QDir::cleanPath(executableFolder + u"/.."_s);
}

QString executablePath(const QString &tree)
{
    return tree + u'/' + kExecutable;
}

std::optional<qint64> decimalBuildNumber(const QString &text)
{
    const qsizetype digitsFrom = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    // toLongLong skips surrounding whitespace, so " 17" would pass without this check.
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<qint64> buildNumberOfVersionLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    const qsizetype open = trimmed.lastIndexOf(u" ("_s);
    if (open < 0 || !trimmed.endsWith(u')'))
        return std::nullopt;
    // For "0.1.0 (12)", open is 5, from is 7 and the length is 10 - 1 - 7 = 2, giving "12".
    const qsizetype from = open + 2;
    return decimalBuildNumber(trimmed.mid(from, trimmed.size() - 1 - from));
}

std::optional<qint64> buildNumber(const QString &tree)
{
    QFile file(tree + u'/' + kVersionFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return buildNumberOfVersionLine(QString::fromUtf8(file.readLine()));
}

} // namespace LaunchLocationCore::InstallTree
