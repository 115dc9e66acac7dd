#pragma once

#include <QtGlobal>

#include <functional>

namespace VaskelDesktop {

/// The process's activation policy: regular while the main window is shown (a taskbar entry, can
/// be brought to the front), accessory otherwise (only the tray item).
enum class ActivationPolicy { Regular, Accessory };

/// What switching the activation policy does to the system; tests use a fake.
struct ActivationSystem
{
    std::function<ActivationPolicy()> currentPolicy;
    std::function<void(ActivationPolicy)> setPolicy;
    /// Brings the application to the front.
    std::function<void()> activate;
    /// Queues the main window's full-screen capability reassertion on the event loop.
    std::function<void()> scheduleFullScreenReassertion;
};

/// Counts how often the main window's content is on screen and switches the activation policy:
/// regular on every open, accessory when the last counted content goes. Others ask for regular
/// directly, without counting, just before they show the main window. Main thread only.
class WindowActivationPolicy
{
public:
    using Apply = std::function<void(bool regular)>;

    /// A policy at count 0 whose action is `apply` (the system applier when empty). The
    /// application uses `shared()`; tests make their own.
    explicit WindowActivationPolicy(Apply apply = {});

    /// The process-wide policy; lives until the process ends.
    static WindowActivationPolicy &shared();

    /// Main-window contents on screen now; never negative.
    qint64 openCount() const { return m_openCount; }

    /// Counts one more content on screen and asks for regular, also when already regular.
    void windowOpened();
    /// Counts one content off screen; at the last (or with none counted) asks for accessory.
    void windowClosed();
    /// Asks for the policy without counting: true = regular, false = accessory.
    void apply(bool regular) const { m_apply(regular); }

    /// Switches the system when the policy differs (recording "activation-regular" or
    /// "activation-accessory" as a start-up duration), and for regular always activates the
    /// application and queues the full-screen reassertion.
    static void applySystemPolicy(bool regular);
    static void applySystemPolicy(bool regular, const ActivationSystem &system);

    /// The Linux system: the quit-on-last-window-closed switch is always off, the taskbar entry
    /// follows the main window's visibility, activation raises the main window.
    static const ActivationSystem &linuxSystem();

private:
    qint64 m_openCount = 0;
    Apply m_apply;
};

} // namespace VaskelDesktop
