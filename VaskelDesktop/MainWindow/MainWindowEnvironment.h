#pragma once

namespace VaskelDesktop {

class StatusPoller;
class LanguageManager;
class TmuxSetupManager;
class EnvProvisionerManager;
class ThemeManager;
class DeviceApprovalStore;
class LiveTmuxSourceSettings;
class UpdateChecker;
class UpdateInstaller;
class CrashReportingSettings;
class ActivityRecordingSettings;

/// The shared objects handed to the main window's pages, in this order. The bundle owns none of
/// them; they are the very instances the menu-bar panel uses. A field is null only while its
/// subsystem does not exist yet.
struct MainWindowEnvironment
{
    StatusPoller *poller = nullptr;
    LanguageManager *languageManager = nullptr;
    TmuxSetupManager *tmuxSetup = nullptr;
    EnvProvisionerManager *envProvisioner = nullptr;
    ThemeManager *themeManager = nullptr;
    DeviceApprovalStore *deviceApproval = nullptr;
    LiveTmuxSourceSettings *liveTmuxSourceSettings = nullptr;
    UpdateChecker *updateChecker = nullptr;
    UpdateInstaller *updateInstaller = nullptr;
    CrashReportingSettings *crashReporting = nullptr;
    ActivityRecordingSettings *activityRecording = nullptr;
};

} // namespace VaskelDesktop
