/*
 * Gives typed access to a defaults store and tells listeners when a write changed something.
 * Nothing is cached: each getter asks the store again, so a paint that follows `changed` sees the
 * new value.
 */
#include "GlassChrome/DesignPreferences.h"

#include <BrivaneUI/DesktopSurfaceRole.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <cmath>
#include <limits>

namespace VaskelDesktop {

// Created once and never deleted, so the reference stays valid for widgets that are still alive
// late in shutdown.
DesignPreferences &DesignPreferences::shared()
{
    static auto *const preferences =
        new DesignPreferences(DesktopIsolationCore::DesktopIsolation::defaults());
    return *preferences;
}

DesignPreferences::DesignPreferences(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                     QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{}

bool DesignPreferences::glassEnabled() const
{
    return m_defaults->boolValue(QString::fromLatin1(kGlassEnabledKey)).value_or(false);
}

double DesignPreferences::surfaceOpacity() const
{
    return BrivaneUI::storedSurfaceOpacity(value(kSurfaceOpacityKey));
}

// Text that reads as a number counts as one: "0.4" gives 0.4, while "abc" gives the fallback. The
// result can be NaN or infinite, so callers must be ready for that.
double DesignPreferences::storedNumber(const char *key, double fallback) const
{
    const QVariant stored = value(key);
    if (!stored.isValid())
        return fallback;
    bool isNumber = false;
    const double number = stored.toDouble(&isNumber);
    if (isNumber)
        return number;
    // QSettings writes NaN and the infinities as text that toDouble does not read.
    const QString text = stored.toString().trimmed().toLower();
    if (text == u"nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == u"inf" || text == u"+inf")
        return std::numeric_limits<double>::infinity();
    if (text == u"-inf")
        return -std::numeric_limits<double>::infinity();
    return fallback;
}

QVariant DesignPreferences::value(const char *key) const
{
    return m_defaults->value(QString::fromLatin1(key));
}

void DesignPreferences::setValue(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    const QVariant before = m_defaults->value(name);
    if (value.isValid())
        m_defaults->setValue(name, value);
    else
        m_defaults->remove(name);
    // Compares what the store returns before and after the write. Writing the same value again, or
    // removing an absent key, emits nothing.
    if (m_defaults->value(name) != before)
        emit changed(name);
}

} // namespace VaskelDesktop

#include "moc_DesignPreferences.cpp"
