#pragma once

#include <QString>

#include <memory>
#include <optional>

class QApplication;
class QMainWindow;

namespace VaskelDesktop {

/// The console application: start-up in its fixed order, then the event loop. Main thread.
class VaskelDesktopApp
{
public:
    /// The exit status when the isolation rules refuse this launch.
    static constexpr int kIsolationViolationStatus = 78;

    /// Runs start-up: presentation gate and start-up clock, launch safety (sealing of an isolated
    /// instance), phase marks, then the main window. A refused launch writes its reason to
    /// standard error and creates no application; `exec()` then returns
    /// `kIsolationViolationStatus`. `argc` and `argv` must outlive this object.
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
    std::optional<int> m_refusedStatus;
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QMainWindow> m_mainWindow;
};

} // namespace VaskelDesktop
