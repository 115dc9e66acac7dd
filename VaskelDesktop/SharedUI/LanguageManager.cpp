#include "SharedUI/LanguageManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// Every area ships its English texts as one JSON object of key → text under this folder.
constexpr auto kBuiltInEnglish = ":/vaskel/texts/en";

const QHash<QString, QString> &builtInEnglish()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> texts;
        const QDir folder(QString::fromLatin1(kBuiltInEnglish));
        for (const QString &name : folder.entryList({u"*.json"_s}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                texts.insert(it.key(), it.value().toString());
        }
        return texts;
    }();
    return table;
}

} // namespace

LanguageManager::LanguageManager(QObject *parent) : QObject(parent) {}

LanguageManager &LanguageManager::shared()
{
    static LanguageManager manager;
    return manager;
}

QString LanguageManager::localized(const QString &key)
{
    return builtInEnglish().value(key, key);
}

QLocale LanguageManager::locale() const
{
    return QLocale(QLocale::English);
}

} // namespace VaskelDesktop

#include "moc_LanguageManager.cpp"
