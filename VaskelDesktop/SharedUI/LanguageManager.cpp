/*
 * Looks up interface texts by key in the chosen language and signals when that choice is set. The
 * selected language, kept in the defaults when persistence is on, leads to an effective one, with
 * System resolved from the preferred-language list. text tries the effective language's table,
 * then its copy entries, then English in the same order, and at last returns the key. translator
 * loads each table on first use and caches it, and installTranslators gives the same objects to
 * the application for Qt's own lookups.
 */
#include "SharedUI/LanguageManager.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kPreferenceKey = "appLanguage";
constexpr auto kTranslationsFolder = ":/vaskel/i18n";

/// The supported code a preferred-language entry maps to, among `supported`; empty for none.
QString matchedCode(const QString &entry, const QStringList &supported)
{
    // QLocale fills in the usual script for a region, so zh-TW counts as Traditional Chinese and
    // zh-CN as Simplified.
    const QLocale locale(entry);
    QString code;
    switch (locale.language()) {
    case QLocale::Chinese:
        code = locale.script() == QLocale::TraditionalHanScript ? u"zh-Hant"_s : u"zh-Hans"_s;
        break;
    case QLocale::English: code = u"en"_s; break;
    case QLocale::Japanese: code = u"ja"_s; break;
    case QLocale::Korean: code = u"ko"_s; break;
    case QLocale::German: code = u"de"_s; break;
    default: break;
    }
    // A code that is not on offer comes back empty, and firstMatch moves on. Where zh-Hant is not
    // offered, a Traditional Chinese entry is passed over and does not turn into Simplified.
    return supported.contains(code) ? code : QString();
}

// The order of `preferred` decides, not that of `supported`: fr, ja, en gives ja, because French
// maps to no code.
QString firstMatch(const QStringList &preferred, const QStringList &supported)
{
    for (const QString &entry : preferred) {
        const QString code = matchedCode(entry, supported);
        if (!code.isEmpty())
            return code;
    }
    return {};
}

/// File names use an underscore where the code has a hyphen: vaskel_zh_Hans.qm.
QString fileCode(const QString &code)
{
    return QString(code).replace(u'-', u'_');
}

} // namespace

namespace AppLanguages {

QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::System: return u"system"_s;
    case AppLanguage::English: return u"en"_s;
    case AppLanguage::ChineseSimplified: return u"zh-Hans"_s;
    case AppLanguage::Japanese: return u"ja"_s;
    case AppLanguage::Korean: return u"ko"_s;
    case AppLanguage::German: return u"de"_s;
    }
    return u"system"_s;
}

// fromRawValue searches this list, so a language left out here could not be restored from its
// stored string.
QList<AppLanguage> allCases()
{
    return {AppLanguage::System,   AppLanguage::English, AppLanguage::ChineseSimplified,
            AppLanguage::Japanese, AppLanguage::Korean,  AppLanguage::German};
}

