#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

/// The bytes of the file at `path`; empty when it is missing or unreadable.
inline QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TestSupport
