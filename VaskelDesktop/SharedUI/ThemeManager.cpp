#include "SharedUI/ThemeManager.h"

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

} // namespace

ThemeManager::ThemeManager() : m_systemIsDark(paletteIsDark())
{
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

ThemeManager &ThemeManager::shared()
{
    static ThemeManager manager;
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
