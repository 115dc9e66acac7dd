/*
 * Takes the recording choice from the diagnostics file once, at construction, and keeps it, so a
 * later edit of the file reaches only objects created afterwards.
 */
#include "Activity/ActivityRecordingSettings.h"

#include "Activity/DiagnosticsSettingsFile.h"

#include <DesktopIsolationCore/VaskelIdentity.h>

namespace VaskelDesktop {

ActivityRecordingSettings::ActivityRecordingSettings(QObject *parent)
    : QObject(parent), m_isEnabled(storedIsEnabled())
{}

ActivityRecordingSettings &ActivityRecordingSettings::shared()
{
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static auto *const settings = new ActivityRecordingSettings;
    return *settings;
}

bool ActivityRecordingSettings::storedIsEnabled()
{
    return DiagnosticsSettingsFile::readChoice(
        DesktopIsolationCore::VaskelIdentity::resolvedDataHome(),
        QLatin1String(DiagnosticsSettingsFile::kRecordActivityKey));
}

} // namespace VaskelDesktop

#include "moc_ActivityRecordingSettings.cpp"
