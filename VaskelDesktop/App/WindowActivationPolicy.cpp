/*
 * Keeps a process-wide count of shown window contents and turns it into a regular or accessory
 * policy. The counting methods hand their decision to the stored action, which by default runs
 * `applySystemPolicy` over `linuxSystem()`. That function compares the wanted policy with
 * `g_linuxPolicy`, the one record of the current state, before it switches, activates and queues
 * the reassertion.
 */
#include "App/WindowActivationPolicy.h"

#include "App/StartupPhase.h"
#include "Terminal/FullScreenCapabilityEnforcer.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The policy the process runs with; before the first switch it has no main window on screen,
/// so no taskbar entry.
ActivationPolicy g_linuxPolicy = ActivationPolicy::Accessory;

} // namespace

// An empty `std::function` tests false, so leaving `apply` out selects the system applier.
WindowActivationPolicy::WindowActivationPolicy(Apply apply)
    : m_apply(apply ? std::move(apply) : Apply([](bool regular) { applySystemPolicy(regular); }))
{}

WindowActivationPolicy &WindowActivationPolicy::shared()
{
    static WindowActivationPolicy policy;
    return policy;
}

void WindowActivationPolicy::windowOpened()
{
    ++m_openCount;
    apply(true);
}

void WindowActivationPolicy::windowClosed()
{
    // A close with nothing counted takes this branch too, which keeps the count from going below
    // 0. From 2, the first close leaves 1 and asks for nothing; the second resets to 0 and asks
    // for accessory.
    if (m_openCount <= 1) {
        m_openCount = 0;
        apply(false);
        return;
    }
    --m_openCount;
}

void WindowActivationPolicy::applySystemPolicy(bool regular)
{
    applySystemPolicy(regular, linuxSystem());
}

void WindowActivationPolicy::applySystemPolicy(bool regular, const ActivationSystem &system)
{
    const ActivationPolicy wanted =
        regular ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
    // Only the switch and its timing mark depend on a difference; a repeated request for regular
    // still raises the window below.
    if (system.currentPolicy() != wanted) {
        const quint64 start = startupUptimeNanoseconds();
        system.setPolicy(wanted);
        markStartupPhaseDuration(regular ? u"activation-regular"_s : u"activation-accessory"_s,
                                 start);
    }
    if (!regular)
        return;
    system.activate();
    system.scheduleFullScreenReassertion();
}

const ActivationSystem &WindowActivationPolicy::linuxSystem()
{
    static const ActivationSystem system{
        [] { return g_linuxPolicy; },
        [](ActivationPolicy policy) {
            // The tray keeps the process alive whichever policy holds; the taskbar entry comes
            // and goes with the main window itself.
            QGuiApplication::setQuitOnLastWindowClosed(false);
            g_linuxPolicy = policy;
        },
        [] {
            QWidget *window = FullScreenCapabilityEnforcer::shared().window();
            if (window && window->isVisible()) {
                window->raise();
                window->activateWindow();
            }
        },
        [] {
            // The zero timer runs once control is back in the event loop, and having the
            // application as its context drops the call if the application is destroyed first.
            if (auto *application = QCoreApplication::instance()) {
                QTimer::singleShot(0, application,
                                   [] { FullScreenCapabilityEnforcer::shared().reassert(); });
            }
        },
    };
    return system;
}

} // namespace VaskelDesktop
