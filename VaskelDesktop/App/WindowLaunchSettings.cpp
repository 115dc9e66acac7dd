/*
 * Holds the open-on-launch choice in memory, loaded once from the preferences and written back on
 * each `setEnabled`.
 */
#include "App/WindowLaunchSettings.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

namespace VaskelDesktop {

namespace {} // namespace

WindowLaunchSettings::WindowLaunchSettings(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                           QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    m_isEnabled = m_defaults->boolValue(QString::fromLatin1(kOpenOnLaunchKey)).value_or(true);
}

WindowLaunchSettings &WindowLaunchSettings::shared()
{
    // Allocated once and never deleted, so no destructor runs for it during static teardown at
    // exit.
    static auto *settings =
        new WindowLaunchSettings(DesktopIsolationCore::DesktopIsolation::defaults());
    return *settings;
}

void WindowLaunchSettings::setEnabled(bool enabled)
{
    // Listeners hear only real changes, but the write below happens regardless, so confirming the
    // default `true` still puts an explicit value in the preferences.
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged(m_isEnabled);
    }
    m_defaults->setValue(QString::fromLatin1(kOpenOnLaunchKey), enabled);
}

} // namespace VaskelDesktop

#include "moc_WindowLaunchSettings.cpp"
