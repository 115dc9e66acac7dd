#pragma once

#include <QString>

#include <memory>
#include <optional>

class QApplication;
class QObject;

namespace VaskelDesktop {

class DeviceApprovalStore;
class MenuBarItem;
class SingleInstanceGuard;
class StatusPoller;
class UpdateChecker;
class UpdateInstaller;

/// The console application: start-up in its fixed order, then the event loop. Main thread.
class VaskelDesktopApp
{
public:
    /// Runs start-up: presentation gate and start-up clock, launch safety and the single-instance
    /// claim, start-up marks, diagnostics, the link handler, the redirect check, the shared
    /// objects and the two deferred start-up tasks. A launch that must stop creates no
    /// application; `exec()` then returns its status. `argc` and `argv` must outlive this object.
    VaskelDesktopApp(int &argc, char **argv);
    /// Flushes the terminal diagnostic log.
    ~VaskelDesktopApp();

    VaskelDesktopApp(const VaskelDesktopApp &) = delete;
    VaskelDesktopApp &operator=(const VaskelDesktopApp &) = delete;

    /// Runs the event loop until the application quits; returns the exit status.
    int exec();

    /// The identifier this build presents: "dev.nelvar.macos" for the release channel, else
    /// that identifier followed by "." and the channel.
    static QString bundleIdentifier(const QString &channel);

private:
    void createObjects();
    /// Starts the deferred services task and the window bootstrap task; neither is awaited.
    void startDeferredTasks(bool isolated, bool offerLaunchLocation);
    /// Hands skill-install links to their handler; a later launch without one shows the window.
    void handleArguments(const QStringList &arguments, bool fromLaterLaunch);

    std::optional<int> m_exitStatus;
    bool m_buildSmoke = false;
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<SingleInstanceGuard> m_singleInstance;
    std::unique_ptr<StatusPoller> m_poller;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::unique_ptr<UpdateInstaller> m_installer;
    std::unique_ptr<DeviceApprovalStore> m_deviceApproval;
    std::unique_ptr<MenuBarItem> m_menuBarItem;
    std::unique_ptr<QObject> m_keyDownLogger;
};

} // namespace VaskelDesktop
