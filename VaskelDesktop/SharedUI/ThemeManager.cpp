#include "SharedUI/ThemeManager.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace VaskelDesktop {

namespace {

bool paletteIsDark()
{
    if (!qGuiApp)
        return false;
    return qGuiApp->palette().color(QPalette::Window).lightnessF() < 0.5;
}

ThemeManager::AppearancePreference storedPreference(const DesktopIsolationCore::Defaults &defaults)
{
    const QString stored = defaults.value(QString::fromLatin1(ThemeManager::kPreferenceKey))
                               .toString();
    if (stored == QLatin1String("light"))
        return ThemeManager::AppearancePreference::Light;
    if (stored == QLatin1String("dark"))
        return ThemeManager::AppearancePreference::Dark;
    return ThemeManager::AppearancePreference::System;
}

} // namespace

ThemeManager::ThemeManager(const DesktopIsolationCore::Defaults &defaults, QObject *parent)
    : QObject(parent), m_preference(storedPreference(defaults)), m_systemIsDark(paletteIsDark())
{
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

ThemeManager &ThemeManager::shared()
{
    static ThemeManager manager(*DesktopIsolationCore::DesktopIsolation::defaults());
    return manager;
}

bool ThemeManager::isDark() const
{
    switch (appearancePreference()) {
    case AppearancePreference::Light:
        return false;
    case AppearancePreference::Dark:
        return true;
    case AppearancePreference::System:
        break;
    }
    return m_systemIsDark;
}

bool ThemeManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

void ThemeManager::refresh()
{
    const bool dark = paletteIsDark();
    if (dark == m_systemIsDark)
        return;
    m_systemIsDark = dark;
    emit systemIsDarkChanged();
}

} // namespace VaskelDesktop

#include "moc_ThemeManager.cpp"
