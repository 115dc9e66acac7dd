/*
 * Serves the module's texts from Qt translation files, one file per language. `find` fixes a
 * bundle's folder and language list; a lookup then picks a language from that list, loads its file
 * on first use and falls back step by step when a text is absent. The loaded translators are the
 * only state that changes afterwards, and the mutex stored beside them guards it.
 */
#include "BrivaneUICopy.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

namespace {

constexpr auto kFilePrefix = "brivaneui_";
constexpr auto kFileSuffix = ".qm";

QStringList localizationsIn(const QString &folder)
{
    QStringList found;
    const QString prefix = QLatin1StringView(kFilePrefix);
    const QString suffix = QLatin1StringView(kFileSuffix);
    const auto files = QDir(folder).entryList({prefix + u'*' + suffix}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        // For "brivaneui_zh_Hans.qm" the 20 characters less 10 of prefix and 3 of suffix leave the
        // 7 of "zh_Hans". A file named "brivaneui_.qm" leaves nothing and is skipped.
        const QString language = file.sliced(prefix.size(), file.size() - prefix.size() - suffix.size());
        if (!language.isEmpty())
            found.append(language);
    }
    return found;
}

} // namespace

struct CopyBundle::Tables
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<QTranslator>> loaded;
};

CopyBundle::CopyBundle(QString folder, QStringList localizations)
    : m_folder(std::move(folder))
    , m_localizations(std::move(localizations))
    , m_tables(std::make_unique<Tables>())
{
}

// Defined here because `Tables` is incomplete in the header, and the `unique_ptr` needs the full
// type to delete it.
CopyBundle::~CopyBundle() = default;

std::shared_ptr<const CopyBundle> CopyBundle::find(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (!QDir(candidate).exists())
            continue;
        QStringList languages = localizationsIn(candidate);
        // `make_shared` could not reach the private constructor, hence the plain `new`.
        if (!languages.isEmpty())
            return std::shared_ptr<const CopyBundle>(new CopyBundle(candidate, std::move(languages)));
    }
    return nullptr;
}

std::shared_ptr<const CopyBundle> CopyBundle::shared()
{
    // A null result is kept too, so a bundle missing at the first call stays missing for the whole
    // process.
    static const std::shared_ptr<const CopyBundle> bundle =
        find({QLatin1StringView(BrivaneUICopy::kResourceFolder)});
    return bundle;
}

std::optional<QString> CopyBundle::text(const QString &language, const QString &table,
                                        const QString &key) const
{
    if (!m_localizations.contains(language))
        return std::nullopt;
    std::shared_ptr<QTranslator> translator;
    {
        // Held during the load as well, so two threads asking for the same new language do not
        // both read the file.
        QMutexLocker lock(&m_tables->mutex);
        // A reference into the hash, valid only under the lock, since another insertion may move
        // the entries. A failed load leaves the slot null, and the next call tries again.
        auto &slot = m_tables->loaded[language];
        if (!slot) {
            slot = std::make_shared<QTranslator>();
            if (!slot->load(QLatin1StringView(kFilePrefix) + language, m_folder))
                slot.reset();
        }
        translator = slot;
    }
    if (!translator)
        return std::nullopt;
    // The table name serves as the translation context. An empty result counts as missing, so a
    // text translated as "" cannot be told from an absent one.
    const QString found = translator->translate(table.toUtf8().constData(), key.toUtf8().constData());
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

namespace BrivaneUICopy {

QString preferredLocalization(const QStringList &localizations, const QLocale &locale)
{
    // From the most specific name to the bare language ("zh_CN", then "zh_Hans", then "zh");
    // the first one the bundle carries wins.
    QStringList names;
    // Qt writes these names with hyphens ("zh-Hans-CN"), the table files with underscores.
    for (QString name : locale.uiLanguages())
        names.append(name.replace(u'-', u'_'));
    const QString language = QLocale::languageToCode(locale.language());
    names.append(language + u'_' + QLocale::scriptToCode(locale.script()));
    names.append(language);
    for (const QString &name : std::as_const(names)) {
        if (localizations.contains(name))
            return name;
    }
    return u"en"_s;
}

QString text(const CopyBundle *bundle, const QString &key, const QString &table,
             const std::optional<QString> &defaultValue, const QLocale &locale)
{
    if (!bundle)
        return defaultValue.value_or(key);
    const QString language = preferredLocalization(bundle->localizations(), locale);
    if (const auto found = bundle->text(language, table, key))
        return *found;
    // The default goes before English: a French table without the key yields the default, and
    // English is only asked when there is none.
    if (defaultValue)
        return *defaultValue;
    return bundle->text(u"en"_s, table, key).value_or(key);
}

QString text(const QString &key, const QString &table, const std::optional<QString> &defaultValue,
             const QLocale &locale)
{
    return text(CopyBundle::shared().get(), key, table, defaultValue, locale);
}

} // namespace BrivaneUICopy

} // namespace BrivaneUI
