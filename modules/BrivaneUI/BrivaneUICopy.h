#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace BrivaneUI {

/// The design module's own texts: one compiled table file per language
/// ("brivaneui_<language>.qm") in one folder, each holding named tables ("Pairing",
/// "ConnectionStatus"). Separate from the application's texts and its language setting.
/// Thread-safe.
class CopyBundle
{
public:
    /// The first of `candidates` that holds at least one table file; none when none does.
    static std::shared_ptr<const CopyBundle> find(const QStringList &candidates);
    /// The module's shipped bundle, searched once per process; null when it is missing.
    static std::shared_ptr<const CopyBundle> shared();

    QString folder() const { return m_folder; }
    /// Language codes of the table files ("en", "zh_Hans", …), sorted.
    QStringList localizations() const { return m_localizations; }
    /// The text of `key` in `table` of `language`; none when the language or the key is missing.
    std::optional<QString> text(const QString &language, const QString &table,
                                const QString &key) const;

    ~CopyBundle();

private:
    CopyBundle(QString folder, QStringList localizations);
    struct Tables;

    QString m_folder;
    QStringList m_localizations;
    std::unique_ptr<Tables> m_tables;
};

namespace BrivaneUICopy {

/// The folder the shipped tables are compiled into.
inline constexpr auto kResourceFolder = ":/BrivaneUI/copy";

/// Of `localizations`, the one that best fits `locale` (its full name, then with the region
/// dropped, then the bare language); "en" when none fits.
QString preferredLocalization(const QStringList &localizations, const QLocale &locale);

/// The text of `key` in `table` in the language of `locale`. When the table of that language
/// lacks it: `defaultValue` when given, else the English text, else `key`. Never fails.
QString text(const QString &key, const QString &table, const std::optional<QString> &defaultValue,
             const QLocale &locale);
/// The same lookup in `bundle`; a null bundle gives `defaultValue`, else `key`.
QString text(const CopyBundle *bundle, const QString &key, const QString &table,
             const std::optional<QString> &defaultValue, const QLocale &locale);

} // namespace BrivaneUICopy

} // namespace BrivaneUI
