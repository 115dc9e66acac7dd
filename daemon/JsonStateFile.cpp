#include "JsonStateFile.h"

#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace Daemon::JsonStateFile {

std::optional<QJsonObject> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> write(const QString &path, const QJsonObject &object)
{
    if (const auto refused =
            DesktopIsolationCore::ensurePrivateDirectory(QFileInfo(path).absolutePath()))
        return refused;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return u"cannot write "_s + path + u": "_s + file.errorString();
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit())
        return u"cannot write "_s + path + u": "_s + file.errorString();
    return std::nullopt;
}

} // namespace Daemon::JsonStateFile
