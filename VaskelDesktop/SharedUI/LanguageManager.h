#pragma once

#include <QHash>
#include <QLocale>
#include <QObject>

namespace VaskelDesktop {

/// The application language and the lookup of every user-facing text by key. For now the
/// language is English: a key resolves to the built-in English copy, else to itself.
/// Main thread for the object; `localized` may be called from any thread.
class LanguageManager : public QObject
{
    Q_OBJECT

public:
    static LanguageManager &shared();

    /// The text of `key` in the effective language; the key itself when no table has it.
    static QString localized(const QString &key);

    QLocale locale() const;

private:
    explicit LanguageManager(QObject *parent = nullptr);
};

} // namespace VaskelDesktop
