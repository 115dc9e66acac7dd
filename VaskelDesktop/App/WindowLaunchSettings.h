#pragma once

#include <QObject>

#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// Whether the main window opens by itself when the application starts. Main thread only.
class WindowLaunchSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    static constexpr auto kOpenOnLaunchKey = "openViewerWindowOnLaunch";

    /// The setting kept in `defaults`: the Boolean stored there, true when none is. The
    /// application uses `shared()`; tests make their own.
    explicit WindowLaunchSettings(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                  QObject *parent = nullptr);

    /// The process-wide setting over the isolation context's preferences, created on first use.
    static WindowLaunchSettings &shared();

    bool isEnabled() const { return m_isEnabled; }
    /// Publishes `enabled`, then stores it.
    void setEnabled(bool enabled);

    /// Whether the start-up window task already opened the main window for this setting; kept
    /// in memory only, so it happens at most once per process.
    bool hasAutoOpenedThisLaunch() const { return m_hasAutoOpenedThisLaunch; }
    void setHasAutoOpenedThisLaunch(bool opened) { m_hasAutoOpenedThisLaunch = opened; }

signals:
    void isEnabledChanged(bool isEnabled);

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    bool m_isEnabled = true;
    bool m_hasAutoOpenedThisLaunch = false;
};

} // namespace VaskelDesktop
