#pragma once

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTranslator;

namespace VaskelDesktop {

/// The six language choices, in the order the settings list them.
enum class AppLanguage { System, English, ChineseSimplified, Japanese, Korean, German };

namespace AppLanguages {
/// "system", "en", "zh-Hans", "ja", "ko", "de": the stored value and the locale name.
QString rawValue(AppLanguage language);
/// No value for anything but the six raw values.
std::optional<AppLanguage> fromRawValue(const QString &raw);
QList<AppLanguage> allCases();
/// The best supported language for an ordered list of preferred languages ("ja-JP", "fr"…);
/// English when none of them is supported.
AppLanguage resolvedSystemLanguage(const QStringList &preferredLanguages);
} // namespace AppLanguages

/// The application language and the lookup of every user-facing text by key. The texts come
/// from one compiled translation per language (`vaskel_<code>.qm`, ID-based: id = key) under a
/// resource folder, plus the setup checklist's copy table. A lookup tries, in order: the table
/// of the effective language, that language's copy, the English table, the English copy, the
/// key itself; an empty text counts as missing. Main thread only.
class LanguageManager : public QObject
{
    Q_OBJECT

public:
    /// Language code ("en", "ko"…) → key → text.
    using CopyTable = QHash<QString, QHash<QString, QString>>;

    /// The process-wide instance; reads "appLanguage" from the instance's defaults.
    static LanguageManager &shared();

    /// A manager over the translations in `folder` whose choice is stored under "appLanguage"
    /// of the instance's defaults when `persist` is set.
    explicit LanguageManager(const QString &folder, bool persist, QObject *parent = nullptr);
    ~LanguageManager() override;

    /// The text of `key` in the effective language of the shared manager.
    static QString localized(const QString &key);
    static QString localized(const char *key);

    QString text(const QString &key) const;

    AppLanguage selectedLanguage() const;
    /// Stores the raw value under "appLanguage", swaps the application's translators and emits
    /// `languageChanged`, so open windows get a LanguageChange event and retranslate.
    void setSelectedLanguage(AppLanguage language);
    /// Never `System`: the choice, or the resolution of the platform's preferred languages.
    AppLanguage effectiveLanguage() const;
    /// The formatting locale: the chosen language's, or the system locale under "system".
    QLocale locale() const;

    /// Title of a board owner tab: Traditional Chinese only when "system" is chosen and the
    /// platform's first match among the board's languages is exactly "zh-Hant".
    QString boardOwnerTabTitle(const QString &titleKey, const QStringList &preferredLanguages) const;

    /// The setup checklist's built-in copy, consulted when a language's table lacks a key.
    void setCopyTable(CopyTable table);
    /// Where the platform's preferred languages come from; `QLocale::system().uiLanguages()`
    /// by default. Read anew on every lookup under "system".
    void setPreferredLanguagesSource(std::function<QStringList()> source);

    /// Makes the translators of the effective language (over English) the application's ones,
    /// so `qtTrId` follows this manager.
    void installTranslators();

signals:
    void languageChanged();

private:
    /// The translator of a language code, loaded once; null when its file is missing.
    QTranslator *translator(const QString &code) const;
    QString tableText(const QString &code, const QByteArray &key) const;

    QString m_folder;
    bool m_persist = false;
    AppLanguage m_selected = AppLanguage::System;
    CopyTable m_copy;
    std::function<QStringList()> m_preferred;
    mutable std::optional<std::pair<QStringList, AppLanguage>> m_systemLanguage;
    mutable QHash<QString, std::shared_ptr<QTranslator>> m_translators;
    QList<QTranslator *> m_installed;
};

} // namespace VaskelDesktop
