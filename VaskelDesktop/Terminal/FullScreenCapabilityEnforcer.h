#pragma once

#include <QFlags>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// How a window takes part in full screen and window cycling.
enum class WindowCollection : unsigned {
    Primary = 1u << 0,
    Auxiliary = 1u << 1,
    FullScreenPrimary = 1u << 2,
    FullScreenAuxiliary = 1u << 3,
    FullScreenNone = 1u << 4,
    FullScreenAllowsTiling = 1u << 5,
    FullScreenDisallowsTiling = 1u << 6,
};
Q_DECLARE_FLAGS(WindowCollectionBehavior, WindowCollection)
Q_DECLARE_OPERATORS_FOR_FLAGS(WindowCollectionBehavior)

/// Keeps the main window able to go full screen as a primary window. Main thread only.
class FullScreenCapabilityEnforcer
{
public:
    /// Reads and writes a window's collection behaviour. Absent from `read`: the platform has no
    /// such setting for that window, and nothing is written.
    struct Platform
    {
        std::function<std::optional<WindowCollectionBehavior>(QWidget *window)> read;
        std::function<void(QWidget *window, WindowCollectionBehavior behavior)> write;
    };

    /// An enforcer that tracks no window, on `platform` (the system's when empty). The
    /// application uses `shared()`; tests make their own.
    explicit FullScreenCapabilityEnforcer(Platform platform = {});

    /// The process-wide enforcer.
    static FullScreenCapabilityEnforcer &shared();

    /// The window it keeps capable; null when none or gone.
    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }

    /// `current` without auxiliary, full-screen auxiliary and full-screen none, with primary and
    /// full-screen primary; every other flag kept.
    static WindowCollectionBehavior enforcedBehavior(WindowCollectionBehavior current);

    /// Applies `enforcedBehavior` to the tracked window, writing only on a change. Does nothing
    /// without a window or while it is full screen.
    void reassert() const;

    /// The system's platform. Linux windows have no collection behaviour: `read` reports it as
    /// not available, so nothing is ever written.
    static Platform systemPlatform();

private:
    Platform m_platform;
    QPointer<QWidget> m_window;
};

} // namespace VaskelDesktop
