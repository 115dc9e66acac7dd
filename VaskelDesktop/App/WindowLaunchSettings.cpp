#include "App/WindowLaunchSettings.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The Boolean under `key`; the INI store gives one back as its text.
std::optional<bool> storedBool(const DesktopIsolationCore::Defaults &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == u"true"_s)
            return true;
        if (value.toString() == u"false"_s)
            return false;
    }
    return std::nullopt;
}

} // namespace

WindowLaunchSettings::WindowLaunchSettings(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                           QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    m_isEnabled = storedBool(*m_defaults, QString::fromLatin1(kOpenOnLaunchKey)).value_or(true);
}

WindowLaunchSettings &WindowLaunchSettings::shared()
{
    static auto *settings =
        new WindowLaunchSettings(DesktopIsolationCore::DesktopIsolation::defaults());
    return *settings;
}

void WindowLaunchSettings::setEnabled(bool enabled)
{
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged(m_isEnabled);
    }
    m_defaults->setValue(QString::fromLatin1(kOpenOnLaunchKey), enabled);
}

} // namespace VaskelDesktop

#include "moc_WindowLaunchSettings.cpp"
