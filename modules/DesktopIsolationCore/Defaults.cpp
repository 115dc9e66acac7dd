/*
 * Wraps one INI-backed QSettings so that several threads can share the object. QSettings is
 * reentrant but one instance is not thread-safe, so the methods that touch m_settings hold m_lock
 * for the whole access and return results by value.
 */
#include "Defaults.h"

namespace DesktopIsolationCore {

Defaults::Defaults(const QString &fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{}

QVariant Defaults::value(const QString &key, const QVariant &fallback) const
{
    std::lock_guard guard(m_lock);
    return m_settings->value(key, fallback);
}

std::optional<bool> Defaults::boolValue(const QString &key) const
{
    // No lock is taken here because value() takes it; m_lock is not recursive, so holding it
    // across this call would deadlock.
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // The INI file gives a stored Boolean back as its text.
    if (stored.typeId() == QMetaType::QString) {
        // The match is exact: "True" or "1" yields nullopt, not a Boolean.
        if (stored.toString() == QLatin1String("true"))
            return true;
        if (stored.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

void Defaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard guard(m_lock);
    m_settings->setValue(key, value);
}

void Defaults::remove(const QString &key)
{
    std::lock_guard guard(m_lock);
    m_settings->remove(key);
}

bool Defaults::contains(const QString &key) const
{
    std::lock_guard guard(m_lock);
    return m_settings->contains(key);
}

void Defaults::sync()
{
    std::lock_guard guard(m_lock);
    m_settings->sync();
}

QString Defaults::fileName() const
{
    std::lock_guard guard(m_lock);
    return m_settings->fileName();
}

} // namespace DesktopIsolationCore
