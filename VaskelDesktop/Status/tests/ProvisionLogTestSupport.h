#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace ProvisionLogTestSupport {

/// The entries of the provisioning log at `path`, each without its time stamp and elapsed time;
/// empty when the log cannot be read.
inline QStringList logEntries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        entries << line.section(u' ', 1).section(QStringLiteral(" elapsedMs="), 0, 0);
    return entries;
}

} // namespace ProvisionLogTestSupport
