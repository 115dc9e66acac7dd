#include "Activity/DiagnosticsSettingsFile.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace VaskelDesktop::DiagnosticsSettingsFile {

QString path(const QString &home)
{
    return DesktopIsolationCore::joinPath(home, QLatin1String(kFileName));
}

bool readChoice(const QString &home, const QString &key)
{
    QFile file(path(home));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return true;
    const QJsonValue value = document.object().value(key);
    if (value.isBool())
        return value.toBool();
    // Only the numbers 0 and 1 stand for a Boolean; every other value falls back to on.
    return !(value.isDouble() && value.toDouble() == 0.0);
}

} // namespace VaskelDesktop::DiagnosticsSettingsFile