std::optional<AppLanguage> fromRawValue(const QString &raw)
{
    for (AppLanguage language : allCases()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

AppLanguage resolvedSystemLanguage(const QStringList &preferredLanguages)
{
    const QString code =
        firstMatch(preferredLanguages, {u"en"_s, u"zh-Hans"_s, u"ja"_s, u"ko"_s, u"de"_s});
    // An empty code matches no raw value, so a list without a supported language ends in English.
    return fromRawValue(code).value_or(AppLanguage::English);
}

} // namespace AppLanguages

LanguageManager::LanguageManager(const QString &folder, bool persist, QObject *parent)
    : QObject(parent), m_folder(folder), m_persist(persist),
      m_preferred([] { return QLocale::system().uiLanguages(); })
{
    if (!m_persist)
        return;
    const QVariant stored =
        DesktopIsolationCore::DesktopIsolation::defaults()->value(QString::fromLatin1(kPreferenceKey));
    // A missing or unknown stored string gives System.
    m_selected = AppLanguages::fromRawValue(stored.toString()).value_or(AppLanguage::System);
}

LanguageManager::~LanguageManager()
{
    // Takes the tables out of the application before the cache that shares ownership of them goes
    // away.
    for (QTranslator *installed : std::as_const(m_installed))
        QCoreApplication::removeTranslator(installed);
}

LanguageManager &LanguageManager::shared()
{
    // Created on the first call and kept until the process ends. If that call comes before the
    // application object exists, installTranslators installs nothing.
    static LanguageManager *manager = [] {
        auto *made = new LanguageManager(QString::fromLatin1(kTranslationsFolder), true);
        made->installTranslators();
        return made;
    }();
    return *manager;
}

QString LanguageManager::localized(const QString &key)
{
    return shared().text(key);
}

QString LanguageManager::localized(const char *key)
{
    return shared().text(QString::fromUtf8(key));
}

QString LanguageManager::text(const QString &key) const
{
    const QString code = AppLanguages::rawValue(effectiveLanguage());
    const QByteArray utf8 = key.toUtf8();
    // Keeps a missing entry (nullopt) apart from one that is present but empty; text treats the
    // two differently.
    const auto copyText = [&](const QString &table) -> std::optional<QString> {
        const auto found = m_copy.constFind(table);
        if (found == m_copy.constEnd() || !found->contains(key))
            return std::nullopt;
        return found->value(key);
    };
    const auto orKey = [&](const QString &value) { return value.isEmpty() ? key : value; };

    if (const QString own = tableText(code, utf8); !own.isEmpty())
        return own;
    // An entry for the language ends the search even when it is empty: the key is returned and
    // English is not tried.
    if (const auto languageCopy = copyText(code))
        return orKey(*languageCopy);
    if (const QString english = tableText(u"en"_s, utf8); !english.isEmpty())
        return english;
    return orKey(copyText(u"en"_s).value_or(key));
}

// Empty both when the table cannot be loaded and when it lacks the key, so callers fall back in
// the same way. The lookup passes no context; the key alone names the text.
QString LanguageManager::tableText(const QString &code, const QByteArray &key) const
{
    QTranslator *table = translator(code);
    return table ? table->translate(nullptr, key.constData()) : QString();
}

QTranslator *LanguageManager::translator(const QString &code) const
{
    if (const auto found = m_translators.constFind(code); found != m_translators.constEnd())
        return found->get();
    auto loaded = std::make_shared<QTranslator>();
    const QString path = m_folder + u"/vaskel_"_s + fileCode(code) + u".qm"_s;
    // A file that is missing or does not load is cached as a null pointer, so it is not looked for
    // again on later lookups.
    if (!QFileInfo::exists(path) || !loaded->load(path))
        loaded.reset();
    m_translators.insert(code, loaded);
    return loaded.get();
}

AppLanguage LanguageManager::selectedLanguage() const
{
    return m_selected;
}

// Runs in full, signal included, even when the language is already the selected one.
void LanguageManager::setSelectedLanguage(AppLanguage language)
{
    m_selected = language;
    if (m_persist) {
        DesktopIsolationCore::DesktopIsolation::defaults()->setValue(
            QString::fromLatin1(kPreferenceKey), AppLanguages::rawValue(language));
    }
    // The tables are swapped before the signal, so a listener that reads its texts again gets the
    // new language.
    installTranslators();
    emit languageChanged();
}

AppLanguage LanguageManager::effectiveLanguage() const
{
    if (m_selected != AppLanguage::System)
        return m_selected;
    const QStringList preferred = m_preferred();
    // The result is kept with the list it came from. When the source returns a different list, the
    // pair no longer matches and the language is resolved anew.
    if (m_systemLanguage && m_systemLanguage->first == preferred)
        return m_systemLanguage->second;
    const AppLanguage resolved = AppLanguages::resolvedSystemLanguage(preferred);
    m_systemLanguage = std::pair(preferred, resolved);
    return resolved;
}

QLocale LanguageManager::locale() const
{
    // System gives the system's own locale, which can differ from the language of the texts: on a
    // French system the texts fall to English while the locale stays French.
    if (m_selected == AppLanguage::System)
        return QLocale::system();
    return QLocale(AppLanguages::rawValue(m_selected));
}

// Uses the Traditional Chinese table for this one title, and only under System with zh-Hant as the
// first supported preference. With zh-TW, en the effective language is English, yet the title
// comes from the zh-Hant table if it has the key; with en, zh-TW it stays English.
QString LanguageManager::boardOwnerTabTitle(const QString &titleKey,
                                            const QStringList &preferredLanguages) const
{
    const QString title = text(titleKey);
    if (m_selected != AppLanguage::System)
        return title;
    const QString first = firstMatch(
        preferredLanguages, {u"zh-Hans"_s, u"zh-Hant"_s, u"en"_s, u"ja"_s, u"ko"_s, u"de"_s});
    if (first != u"zh-Hant"_s)
        return title;
    const QString traditional = tableText(u"zh-Hant"_s, titleKey.toUtf8());
    return traditional.isEmpty() ? title : traditional;
}

// Replaces the whole table and emits no signal, so later calls of text see the new entries but
// listeners are not told.
void LanguageManager::setCopyTable(CopyTable table)
{
    m_copy = std::move(table);
}

void LanguageManager::setPreferredLanguagesSource(std::function<QStringList()> source)
{
    m_preferred = std::move(source);
    m_systemLanguage.reset();
}

void LanguageManager::installTranslators()
{
    // Removing the old tables first keeps a repeated call from installing one twice or leaving the
    // former language in force.
    for (QTranslator *installed : std::as_const(m_installed))
        QCoreApplication::removeTranslator(installed);
    m_installed.clear();
    if (!QCoreApplication::instance())
        return;
    // The last installed is asked first, so the effective language goes over English.
    QList<QString> codes{u"en"_s};
    const QString effective = AppLanguages::rawValue(effectiveLanguage());
    if (effective != u"en"_s)
        codes.append(effective);
    for (const QString &code : codes) {
        // A language whose table does not load is skipped, which leaves English installed alone if
        // its own table loads.
        if (QTranslator *table = translator(code)) {
            QCoreApplication::installTranslator(table);
            m_installed.append(table);
        }
    }
}

} // namespace VaskelDesktop

#include "moc_LanguageManager.cpp"
